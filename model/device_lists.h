#pragma once
// The list form of the device function with transistors and diodes in vector lanes, for the
// translation units compiled for a vector instruction set (devices_avx2.cpp, devices_avx512.cpp,
// both without fused multiply-adds: every lane then rounds each operation exactly as the double
// form does, so each device gets the same bits as devFn gives it alone). Devices of one kind are
// gathered across the lists, so the two circuits of a stereo pair fill the lanes together.
#include <cstddef>

#include "model/device_equations.h"
#include "model/device_plan.h"
#include "model/lanes.h"
#include "model/parts.h"

namespace vela {
namespace lists_detail {

// One device waiting for a lane: its parameters, port voltages, currents and derivatives.
struct Slot {
    const void* params;
    const double* v;
    double* i;
    double* J;
};

// Fills the spare lanes of a batch of n < N by repeating its last device; only n are stored.
template <int N>
inline int lanesOf(Slot* s, int n) {
    for (int l = n; l < N; ++l) s[l] = s[n - 1];
    return n;
}

template <int N>
void bjts(Slot* s, int n) {
    using L = Lanes<N>;
    n = lanesOf<N>(s, n);
    alignas(64) double is[N], bf[N], br[N], sign[N], vaf[N], v0[N], v1[N];
    for (int l = 0; l < N; ++l) {
        const Bjt& p = *static_cast<const Bjt*>(s[l].params);
        is[l] = p.is;
        bf[l] = p.bf;
        br[l] = p.br;
        sign[l] = p.sign;
        vaf[l] = p.vaf;
        v0[l] = s[l].v[0];
        v1[l] = s[l].v[1];
    }
    auto lanes = [](const double* a) {
        typename L::V x;
        __builtin_memcpy(&x, a, sizeof x);
        return L(x);
    };
    const L IS = lanes(is);
    const BjtConstants<L> k{IS, IS / lanes(bf), IS / lanes(br), L(1.0) / lanes(vaf), lanes(sign)};
    L i0, i1, J[4];
    bjtEquations(k, lanes(v0), lanes(v1), i0, i1, J);
    for (int l = 0; l < n; ++l) {
        s[l].i[0] = i0.x[l];
        s[l].i[1] = i1.x[l];
        for (int q = 0; q < 4; ++q) s[l].J[q] = J[q].x[l];
    }
}

template <int N>
void diodes(Slot* s, int n) {
    using L = Lanes<N>;
    n = lanesOf<N>(s, n);
    alignas(64) double is[N], isRev[N], nvt[N], v[N];
    for (int l = 0; l < N; ++l) {
        const Diode& p = *static_cast<const Diode*>(s[l].params);
        is[l] = p.is;
        isRev[l] = p.isRev;
        nvt[l] = p.nvt;
        v[l] = s[l].v[0];
    }
    auto lanes = [](const double* a) {
        typename L::V x;
        __builtin_memcpy(&x, a, sizeof x);
        return L(x);
    };
    L i, g;
    diodeEquations(DiodeConstants<L>{lanes(is), lanes(isRev), lanes(nvt)}, lanes(v), i, g);
    for (int l = 0; l < n; ++l) {
        s[l].i[0] = i.x[l];
        s[l].J[0] = g.x[l];
    }
}

template <int N>
inline Lanes<N> loadLanes(const double* a) {
    typename Lanes<N>::V x;
    __builtin_memcpy(&x, a, sizeof x);
    return Lanes<N>(x);
}

// base[idx[l] + add] for each lane.
template <int N>
inline Lanes<N> gatherLanes(const double* base, const int* idx, int add) {
    typename Lanes<N>::V x;
#if defined(__AVX512F__)
    if constexpr (N == 8) {
        const __m256i at = _mm256_add_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(idx)), _mm256_set1_epi32(add));
        x = reinterpret_cast<typename Lanes<N>::V>(_mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xff, at, base, 8));
        return Lanes<N>(x);
    }
#endif
#if defined(__AVX2__)
    if constexpr (N == 4) {
        const __m128i at = _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(idx)), _mm_set1_epi32(add));
        const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        x = reinterpret_cast<typename Lanes<N>::V>(_mm256_mask_i32gather_pd(_mm256_setzero_pd(), base, at, all, 8));
        return Lanes<N>(x);
    }
