// The list form of the device function for processors with AVX2: transistors four at a time, one
// per vector lane. This file is compiled with AVX2 and without fused multiply-adds
// (-ffp-contract=off): every lane then rounds each operation exactly as the scalar equations in
// devices.cpp do, so each transistor gets the same bits as devFn gives it alone.
#include "model/devices.h"

#if defined(__x86_64__) && defined(__AVX2__)

#include <immintrin.h>

#include <cstddef>

#include "model/fastexp.h"
#include "model/parts.h"

namespace vela {
namespace {

constexpr double kInvVt = 1.0 / kVt;  // as devices.cpp has it

// fastExp, lane by lane, with the same operations in the same order.
inline __m256d expLanes(__m256d x) {
    using namespace fastexp_detail;
    const __m256d shift = _mm256_set1_pd(kShift);
    __m256d kd = _mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(kInvLn2N)), shift);
    kd = _mm256_sub_pd(kd, shift);
    const __m256d r = _mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(kd, _mm256_set1_pd(kLn2HiN))),
                                    _mm256_mul_pd(kd, _mm256_set1_pd(kLn2LoN)));
    // kd is an integer of at most 2^18 in magnitude wherever the result is used (x <= 709);
    // other lanes compute garbage that the blends below discard.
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
    return _mm256_blendv_pd(low, y, inRange);
}

// limExp with lim = kExpLim.
inline void limExpLanes(__m256d x, __m256d& e, __m256d& d) {
    const __m256d lim = _mm256_set1_pd(kExpLim), atLim = _mm256_set1_pd(kExpAtLim);
    const __m256d below = _mm256_cmp_pd(x, lim, _CMP_LE_OQ);
    const __m256d f = expLanes(x);
    const __m256d line = _mm256_mul_pd(atLim, _mm256_sub_pd(_mm256_add_pd(x, _mm256_set1_pd(1.0)), lim));
    e = _mm256_blendv_pd(line, f, below);
    d = _mm256_blendv_pd(atLim, f, below);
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

// Four transistors (device indices idx), the equations of devices.cpp's bjt() lane by lane.
void bjt4(const dk::Dev* devs, const int* idx, const double* v, double* i, double* J) {
    const dk::Dev* dv[4] = {&devs[idx[0]], &devs[idx[1]], &devs[idx[2]], &devs[idx[3]]};
    const Bjt* p[4];
    for (int l = 0; l < 4; ++l) p[l] = static_cast<const Bjt*>(dv[l]->params);
    // Parameters: is, bf, br, sign are the first four fields of each record.
    static_assert(offsetof(Bjt, is) == 0 && offsetof(Bjt, bf) == 8 && offsetof(Bjt, br) == 16 &&
                  offsetof(Bjt, sign) == 24);
    __m256d is = _mm256_loadu_pd(&p[0]->is), bf = _mm256_loadu_pd(&p[1]->is);
    __m256d br = _mm256_loadu_pd(&p[2]->is), s = _mm256_loadu_pd(&p[3]->is);
    transpose4(is, bf, br, s);
    const __m256d vaf = _mm256_setr_pd(p[0]->vaf, p[1]->vaf, p[2]->vaf, p[3]->vaf);
    const __m256d one = _mm256_set1_pd(1.0), invVt = _mm256_set1_pd(kInvVt);
    const __m256d invVaf = _mm256_div_pd(one, vaf), isBf = _mm256_div_pd(is, bf), isBr = _mm256_div_pd(is, br);
    // Port voltages: (b,e) and (b,c) of each.
    __m256d v0 = _mm256_setr_pd(v[dv[0]->firstPort], v[dv[1]->firstPort], v[dv[2]->firstPort], v[dv[3]->firstPort]);
    __m256d v1 = _mm256_setr_pd(v[dv[0]->firstPort + 1], v[dv[1]->firstPort + 1], v[dv[2]->firstPort + 1],
                                v[dv[3]->firstPort + 1]);
    __m256d Ee, De, Ec, Dc;
    limExpLanes(_mm256_mul_pd(_mm256_mul_pd(s, v0), invVt), Ee, De);
    limExpLanes(_mm256_mul_pd(_mm256_mul_pd(s, v1), invVt), Ec, Dc);
    const __m256d icc = _mm256_mul_pd(is, _mm256_sub_pd(Ee, Ec));
    const __m256d K = _mm256_sub_pd(one, _mm256_mul_pd(_mm256_mul_pd(s, v1), invVaf));
    const __m256d ibe = _mm256_mul_pd(isBf, _mm256_sub_pd(Ee, one));
    const __m256d ibc = _mm256_mul_pd(isBr, _mm256_sub_pd(Ec, one));
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d negS = _mm256_xor_pd(s, signBit);
    const __m256d kIcc = _mm256_mul_pd(K, icc);
    const __m256d i0 = _mm256_mul_pd(s, _mm256_add_pd(ibe, kIcc));
    const __m256d i1 = _mm256_mul_pd(negS, _mm256_sub_pd(kIcc, ibc));
    const __m256d ge = _mm256_mul_pd(_mm256_mul_pd(is, De), invVt);
    const __m256d gc = _mm256_mul_pd(_mm256_mul_pd(is, Dc), invVt);
    const __m256d early = _mm256_mul_pd(icc, invVaf);
    const __m256d negK = _mm256_xor_pd(K, signBit);
    __m256d J0 = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(isBf, De), invVt), _mm256_mul_pd(K, ge));
    __m256d J1 = _mm256_sub_pd(_mm256_mul_pd(negK, gc), early);
    __m256d J2 = _mm256_mul_pd(negK, ge);
    __m256d J3 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(K, gc), early),
                               _mm256_mul_pd(_mm256_mul_pd(isBr, Dc), invVt));
    transpose4(J0, J1, J2, J3);  // now one device's four derivatives each
    const __m256d rows[4] = {J0, J1, J2, J3};
    alignas(32) double c0[4], c1[4];
    _mm256_store_pd(c0, i0);
    _mm256_store_pd(c1, i1);
    for (int l = 0; l < 4; ++l) {
        const std::size_t f = static_cast<std::size_t>(dv[l]->firstPort);
        i[f] = c0[l];
        i[f + 1] = c1[l];
        _mm256_storeu_pd(J + 16 * static_cast<std::ptrdiff_t>(idx[l]), rows[l]);
    }
}

}  // namespace

void devsFnAvx2(const dk::Dev* devs, const int* which, int n, const double* v, double* i, double* J) {
    int batch[4];
    int nb = 0;
    for (int k = 0; k < n; ++k) {
        const dk::Dev& dev = devs[which[k]];
        if (dev.kind == 0) {
            batch[nb++] = which[k];
            if (nb == 4) {
                bjt4(devs, batch, v, i, J);
                nb = 0;
            }
        } else {
            devFn(dev, v + dev.firstPort, i + dev.firstPort, J + 16 * static_cast<std::ptrdiff_t>(which[k]));
        }
    }
    if (nb == 1) {
        const dk::Dev& dev = devs[batch[0]];
        devFn(dev, v + dev.firstPort, i + dev.firstPort, J + 16 * static_cast<std::ptrdiff_t>(batch[0]));
    } else if (nb > 1) {
        for (int l = nb; l < 4; ++l) batch[l] = batch[nb - 1];  // spare lanes repeat the last one
        bjt4(devs, batch, v, i, J);
    }
}

}  // namespace vela

#endif
