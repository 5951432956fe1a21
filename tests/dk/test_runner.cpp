#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/alloc_hook.h"
#include "dk/compiler.h"
#include "dk/net.h"
#include "dk/runner.h"
#include "testdev.h"

namespace {

using dktest::TDev;

// A circuit with its devices' parameter records, which must outlive the runner that uses them.
struct Rig {
    dk::Net net;
    std::vector<std::unique_ptr<TDev>> params;
    dk::Runner run;
    dk::Compiler comp;
    double fs = 48000;

    TDev& device(int kind, int firstPort, int np) {
        params.push_back(std::make_unique<TDev>());
        TDev& t = *params.back();
        t.kind = kind;
        t.id = static_cast<int>(run.devs.size());
        run.devs.push_back(dk::Dev{kind, firstPort, np, &t});
        return t;
    }
    void diode(const std::string& a, const std::string& k) {
        const int p = net.port(a, k);
        device(dktest::DIODE, p, 1);
    }
    void build() {
        run.devFn = dktest::devFn;
        run.set(comp.compile(net, fs));
    }
    // Which of the solver's phases may run: updates with the reused inverse, Newton solves, the
    // Newton solves' line search (the rescue phase always may).
    void phases(int maxChord, int maxGlobal, bool search) {
        run.settings.maxChord = maxChord;
        run.settings.maxGlobal = maxGlobal;
        run.settings.globalSearch = search;
    }
    double step(double u0) {
        double u[3] = {u0, 0, 0};
        double y[8] = {};
        run.step(u, y);
        return y[0];
    }
};

// ---- linear circuits (no devices) ----------------------------------------------------------

TEST(Runner, WorkedRcExampleStepsAsTheRecursion) {
    Rig rig;
    rig.net.srcs.push_back({rig.net.n("1"), 1000.0, 0});
    rig.net.c("1", "0", 1e-3);
    rig.net.out("1", "0");
    rig.fs = 1000;
    rig.build();
    const double A = rig.run.sys.A.at(0, 0), B = rig.run.sys.B.at(0, 0);
    double x = 0;
    for (int n = 0; n < 25; ++n) {
        const double expect = A * x + B;
        EXPECT_DOUBLE_EQ(rig.step(1.0), expect) << "sample " << n;
        x = -(4 * expect + x);
        EXPECT_DOUBLE_EQ(rig.run.state.x[0], x);
    }
}

// RC low-pass under the trapezoidal rule is the bilinear transform of 1/(1 + sRC); its step
// response from rest has the closed form y_n = 1 - k/(1+k) * ((k-1)/(k+1))^n with k = 2RC/T.
TEST(Runner, RcStepResponseMatchesTrapezoidalClosedForm) {
    struct Case {
        double R, C, fs;
    } cases[] = {{1e3, 1e-6, 48000}, {10e3, 22e-9, 44100}, {100, 1e-3, 96000}, {47e3, 1e-9, 48000}, {1e3, 1e-9, 8000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "R=" << c.R << " C=" << c.C << " fs=" << c.fs);
        Rig rig;
        rig.net.srcs.push_back({rig.net.n("out"), c.R, 0});
        rig.net.c("out", "0", c.C);
        rig.net.out("out", "0");
        rig.fs = c.fs;
        rig.build();
        const double k = 2 * c.R * c.C * c.fs, a = (k - 1) / (k + 1);
        std::vector<double> got, want;
        for (int n = 0; n < 2000; ++n) {
            got.push_back(rig.step(1.0));
            want.push_back(1 - k / (1 + k) * std::pow(a, n));
            EXPECT_NEAR(got.back(), want.back(), 1e-12) << "sample " << n;
            if (::testing::Test::HasFailure()) break;
        }
        if (::testing::Test::HasFailure())
            dktest::writeCsv("rc_step_failure", {"got", "want"}, {got, want});
    }
}

// A linear "device" must give exactly what the same conductances give as netlist elements:
// this pins down the signs of D, E, F, Fo and the Newton matrix for one- and two-port devices.
TEST(Runner, LinearDevicesMatchEquivalentNetlist) {
    struct Case {
        const char* what;
        bool twoPort;
    } cases[] = {{"one-port conductances", false}, {"two-port with transconductance", true}};
    const double g1 = 1 / 4.7e3, g2 = 1 / 10e3, gm = 2e-4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto base = [](dk::Net& n) {
            n.srcs.push_back({n.n("a"), 1e3, 0});
            n.c("a", "0", 100e-9);
            n.r("a", "b", 2.2e3);
            n.c("b", "0", 47e-9);
            n.out("b", "0");
            n.out("a", "0");
        };
        Rig dev, ref;
        base(dev.net);
        base(ref.net);
        ref.net.r("b", "0", 1 / g2);
        if (c.twoPort) {
            // port 0 (a, 0): i0 = g1 va + gm vb; port 1 (b, 0): i1 = g2 vb
            const int p = dev.net.port("a", "0");
            dev.net.port("b", "0");
            TDev& t = dev.device(dktest::LINEAR, p, 2);
            t.G[0] = g1;
            t.G[1] = gm;
            t.G[3] = g2;
            ref.net.r("a", "0", 1 / g1);
            ref.net.vccs("a", "0", "b", "0", gm);
        } else {
            const int p0 = dev.net.port("b", "0");
            dev.device(dktest::LINEAR, p0, 1).G[0] = g2;
            const int p1 = dev.net.port("0", "a");  // reversed port: same conductance
            dev.device(dktest::LINEAR, p1, 1).G[0] = g1;
            ref.net.r("a", "0", 1 / g1);
        }
        dev.run.settings.tol = 1e-13;
        dev.build();
        ref.build();
        double yd[2], yr[2];
        double worst = 0;
        std::vector<double> a, b;
        for (int n = 0; n < 3000; ++n) {
            const double u[1] = {std::sin(n * 0.05) + 0.3 * std::sin(n * 0.31)};
            dev.run.step(u, yd);
            ref.run.step(u, yr);
            worst = std::fmax(worst, std::fmax(std::fabs(yd[0] - yr[0]), std::fabs(yd[1] - yr[1])));
            a.push_back(yd[0]);
            b.push_back(yr[0]);
        }
        EXPECT_LT(worst, 1e-9);
        if (::testing::Test::HasFailure()) dktest::writeCsv("linear_device_failure", {"device", "netlist"}, {a, b});
    }
}