#endif
    for (int l = 0; l < N; ++l) x[l] = base[idx[l] + add];
    return Lanes<N>(x);
}

// base[idx[l] + add] = x's lane l for the first n lanes: the vector goes to the stack once, the
// lanes from there (a scatter instruction is slower on the processors measured, and reading
// lanes out of a register one by one costs more than both).
template <int N>
inline void scatterLanes(double* base, const int* idx, int add, Lanes<N> x, int n) {
    alignas(64) double t[N];
    __builtin_memcpy(t, &x.x, sizeof t);
    for (int l = 0; l < n; ++l) base[idx[l] + add] = t[l];
}

// Rows a, b, c, d of four values each become their columns.
inline void transpose4(__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
    const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(t0, t2, 0x20);
    b = _mm256_permute2f128_pd(t1, t3, 0x20);
    c = _mm256_permute2f128_pd(t0, t2, 0x31);
    d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Four transistors' results, lanes l0 .. l0 + 3 of the batch, of which the first n are stored:
// each one's two currents side by side at its first port, its four derivatives side by side at
// its place in J.
inline void storeBjts4(__m256d i0, __m256d i1, __m256d J0, __m256d J1, __m256d J2, __m256d J3,
                       const int* port, const int* jAt, int n, const dk::DevList& L) {
    transpose4(J0, J1, J2, J3);  // now one transistor's four derivatives each
    const __m256d lo = _mm256_unpacklo_pd(i0, i1), hi = _mm256_unpackhi_pd(i0, i1);  // (i0, i1) pairs
    const __m128d pair[4] = {_mm256_castpd256_pd128(lo), _mm256_castpd256_pd128(hi), _mm256_extractf128_pd(lo, 1),
                             _mm256_extractf128_pd(hi, 1)};
    const __m256d quad[4] = {J0, J1, J2, J3};
    for (int l = 0; l < n; ++l) {
        _mm_storeu_pd(L.i + port[l], pair[l]);
        _mm256_storeu_pd(L.J + jAt[l], quad[l]);
    }
}

// Transistors b .. b + n - 1 of the plan (n <= N): whole vectors are computed (the plan's padding
// repeats its last device), the first n lanes stored.
template <int N>
void planBjts(const DevPlan& P, int b, int n, const dk::DevList& L) {
    using Ln = Lanes<N>;
    const BjtConstants<Ln> k{loadLanes<N>(P.bjtIs + b), loadLanes<N>(P.bjtIsBf + b), loadLanes<N>(P.bjtIsBr + b),
                             loadLanes<N>(P.bjtInvVaf + b), loadLanes<N>(P.bjtSign + b)};
    const int* port = P.bjtPort + b;
    Ln i0, i1, J[4];
    bjtEquations(k, gatherLanes<N>(L.v, port, 0), gatherLanes<N>(L.v, port, 1), i0, i1, J);
    auto half = [](const Ln& x, int h) {
        __m256d r;
        __builtin_memcpy(&r, reinterpret_cast<const double*>(&x.x) + 4 * h, sizeof r);
        return r;
    };
    for (int h = 0; h * 4 < n; ++h)
        storeBjts4(half(i0, h), half(i1, h), half(J[0], h), half(J[1], h), half(J[2], h), half(J[3], h), port + 4 * h,
                   P.bjtJ + b + 4 * h, n - 4 * h < 4 ? n - 4 * h : 4, L);
}

// The same for diodes.
template <int N>
void planDiodes(const DevPlan& P, int b, int n, const dk::DevList& L) {
    using Ln = Lanes<N>;
    const DiodeConstants<Ln> k{loadLanes<N>(P.diodeIs + b), loadLanes<N>(P.diodeIsRev + b), loadLanes<N>(P.diodeNvt + b)};
    const int* port = P.diodePort + b;
    Ln i, g;
    diodeEquations(k, gatherLanes<N>(L.v, port, 0), i, g);
    scatterLanes<N>(L.i, port, 0, i, n);
    scatterLanes<N>(L.J, P.diodeJ + b, 0, g, n);
}

// Circuits by their plans, each kind N to a vector (a rest of at most N / 2 through half-width
// vectors where N > 4), batch by batch across the circuits: the batches of different circuits
// do not depend on each other, so the processor overlaps them.
template <int N>
void evaluatePlans(const dk::DevList* lists, int count) {
    constexpr int H = N > 4 ? N / 2 : N;
    auto plan = [&](int c) -> const DevPlan& { return *static_cast<const DevPlan*>(lists[c].plan); };
    // One kind: batch b of every circuit before batch b + N of any.
    auto byBatches = [&](int DevPlan::*countOf, auto batch) {
        int most = 0;
        for (int c = 0; c < count; ++c) most = plan(c).*countOf > most ? plan(c).*countOf : most;
        for (int b = 0; b < most; b += N)
            for (int c = 0; c < count; ++c) {
                const DevPlan& P = plan(c);
                const int n = P.*countOf - b < N ? P.*countOf - b : N;
                if (n > 0) batch(P, b, n, lists[c]);
            }
    };
    byBatches(&DevPlan::nBjt, [](const DevPlan& P, int b, int n, const dk::DevList& L) {
        if (n <= H) planBjts<H>(P, b, n, L);
        else planBjts<N>(P, b, n, L);
    });
    byBatches(&DevPlan::nDiode, [](const DevPlan& P, int b, int n, const dk::DevList& L) {
        if (n <= H) planDiodes<H>(P, b, n, L);
        else planDiodes<N>(P, b, n, L);
    });
    for (int c = 0; c < count; ++c) {
        const DevPlan& P = plan(c);
        const dk::DevList& L = lists[c];
        for (int k = 0; k < P.nOther; ++k) {
            const int d = P.other[k];
            const dk::Dev& dev = L.devs[d];
            devFn(dev, L.v + dev.firstPort, L.i + dev.firstPort, L.J + dk::kJacobianStride * d);
        }
    }
}

}  // namespace lists_detail

