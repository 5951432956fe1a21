#pragma once
// Four doubles in one AVX2 register, as a sample type for the device equations
// (model/device_equations.h). Only for translation units compiled with AVX2.
#include <immintrin.h>

#include "model/fastexp.h"

namespace vela {

struct Lanes4 {
    __m256d x;
    Lanes4() = default;
    explicit Lanes4(__m256d v) : x(v) {}
    explicit Lanes4(double v) : x(_mm256_set1_pd(v)) {}
};

inline Lanes4 operator+(Lanes4 a, Lanes4 b) { return Lanes4(_mm256_add_pd(a.x, b.x)); }
inline Lanes4 operator-(Lanes4 a, Lanes4 b) { return Lanes4(_mm256_sub_pd(a.x, b.x)); }
inline Lanes4 operator*(Lanes4 a, Lanes4 b) { return Lanes4(_mm256_mul_pd(a.x, b.x)); }
inline Lanes4 operator/(Lanes4 a, Lanes4 b) { return Lanes4(_mm256_div_pd(a.x, b.x)); }
inline Lanes4 operator-(Lanes4 a) { return Lanes4(_mm256_xor_pd(a.x, _mm256_set1_pd(-0.0))); }

// Lanes where x <= lim (all bits set), for select.
inline Lanes4 atMost(Lanes4 x, double lim) { return Lanes4(_mm256_cmp_pd(x.x, _mm256_set1_pd(lim), _CMP_LE_OQ)); }
inline Lanes4 select(Lanes4 mask, Lanes4 a, Lanes4 b) { return Lanes4(_mm256_blendv_pd(b.x, a.x, mask.x)); }

// fastExp, lane by lane, with the same operations in the same order.
inline Lanes4 expOf(Lanes4 xl) {
    using namespace fastexp_detail;
    const __m256d x = xl.x;
    const __m256d shift = _mm256_set1_pd(kShift);
    __m256d kd = _mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(kInvLn2N)), shift);
    kd = _mm256_sub_pd(kd, shift);
    const __m256d r = _mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(kd, _mm256_set1_pd(kLn2HiN))),
                                    _mm256_mul_pd(kd, _mm256_set1_pd(kLn2LoN)));
    // kd is an integer of at most 2^18 in magnitude wherever the result is used (x <= 709);
    // other lanes compute garbage that the blends below and the callers' selects discard.
    const __m128i k = _mm256_cvttpd_epi32(kd);
    const __m128i j = _mm_and_si128(k, _mm_set1_epi32(kSize - 1));
    const __m128i e = _mm_srai_epi32(k, kBits);
    // Masked gathers with every lane on: the unmasked form reads an undefined source register.
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d hi = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), kTable.hi, j, all, 8);
    const __m256d relLo = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), kTable.relLo, j, all, 8);
    const __m256i eBits = _mm256_slli_epi64(_mm256_cvtepi32_epi64(e), 52);
    const __m256d scale = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(hi), eBits));
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d poly = _mm256_add_pd(_mm256_set1_pd(1.0 / 24.0), _mm256_mul_pd(r, _mm256_set1_pd(1.0 / 120.0)));
    poly = _mm256_add_pd(_mm256_set1_pd(1.0 / 6.0), _mm256_mul_pd(r, poly));
    poly = _mm256_add_pd(_mm256_set1_pd(0.5), _mm256_mul_pd(r, poly));
    poly = _mm256_add_pd(r, _mm256_mul_pd(r2, poly));
    const __m256d y = _mm256_add_pd(scale, _mm256_mul_pd(scale, _mm256_add_pd(relLo, poly)));
    // Below -708.39 the scalar version gives 0, and a NaN back.
    const __m256d inRange = _mm256_cmp_pd(x, _mm256_set1_pd(-708.39), _CMP_GT_OQ);
    const __m256d isNan = _mm256_cmp_pd(x, x, _CMP_UNORD_Q);
    const __m256d low = _mm256_and_pd(isNan, x);
    return Lanes4(_mm256_blendv_pd(low, y, inRange));
}

}  // namespace vela