// ---- nonlinear circuits --------------------------------------------------------------------

// Independent solution of (u - v)/R = Is (exp(v/nVt) - 1): Newton with bisection safeguard.
double diodeDc(double u, double R, const TDev& d) {
    double lo = std::fmin(0.0, u), hi = std::fmax(0.0, u), v = 0.5 * (lo + hi);
    for (int k = 0; k < 200; ++k) {
        double i, g;
        dktest::diode(d, v, i, g);
        const double f = (u - v) / R - i;
        if (f > 0) lo = v; else hi = v;
        double nv = v + f / (1 / R + g);
        if (!(nv > lo && nv < hi)) nv = 0.5 * (lo + hi);
        if (std::fabs(nv - v) < 1e-15) break;
        v = nv;
    }
    return v;
}

TEST(Runner, DiodeResistorDcMatchesScalarSolve) {
    struct Case {
        double u, R, Is, nVt;
    } cases[] = {{0.1, 1e3, 1e-14, 0.02585}, {0.7, 1e3, 1e-14, 0.02585}, {5, 1e3, 1e-14, 0.02585},
                 {20, 100, 1e-14, 0.02585},  {-5, 1e3, 1e-14, 0.02585},  {1, 100e3, 1e-9, 0.05},
                 {12, 10, 2e-9, 0.0517}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "u=" << c.u << " R=" << c.R);
        Rig rig;
        rig.net.srcs.push_back({rig.net.n("a"), c.R, 0});
        rig.diode("a", "0");
        rig.net.out("a", "0");
        rig.params[0]->Is = c.Is;
        rig.params[0]->nVt = c.nVt;
        rig.run.settings.tol = 1e-10;
        rig.build();
        const double want = diodeDc(c.u, c.R, *rig.params[0]);
        double y = 0;
        for (int n = 0; n < 4; ++n) y = rig.step(c.u);
        EXPECT_NEAR(rig.run.state.v[0], want, 1e-9);
        EXPECT_NEAR(y, want, 1e-9);
        double i, g;
        dktest::diode(*rig.params[0], want, i, g);
        EXPECT_NEAR(rig.run.state.i[0], i, 1e-9 * std::fmax(1.0, std::fabs(i)) + 1e-12);
    }
}

// Two diodes coupled through a resistor, with a capacitor for state:
// src(1k) -> a; D1 a-0; 2k a-b; D2 b-0; 10k b-0; 1u a-0. Output b.
void twoDiodes(Rig& rig) {
    rig.net.srcs.push_back({rig.net.n("a"), 1e3, 0});
    rig.diode("a", "0");
    rig.net.r("a", "b", 2e3);
    rig.diode("b", "0");
    rig.net.r("b", "0", 10e3);
    rig.net.c("a", "0", 1e-6);
    rig.net.out("b", "0");
}

