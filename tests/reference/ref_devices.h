// Plain reference of the amplifier's device equations, kept as first written (test-only).
#pragma once

#include "dk/dev.h"
#include "model/parts.h"

namespace ref {

using vela::Bjt;
using vela::Diode;
using vela::Fet;

constexpr double kVt = 0.025852;  // thermal voltage (V)

// Same contract as vela::devFn.
void devFn(const dk::Dev& dev, const double* v, double* i, double* J);

}  // namespace ref
