#include "dk/solve.h"

#include <cmath>

namespace dk {

namespace {

// One algorithm for every size: NF > 0 fixes n at build time so the loops unroll; NF == 0 reads
// n at run time. Every copy performs the same operations in the same order, so all results are
// bit-identical.
template <int NF>
inline bool eliminate(int nRun, double* __restrict a, double* __restrict b) noexcept {
    const int n = NF > 0 ? NF : nRun;
    for (int k = 0; k < n; ++k) {
        int p = k;
        double best = std::fabs(a[k * n + k]);
        for (int r = k + 1; r < n; ++r) {
            const double mag = std::fabs(a[r * n + k]);
            if (mag > best) {  // ties keep the earliest row; NaN never wins
                best = mag;
                p = r;
            }
        }
        if (best < 1e-300) return false;
        double* ak = a + k * n;
        if (p != k) {
            double* ap = a + p * n;
            for (int j = k; j < n; ++j) {
                const double t = ak[j];
                ak[j] = ap[j];
                ap[j] = t;
            }
            const double t = b[k];
            b[k] = b[p];
            b[p] = t;
        }
        const double s = 1.0 / ak[k];
        for (int i = k + 1; i < n; ++i) {
            double* ai = a + i * n;
            const double m = ai[k] * s;
            if (m == 0.0) continue;  // NaN is not skipped
            for (int j = k + 1; j < n; ++j) ai[j] -= m * ak[j];
            b[i] -= m * b[k];
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        const double* ai = a + i * n;
        double sum = 0.0;
        for (int j = i + 1; j < n; ++j) sum += ai[j] * b[j];
        b[i] = (b[i] - sum) / ai[i];
    }
    return true;
}

}  // namespace

bool solveGeneral(int n, double* a, double* b) noexcept {
    if (n <= 0) return true;
    return eliminate<0>(n, a, b);
}

bool solveAny(int n, double* a, double* b) noexcept {
    switch (n) {
        case 1: return eliminate<1>(1, a, b);
        case 2: return eliminate<2>(2, a, b);
        case 3: return eliminate<3>(3, a, b);
        case 4: return eliminate<4>(4, a, b);
        case 5: return eliminate<5>(5, a, b);
        case 6: return eliminate<6>(6, a, b);
        case 7: return eliminate<7>(7, a, b);
        case 8: return eliminate<8>(8, a, b);
        case 9: return eliminate<9>(9, a, b);
        case 10: return eliminate<10>(10, a, b);
        case 11: return eliminate<11>(11, a, b);
        case 12: return eliminate<12>(12, a, b);
        case 13: return eliminate<13>(13, a, b);
        case 14: return eliminate<14>(14, a, b);
        case 15: return eliminate<15>(15, a, b);
        case 16: return eliminate<16>(16, a, b);
        default: return solveGeneral(n, a, b);
    }
}

}  // namespace dk
