// The runner's per-sample kernels in each instruction set this machine runs: the inversion of the
// Newton matrix at every size up to the bound, the step against the judge's plain solve of the
// same circuit, and two circuits stepped side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dk/compiler.h"
#include "dk/kernels.h"
#include "dk/net.h"
#include "dk/runner.h"
#include "tests/reference/ref_runner.h"
#include "testdev.h"

namespace {

using dktest::TDev;

std::vector<dk::Isa> isasHere() {
    std::vector<dk::Isa> v;
    for (dk::Isa i : {dk::Isa::base, dk::Isa::avx2, dk::Isa::avx512})
        if (dk::runs(i)) v.push_back(i);
    return v;
}

// A resistive ladder of 40 nodes with capacitors, driven at node 1, carrying 35 ports of diodes
// and linear two-ports (each passive and diagonally dominant, small couplings). `crossed`: five
// of the two-ports couple their ports strongly, so that the Newton matrix needs row exchanges.
struct Circuit {
    dk::Net net;
    std::vector<std::unique_ptr<TDev>> params;
    dk::Runner run;

    void device(int kind, int port, int np) {
        params.push_back(std::make_unique<TDev>());
        TDev& t = *params.back();
        t.kind = kind;
        if (kind == dktest::LINEAR) {
            const double g = 2e-4 + 8e-4 * double(params.size() % 5) / 4.0;
            const double G[4] = {g, -0.3 * g, 0.2 * g, 1.3 * g};
            for (int k = 0; k < 4; ++k) t.G[k] = G[k];
        }
        run.devs.push_back(dk::Dev{kind, port, np, &t});
    }

    explicit Circuit(dk::Isa isa, std::uint32_t seed = 7, bool crossed = false) {
        auto rnd = [&] {
            seed = seed * 1664525u + 1013904223u;
            return double(seed >> 8) / double(1u << 24);
        };
        auto node = [](int k) { return "n" + std::to_string(k); };
        net.srcs.push_back({net.n(node(1)), 100.0, 0});
        for (int k = 1; k < 40; ++k) net.r(node(k), node(k + 1), 100 + 900 * rnd());
        for (int k = 1; k <= 40; ++k) net.r(node(k), "0", 1e5 + 9e5 * rnd());
        for (int k = 0; k < 10; ++k) net.c(node(1 + 4 * k), "0", 1e-8 + 1e-6 * rnd());
        int next = 2;
        auto diode = [&] {
            device(dktest::DIODE, net.port(node(next), "0"), 1);
            ++next;
        };
        auto twoPort = [&](bool cross) {
            const int p = net.port(node(next), "0");
            net.port(node(next + 1), node(next));
            device(dktest::LINEAR, p, 2);
            if (cross) {
                double* G = params.back()->G;
                G[0] = G[3] = 0.05;
                G[1] = G[2] = 0.049;
            }
            next += 2;
        };
        diode();
        for (int k = 0; k < 14; ++k) twoPort(crossed && k >= 9);
        diode();
        for (int k = 0; k < 2; ++k) twoPort(false);
        diode();
        net.out(node(10), "0");
        net.out(node(next - 1), "0");
        run.devFn = dktest::devFn;
        run.settings.tol = 1e-10;
        run.settings.isa = isa;
        dk::Compiler comp;
        run.set(comp.compile(net, 48000));
    }
};

// A matrix of the Newton matrices' kind: the identity minus a random coupling of size `coupling`.
// `swapped` exchanges rows in pairs, so that every diagonal entry is small and the inversion has
// to pivot off the diagonal.
std::vector<double> testMatrix(int n, int ld, double coupling, bool swapped, std::uint32_t seed) {
    auto rnd = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24) - 0.5;
    };
    std::vector<double> a(static_cast<std::size_t>(n) * ld, 0.0);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
            const int row = swapped ? (r ^ 1) < n ? r ^ 1 : r : r;
            a[static_cast<std::size_t>(c) * ld + row] = (r == c ? 1.0 : 0.0) + coupling * rnd();
        }
    return a;
}

// Largest |(B A)[r][c] - delta_rc| over the n x n matrices by columns, ld apart; row k of B A uses
// row order[k] of A.
template <class T>
double inverseError(int n, int ld, const std::vector<double>& A, const std::vector<T>& X, const std::vector<int>& order) {
    double worst = 0;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            double s = 0;
            for (int q = 0; q < n; ++q)
                s += double(X[static_cast<std::size_t>(q) * ld + r]) * A[static_cast<std::size_t>(c) * ld + order[static_cast<std::size_t>(q)]];
            worst = std::max(worst, std::fabs(s - (r == c ? 1.0 : 0.0)));
        }
    return worst;
}

