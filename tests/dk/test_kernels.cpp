// The runner's per-sample kernels: every sized group solver and the any-size one, in each
// instruction set this machine runs, against the judge's plain solve of the same circuit.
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

// A resistive ladder of 40 nodes with capacitors, driven at node 1, carrying device groups of 1,
// 2, 8, 11 and 5 ports (diodes and linear two-ports), so that every sized kernel and the any-size
// one take part.
struct Circuit {
    dk::Net net;
    std::vector<std::unique_ptr<TDev>> params;
    dk::Runner run;

    void device(int kind, int port, int np, int group) {
        params.push_back(std::make_unique<TDev>());
        TDev& t = *params.back();
        t.kind = kind;
        if (kind == dktest::LINEAR) {
            // Passive and diagonally dominant: 0.2 to 1 mS on the diagonal, small couplings.
            const double g = 2e-4 + 8e-4 * double(params.size() % 5) / 4.0;
            const double G[4] = {g, -0.3 * g, 0.2 * g, 1.3 * g};
            for (int k = 0; k < 4; ++k) t.G[k] = G[k];
        }
        run.devs.push_back(dk::Dev{kind, port, np, &t});
        run.devGroup.push_back(group);
    }

    // crossed: the 11-port group's two-ports couple their ports strongly, so that its Newton
    // matrices need row exchanges.
    explicit Circuit(std::uint32_t seed = 7, bool crossed = false) {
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
        auto diode = [&](int group) {
            device(dktest::DIODE, net.port(node(next), "0"), 1, group);
            ++next;
        };
        auto twoPort = [&](int group) {
            const int p = net.port(node(next), "0");
            net.port(node(next + 1), node(next));
            device(dktest::LINEAR, p, 2, group);
            next += 2;
        };
        diode(0);
        for (int k = 0; k < 4; ++k) twoPort(1);
        for (int k = 0; k < 5; ++k) twoPort(2);
        for (int k = 0; k < 5; ++k) {
            twoPort(3);
            if (crossed) {
                double* G = params.back()->G;
                G[0] = G[3] = 0.05;
                G[1] = G[2] = 0.049;
            }
        }
        diode(3);
        twoPort(4);
        twoPort(4);
        diode(4);
        net.out(node(10), "0");
        net.out(node(next - 1), "0");
        run.devFn = dktest::devFn;
        run.tol = 1e-10;
        dk::Compiler comp;
        run.set(comp.compile(net, 48000));
    }
};

void useKernels(dk::Runner& rn, const dk::Kernels& k) {
    rn.kern = &k;
    for (dk::Runner::Group& g : rn.groups) {
        g.solve = k.forGroup(g.m, g.simple, g.consecutive);
        g.solvePair = k.forPair(g.m, g.simple, g.consecutive);
    }
}

std::vector<const dk::Kernels*> kernelTables() {
    std::vector<const dk::Kernels*> tables = {&dk::kernelsBase()};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) tables.push_back(&dk::kernelsAvx2());
    return tables;
}

// Every sized kernel and the generic one, in every instruction set, step the circuit to the
// judge's solution; also when the Newton matrices need row exchanges, whose order the kernels
// carry from one factorisation to the next.
TEST(Kernels, EverySizeAndInstructionSetMatchesTheJudge) {
    for (bool crossed : {false, true}) {
        SCOPED_TRACE(crossed ? "crossed" : "plain");
        Circuit judge(7, crossed);
        ASSERT_EQ(judge.run.groups.size(), 6u);
        std::vector<int> sizes;
        for (const dk::Runner::Group& g : judge.run.groups) sizes.push_back(g.m);
        EXPECT_EQ(sizes, (std::vector<int>{1, 8, 10, 11, 5, 35}));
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
        for (const dk::Kernels* k : kernelTables()) {
            SCOPED_TRACE(k->name);
            Circuit c(7, crossed);
            useKernels(c.run, *k);
            double worst = 0, scale = 0;
            for (int n = 0; n < 400; ++n) {
                const double u[1] = {3.0 * std::sin(n * 0.05)};
                double y[2];
                // Fresh factors every sample in the crossed group: each factorisation starts from
                // the row order the last one left.
                if (crossed) c.run.groups[3].factored = false;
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
            // The crossed group's pivots moved, so its rows are kept in their pivot order.
            const std::vector<int>& order = c.run.groups[3].rowOrder;
            const bool moved = !std::is_sorted(order.begin(), order.begin() + c.run.groups[3].m);
            EXPECT_EQ(moved, crossed);
        }
    }
}

}  // namespace

// Two circuits of the same structure stepped side by side (a stereo pair) get exactly what each
// gets stepped alone: the pair only overlaps their arithmetic, and shares the products when the
// two were compiled alike. Circuits that differ in structure fall back to stepping one after the
// other.
TEST(Kernels, PairStepsAsEachCircuitAlone) {
    struct Case {
        const char* what;
        std::uint32_t seed1;  // of the second circuit's resistor values
        bool alike;
    };
    for (const dk::Kernels* k : kernelTables())
    for (const Case& c : {Case{"same values", 7, true}, Case{"other values", 11, false}}) {
        SCOPED_TRACE(std::string(k->name) + ", " + c.what);
        Circuit alone0, alone1(c.seed1), pair0, pair1(c.seed1);
        for (Circuit* cc : {&alone0, &alone1, &pair0, &pair1}) useKernels(cc->run, *k);
        ASSERT_TRUE(dk::Runner::canPair(pair0.run, pair1.run));
        EXPECT_EQ(dk::Runner::sameMatrices(pair0.run, pair1.run), c.alike);
        for (int n = 0; n < 600; ++n) {
            // different signals: the two circuits converge in different numbers of updates
            const double u0[1] = {3.0 * std::sin(n * 0.05)}, u1[1] = {2.0 * std::sin(n * 0.13 + 1.0)};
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

    Circuit pair0;
    Circuit other;
    other.run.devGroup.assign(other.run.devGroup.size(), 0);  // one group: another structure
    other.run.reload();
    EXPECT_FALSE(dk::Runner::canPair(pair0.run, other.run));
}
