#pragma once
// Port currents and their derivatives of the amplifier's nonlinear devices.

#include "dk/dev.h"

namespace vela {

// Device model codes understood by devFn.
enum DevKind { kBjt = 0, kDiode = 1, kFet = 2, kClamp = 3 };

constexpr double kVt = 0.025852;  // thermal voltage (V)
// Junction exponentials are continued as their tangent above this argument, so nothing overflows.
constexpr double kExpLim = 30.0;
constexpr double kExpAtLim = 10686474581524.463;  // e^30

// Device function handed to dk::Runner. dev.kind selects the model (DevKind, model/netlist.h:
// transistor, diode, FET, soft clamp); v holds the np port voltages,
// i receives the np port currents (A), J the np x np derivatives dI_r/dV_k (S),
// row-major. Pure, allocation-free, finite for any finite input.
void devFn(const dk::Dev& dev, const double* v, double* i, double* J);

// The same for a list of devices at once (dk::DevsFn): devs[which[k]] for k < n, v and i by
// port, J dk::kJacobianStride values per device index. Gives exactly what devFn gives each of them.
void devsFn(const dk::Dev* devs, const int* which, int n, const double* v, double* i, double* J);
#if defined(__x86_64__)
// The same, transistors four at a time in vector lanes; needs AVX2. Same results as devsFn.
void devsFnAvx2(const dk::Dev* devs, const int* which, int n, const double* v, double* i, double* J);
#endif
// The list form for this processor: devsFnAvx2 where it runs, else devsFn.
decltype(&devsFn) devsFnForThisMachine();

// Step limiting handed to dk::Runner: keeps a Newton step from driving a junction (transistor
// base-emitter or base-collector, diode, FET gate) far into conduction at once. vOld holds the
// device's port voltages before the step, vNew the proposed ones, moved here to where the
// exponential can be trusted: beyond its critical voltage a junction only advances by the
// logarithm of the proposed step. Other ports are left as proposed.
void devLimit(const dk::Dev& dev, const double* vOld, double* vNew);

} // namespace vela
