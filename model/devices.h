#pragma once
// Port currents and their derivatives of the amplifier's nonlinear devices.

#include "dk/dev.h"

namespace vela {

constexpr double kVt = 0.025852;  // thermal voltage (V)

// Device function handed to dk::Runner. dev.kind selects the model
// (0 transistor, 1 diode, 2 FET, 3 soft clamp); v holds the np port voltages,
// i receives the np port currents (A), J the np x np derivatives dI_r/dV_k (S),
// row-major. Pure, allocation-free, finite for any finite input.
void devFn(const dk::Dev& dev, const double* v, double* i, double* J);

} // namespace vela
