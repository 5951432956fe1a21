// The runner's per-sample arithmetic, compiled once per instruction set (kernels.inc is built as
// kernels_base.cpp, kernels_avx2.cpp and kernels_avx512.cpp); the runner picks the table its
// settings name when it is set up.
#pragma once

#include "dk/isa.h"
#include "dk/runner.h"

namespace dk {

struct Kernels {
    const char* name;
    Isa isa;
    int width;  // doubles per vector register: the panels' row count
    // One sample of one circuit, and of two of the same structure side by side.
    void (*step)(Runner& rn, const double* u, double* y) noexcept;
    void (*stepPair)(Runner& a, Runner& b, const double* ua, const double* ub, double* ya, double* yb) noexcept;
    // The Newton matrix I - F J at rn's latest derivatives with its rows in rn.work.rowOrder
    // (row k is port rowOrder[k]'s), by columns rn.work.ld apart, as the step forms it.
    void (*assemble)(const Runner& rn, double* a) noexcept;
    // Inverts the n x n matrix a in place (by columns, ld apart; ld = 16, 32, 48 or 64; rows from
    // n on zero): Gauss-Jordan, pivoting on the diagonal while it holds at least half (single) or
    // all (double) of the largest candidate's magnitude, else on the largest. Returns 0 when a
    // pivot magnitude is below 1e-300 (double) or 1e-30 (single), a being unusable; 1 when every
    // pivot was diagonal (a is the inverse); 2 otherwise: a is then the inverse of the matrix with
    // its rows reordered (row k of that is row pivots[k] of the given one). scratch, freeRows: ld
    // values each.
    int (*invert64)(int n, int ld, double* a, double* scratch, int* pivots, double* freeRows) noexcept;
    int (*invert32)(int n, int ld, float* a, float* scratch, int* pivots, float* freeRows) noexcept;
};

// The table for `isa` where this processor runs it; otherwise the widest it runs below it.
const Kernels& kernelsFor(Isa isa) noexcept;

}  // namespace dk
