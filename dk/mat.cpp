#include "dk/mat.h"

#include <cassert>
#include <cmath>
#include <utility>

namespace dk {

bool invert(Mat& m) {
    std::vector<double> work;
    return invert(m, work);
}

bool invert(Mat& m, std::vector<double>& work) {
    const int n = m.rows;
    if (n < 1) {
        m.rows = m.cols = n;
        m.d.clear();
        return true;
    }
    assert(m.cols == n && m.d.size() == static_cast<std::size_t>(n) * n);
    std::vector<double>& id = work;
    id.assign(static_cast<std::size_t>(n) * n, 0.0);
    for (int k = 0; k < n; ++k) id[static_cast<std::size_t>(k) * n + k] = 1.0;
    double* a = m.d.data();
    double* e = id.data();
    for (int j = 0; j < n; ++j) {
        int p = j;
        double best = std::fabs(a[static_cast<std::size_t>(j) * n + j]);
        for (int r = j + 1; r < n; ++r) {
            const double mag = std::fabs(a[static_cast<std::size_t>(r) * n + j]);
            if (mag > best) {
                best = mag;
                p = r;
            }
        }
        if (best < 1e-300) return false;  // a NaN pivot passes and propagates
        double* aj = a + static_cast<std::size_t>(j) * n;
        double* ej = e + static_cast<std::size_t>(j) * n;
        // Columns left of j on m's side are never read again (they hold the identity being
        // built, which the result does not use), so m's side is updated from column j on.
        if (p != j) {
            double* ap = a + static_cast<std::size_t>(p) * n;
            double* ep = e + static_cast<std::size_t>(p) * n;
            for (int c = j; c < n; ++c) std::swap(aj[c], ap[c]);
            for (int c = 0; c < n; ++c) std::swap(ej[c], ep[c]);
        }
        const double s = 1.0 / aj[j];
        for (int c = j; c < n; ++c) aj[c] *= s;
        for (int c = 0; c < n; ++c) ej[c] *= s;
        for (int r = 0; r < n; ++r) {
            if (r == j) continue;
            double* ar = a + static_cast<std::size_t>(r) * n;
            const double f = ar[j];
            if (f == 0.0) continue;  // NaN is not skipped
            double* er = e + static_cast<std::size_t>(r) * n;
            for (int c = j; c < n; ++c) ar[c] -= f * aj[c];
            for (int c = 0; c < n; ++c) er[c] -= f * ej[c];
        }
    }
    m.d.swap(id);
    return true;
}

}  // namespace dk