// The inversion at every size up to the bound, in both precisions: diagonal pivots leave the rows
// in place, pivots off the diagonal give the inverse of the matrix with its rows in pivot order,
// and a singular matrix is refused.
TEST(Kernels, InversionAtEverySizeUpToTheBound) {
    struct Case {
        int n;
        bool swapped;
    } cases[] = {{1, false}, {5, false}, {16, true}, {17, false}, {30, false}, {30, true}, {33, true},
                 {48, false}, {50, true}, {64, false}, {64, true}};
    for (dk::Isa isa : isasHere()) {
        const dk::Kernels& k = dk::kernelsFor(isa);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << k.name << ", n " << c.n << (c.swapped ? ", rows swapped" : ""));
            const int ld = (c.n + 15) / 16 * 16;
            const std::vector<double> A = testMatrix(c.n, ld, 0.1, c.swapped, 11u + static_cast<std::uint32_t>(c.n));
            std::vector<int> pivots(static_cast<std::size_t>(c.n));
            std::vector<double> a64 = A, s64(static_cast<std::size_t>(ld)), f64(static_cast<std::size_t>(ld));
            const int got64 = k.invert64(c.n, ld, a64.data(), s64.data(), pivots.data(), f64.data());
            std::vector<int> order(static_cast<std::size_t>(c.n));
            for (int q = 0; q < c.n; ++q) order[static_cast<std::size_t>(q)] = q;
            if (got64 == 2) order = pivots;
            EXPECT_EQ(got64, c.swapped ? 2 : 1);
            EXPECT_LT(inverseError(c.n, ld, A, a64, order), 1e-12);
            for (int r = c.n; r < ld; ++r) EXPECT_EQ(a64[static_cast<std::size_t>(r)], 0.0) << "padding row " << r;

            std::vector<float> a32(A.begin(), A.end()), s32(static_cast<std::size_t>(ld)), f32(static_cast<std::size_t>(ld));
            const int got32 = k.invert32(c.n, ld, a32.data(), s32.data(), pivots.data(), f32.data());
            for (int q = 0; q < c.n; ++q) order[static_cast<std::size_t>(q)] = got32 == 2 ? pivots[static_cast<std::size_t>(q)] : q;
            EXPECT_EQ(got32, c.swapped ? 2 : 1);
            EXPECT_LT(inverseError(c.n, ld, A, a32, order), 1e-5);
        }
        SCOPED_TRACE(k.name);
        std::vector<double> singular = testMatrix(5, 16, 0.1, false, 3);
        for (int r = 0; r < 16; ++r) singular[static_cast<std::size_t>(2) * 16 + r] = 0.0;  // a zero column
        std::vector<double> s(16), f(16);
        std::vector<int> pivots(5);
        EXPECT_EQ(k.invert64(5, 16, singular.data(), s.data(), pivots.data(), f.data()), 0);
    }
}

// The step in every instruction set reaches the judge's solution, also when the Newton matrix
// needs row exchanges: the rows are then kept in the pivots' order for the next inversions.
TEST(Kernels, EveryInstructionSetMatchesTheJudge) {
    for (bool crossed : {false, true}) {
        SCOPED_TRACE(crossed ? "crossed" : "plain");
        Circuit judge(dk::Isa::base, 7, crossed);
        ASSERT_EQ(judge.run.sys.nPorts, 35);
        ref::Settings rs;
        rs.tol = 1e-11;
        ref::Stats rst;
        std::vector<double> want;
        for (int n = 0; n < 400; ++n) {
            const double u[1] = {3.0 * std::sin(n * 0.05)};
            double y[2];
            ref::step(judge.run, u, y, rs, rst);
            want.push_back(y[0]);
            want.push_back(y[1]);
        }
        ASSERT_EQ(rst.unconverged, 0);
        for (dk::Isa isa : isasHere()) {
            Circuit c(isa, 7, crossed);
            SCOPED_TRACE(c.run.work.kern->name);
            double worst = 0, scale = 0;
            for (int n = 0; n < 400; ++n) {
                const double u[1] = {3.0 * std::sin(n * 0.05)};
                double y[2];
                c.run.step(u, y);
                for (int j = 0; j < 2; ++j) {
                    worst = std::max(worst, std::fabs(y[j] - want[static_cast<std::size_t>(2 * n + j)]));
                    scale = std::max(scale, std::fabs(want[static_cast<std::size_t>(2 * n + j)]));
                }
            }
            EXPECT_GT(scale, 0.05);
            EXPECT_LT(worst, 1e-8 * scale);
            EXPECT_EQ(c.run.stats.unconverged, 0);
            EXPECT_EQ(c.run.stats.globalSamples, 0);
            EXPECT_GT(c.run.stats.factors, 0);
            const std::vector<int>& order = c.run.work.rowOrder;
            EXPECT_EQ(!std::is_sorted(order.begin(), order.end()), crossed) << "rows kept in the pivots' order";
        }
    }
}

