#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/alloc_hook.h"
#include "dk/compiler.h"
#include "dk/mat.h"
#include "dk/net.h"
#include "dk/sys.h"
#include "testdev.h"

namespace {

// Source of 1000 ohm on node 1 (input 0), 1 mF from node 1 to ground, output node 1.
dk::Net rcExample() {
    dk::Net net;
    net.srcs.push_back({net.n("1"), 1000.0, 0});
    net.c("1", "0", 1e-3);
    net.out("1", "0");
    return net;
}

TEST(Compiler, WorkedRcExample) {
    dk::Net net = rcExample();
    dk::Sys s{};
    dk::Branches br;
    dk::Mat G;
    dk::compileHead(net, 1000.0, s, br, G);
    ASSERT_EQ(G.rows, 1);
    EXPECT_DOUBLE_EQ(G.at(0, 0), 2.0 + 1.0 / 1000.0);

    dk::Compiler comp;
    s = comp.compile(net, 1000.0);
    EXPECT_EQ(s.nNodes, 1);
    EXPECT_EQ(s.nStates, 1);
    EXPECT_EQ(s.nIn, 1);
    EXPECT_EQ(s.nPorts, 0);
    EXPECT_EQ(s.nOut, 1);
    EXPECT_DOUBLE_EQ(s.T, 1e-3);
    ASSERT_EQ(s.gC.size(), 1u);
    EXPECT_DOUBLE_EQ(s.gC[0], 2.0);
    const double g = 2.001;
    EXPECT_DOUBLE_EQ(s.A.at(0, 0), -1.0 / g);
    EXPECT_DOUBLE_EQ(s.Do.at(0, 0), -1.0 / g);
    EXPECT_DOUBLE_EQ(s.B.at(0, 0), (1.0 / 1000.0) / g);
    EXPECT_DOUBLE_EQ(s.Eo.at(0, 0), (1.0 / 1000.0) / g);
    // no ports: the port-related matrices have a zero dimension and no data
    struct Shape {
        const char* name;
        const dk::Mat& m;
        int rows, cols;
    } shapes[] = {{"C", s.C, 1, 0}, {"D", s.D, 0, 1}, {"E", s.E, 0, 1}, {"F", s.F, 0, 0},
                  {"Fo", s.Fo, 1, 0}};
    for (const Shape& sh : shapes) {
        EXPECT_EQ(sh.m.rows, sh.rows) << sh.name;
        EXPECT_EQ(sh.m.cols, sh.cols) << sh.name;
        EXPECT_TRUE(sh.m.d.empty()) << sh.name;
    }
}

TEST(Compiler, EmptyAndDegenerateNetlists) {
    dk::Compiler comp;
    dk::Sys s = comp.compile(dk::Net{}, 48000);
    EXPECT_EQ(s.nNodes + s.nStates + s.nPorts + s.nIn + s.nOut, 0);
    EXPECT_TRUE(comp.valid);
    EXPECT_EQ(s.A.rows, 0);
    EXPECT_TRUE(s.Do.d.empty());

    // A node reached only through a capacitor is fine; a node reached by nothing gets 1e-12.
    dk::Net net;
    net.r("a", "0", 1e3);
    net.c("b", "0", 1e-6);
    net.n("floating");
    dk::Sys h{};
    dk::Branches br;
    dk::Mat G;
    dk::compileHead(net, 48000, h, br, G);
    EXPECT_DOUBLE_EQ(G.at(1, 1), 2 * 1e-6 * 48000);
    EXPECT_EQ(G.at(2, 2), 1e-12);
    dk::Compiler c2;
    dk::Sys s2 = c2.compile(net, 48000);
    EXPECT_TRUE(c2.valid);
    EXPECT_EQ(s2.A.rows, 1);
}

TEST(Compiler, SingularNodalMatrixLeavesOnlyTheHead) {
    dk::Net net;  // two nodes joined to each other and to nothing else
    net.r("a", "b", 1.0);
    net.c("a", "b", 1e-6);
    net.port("a", "0");
    net.out("b", "0");
    net.srcs.push_back({0, 1.0, 2});
    dk::Compiler comp;
    dk::Sys s = comp.compile(net, 48000);
    EXPECT_FALSE(comp.valid);
    EXPECT_EQ(s.nStates, 1);
    EXPECT_EQ(s.nPorts, 1);
    EXPECT_EQ(s.nOut, 1);
    EXPECT_EQ(s.nIn, 3);
    EXPECT_EQ(s.gC.size(), 1u);
    for (const dk::Mat* m : {&s.A, &s.B, &s.C, &s.D, &s.E, &s.F, &s.Do, &s.Eo, &s.Fo})
        EXPECT_TRUE(m->d.empty());
}

TEST(Invert, InverseTimesMatrixIsIdentity) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n : {1, 2, 5, 20, 74}) {
        dk::Mat m(n, n);
        for (double& x : m.d) x = u(rng);
        dk::Mat inv = m;
        ASSERT_TRUE(dk::invert(inv));
        double worst = 0;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                double s = 0;
                for (int k = 0; k < n; ++k) s += m.at(r, k) * inv.at(k, c);
                worst = std::fmax(worst, std::fabs(s - (r == c ? 1.0 : 0.0)));
            }
        EXPECT_LT(worst, 1e-9) << "n=" << n;
    }
    // With caller-owned working storage: the same result, and nothing allocated the second time.
    dk::Mat m(20, 20);
    for (double& x : m.d) x = u(rng);
    dk::Mat a = m, b = m, c = m;
    std::vector<double> work;
    ASSERT_TRUE(dk::invert(a));
    ASSERT_TRUE(dk::invert(b, work));
    EXPECT_EQ(a.d, b.d);
    EXPECT_EQ(allocs::allocationsDuring([&] { EXPECT_TRUE(dk::invert(c, work)); }), 0);
    EXPECT_EQ(c.d, a.d);
    dk::Mat sing(2, 2);
    sing.d = {1, 2, 2, 4};
    EXPECT_FALSE(dk::invert(sing));
    dk::Mat empty;
    EXPECT_TRUE(dk::invert(empty));
    EXPECT_TRUE(empty.d.empty());
}

