// Dense row-major matrix used throughout the circuit engine.
#pragma once

#include <cstddef>
#include <vector>

namespace dk {

struct Mat {
    int rows = 0;
    int cols = 0;
    std::vector<double> d;  // rows * cols values, entry (i, j) at i * cols + j

    Mat() = default;
    // rows x cols zeros.
    Mat(int r, int c) : rows(r), cols(c), d(static_cast<std::size_t>(r > 0 && c > 0 ? r * c : 0), 0.0) {}

    // Becomes r x c zeros, reusing its storage: allocates only to grow beyond every earlier size.
    void setZero(int r, int c) {
        rows = r;
        cols = c;
        d.assign(static_cast<std::size_t>(r > 0 && c > 0 ? r * c : 0), 0.0);
    }

    // Becomes r x c with unspecified entries, for a caller that writes every entry; reuses its
    // storage like setZero.
    void reshape(int r, int c) {
        rows = r;
        cols = c;
        d.resize(static_cast<std::size_t>(r > 0 && c > 0 ? r * c : 0));
    }

    double& at(int i, int j) noexcept { return d[static_cast<std::size_t>(i) * cols + j]; }
    double at(int i, int j) const noexcept { return d[static_cast<std::size_t>(i) * cols + j]; }
    bool empty() const noexcept { return d.empty(); }
};

// Replaces the square matrix m by its inverse (Gauss-Jordan, partial pivoting, ties keep the
// first row). Returns false when a pivot magnitude falls below 1e-300; m is then left partly
// reduced and must not be used.
bool invert(Mat& m);
// The same with caller-owned working storage (m.rows^2 values once m is inverted: it swaps with
// m's), so that repeated inversions of one size allocate nothing.
bool invert(Mat& m, std::vector<double>& work);

}  // namespace dk