// The reused inverse corrected for the devices that moved (instead of formed afresh) stays the
// inverse of the Newton matrix at the derivatives it records (Work::jFormed), whichever devices
// it took, in every instruction set; the step keeps reaching the judge's answer meanwhile (the
// test above). The diodes move with the drive, the linear two-ports never do.
TEST(Kernels, CorrectedInverseStaysTheInverseAtItsDerivatives) {
    for (dk::Isa isa : isasHere()) {
        for (bool crossed : {false, true}) {
            Circuit c(isa, 7, crossed);
            SCOPED_TRACE(::testing::Message() << c.run.work.kern->name << (crossed ? ", crossed" : ""));
            const int n = c.run.sys.nPorts;
            const std::size_t ld = static_cast<std::size_t>(c.run.work.ld);
            std::vector<double> A(static_cast<std::size_t>(n) * n);
            long checked = 0;
            double worst = 0;
            for (int k = 0; k < 400; ++k) {
                const long before = c.run.stats.refreshes;
                const double u[1] = {3.0 * std::sin(k * 0.05)};
                double y[2];
                c.run.step(u, y);
                if (c.run.stats.refreshes == before) continue;
                dk::Runner at = c.run;
                at.state.devJ.assign(c.run.work.jFormed.begin(), c.run.work.jFormed.end());
                at.newtonMatrix(A.data());
                // inv32 inverts the Newton matrix with its rows in rowOrder.
                const dk::Runner::Work& w = c.run.work;
                for (int r = 0; r < n; ++r)
                    for (int col = 0; col < n; ++col) {
                        double s = 0;
                        for (int q = 0; q < n; ++q)
                            s += double(w.inv32[static_cast<std::size_t>(q) * ld + static_cast<std::size_t>(r)]) *
                                 A[static_cast<std::size_t>(w.rowOrder[static_cast<std::size_t>(q)]) * n + static_cast<std::size_t>(col)];
                        worst = std::max(worst, std::fabs(s - (r == col ? 1.0 : 0.0)));
                    }
                ++checked;
            }
            EXPECT_GT(checked, 10);
            EXPECT_GT(c.run.stats.factors, 0);
            EXPECT_LT(worst, 1e-4);
        }
    }
}

// Two circuits of the same structure stepped side by side (a stereo pair) get exactly what each
// gets stepped alone, with different signals (so that they take different numbers of updates)
// and different values. Circuits that differ in structure are stepped one after the other.
TEST(Kernels, PairStepsAsEachCircuitAlone) {
    for (dk::Isa isa : isasHere()) {
        for (std::uint32_t seed1 : {7u, 11u}) {
            Circuit alone0(isa), alone1(isa, seed1), pair0(isa), pair1(isa, seed1);
            SCOPED_TRACE(::testing::Message() << alone0.run.work.kern->name << ", second circuit's seed " << seed1);
            ASSERT_TRUE(dk::Runner::canPair(pair0.run, pair1.run));
            for (int n = 0; n < 600; ++n) {
                const double u0[1] = {3.0 * std::sin(n * 0.05)}, u1[1] = {0.5 * std::sin(n * 0.23 + 1.0)};
                double a0[2], a1[2], p0[2], p1[2];
                alone0.run.step(u0, a0);
                alone1.run.step(u1, a1);
                dk::Runner::stepPair(pair0.run, pair1.run, u0, u1, p0, p1);
                for (int j = 0; j < 2; ++j) {
                    ASSERT_EQ(p0[j], a0[j]) << "sample " << n;
                    ASSERT_EQ(p1[j], a1[j]) << "sample " << n;
                }
            }
            EXPECT_EQ(pair0.run.stats.newton, alone0.run.stats.newton);
            EXPECT_EQ(pair1.run.stats.newton, alone1.run.stats.newton);
            EXPECT_NE(alone0.run.stats.newton, alone1.run.stats.newton);
        }
    }
    Circuit pair0(dk::bestIsa());
    Circuit other(dk::bestIsa());
    other.run.devs.pop_back();  // one device fewer: another structure
    other.run.reload();
    EXPECT_FALSE(dk::Runner::canPair(pair0.run, other.run));
    const double u[1] = {1.0};
    double y0[2], y1[2];
    dk::Runner::stepPair(pair0.run, other.run, u, u, y0, y1);
    EXPECT_EQ(other.run.stats.steps, 1);
}

}  // namespace