// ---- incremental vs full compilation --------------------------------------------------------

dk::Net randomNet(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    auto logU = [&](double lo, double hi) { return lo * std::pow(hi / lo, u(rng)); };
    auto node = [&](int n) { return n == 0 ? std::string("0") : "n" + std::to_string(n); };
    const int N = 24;
    std::uniform_int_distribution<int> pick(0, N);
    dk::Net net;
    for (int k = 1; k <= N; ++k) net.r(node(k), node(k - 1), logU(100, 1e5));  // ladder to ground
    for (int k = 0; k < 26; ++k) net.r(node(pick(rng)), node(pick(rng)), logU(100, 1e5));
    for (int k = 0; k < 7; ++k) net.c(node(pick(rng)), node(pick(rng)), logU(1e-9, 1e-5));
    for (int k = 0; k < 3; ++k) net.srcs.push_back({net.n(node(1 + k)), logU(10, 1e3), k});
    for (int k = 0; k < 6; ++k) net.port(node(pick(rng)), node(pick(rng)));
    for (int k = 0; k < 4; ++k) net.out(node(pick(rng)), node(pick(rng)));
    for (int k = 0; k < 3; ++k) net.vccs(node(pick(rng)), node(pick(rng)), node(pick(rng)), node(pick(rng)), logU(1e-5, 1e-3));
    return net;
}