// Every device of the lists, transistors and diodes N to a vector (a rest of at most N / 2
// through half-width vectors where N > 4).
template <int N>
void evaluateLists(const dk::DevList* lists, int count) {
    using namespace lists_detail;
    // Circuits laid out by their owner go by their plans.
    bool planned = true;
    for (int c = 0; c < count; ++c) planned = planned && lists[c].plan && static_cast<const DevPlan*>(lists[c].plan)->valid;
    if (planned) {
        evaluatePlans<N>(lists, count);
        return;
    }
    Slot bjt[N], dio[N];
    int nb = 0, nd = 0;
    auto flush = [](void (*wide)(Slot*, int), void (*narrow)(Slot*, int), Slot* s, int n) {
        if (n > N / 2 || !narrow) wide(s, n);
        else narrow(s, n);
    };
    constexpr int H = N > 4 ? N / 2 : N;
    void (*bjtNarrow)(Slot*, int) = N > 4 ? &bjts<H> : nullptr;
    void (*dioNarrow)(Slot*, int) = N > 4 ? &diodes<H> : nullptr;
    for (int c = 0; c < count; ++c) {
        const dk::DevList& Ls = lists[c];
        for (int k = 0; k < Ls.n; ++k) {
            const int d = Ls.order[k];
            const dk::Dev& dev = Ls.devs[d];
            const std::size_t f = static_cast<std::size_t>(dev.firstPort);
            const Slot slot{dev.params, Ls.v + f, Ls.i + f, Ls.J + dk::kJacobianStride * static_cast<std::ptrdiff_t>(d)};
            if (dev.kind == kBjt) {
                bjt[nb++] = slot;
                if (nb == N) {
                    bjts<N>(bjt, N);
                    nb = 0;
                }
            } else if (dev.kind == kDiode) {
                dio[nd++] = slot;
                if (nd == N) {
                    diodes<N>(dio, N);
                    nd = 0;
                }
            } else {
                devFn(dev, slot.v, slot.i, slot.J);
            }
        }
    }
    // A single device left over costs less alone.
    if (nb == 1) devFn(dk::Dev{kBjt, 0, 2, bjt[0].params}, bjt[0].v, bjt[0].i, bjt[0].J);
    else if (nb > 1) flush(&bjts<N>, bjtNarrow, bjt, nb);
    if (nd == 1) devFn(dk::Dev{kDiode, 0, 1, dio[0].params}, dio[0].v, dio[0].i, dio[0].J);
    else if (nd > 1) flush(&diodes<N>, dioNarrow, dio, nd);
}

}  // namespace vela
