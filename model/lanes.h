#pragma once
// N doubles in one vector register, as a sample type for the device equations
// (model/device_equations.h): arithmetic lane by lane, comparisons giving lane masks, and the
// exponential fastExp computes, with the same operations in the same order. Only for translation
// units compiled for a vector instruction set (AVX2 for N = 4, AVX-512 for N = 8).
#include <immintrin.h>

#include "model/fastexp.h"

namespace vela {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lanes_detail {
// The vector types of each width (a vector size that depends on a template parameter is not
// taken as one by the compiler, so each width is spelled out).
typedef double D4 __attribute__((vector_size(32)));
typedef double D8 __attribute__((vector_size(64)));
typedef long long M4 __attribute__((vector_size(32)));
typedef long long M8 __attribute__((vector_size(64)));
typedef int I4 __attribute__((vector_size(16)));
typedef int I8 __attribute__((vector_size(32)));
template <int N> struct Types;
template <> struct Types<4> { typedef D4 V; typedef M4 M; typedef I4 I; };
template <> struct Types<8> { typedef D8 V; typedef M8 M; typedef I8 I; };
}  // namespace lanes_detail

template <int N>
struct Lanes {
    typedef typename lanes_detail::Types<N>::V V;
    typedef typename lanes_detail::Types<N>::M M;  // all bits set where true
    V x;
    Lanes() = default;
    explicit Lanes(V v) : x(v) {}
    // One broadcast: v - 0 is v for every v (V{} + v would add in scalar first, for -0).
    explicit Lanes(double v) : x(v - V{}) {}
};

template <int N>
struct LaneMask {
    typename Lanes<N>::M m;
};

template <int N> inline Lanes<N> operator+(Lanes<N> a, Lanes<N> b) { return Lanes<N>(a.x + b.x); }
template <int N> inline Lanes<N> operator-(Lanes<N> a, Lanes<N> b) { return Lanes<N>(a.x - b.x); }
template <int N> inline Lanes<N> operator*(Lanes<N> a, Lanes<N> b) { return Lanes<N>(a.x * b.x); }
template <int N> inline Lanes<N> operator/(Lanes<N> a, Lanes<N> b) { return Lanes<N>(a.x / b.x); }
template <int N> inline Lanes<N> operator-(Lanes<N> a) { return Lanes<N>(-a.x); }
template <int N> inline LaneMask<N> operator<(Lanes<N> a, Lanes<N> b) { return {a.x < b.x}; }
template <int N> inline LaneMask<N> operator<=(Lanes<N> a, Lanes<N> b) { return {a.x <= b.x}; }
template <int N> inline LaneMask<N> operator>(Lanes<N> a, Lanes<N> b) { return {a.x > b.x}; }
template <int N> inline LaneMask<N> operator>=(Lanes<N> a, Lanes<N> b) { return {a.x >= b.x}; }
template <int N> inline LaneMask<N> operator&(LaneMask<N> a, LaneMask<N> b) { return {a.m & b.m}; }
template <int N> inline LaneMask<N> operator|(LaneMask<N> a, LaneMask<N> b) { return {a.m | b.m}; }
template <int N> inline Lanes<N> select(LaneMask<N> m, Lanes<N> a, Lanes<N> b) { return Lanes<N>(m.m ? a.x : b.x); }

namespace lanes_detail {
template <int N>
using Int32 = typename Types<N>::I;

// t[j] for each lane, t a table of 16 (64-byte aligned).
template <int N>
inline typename Lanes<N>::V gather(const double* t, Int32<N> j) {
    typename Lanes<N>::V r;
#if defined(__AVX512F__)
    if constexpr (N == 8) {
        // Both halves of the table in registers: one two-source permute.
        const __m512i idx = _mm512_maskz_cvtepi32_epi64(0xff, reinterpret_cast<__m256i>(j));
        r = reinterpret_cast<typename Lanes<N>::V>(_mm512_permutex2var_pd(_mm512_load_pd(t), idx, _mm512_load_pd(t + 8)));
        return r;
    }
    if constexpr (N == 4) {
        const __m256i idx = _mm256_cvtepi32_epi64(reinterpret_cast<__m128i>(j));
        const __m256d lo = _mm256_permutex2var_pd(_mm256_load_pd(t), idx, _mm256_load_pd(t + 4));
        const __m256d hi = _mm256_permutex2var_pd(_mm256_load_pd(t + 8), idx, _mm256_load_pd(t + 12));
        // Index bit 3 picks the upper half of the table.
        const __mmask8 upper = _mm256_test_epi64_mask(idx, _mm256_set1_epi64x(8));
        r = reinterpret_cast<typename Lanes<N>::V>(_mm256_mask_blend_pd(upper, lo, hi));
        return r;
    }
#endif
#if defined(__AVX2__)
    if constexpr (N == 4) {
        const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        r = reinterpret_cast<typename Lanes<N>::V>(
            _mm256_mask_i32gather_pd(_mm256_setzero_pd(), t, reinterpret_cast<__m128i>(j), all, 8));
        return r;
    }
#endif
    for (int l = 0; l < N; ++l) r[l] = t[j[l]];
    return r;
}
}  // namespace lanes_detail

// fastExp, lane by lane, with the same operations in the same order.
template <int N>
inline __attribute__((always_inline)) Lanes<N> expOf(Lanes<N> xl) {
    using namespace fastexp_detail;
    using V = typename Lanes<N>::V;
    using M = typename Lanes<N>::M;
    using I = lanes_detail::Int32<N>;
    // Lanes outside the range fastExp computes are moved to its end first: they are replaced by
    // 0 (or NaN) below, and on the way they would have made subnormal garbage, which is slow.
    const V x = xl.x;
    const M inRange = x > -708.39;
    const V xc = inRange ? x : V{} - 708.39;
    V kd = xc * kInvLn2N + kShift;
    kd = kd - kShift;
    const V r = (xc - kd * kLn2HiN) - kd * kLn2LoN;
    // kd is an integer of at most 2^18 in magnitude wherever the result is used (x <= 709);
    // other lanes compute garbage that the select below and the callers' selects discard.
    const I k = __builtin_convertvector(kd, I);
    const I j = k & (kSize - 1);
    const I e = k >> kBits;
    const V hi = lanes_detail::gather<N>(kTable.hi, j);
    const V relLo = lanes_detail::gather<N>(kTable.relLo, j);
    const V scale = reinterpret_cast<V>(reinterpret_cast<M>(hi) + (__builtin_convertvector(e, M) << 52));
    const V r2 = r * r;
    V poly = (1.0 / 720.0) + r * (1.0 / 5040.0);
    poly = (1.0 / 120.0) + r * poly;
    poly = (1.0 / 24.0) + r * poly;
    poly = (1.0 / 6.0) + r * poly;
    poly = 0.5 + r * poly;
    poly = r + r2 * poly;
    const V y = scale + scale * (relLo + poly);
    // Below -708.39 the scalar form gives 0, and a NaN back.
    const V low = x != x ? x : V{};
    return Lanes<N>(inRange ? y : low);
}

#pragma GCC diagnostic pop

}  // namespace vela