// Every matrix of a agrees with b within 1e-9 of b's largest entry of that matrix.
void expectClose(const dk::Sys& a, const dk::Sys& b, const std::string& where) {
    const dk::Mat* ma[] = {&a.A, &a.B, &a.C, &a.D, &a.E, &a.F, &a.Do, &a.Eo, &a.Fo};
    const dk::Mat* mb[] = {&b.A, &b.B, &b.C, &b.D, &b.E, &b.F, &b.Do, &b.Eo, &b.Fo};
    const char* names[] = {"A", "B", "C", "D", "E", "F", "Do", "Eo", "Fo"};
    for (int k = 0; k < 9; ++k) {
        ASSERT_EQ(ma[k]->rows, mb[k]->rows) << where << " " << names[k];
        ASSERT_EQ(ma[k]->cols, mb[k]->cols) << where << " " << names[k];
        const double lim = 1e-9 * dktest::maxAbs(mb[k]->d);
        double worst = 0;
        for (std::size_t e = 0; e < ma[k]->d.size(); ++e)
            worst = std::fmax(worst, std::fabs(ma[k]->d[e] - mb[k]->d[e]));
        EXPECT_LE(worst, lim) << where << " matrix " << names[k];
    }
    EXPECT_EQ(a.gC, b.gC) << where;
}

dk::Sys fresh(const dk::Net& net, double fs) {
    dk::Compiler c;
    return c.compile(net, fs);
}

TEST(Compiler, SameNetlistTwiceIsIncrementalAndIdentical) {
    std::mt19937_64 rng(11);
    dk::Net net = randomNet(rng);
    dk::Compiler comp;
    dk::Sys s1 = comp.compile(net, 48000);
    EXPECT_EQ(comp.updates, 0);
    dk::Sys s2 = comp.compile(net, 48000);
    EXPECT_EQ(comp.updates, 1);
    for (auto [m1, m2] : {std::pair{&s1.A, &s2.A}, {&s1.C, &s2.C}, {&s1.D, &s2.D}, {&s1.F, &s2.F}, {&s1.Fo, &s2.Fo}, {&s1.E, &s2.E}})
        EXPECT_EQ(m1->d, m2->d);
}

// Named scenarios from one starting circuit: what each change does to the cache.
TEST(Compiler, IncrementalLimitsAndFallbacks) {
    struct Case {
        const char* what;
        void (*change)(dk::Net&, double& fs);
        int updatesAfter;  // expected `updates`; 0 means a full inversion happened
    };
    const Case cases[] = {
        {"unchanged", [](dk::Net&, double&) {}, 1},
        {"one resistor 2x", [](dk::Net& n, double&) { n.res[3].v *= 2; }, 2},
        {"twelve resistors", [](dk::Net& n, double&) { for (int k = 0; k < 12; ++k) n.res[k].v *= 1.37; }, 3},
        {"thirteen resistors", [](dk::Net& n, double&) { for (int k = 0; k < 13; ++k) n.res[k].v *= 1.1; }, 0},
        {"one resistor", [](dk::Net& n, double&) { n.res[5].v *= 1.5; }, 1},
        {"to 5 ohm", [](dk::Net& n, double&) { n.res[6].v = 5.0; }, 0},
        {"from 5 ohm", [](dk::Net& n, double&) { n.res[6].v = 1000.0; }, 0},
        {"exactly 10 ohm both sides ok", [](dk::Net& n, double&) { n.res[7].v = 10.0; }, 1},
        {"from 10 ohm", [](dk::Net& n, double&) { n.res[7].v = 470.0; }, 2},
        {"capacitor changed", [](dk::Net& n, double&) { n.caps[0].v *= 1.01; }, 0},
        {"resistor again", [](dk::Net& n, double&) { n.res[1].v *= 0.8; }, 1},
        {"sample rate changed", [](dk::Net&, double& fs) { fs = 96000; }, 0},
        {"resistor to NaN", [](dk::Net& n, double&) { n.res[2].v = std::nan(""); }, 0},
        {"resistor back from NaN", [](dk::Net& n, double&) { n.res[2].v = 2200; }, 0},
        {"source changed", [](dk::Net& n, double&) { n.srcs[0].r *= 2; }, 0},
        {"vccs gain changed", [](dk::Net& n, double&) { n.vcs[0].g *= 2; }, 0},
        {"resistor moved to other node", [](dk::Net& n, double&) { n.res[4].a = n.res[4].a % n.nodes + 1; }, 0},
        {"extra port", [](dk::Net& n, double&) { n.port("n1", "0"); }, 0},
    };
    std::mt19937_64 rng(5);
    dk::Net net = randomNet(rng);
    double fs = 48000;
    dk::Compiler comp;
    comp.compile(net, fs);
    ASSERT_EQ(comp.updates, 0);
    for (const Case& c : cases) {
        c.change(net, fs);
        dk::Sys inc = comp.compile(net, fs);
        EXPECT_EQ(comp.updates, c.updatesAfter) << c.what;
        if (std::string(c.what) != "resistor to NaN") expectClose(inc, fresh(net, fs), c.what);
    }
}

