// Plain reference of the per-sample circuit solver, kept as first written: the fast runner in dk/
// must reproduce it up to floating-point reordering. Operates on a dk::Runner's own fields (after
// dk::Runner::set) so both can step copies of the same circuit. Test-only; never in the module.
#pragma once

#include "dk/runner.h"
#include "dk/sys.h"

namespace ref {

// y = M x over all rows, compressed or dense as the matrix says.
void csrApply(const dk::Sys::Csr& m, const double* x, double* y) noexcept;
// Elimination with partial pivoting, in place; false when a pivot magnitude is below 1e-300.
bool solveAny(int n, double* a, double* b) noexcept;
// Group g's Newton matrix I - F[P,P] Jg.
void buildA(const dk::Runner& rn, int g, double* A) noexcept;
// Newton iterations on group g with device function fn; the group's largest residual at entry.
double solveGroup(dk::Runner& rn, int g, dk::DevFn fn) noexcept;
// One sample with device function fn.
void step(dk::Runner& rn, const double* u, double* y, dk::DevFn fn) noexcept;

}  // namespace ref
