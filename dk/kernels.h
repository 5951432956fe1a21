// The per-sample arithmetic of the runner, compiled once per instruction set (kernels.inc is
// built as kernels_avx2.cpp and kernels_base.cpp); the runner picks one table when it is set up.
#pragma once

#include "dk/runner.h"

namespace dk {

struct Kernels {
    const char* name;
    // Group solvers: sized copies for the group sizes the amplifier has (1, 8, 10 and 11 ports,
    // each a run of consecutive ports), and one for any group (also the all-devices group, and
    // groups with devices of 3 or 4 ports).
    Runner::GroupFn group1, group8, group10, group11, groupAny;
    // The same for two circuits of the same structure solved side by side (a stereo pair).
    Runner::PairFn pair1, pair8, pair10, pair11, pairAny;
    // y = M x for a matrix held in four-row panels.
    void (*product)(const Runner::Panels& m, const double* x, double* y) noexcept;
    // ya = M xa and yb = M xb, reading M once (two circuits with the same matrices).
    void (*product2)(const Runner::Panels& m, const double* xa, const double* xb, double* ya,
                     double* yb) noexcept;
    // Linear extrapolation of n entries: v = 2 v - vPrev, then vPrev = the old v. Returns the
    // largest change of v in magnitude (a NaN never counts).
    double (*extrapolate)(double* v, double* vPrev, int n) noexcept;
    // Group g's Newton matrix at the latest device evaluation, formed as the group solvers form
    // it: by columns, g.ld apart, its rows in g.rowOrder. (The sized solvers unroll the same
    // arithmetic.)
    void (*assemble)(const Runner& rn, const Runner::Group& g, double* a) noexcept;

    // The solver for a group of m ports; `simple`: all its devices have one or two ports;
    // `consecutive`: its ports are P[0], P[0] + 1, ...
    Runner::GroupFn forGroup(int m, bool simple, bool consecutive) const noexcept;
    Runner::PairFn forPair(int m, bool simple, bool consecutive) const noexcept;
};

const Kernels& kernelsBase() noexcept;  // any x86-64 (SSE2)
const Kernels& kernelsAvx2() noexcept;  // AVX2 with FMA
// The best table this processor runs; the same for the life of the process.
const Kernels& kernelsForThisMachine() noexcept;

}  // namespace dk