TEST(Compiler, SeventeenthEligibleCompilationIsFull) {
    std::mt19937_64 rng(9);
    dk::Net net = randomNet(rng);
    dk::Compiler comp;
    comp.compile(net, 44100);
    for (int k = 1; k <= 17; ++k) {
        net.res[k % 10].v *= 1.05;
        dk::Sys s = comp.compile(net, 44100);
        EXPECT_EQ(comp.updates, k <= 16 ? k : 0) << "compilation " << k;
        expectClose(s, fresh(net, 44100), "step " + std::to_string(k));
    }
}

// A conductance change that makes the updated nodal matrix singular must not be applied by the
// rank-one formula; the full path handles it (here the 1e-12 diagonal floor keeps it invertible).
TEST(Compiler, NearSingularUpdateFallsBackToFullInversion) {
    dk::Net net;
    net.r("a", "0", 100.0);
    net.vccs("a", "0", "a", "0", -0.02);  // negative conductance -20 mS
    net.out("a", "0");
    net.srcs.push_back({net.n("a"), 1e6, 0});
    dk::Compiler comp;
    comp.compile(net, 48000);
    net.res[0].v = 1.0 / (0.02 - 1e-6);  // the nodal conductance drops to (nearly) zero
    dk::Sys s = comp.compile(net, 48000);
    EXPECT_EQ(comp.updates, 0);
    expectClose(s, fresh(net, 48000), "near singular");
}

// Random walks of resistor changes, including the forced-full cases; the incremental result
// must always match a fresh compilation and the cache must follow the documented rules.
TEST(Compiler, RandomResistorSequencesMatchFullCompilation) {
    std::mt19937_64 rng(1234);
    std::uniform_real_distribution<double> u(0, 1);
    for (int circuit = 0; circuit < 4; ++circuit) {
        dk::Net net = randomNet(rng);
        dk::Compiler comp;
        comp.compile(net, 48000);
        int expect = 0;
        int incremental = 0, full = 0;
        for (int stepNo = 0; stepNo < 120; ++stepNo) {
            const int count = static_cast<int>(u(rng) * 15);  // 0 .. 14 changes
            const dk::Net before = net;
            for (int k = 0; k < count; ++k) {
                const std::size_t idx = static_cast<std::size_t>(u(rng) * net.res.size());
                net.res[idx].v = u(rng) < 0.04 ? 5.0 : 20.0 * std::pow(5000.0, u(rng));
            }
            int distinct = 0;
            bool small = false;
            for (std::size_t k = 0; k < net.res.size(); ++k) {
                if (net.res[k].v == before.res[k].v) continue;
                ++distinct;
                small = small || net.res[k].v < 10 || before.res[k].v < 10;
            }
            dk::Sys s = comp.compile(net, 48000);
            const bool inc = expect < 16 && distinct <= 12 && !small;
            expect = inc ? expect + 1 : 0;
            (inc ? incremental : full)++;
            ASSERT_EQ(comp.updates, expect) << "circuit " << circuit << " step " << stepNo;
            expectClose(s, fresh(net, 48000), "circuit " + std::to_string(circuit) + " step " + std::to_string(stepNo));
        }
        EXPECT_GT(incremental, 50);
        EXPECT_GT(full, 5);
    }
}