// 2-D Newton on the node equations of twoDiodes at DC.
void twoDiodesDc(double u, const TDev& d, double& va, double& vb) {
    va = 0.6;
    vb = 0.5;
    for (int k = 0; k < 100; ++k) {
        double ia, ga, ib, gb;
        dktest::diode(d, va, ia, ga);
        dktest::diode(d, vb, ib, gb);
        const double fa = (u - va) / 1e3 - ia - (va - vb) / 2e3;
        const double fb = (va - vb) / 2e3 - ib - vb / 10e3;
        const double j11 = -1 / 1e3 - ga - 1 / 2e3, j12 = 1 / 2e3;
        const double j21 = 1 / 2e3, j22 = -1 / 2e3 - gb - 1 / 10e3;
        const double det = j11 * j22 - j12 * j21;
        va -= (fa * j22 - fb * j12) / det;
        vb -= (j11 * fb - j21 * fa) / det;
    }
}

TEST(Runner, EveryPhaseReachesTheSolution) {
    struct Case {
        const char* what;
        int maxChord, maxGlobal;
        bool search;
    } cases[] = {{"chord phase", 12, 4, false},
                 {"Newton phase", 0, 4, false},
                 {"Newton phase with line search", 0, 4, true},
                 {"rescue phase only", 0, 0, false},
                 {"one chord update then Newton", 1, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        twoDiodes(rig);
        rig.phases(c.maxChord, c.maxGlobal, c.search);
        rig.run.settings.tol = 1e-10;
        rig.build();
        std::vector<double> out;
        for (int n = 0; n < 4000; ++n) out.push_back(rig.step(n < 100 ? n * 0.05 : 5.0));
        double va, vb;
        twoDiodesDc(5.0, *rig.params[0], va, vb);
        EXPECT_NEAR(rig.run.state.v[0], va, 1e-8);
        EXPECT_NEAR(rig.run.state.v[1], vb, 1e-8);
        EXPECT_NEAR(out.back(), vb, 1e-8);
        const dk::Runner::Stats& st = rig.run.stats;
        EXPECT_EQ(st.steps, 4000);
        EXPECT_EQ(st.unconverged, 0);
        EXPECT_GT(st.newton, 0);
        if (c.maxChord == 0) {
            EXPECT_EQ(st.globalSamples, st.steps);
        }
        if (c.maxChord == 12) {
            EXPECT_EQ(st.globalSamples, 0);
            EXPECT_LT(st.factors, st.steps / 10) << "the chord phase reuses its inverse";
        }
        EXPECT_EQ(st.rescueSamples, c.maxGlobal == 0 ? st.steps : 0);
        if (::testing::Test::HasFailure()) dktest::writeCsv("phases_failure", {"out"}, {out});
    }
}

// The rescue phase restarts from the previous sample's solution, not from the extrapolation.
TEST(Runner, RescueRestartsFromPreviousSolution) {
    Rig rig;
    twoDiodes(rig);
    dktest::Log log;
    for (auto& p : rig.params) p->log = &log;
    rig.phases(0, 0, false);  // every sample goes straight to the rescue phase
    rig.build();
    for (int n = 0; n < 50; ++n) rig.step(n * 0.1);
    const double v1 = rig.run.state.v[0], v0 = rig.run.state.vPrev[0];
    ASSERT_NE(v1, v0);
    log.clear();
    rig.step(5.1);
    ASSERT_GE(log.n, 4);
    // the first evaluation of the sample is the rescue's, at the previous solution; nothing is
    // evaluated at the extrapolation 2 v1 - v0
    EXPECT_EQ(log.id[0], 0);
    EXPECT_EQ(log.v0[0], v1);
    for (int k = 0; k < log.n; ++k) {
        if (log.id[k] == 0) {
            EXPECT_NE(log.v0[k], 2 * v1 - v0) << "evaluation " << k;
        }
    }
}

// The device limits see every device whose ports are about to move far, in the prediction and in
// every Newton step, and only those (a step within two junction scales is the limits' to leave
// alone). A limit that lets a port move at most 1 V per call shows where it was applied: each
// evaluation of the driven diode lies within 1 V of the one before it in its sample, and the
// first of the next sample within 2 V of the last solution, although the extrapolated
// prediction lies 5.7 V beyond it. The quiet diode of the same circuit is never shown to them.
TEST(Runner, LimitsSeeExactlyTheDevicesThatMoveFar) {
    static constexpr double kMaxMove = 1.0;
    struct Limit {
        static void oneVolt(const dk::Dev& dev, const double* vOld, double* vNew) {
            static_cast<const TDev*>(dev.params)->limited++;
            for (int q = 0; q < dev.np; ++q)
                vNew[q] = vOld[q] + std::clamp(vNew[q] - vOld[q], -kMaxMove, kMaxMove);
        }
    };
    Rig rig;
    rig.net.srcs.push_back({rig.net.n("a"), 1e3, 0});
    rig.diode("a", "0");
    rig.net.srcs.push_back({rig.net.n("q"), 10e3, 1});  // input 1 stays at 0 V
    rig.diode("q", "0");
    rig.net.out("a", "0");
    dktest::Log log;
    for (auto& p : rig.params) p->log = &log;
    rig.build();
    rig.run.limitFn = Limit::oneVolt;
    for (int n = 0; n < 20; ++n) rig.step(-5.0);
    const double rest = rig.run.state.v[0];
    EXPECT_NEAR(rest, -5.0, 1e-6);
    log.clear();
    rig.step(5.0);  // the diode jumps from -5 V to conduction
    const int jumpEvals = log.n;
    const double solved = rig.run.state.v[0];
    EXPECT_GT(solved, 0.5);
    rig.step(5.0);  // predicted at 2 solved - rest, 5.7 V too far
    double last = rest;
    for (int k = 0; k < log.n; ++k) {
        if (log.id[k] != 0) continue;
        const double bound = k < jumpEvals || last != solved ? kMaxMove : 2 * kMaxMove;
        EXPECT_LE(std::fabs(log.v0[k] - last), bound + 1e-12) << "evaluation " << k;
        last = log.v0[k];
    }
    EXPECT_GT(rig.params[0]->limited, 0);
    EXPECT_EQ(rig.params[1]->limited, 0);
    EXPECT_EQ(rig.run.stats.unconverged, 0);
    EXPECT_NEAR(rig.run.state.v[1], 0.0, 1e-9);
}

// Every sample ends with the devices' own currents at its voltages (the runner predicts currents
// along the devices' tangents, and a sample's last small step may move along them too, which for
// linear devices is exact up to rounding), for one-, two- and three-port devices with derivatives
// that couple their ports one way only (a transposed derivative would show).
TEST(Runner, SamplesEndWithTheDevicesOwnCurrents) {
    for (int np : {2, 3}) {
        SCOPED_TRACE(::testing::Message() << np << "-port linear device");
        Rig rig;
        rig.net.srcs.push_back({rig.net.n("a"), 1e3, 0});
        rig.net.c("a", "0", 100e-9);
        rig.net.r("a", "b", 2.2e3);
        rig.net.c("b", "0", 47e-9);
        rig.net.r("b", "c", 4.7e3);
        rig.net.r("c", "0", 10e3);
        rig.net.out("c", "0");
        rig.diode("a", "0");
        const int p = rig.net.port("b", "0");
        rig.net.port("c", "0");
        if (np == 3) rig.net.port("a", "c");
        TDev& lin = rig.device(dktest::LINEAR, p, np);
        lin.G[0] = 1 / 4.7e3;
        lin.G[1] = 3e-4;            // di_b / dv_c; di_c / dv_b stays 0
        lin.G[np + 1] = 1 / 22e3;
        if (np == 3) {
            lin.G[2] = -1e-4;       // di_b / dv_ac
            lin.G[8] = 1 / 47e3;
        }
        rig.diode("c", "0");
        rig.build();
        double worst = 0;
        for (int n = 0; n < 4000; ++n) {
            rig.step(5.0 * std::sin(n * 0.03) + 0.4 * std::sin(n * 0.17));
            for (const dk::Dev& dv : rig.run.devs) {
                double i[4], J[16] = {};
                rig.run.devFn(dv, rig.run.state.v.data() + dv.firstPort, i, J);
                for (int q = 0; q < dv.np; ++q)
                    worst = std::fmax(worst, std::fabs(rig.run.state.i[static_cast<std::size_t>(dv.firstPort + q)] - i[q]));
            }
        }
        EXPECT_EQ(rig.run.stats.unconverged, 0);
        EXPECT_LE(worst, 1e-12);
    }
}

// A huge input jump: Newton steps are clipped to 30 V, and to 10 V in the rescue phase.
TEST(Runner, StepLimitOnHugeInputJump) {
    struct Case {
        const char* what;
        double limit;
        bool rescueOnly;
    } cases[] = {{"normal phases", 30.0, false}, {"rescue phase", 10.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        twoDiodes(rig);
        dktest::Log log;
        for (auto& p : rig.params) p->log = &log;
        if (c.rescueOnly) rig.phases(0, 0, false);
        rig.build();
        for (int n = 0; n < 20; ++n) rig.step(0.0);
        log.clear();
        rig.step(2000.0);
        // Per device, consecutive evaluations move by at most the limit, except for the jump
        // back to the previous solution that starts the rescue phase.
        int newtonMoves[2] = {0, 0};
        double last[2] = {0, 0};
        bool seen[2] = {false, false};
        int restarts = 0;
        for (int k = 0; k < log.n; ++k) {
            const int d = log.id[k];
            const double v = log.v0[k];
            if (seen[d] && v == rig.run.state.vPrev[d] && std::fabs(v - last[d]) > c.limit) ++restarts;
            else if (seen[d]) {
                EXPECT_LE(std::fabs(v - last[d]), c.limit + 1e-9) << "evaluation " << k;
                if (v != last[d]) ++newtonMoves[d];
            }
            seen[d] = true;
            last[d] = v;
        }
        EXPECT_GT(newtonMoves[0], 1);
        EXPECT_LE(restarts, 1);
        // and every later sample still converges, in the normal phases where they may run (at 2 A
        // through the diodes a residual of the tolerance is a current error of 10 nA: samples
        // also end when the next update would be negligible)
        const dk::Runner::Stats before = rig.run.stats;
        for (int n = 0; n < 400; ++n) rig.step(2000.0);
        if (!c.rescueOnly) {
            EXPECT_EQ(rig.run.stats.rescueSamples, before.rescueSamples);
        }
        EXPECT_EQ(rig.run.stats.unconverged, before.unconverged);
    }
}

// Line search (the Newton phase with globalSearch): from v = 0 the full Newton step of a
// hard-driven diode lands far beyond the solution; the step is halved until the residual drops.
TEST(Runner, GlobalLineSearchHalvesUntilResidualDrops) {
    for (bool search : {false, true}) {
        SCOPED_TRACE(search ? "line search" : "plain");
        Rig rig;
        rig.net.srcs.push_back({rig.net.n("a"), 1e3, 0});
        rig.diode("a", "0");
        rig.net.out("a", "0");
        dktest::Log log;
        rig.params[0]->log = &log;
        rig.phases(0, 1, search);
        rig.run.settings.maxNewton = 1;
        rig.build();
        rig.step(5.0);
        ASSERT_GE(log.n, 3);
        // From rest (v = 0) the first evaluation is the Newton phase's first step.
        const double full = log.v0[0];
        EXPECT_GT(full, 4.0);  // the undamped step overshoots by volts
        if (!search) {
            EXPECT_EQ(log.v0[1], 0.0);  // straight on to the rescue restart
            continue;
        }
        int tries = 1;
        while (tries < 6 && log.v0[tries] == full / (1 << tries)) ++tries;
        EXPECT_GE(tries, 3);
        --tries;  // index of the accepted point
        // the accepted point lowers the residual below the 5 V at entry: |v - (p + F i)|
        double i, g;
        dktest::diode(*rig.params[0], log.v0[tries], i, g);
        EXPECT_LT(std::fabs(log.v0[tries] - (5.0 - 1e3 * i)), 5.0);
        dktest::diode(*rig.params[0], log.v0[tries - 1], i, g);
        EXPECT_GT(std::fabs(log.v0[tries - 1] - (5.0 - 1e3 * i)), 5.0);
    }
}

// The Newton matrix is I - F J with J block diagonal over the devices, whatever order the runner
// keeps its rows in.
TEST(Runner, NewtonMatrixMatchesExplicitProduct) {
    Rig rig;
    rig.net.srcs.push_back({rig.net.n("a"), 1e3, 0});
    rig.net.r("a", "b", 2e3);
    rig.net.r("b", "c", 3e3);
    rig.net.r("c", "0", 5e3);
    rig.net.c("b", "0", 1e-7);
    rig.diode("a", "b");
    const int p = rig.net.port("b", "0");
    rig.net.port("c", "a");
    TDev& t = rig.device(dktest::LINEAR, p, 2);
    const double G2[4] = {1e-3, -4e-4, 2.5e-4, 3e-3};
    std::copy(G2, G2 + 4, t.G);
    rig.diode("c", "0");
    rig.build();
    for (int n = 0; n < 5; ++n) rig.step(1.0 + n);
    const dk::Mat& F = rig.run.sys.F;
    // full device Jacobian over all ports
    double J[4][4] = {};
    double di, g;
    dktest::diode(*rig.params[0], rig.run.state.v[0], di, g);
    J[0][0] = g;
    for (int r = 0; r < 2; ++r)
        for (int q = 0; q < 2; ++q) J[1 + r][1 + q] = G2[r * 2 + q];
    dktest::diode(*rig.params[2], rig.run.state.v[3], di, g);
    J[3][3] = g;
    for (bool reordered : {false, true}) {
        SCOPED_TRACE(reordered ? "rows kept in another order" : "rows in port order");
        if (reordered) {
            rig.run.work.rowOrder = {2, 0, 3, 1};
            for (int k = 0; k < 4; ++k) rig.run.work.rowOf[static_cast<std::size_t>(rig.run.work.rowOrder[static_cast<std::size_t>(k)])] = k;
            rig.run.reload();  // F's columns follow the rows
        }
        double A[16];
        rig.run.newtonMatrix(A);
        for (int s = 0; s < 4; ++s)
            for (int c = 0; c < 4; ++c) {
                double want = s == c ? 1.0 : 0.0;
                for (int k = 0; k < 4; ++k) want -= F.at(s, k) * J[k][c];
                EXPECT_NEAR(A[s * 4 + c], want, 1e-12 * (1 + std::fabs(want))) << s << "," << c;
            }
    }
}

// Devices that produce NaN or absurd currents: the step still returns, without Newton steps.
TEST(Runner, PathologicalDevicesEndTheIterationAtOnce) {
    struct Case {
        const char* what;
        int kind;
        double g;
        int evaluationsPerStep;
    } cases[] = {
        {"NaN residual never counts", dktest::CONST, std::nan(""), 1},  // the sample's first update
        {"residual above 1e30 ends each solve", dktest::CONST, 1e35, 1},  // the rescue restart only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.net.srcs.push_back({rig.net.n("a"), 1e3, 0});
        const int p = rig.net.port("a", "0");
        TDev& t = rig.device(c.kind, p, 1);
        t.G[0] = c.g;
        rig.net.c("a", "0", 1e-6);
        rig.net.out("a", "0");
        dktest::Log log;
        t.log = &log;
        rig.build();
        rig.step(1.0);  // the first sample also evaluates the device once on its way
        for (int n = 1; n < 4; ++n) {
            log.clear();
            rig.step(1.0);
            EXPECT_EQ(log.n, c.evaluationsPerStep) << "sample " << n;
        }
    }
}

TEST(Runner, NoDevicesConvergesAtOnce) {
    Rig rig;
    rig.net.srcs.push_back({rig.net.n("a"), 1e3, 0});
    rig.net.r("a", "0", 1e3);
    rig.net.out("a", "0");
    rig.build();
    EXPECT_TRUE(rig.run.work.order.empty());
    EXPECT_DOUBLE_EQ(rig.step(3.0), 1.5);
}

// ---- set() and state ----------------------------------------------------------------------

TEST(Runner, SetKeepsStateForSameShape) {
    struct Case {
        const char* what;
        void (*change)(Rig&);
        bool keepX, keepV;
    } cases[] = {
        {"same netlist", [](Rig&) {}, true, true},
        {"resistor value", [](Rig& r) { r.net.res[0].v *= 1.5; }, true, true},
        {"sample rate", [](Rig& r) { r.fs = 44100; }, true, true},
        {"extra capacitor", [](Rig& r) { r.net.c("b", "0", 1e-9); }, false, true},
        {"extra device", [](Rig& r) { r.diode("b", "0"); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        twoDiodes(rig);
        rig.build();
        for (int n = 0; n < 200; ++n) rig.step(std::sin(n * 0.1) + 2);
        const std::vector<double> x = rig.run.state.x, v = rig.run.state.v, i = rig.run.state.i, vPrev = rig.run.state.vPrev;
        c.change(rig);
        rig.run.set(rig.comp.compile(rig.net, rig.fs));
        EXPECT_EQ(rig.run.state.x, c.keepX ? x : std::vector<double>(rig.run.sys.nStates, 0.0));
        if (c.keepV) {
            EXPECT_EQ(rig.run.state.v, v);
            EXPECT_EQ(rig.run.state.i, i);
        } else {
            EXPECT_EQ(rig.run.state.v, std::vector<double>(rig.run.sys.nPorts, 0.0));
            EXPECT_EQ(rig.run.state.i, std::vector<double>(rig.run.sys.nPorts, 0.0));
        }
        // The previous solution stays for the next prediction; a new port count has none.
        if (c.keepV)
            EXPECT_EQ(rig.run.state.vPrev, vPrev);
        else
            EXPECT_EQ(rig.run.state.vPrev, rig.run.state.v);
    }
}

// Recompiling an unchanged circuit between two samples must not disturb the output.
TEST(Runner, SameShapeRecompileContinuesSeamlessly) {
    Rig a, b;
    twoDiodes(a);
    twoDiodes(b);
    a.build();
    b.build();
    for (int n = 0; n < 500; ++n) {
        const double u = 3 * std::sin(n * 0.02);
        if (n % 64 == 0) b.run.set(b.comp.compile(b.net, b.fs));
        const double ya = a.step(u), yb = b.step(u);
        // a recompilation forms the Newton matrices afresh: agreement to the convergence level
        ASSERT_NEAR(ya, yb, 2 * a.run.settings.tol) << "sample " << n;
    }
}

// Devices are evaluated kind by kind (so that a model can put devices of one kind in vector
// lanes), each kind in device order.
TEST(Runner, DevicesOfAKindAreEvaluatedTogether) {
    Rig rig;
    rig.net.srcs.push_back({rig.net.n("a"), 1e3, 0});
    for (int k = 0; k < 5; ++k) rig.diode("a", "n" + std::to_string(k));
    for (int k : {0, 2, 3}) rig.run.devs[static_cast<std::size_t>(k)].kind = dktest::LINEAR;
    rig.build();
    EXPECT_EQ(rig.run.work.order, (std::vector<int>{1, 4, 0, 2, 3}));
}

// Malformed device records must not make the runner read or write outside its port vectors:
// devices whose ports lie outside the system are left out.
TEST(Runner, MalformedDevicesAreLeftOut) {
    Rig rig;
    rig.net.srcs.push_back({rig.net.n("a"), 1e3, 0});
    rig.diode("a", "0");
    rig.net.out("a", "0");
    rig.device(dktest::DIODE, 1, 1);   // port 1 does not exist
    rig.device(dktest::DIODE, -1, 1);  // negative port
    rig.device(dktest::DIODE, 0, 5);   // more than 4 ports
    rig.device(dktest::DIODE, 0, 0);   // no port
    rig.build();
    EXPECT_EQ(rig.run.work.order, (std::vector<int>{0}));
    double y = 0;
    for (int n = 0; n < 3; ++n) y = rig.step(5.0);
    EXPECT_NEAR(y, diodeDc(5.0, 1e3, *rig.params[0]), 1e-4);
}

// The kernels cover systems of up to 64 ports; a larger one is refused when it is installed and
// then shows 0 V, as a failed compilation does.
TEST(Runner, MoreThanTheBoundOfPortsIsRefused) {
    for (int ports : {1, 17, 33, 64, 65}) {
        SCOPED_TRACE(ports);
        Rig rig;
        rig.net.srcs.push_back({rig.net.n("a"), 1e3, 0});
        rig.net.r("a", "0", 1e3);
        for (int k = 0; k < ports; ++k) {
            const std::string node = "n" + std::to_string(k);
            rig.net.r("a", node, 1e3 + 10.0 * k);
            rig.diode(node, "0");
        }
        rig.net.out("a", "0");
        rig.run.devFn = dktest::devFn;
        const bool fits = rig.run.set(rig.comp.compile(rig.net, rig.fs));
        EXPECT_EQ(fits, ports <= dk::kMaxPorts);
        double y = 0;
        for (int n = 0; n < 20; ++n) y = rig.step(0.3);
        if (fits) {
            EXPECT_GT(y, 0.1);
            EXPECT_EQ(rig.run.stats.unconverged, 0);
        } else {
            EXPECT_EQ(y, 0.0);
        }
    }
}

// A failed compilation (singular nodal matrix) leaves a system without matrices; running it
// must be harmless and give 0 V.
TEST(Runner, IncompleteSystemRunsAsSilentNetwork) {
    Rig rig;
    rig.net.r("a", "b", 1.0);
    rig.net.c("a", "b", 1e-6);
    rig.diode("a", "b");
    rig.net.out("b", "0");
    rig.build();
    ASSERT_FALSE(rig.comp.valid);
    for (int n = 0; n < 10; ++n) EXPECT_EQ(rig.step(1.0), 0.0);
}

// A memory checker (valgrind) substitutes its own operator new, which bypasses the counter.
bool allocationsCounted() {
    return allocs::allocationsDuring([] { std::vector<double> v(10); (void)v; }) != 0;
}

TEST(Runner, StepAllocatesNothing) {
    if (!allocationsCounted()) GTEST_SKIP() << "allocation counter bypassed by a replaced operator new";
    struct Case {
        const char* what;
        int maxChord, maxGlobal;
        bool search;
    } cases[] = {{"chord phase", 12, 4, false}, {"Newton with search", 0, 4, true}, {"rescue", 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        twoDiodes(rig);
        rig.phases(c.maxChord, c.maxGlobal, c.search);
        rig.build();
        const long n = allocs::allocationsDuring([&] {
            for (int k = 0; k < 2000; ++k) rig.step(k % 400 < 200 ? 50.0 * std::sin(k * 0.05) : -30.0);
        });
        EXPECT_EQ(n, 0);
    }
}

// A control that glides recompiles the circuit every 64 samples on the audio thread: installing a
// system of the same shape in place must allocate nothing, and stepping goes on seamlessly.
TEST(Runner, ReloadOfTheSameShapeAllocatesNothing) {
    if (!allocationsCounted()) GTEST_SKIP() << "allocation counter bypassed by a replaced operator new";
    Rig rig;
    twoDiodes(rig);
    rig.build();
    for (int n = 0; n < 100; ++n) rig.step(std::sin(n * 0.1) + 2);
    rig.net.res[0].v *= 1.3;
    const dk::Sys next = rig.comp.compile(rig.net, rig.fs);
    const long n = allocs::allocationsDuring([&] {
        rig.run.sys = next;  // same shape: every matrix keeps its storage
        rig.run.reload();
        for (int k = 0; k < 100; ++k) rig.step(std::sin(k * 0.1) + 2);
    });
    EXPECT_EQ(n, 0);
    EXPECT_EQ(rig.run.stats.unconverged, 0);
}

}  // namespace

// Every sample takes an update with the devices evaluated, also when the prediction already meets
// the tolerance (accepted predictions let rounding settle into idle tones); settling may switch
// that off and accept a prediction that meets it without touching the devices (it then drifts
// along the last samples' slope until an update is due again).
TEST(Runner, EverySampleUpdatesUnlessSwitchedOff) {
    for (bool every : {true, false}) {
        SCOPED_TRACE(every ? "every sample updates" : "converged predictions accepted");
        Rig rig;
        twoDiodes(rig);
        dktest::Log log;
        for (auto& p : rig.params) p->log = &log;
        rig.run.settings.updateEverySample = every;
        rig.build();
        for (int n = 0; n < 4000; ++n) rig.step(2.0);  // at rest: the prediction is the solution
        log.clear();
        for (int n = 0; n < 100; ++n) rig.step(2.0);
        if (every)
            EXPECT_EQ(log.n, 200) << "one evaluation of both devices per sample at rest";
        else
            EXPECT_LT(log.n, 160) << "many samples at rest take no evaluation";
    }
}

namespace {

// Each sample starts from the extrapolation of the last two solutions while that predicts best
// (a smooth signal), and from the last solution when the signal turns sign from sample to sample
// (content at half the rate, where extrapolating lands twice as far off). Both converge.
TEST(Runner, PredictionFollowsTheSignal) {
    struct Case {
        const char* what;
        double (*input)(int n);
        bool linear;  // the prediction most samples take
    };
    const Case cases[] = {
        {"slow sine", [](int n) { return 2.0 * std::sin(2 * M_PI * 100.0 * n / 48000.0); }, true},
        {"half the rate", [](int n) { return n % 2 ? 2.0 : -1.0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A diode right at the source: nothing smooths what it is driven with.
        Rig rig;
        rig.net.srcs.push_back({rig.net.n("a"), 1e3, 0});
        rig.diode("a", "0");
        rig.net.r("a", "0", 10e3);
        rig.net.out("a", "0");
        rig.build();
        int linear = 0;
        const int n = 2000;
        for (int k = 0; k < n; ++k) {
            rig.step(c.input(k));
            linear += rig.run.state.linearPrediction;
        }
        EXPECT_EQ(rig.run.stats.unconverged, 0);
        if (c.linear)
            EXPECT_GT(linear, n * 95 / 100);
        else
            EXPECT_LT(linear, n * 5 / 100);
    }
}

} // namespace
