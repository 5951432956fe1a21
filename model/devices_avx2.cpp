// The list form of the device function for processors with AVX2: transistors four at a time, one
// per vector lane, through the same equations as devices.cpp (model/device_equations.h). This
// file is compiled with AVX2 and without fused multiply-adds (-ffp-contract=off): every lane then
// rounds each operation exactly as the scalar form does, so each transistor gets the same bits
// as devFn gives it alone.
#include "model/devices.h"

#if defined(__x86_64__) && defined(__AVX2__)

#include <cstddef>

#include "model/device_equations.h"
#include "model/lanes_avx2.h"
#include "model/parts.h"

namespace vela {
namespace {

// Rows a, b, c, d of four values each become their columns.
inline void transpose4(__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
    const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(t0, t2, 0x20);
    b = _mm256_permute2f128_pd(t1, t3, 0x20);
    c = _mm256_permute2f128_pd(t0, t2, 0x31);
    d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

double* jacobianOf(double* J, int device) { return J + dk::kJacobianStride * static_cast<std::ptrdiff_t>(device); }

// Four transistors (device indices idx).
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
    const Lanes4 IS(is), vaf(_mm256_setr_pd(p[0]->vaf, p[1]->vaf, p[2]->vaf, p[3]->vaf));
    const BjtConstants<Lanes4> k{IS, IS / Lanes4(bf), IS / Lanes4(br), Lanes4(1.0) / vaf, Lanes4(s)};
    // Port voltages: (b,e) and (b,c) of each.
    const Lanes4 v0(_mm256_setr_pd(v[dv[0]->firstPort], v[dv[1]->firstPort], v[dv[2]->firstPort],
                                   v[dv[3]->firstPort]));
    const Lanes4 v1(_mm256_setr_pd(v[dv[0]->firstPort + 1], v[dv[1]->firstPort + 1], v[dv[2]->firstPort + 1],
                                   v[dv[3]->firstPort + 1]));
    Lanes4 i0, i1, Jl[4];
    bjtEquations(k, v0, v1, i0, i1, Jl);
    transpose4(Jl[0].x, Jl[1].x, Jl[2].x, Jl[3].x);  // now one device's four derivatives each
    alignas(32) double c0[4], c1[4];
    _mm256_store_pd(c0, i0.x);
    _mm256_store_pd(c1, i1.x);
    for (int l = 0; l < 4; ++l) {
        const std::size_t f = static_cast<std::size_t>(dv[l]->firstPort);
        i[f] = c0[l];
        i[f + 1] = c1[l];
        _mm256_storeu_pd(jacobianOf(J, idx[l]), Jl[l].x);
    }
}

}  // namespace

void devsFnAvx2(const dk::Dev* devs, const int* which, int n, const double* v, double* i, double* J) {
    int batch[4];
    int nb = 0;
    for (int k = 0; k < n; ++k) {
        const dk::Dev& dev = devs[which[k]];
        if (dev.kind == kBjt) {
            batch[nb++] = which[k];
            if (nb == 4) {
                bjt4(devs, batch, v, i, J);
                nb = 0;
            }
        } else {
            devFn(dev, v + dev.firstPort, i + dev.firstPort, jacobianOf(J, which[k]));
        }
    }
    if (nb == 1) {
        const dk::Dev& dev = devs[batch[0]];
        devFn(dev, v + dev.firstPort, i + dev.firstPort, jacobianOf(J, batch[0]));
    } else if (nb > 1) {
        for (int l = nb; l < 4; ++l) batch[l] = batch[nb - 1];  // spare lanes repeat the last one
        bjt4(devs, batch, v, i, J);
    }
}

}  // namespace vela

#endif