// ---- compiling in place ----------------------------------------------------------------------

// Every field of two systems, exactly: counts and matrices.
void expectSame(const dk::Sys& a, const dk::Sys& b, const std::string& where) {
    EXPECT_EQ(a.nNodes, b.nNodes) << where;
    EXPECT_EQ(a.nStates, b.nStates) << where;
    EXPECT_EQ(a.nPorts, b.nPorts) << where;
    EXPECT_EQ(a.nIn, b.nIn) << where;
    EXPECT_EQ(a.nOut, b.nOut) << where;
    EXPECT_EQ(a.T, b.T) << where;
    EXPECT_EQ(a.gC, b.gC) << where;
    const dk::Mat* ma[] = {&a.A, &a.B, &a.C, &a.D, &a.E, &a.F, &a.Do, &a.Eo, &a.Fo};
    const dk::Mat* mb[] = {&b.A, &b.B, &b.C, &b.D, &b.E, &b.F, &b.Do, &b.Eo, &b.Fo};
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(ma[k]->rows, mb[k]->rows) << where << " matrix " << k;
        EXPECT_EQ(ma[k]->cols, mb[k]->cols) << where << " matrix " << k;
        EXPECT_EQ(ma[k]->d, mb[k]->d) << where << " matrix " << k;
    }
}

// Two islands, each a source, a resistor to ground, a capacitor and a port; `joined` moves one
// resistor so that it couples them. Same counts either way, but joined, every state and port
// sees every other: about twice the matrix entries are non-zero.
dk::Net islands(bool joined) {
    dk::Net net;
    for (const char* p : {"a", "b"}) {
        const std::string n = p, m = n + "2";
        net.srcs.push_back({net.n(n), 100.0, n == "a" ? 0 : 1});
        net.r(n, m, 1e3);
        net.r(m, "0", 2e3);
        net.c(m, "0", 1e-6);
        net.port(m, "0");
    }
    net.r("a2", joined ? "b2" : "0", 5e3);
    net.out("b2", "0");
    return net;
}

// A system compiled in place over an older one must be exactly the system a compiler in the same
// cache state returns fresh: nothing of the older system may leak through (shapes, counts,
// matrix entries, the failed-compilation state), along every path: incremental, full because
// of too many changes, a changed capacitor, another topology, another shape, a singular
// netlist and the recovery from it.
TEST(Compiler, CompileIntoEqualsAFreshCompilationAlongEveryPath) {
    std::mt19937_64 rng(77);
    const dk::Net base = randomNet(rng);
    struct Step {
        const char* what;
        void (*change)(dk::Net&);
    };
    const Step steps[] = {
        {"first", [](dk::Net&) {}},
        {"one resistor", [](dk::Net& n) { n.res[3].v *= 2; }},
        {"twelve resistors", [](dk::Net& n) { for (int k = 0; k < 12; ++k) n.res[k].v *= 1.3; }},
        {"thirteen resistors", [](dk::Net& n) { for (int k = 0; k < 13; ++k) n.res[k].v *= 0.9; }},
        {"capacitor", [](dk::Net& n) { n.caps[2].v *= 3; }},
        {"resistor moved", [](dk::Net& n) { n.res[30].b = n.res[30].b % n.nodes + 1; }},
        {"extra port and output", [](dk::Net& n) { n.port("n3", "n7"); n.out("n2", "0"); }},
        {"back to the base shape", [](dk::Net& n) { n.ports.pop_back(); n.outs.pop_back(); }},
        {"islands", [](dk::Net& n) { n = islands(false); }},
        {"joined islands", [](dk::Net& n) { n = islands(true); }},
        {"singular", [](dk::Net& n) {  // a and b joined to each other only
             n = dk::Net{};
             n.r("a", "b", 1.0); n.c("a", "b", 1e-6); n.port("a", "0"); n.out("b", "0");
             n.srcs.push_back({0, 1.0, 2}); }},
        {"after the singular one", [](dk::Net& n) { n = islands(true); }},
        {"resistor again", [](dk::Net& n) { n.res[0].v *= 1.5; }},
    };
    dk::Net net = base;
    dk::Compiler inPlace, twin;
    dk::Sys sys;
    for (const Step& st : steps) {
        st.change(net);
        inPlace.compileInto(net, 48000, sys);
        const dk::Sys fresh = twin.compile(net, 48000);
        expectSame(sys, fresh, st.what);
        EXPECT_EQ(inPlace.updates, twin.updates) << st.what;
        EXPECT_EQ(inPlace.valid, twin.valid) << st.what;
    }
}

