// Small dense linear solver: elimination with partial pivoting, in place.
#pragma once

namespace dk {

// Solves a x = b for an n x n row-major a; a is destroyed, b becomes x. Returns false (a and b
// partly reduced) when a pivot magnitude is below 1e-300. n <= 0 returns true untouched.
// Sizes 1 to 16 run a copy with the size fixed at build time; results are bit-identical to
// solveGeneral.
bool solveAny(int n, double* a, double* b) noexcept;
// The same algorithm as one loop for any n.
bool solveGeneral(int n, double* a, double* b) noexcept;

}  // namespace dk
