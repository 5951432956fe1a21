/*
 * Tests dk::solveAny, which solves a dense n x n system in place: the row-major matrix is reduced
 * where it stands and the right-hand side ends up holding the solution. Small hand-made systems
 * pin down pivot choice, the singularity threshold and degenerate sizes. Random systems are then
 * solved twice from equal copies and compared bit for bit with dk::solveGeneral. Above size 16 the
 * result is also held against a separate elimination, within a tolerance because the rounding may
 * differ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dk/solve.h"

namespace {

// When ok is true, x may still be empty; the case is then judged by its residual alone.
struct SmallCase {
    const char* what;
    int n;
    std::vector<double> a, b;
    bool ok;
    std::vector<double> x;  // expected solution when ok
};

TEST(SolveAny, PivotingTiesAndSingularMatrices) {
    // The pivot limit is strict: 1e-300 is accepted, 1e-301 is not. In "singular last pivot" row 1
    // leads, the multiplier is 0.5, and 2 - 0.5 * 4 leaves exactly 0. In the last case, keeping
    // 1e-12 as pivot would give a multiplier of 1e12 and rounding errors far above the residual
    // tolerance.
    const SmallCase cases[] = {
        {"row exchange", 2, {0, 1, 1, 0}, {3, 4}, true, {4, 3}},
        {"tie keeps first row", 2, {2, 1, -2, 3}, {3, 1}, true, {1, 1}},
        {"1x1", 1, {4}, {2}, true, {0.5}},
        {"1x1 tiny pivot", 1, {1e-301}, {1}, false, {}},
        {"pivot exactly 1e-300", 1, {1e-300}, {1e-300}, true, {1}},
        {"zero column", 3, {1, 0, 2, 3, 0, 1, 4, 0, 5}, {1, 2, 3}, false, {}},
        {"singular last pivot", 2, {1, 2, 2, 4}, {1, 2}, false, {}},
        {"3x3 needs pivoting", 3, {1e-12, 1, 0, 1, 0, 1, 0, 1, 1}, {1, 2, 3}, true, {}},
    };
    for (const SmallCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The solver overwrites both arrays, so it works on copies and the residual below can
        // still use c.a and c.b.
        std::vector<double> a = c.a, b = c.b;
        ASSERT_EQ(dk::solveAny(c.n, a.data(), b.data()), c.ok);
        if (!c.ok) continue;
        if (!c.x.empty()) {
            for (int k = 0; k < c.n; ++k) EXPECT_DOUBLE_EQ(b[k], c.x[k]) << k;
        }
        // residual check on the original system
        for (int r = 0; r < c.n; ++r) {
            double s = 0;
            for (int k = 0; k < c.n; ++k) s += c.a[r * c.n + k] * b[k];
            EXPECT_NEAR(s, c.b[r], 1e-12) << "row " << r;
        }
    }
}

TEST(SolveAny, TieDoesNotExchangeRows) {
    // [[2,1],[-2,3]]: equal magnitudes in column 0, so row 0 stays the pivot and the second row
    // is eliminated with multiplier -1 (an exchange would leave a different reduced matrix).
    double a[4] = {2, 1, -2, 3}, b[2] = {3, 1};
    ASSERT_TRUE(dk::solveAny(2, a, b));
    EXPECT_EQ(a[0], 2.0);
    EXPECT_EQ(a[1], 1.0);
    // 3 - (-1) * 1 = 4. The entry below the diagonal, a[2], is deliberately left unchecked.
    EXPECT_EQ(a[3], 4.0);
}

TEST(SolveAny, NonPositiveSizeTouchesNothing) {
    double a[1] = {7}, b[1] = {9};
    EXPECT_TRUE(dk::solveAny(0, a, b));
    EXPECT_TRUE(dk::solveAny(-3, a, b));
    EXPECT_TRUE(dk::solveAny(0, nullptr, nullptr));
    EXPECT_EQ(a[0], 7.0);
    EXPECT_EQ(b[0], 9.0);
}

TEST(SolveAny, NanPivotAtDiagonalIsKeptAndPropagates) {
    // Comparisons with NaN are false, so a test like "larger than the pivot" or "below the
    // threshold" neither replaces the NaN nor rejects it; the call reports success and the
    // solution carries the NaN.
    double a[4] = {std::nan(""), 1, 1, 1}, b[2] = {1, 1};
    EXPECT_TRUE(dk::solveAny(2, a, b));
    EXPECT_TRUE(std::isnan(b[0]) || std::isnan(b[1]));
}

std::vector<double> randomMatrix(std::mt19937_64& rng, int n, bool sparse) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> a(static_cast<std::size_t>(n) * n);
    // A sparse entry is zero with probability 0.35; otherwise a second draw supplies its value.
    for (double& x : a) x = (sparse && u(rng) > 0.3) ? 0.0 : u(rng);
    // The shift puts sparse diagonal entries between 0.5 and 2.5, so none starts at zero.
    for (int k = 0; k < n; ++k) a[k * n + k] += sparse ? 1.5 : 0.0;  // keep sparse ones regular
    return a;
}

// Size-specific copies must give exactly the general loop's bits (the runner's results must not
// depend on which copy ran), for dense and for sparse matrices (exercising skipped rows).
TEST(SolveAny, SizeSpecificCopiesAreBitIdenticalToGeneralLoop) {
    std::mt19937_64 rng(1176);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n = 1; n <= 16; ++n) {
        for (int trial = 0; trial < 40; ++trial) {
            const bool sparse = trial % 2;
            std::vector<double> a1 = randomMatrix(rng, n, sparse), a2 = a1, b1(n), b2;
            for (double& x : b1) x = u(rng);
            b2 = b1;
            const bool ok1 = dk::solveAny(n, a1.data(), b1.data());
            const bool ok2 = dk::solveGeneral(n, a2.data(), b2.data());
            ASSERT_EQ(ok1, ok2) << "n=" << n;
            // memcmp is stricter than ==: it tells 0.0 from -0.0 and accepts NaNs only with equal
            // bits.
            ASSERT_EQ(0, std::memcmp(b1.data(), b2.data(), sizeof(double) * n)) << "n=" << n << " trial " << trial;
            ASSERT_EQ(0, std::memcmp(a1.data(), a2.data(), sizeof(double) * n * n)) << "n=" << n;
        }
    }
}

// Plain textbook elimination, written independently: partial pivoting (first maximum), row
// elimination, back substitution.
bool textbook(int n, std::vector<std::vector<double>> a, std::vector<double>& b) {
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int r = k + 1; r < n; ++r)
            if (std::fabs(a[r][k]) > std::fabs(a[p][k])) p = r;
        if (std::fabs(a[p][k]) < 1e-300) return false;
        // The right-hand side must follow the row exchange, or equations and values would no
        // longer match.
        std::swap(a[k], a[p]);
        std::swap(b[k], b[p]);
        for (int r = k + 1; r < n; ++r) {
            // Taken before the inner loop, which overwrites a[r][k] at j = k.
            const double m = a[r][k] / a[k][k];
            for (int j = k; j < n; ++j) a[r][j] -= m * a[k][j];
            b[r] -= m * b[k];
        }
    }
    // Runs upward from the last row, so b[j] for j > r already holds solved unknowns.
    for (int r = n - 1; r >= 0; --r) {
        double s = b[r];
        for (int j = r + 1; j < n; ++j) s -= a[r][j] * b[j];
        b[r] = s / a[r][r];
    }
    return true;
}

TEST(SolveAny, AboveSixteenRunsTheGeneralLoop) {
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n : {17, 24, 40}) {
        for (int trial = 0; trial < 10; ++trial) {
            std::vector<double> a = randomMatrix(rng, n, trial % 2), b(n);
            for (double& x : b) x = u(rng);
            std::vector<std::vector<double>> rows(n, std::vector<double>(n));
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c) rows[r][c] = a[r * n + c];
            std::vector<double> ref = b;
            ASSERT_TRUE(textbook(n, rows, ref));
            std::vector<double> a2 = a, b2 = b;
            ASSERT_TRUE(dk::solveAny(n, a.data(), b.data()));
            ASSERT_TRUE(dk::solveGeneral(n, a2.data(), b2.data()));
            EXPECT_EQ(0, std::memcmp(b.data(), b2.data(), sizeof(double) * n));
            // The tolerance is absolute for small solutions and grows with large ones: a largest
            // |x| of 9 allows 1e-9.
            const double scale = 1.0 + [&] { double m = 0; for (double x : ref) m = std::fmax(m, std::fabs(x)); return m; }();
            for (int k = 0; k < n; ++k) EXPECT_NEAR(b[k], ref[k], 1e-10 * scale) << "n=" << n << " k=" << k;
        }
    }
}

}  // namespace
