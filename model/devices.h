#pragma once
// Port currents and their derivatives of the amplifier's nonlinear devices.

#include "dk/isa.h"
#include "dk/runner.h"

namespace vela {

// Device model codes understood by devFn.
enum DevKind { kBjt = 0, kDiode = 1, kFet = 2, kClamp = 3 };

constexpr double kVt = 0.025852;  // thermal voltage (V)
// Junction exponentials are continued as their tangent above this argument, so nothing overflows.
constexpr double kExpLim = 30.0;
constexpr double kExpAtLim = 10686474581524.463;  // e^30
// The smallest scale of any junction here (V): the transistors' thermal voltage; the diodes'
// emission scales and the FET gate's (30 mV) are larger. The solver's step-limit threshold is
// set from it (dk::Runner::Settings::limitFrom).
constexpr double kSmallestJunctionScale = kVt;

// Device function handed to dk::Runner. dev.kind selects the model (DevKind: transistor, diode,
// FET, soft clamp); v holds the np port voltages, i receives the np port currents (A), J the
// np x np derivatives dI_r/dV_k (S), row-major. Pure, allocation-free, finite for any finite input.
void devFn(const dk::Dev& dev, const double* v, double* i, double* J);

// The same for every device of several circuits at once (dk::DevsFn). Gives exactly what devFn
// gives each of them; a device of no known kind passes no current (i is left alone) and reads as
// zero derivatives.
void devsFn(const dk::DevList* lists, int count);
#if defined(__x86_64__)
// The same with transistors and diodes in vector lanes: four at a time (needs AVX2), or eight
// (needs AVX-512). Same results as devsFn.
void devsFnAvx2(const dk::DevList* lists, int count);
void devsFnAvx512(const dk::DevList* lists, int count);
#endif
// The list form for an instruction set (the widest this processor runs at or below it).
dk::DevsFn devsFnFor(dk::Isa isa);

// Step limiting handed to dk::Runner: keeps a Newton step from driving a junction (transistor
// base-emitter or base-collector, diode, FET gate) far into conduction at once. vOld holds the
// device's port voltages before the step, vNew the proposed ones, moved here to where the
// exponential can be trusted: beyond its critical voltage a junction only advances by the
// logarithm of the proposed step. Other ports are left as proposed.
void devLimit(const dk::Dev& dev, const double* vOld, double* vNew);

} // namespace vela