// Once a compiler and a system have held the largest netlist (or the compiler was reserved for
// it and the system has the shape), compiling in place allocates nothing on any path.
TEST(Compiler, CompileIntoAllocatesNothingOnceSized) {
    std::mt19937_64 rng(4);
    const dk::Net base = randomNet(rng);
    dk::Net bigger = base;  // two more nodes, same states, ports, inputs and outputs
    bigger.r("x", "n4", 1e3);
    bigger.r("x", "y", 1e3);
    bigger.r("y", "0", 1e3);
    struct Step {
        const char* what;
        void (*change)(dk::Net&);
    };
    const Step steps[] = {
        {"unchanged", [](dk::Net&) {}},
        {"two resistors", [](dk::Net& n) { n.res[1].v *= 1.1; n.res[9].v *= 0.7; }},
        {"thirteen resistors", [](dk::Net& n) { for (int k = 0; k < 13; ++k) n.res[k].v *= 1.2; }},
        {"resistor below 10 ohm", [](dk::Net& n) { n.res[5].v = 5; }},
        {"capacitor", [](dk::Net& n) { n.caps[0].v *= 2; }},
        {"resistor moved", [](dk::Net& n) { n.res[40].a = n.res[40].a % n.nodes + 1; }},
    };
    dk::Compiler comp;
    comp.reserve(dk::maxSize(base.size(), bigger.size()));
    dk::Sys sys;
    comp.compileInto(base, 48000, sys);  // sizes the system for this shape
    const dk::Net* const starts[] = {&bigger, &base, &bigger};
    for (const dk::Net* start : starts) {
        dk::Net net = *start;
        EXPECT_EQ(allocs::allocationsDuring([&] { comp.compileInto(net, 48000, sys); }), 0)
            << "switching to " << net.nodes << " nodes";
        for (int k = 0; k < 20; ++k) {  // past the forced full inversion
            const Step& st = steps[static_cast<std::size_t>(k) % std::size(steps)];
            st.change(net);
            EXPECT_EQ(allocs::allocationsDuring([&] { comp.compileInto(net, 48000, sys); }), 0)
                << st.what << " at step " << k << " of " << net.nodes << " nodes";
        }
    }
    // Matrices that fill up (the islands joined) and a failed compilation.
    dk::Sys small;
    dk::Compiler c2;
    c2.compileInto(islands(false), 48000, small);
    const dk::Net joined = islands(true);
    EXPECT_EQ(allocs::allocationsDuring([&] { c2.compileInto(joined, 48000, small); }), 0);
    dk::Net singular = joined;  // a and a2 joined to each other only: G is singular
    singular.res.resize(1);
    singular.srcs.clear();
    singular.caps.clear();
    EXPECT_EQ(allocs::allocationsDuring([&] { c2.compileInto(singular, 48000, small); }), 0);
    EXPECT_FALSE(c2.valid);
}

}  // namespace
