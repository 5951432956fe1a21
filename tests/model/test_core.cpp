// Circuit core: seeding, settling against an independent operating point,
// cancellation, re-application and copies. One settled core is shared by the
// tests of this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/core.h"
#include "model/devices.h"
#include "model/netlist.h"
#include "tests/support/alloc_hook.h"

#ifndef KESTREL_TEST_DATA
#define KESTREL_TEST_DATA "tests/data"
#endif

namespace {

vela::Setting referenceSetting() {
    vela::Setting s;  // the plug-in's default first stage
    s.input = 0.2;
    s.output = 0.9;
    s.hpfPos = std::log(5.0) / std::log(30.0);
    return s;
}

std::map<std::string, double> readReference() {
    std::map<std::string, double> m;
    std::ifstream f(std::string(KESTREL_TEST_DATA) + "/operating-point-default.csv");
    std::string line;
    std::getline(f, line);  // header
    while (std::getline(f, line)) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        m[line.substr(0, comma)] = std::stod(line.substr(comma + 1));
    }
    return m;
}

class SettledCore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        core = new vela::Core();
        core->init(48000, vela::Parts(), referenceSetting());
        core->settleFast(12, 0.3, nullptr);
    }
    static void TearDownTestSuite() {
        delete core;
        core = nullptr;
    }
    static vela::Core* core;
};
vela::Core* SettledCore::core = nullptr;

// What init sets up besides the seed (a starting guess whose worth is where the settle ends,
// tested against the reference operating point below): the rate, the Newton phase searching
// along its steps, the step limits' threshold at two thermal voltages, a state that has not
// moved yet, and devices reading the core's own parameters.
TEST(CoreInit, SetsUpTheRunnerForItsOwnCopy) {
    vela::Core c;
    EXPECT_EQ(c.fs, 96000);
    const vela::Setting s;
    c.init(48000, vela::Parts(), s);
    EXPECT_EQ(c.fs, 48000);
    EXPECT_TRUE(c.runner.settings.globalSearch);
    EXPECT_DOUBLE_EQ(c.runner.settings.limitFrom, 2 * vela::kVt);
    EXPECT_DOUBLE_EQ(c.runner.sys.T, 1.0 / 48000);
    EXPECT_EQ(c.runner.state.v.size(), c.net.ports.size());
    EXPECT_EQ(c.runner.state.vPrev, c.runner.state.v);
    vela::Built b;
    vela::buildInto(b, vela::Parts(), s);
    EXPECT_EQ(c.fetPort, b.fetPort);
    EXPECT_EQ(c.runner.devFn, &vela::devFn);
    ASSERT_EQ(c.runner.devs.size(), b.devs.size());
    const char* own = reinterpret_cast<const char*>(&c.devParts);
    for (size_t k = 0; k < c.runner.devs.size(); ++k) {
        const char* p = static_cast<const char*>(c.runner.devs[k].params);
        EXPECT_TRUE((p >= own && p < own + sizeof c.devParts) || p == reinterpret_cast<const char*>(&c.clampLevel))
            << "device " << k << " reads parameters outside its core";
    }
    // Some state is seeded: a circuit started from all zeros would be far from rest.
    EXPECT_TRUE(std::any_of(c.runner.state.x.begin(), c.runner.state.x.end(), [](double x) { return x != 0.0; }));
}

// Ends as a core at its real rate, real capacitors and its setting, whatever
// the settle was interrupted by.
void expectConsistent(const vela::Core& c, double fs, const vela::Setting& s) {
    EXPECT_EQ(c.fs, fs);
    EXPECT_EQ(c.parts.cPreOut, 47e-6);
    EXPECT_EQ(c.parts.cOut, 470e-6);
    EXPECT_TRUE(c.setting == s);
    EXPECT_DOUBLE_EQ(c.runner.sys.T, 1.0 / fs);
    bool cOutFound = false;
    for (const auto& cap : c.net.caps) cOutFound |= cap.v == 470e-6;
    EXPECT_TRUE(cOutFound);
    EXPECT_EQ(c.runner.devs[1].params, &c.devParts.fet);
}

TEST(CoreSettle, WithoutStepsStillEndsAtTheRealRate) {
    const vela::Setting s = referenceSetting();
    vela::Core c;
    c.init(44100, vela::Parts(), s);
    c.settleFast(0, 0, nullptr);
    expectConsistent(c, 44100, s);
    // No circuit step ran.
    EXPECT_EQ(c.runner.stats.steps, 0);
    EXPECT_EQ(c.runner.state.v, c.runner.state.vPrev);
}

TEST(CoreSettle, CancelledBeforehandPerformsNoSteps) {
    const vela::Setting s = referenceSetting();
    std::atomic<bool> cancel{true};
    vela::Core c;
    c.init(48000, vela::Parts(), s);
    c.settleFast(12, 0.3, &cancel);
    expectConsistent(c, 48000, s);
    EXPECT_EQ(c.runner.stats.steps, 0);
    EXPECT_EQ(c.runner.state.v, c.runner.state.vPrev);
}

TEST(CoreSettle, CancelledMidwayEndsConsistent) {
    const vela::Setting s = referenceSetting();
    std::atomic<bool> cancel{false};
    vela::Core c;
    c.init(48000, vela::Parts(), s);
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel = true;
    });
    c.settleFast(120, 30, &cancel);  // far longer than the cancel delay
    t.join();
    expectConsistent(c, 48000, s);
    // Stopped early: far fewer than the 1.44 million steps asked for.
    EXPECT_LT(c.runner.stats.steps, 720000);
    // The cancelled core still runs.
    for (int k = 0; k < 64; ++k) EXPECT_TRUE(std::isfinite(c.step(0.0)));
}

// Tolerance against the independent (ngspice) operating point: 2 mV on every
// node and 0.1 mV on the FET gate-source voltage. The settled core measures
// about 0.4 mV worst (the output stage, still creeping on its slow tail) and
// 0.02 mV on the gate; 1 mV on the gate moves the gain-reduction readout by
// about 0.4 dB near threshold, so 0.1 mV keeps it within 0.05 dB, while a
// settle that skipped the release-network placement or a coarse run lands
// tens of mV away on the gate.
TEST_F(SettledCore, MatchesTheReferenceOperatingPoint) {
    // Two coarse runs of 0.5 * 12 s at 6 kHz, then 0.3 s at 48 kHz.
    EXPECT_EQ(core->runner.stats.steps, 2 * 36000 + 14400);
    const auto ref = readReference();
    ASSERT_EQ(ref.size(), 74u);
    const auto got = core->volts();
    ASSERT_EQ(got.size(), 74u);
    double worst = 0;
    std::string worstNode;
    for (const auto& [name, v] : ref) {
        auto it = got.find(name);
        ASSERT_NE(it, got.end()) << name;
        EXPECT_NEAR(it->second, v, 2e-3) << name;
        if (std::fabs(it->second - v) > worst) {
            worst = std::fabs(it->second - v);
            worstNode = name;
        }
    }
    const double vgs = got.at("G1") - got.at("S1");
    const double vgsRef = ref.at("G1") - ref.at("S1");
    EXPECT_NEAR(vgs, vgsRef, 1e-4);
    EXPECT_NEAR(core->runner.state.v[1], vgsRef, 1e-4);
    // Rest conductance of the FET channel: 2 idss / vto^2 * overdrive, about 7.87 uS.
    EXPECT_NEAR(core->fetConductance(), 7.873e-6, 0.2e-6);  // 0.1 mV of overdrive
    std::printf("[ reference ] worst node %s %.3f mV, gate-source %+.4f mV, rest conductance %.4g S\n",
                worstNode.c_str(), worst * 1e3, (vgs - vgsRef) * 1e3, core->fetConductance());
}

// The same operating point at the other common rates (the seeds and the fine
// run depend on the rate; the solver's per-sample tolerance leaves a small
// rate-dependent offset on the gate: about 0.014 mV at 44.1 kHz, 0.054 mV at 96 kHz).
TEST(CoreSettleRates, MatchTheReferenceAtOtherRates) {
    const auto ref = readReference();
    const double vgsRef = ref.at("G1") - ref.at("S1");
    for (double fs : {44100.0, 96000.0}) {
        vela::Core c;
        c.init(fs, vela::Parts(), referenceSetting());
        c.settleFast(12, 0.3, nullptr);
        const auto got = c.volts();
        for (const auto& [name, v] : ref) EXPECT_NEAR(got.at(name), v, 2e-3) << name << " at " << fs;
        EXPECT_NEAR(got.at("G1") - got.at("S1"), vgsRef, 1e-4) << fs;
    }
}

TEST_F(SettledCore, StaysAtRestWithSilentInput) {
    vela::Core c = *core;
    double lo = 1e9, hi = -1e9;
    for (int k = 0; k < 4800; ++k) {
        const double y = c.step(0.0);
        lo = std::min(lo, y);
        hi = std::max(hi, y);
    }
    EXPECT_LT(hi - lo, 1e-3);
    EXPECT_LT(std::fabs(hi), 1e-2);
}

TEST_F(SettledCore, CopiesAreIndependent) {
    auto copy = std::make_unique<vela::Core>(*core);
    const std::vector<double> x0 = core->runner.state.x, v0 = core->runner.state.v;
    // The copy's devices read the copy's parameters, not the source's.
    for (size_t k = 0; k < copy->runner.devs.size(); ++k) {
        const char* p = static_cast<const char*>(copy->runner.devs[k].params);
        const char* own = reinterpret_cast<const char*>(&copy->devParts);
        const bool inOwn = p >= own && p < own + sizeof(vela::Parts);
        EXPECT_TRUE(inOwn || p == reinterpret_cast<const char*>(&copy->clampLevel)) << k;
        EXPECT_EQ(p - own, static_cast<const char*>(core->runner.devs[k].params) -
                               reinterpret_cast<const char*>(&core->devParts))
            << k;
    }
    // Pinch the copy's FET off: only the copy loses its channel conductance.
    copy->devParts.fet.vto = -0.5;
    for (int k = 0; k < 480; ++k) copy->step(std::sin(k * 0.13));
    EXPECT_EQ(core->runner.state.x, x0);
    EXPECT_EQ(core->runner.state.v, v0);
    EXPECT_NE(copy->runner.state.x, x0);
    EXPECT_EQ(copy->fetConductance(), 0.0);
    EXPECT_GT(core->fetConductance(), 0.0);

    // Assignment re-points too, and survives the source going away.
    vela::Core assigned;
    assigned = *copy;
    copy.reset();
    EXPECT_EQ(assigned.runner.devs[1].params, &assigned.devParts.fet);
    EXPECT_EQ(assigned.runner.devs[0].params, &assigned.clampLevel);
    for (int k = 0; k < 64; ++k) EXPECT_TRUE(std::isfinite(assigned.step(0.0)));
}

TEST_F(SettledCore, ResistorOnlyApplyKeepsTheRunningState) {
    vela::Core c = *core;
    vela::Setting s = c.setting;
    s.input = 0.25;
    s.release = 0.9;
    const std::vector<double> x0 = c.runner.state.x, v0 = c.runner.state.v;
    c.apply(s);
    EXPECT_TRUE(c.setting == s);
    EXPECT_EQ(c.runner.state.x, x0);
    EXPECT_EQ(c.runner.state.v, v0);
    // Still at rest: the next samples stay quiet.
    for (int k = 0; k < 480; ++k) EXPECT_LT(std::fabs(c.step(0.0)), 1e-2);
}

TEST_F(SettledCore, VoltsNamesEveryNode) {
    const auto m = core->volts();
    EXPECT_EQ(m.size(), static_cast<size_t>(core->net.nodes));
    EXPECT_EQ(m.count("0"), 0u);
    EXPECT_LT(m.at("V30"), 30.3);   // loaded supply
    EXPECT_GT(m.at("VN"), -10.0);
}

// ---- re-application as the audio thread makes it ----------------------------------------

struct ApplyStep {
    vela::Setting s;
    bool resistorsOnly;  // same connections as the step before: the compiler may update
    std::string what;
};

// What a session does to a stage: every continuous control glides (the input long enough to
// pass the compiler's forced full inversion twice), the taper changes, and every switch flips,
// including the variable ratio's tap moving within a segment and into the next. The glides keep
// every changed resistor at 10 ohm or more, where the compiler's rank-one path applies.
std::vector<ApplyStep> session() {
    std::vector<ApplyStep> out;
    vela::Setting s;
    s.input = 0.2;
    auto add = [&](bool resistorsOnly, const std::string& what) { out.push_back({s, resistorsOnly, what}); };
    add(false, "start");
    for (int k = 0; k < 40; ++k) { s.input += 0.005; add(true, "input glide " + std::to_string(k)); }
    for (int k = 0; k < 6; ++k) { s.output += 0.02; add(true, "output glide"); }
    for (int k = 0; k < 6; ++k) { s.attack += 0.05; add(true, "attack glide"); }
    for (int k = 0; k < 6; ++k) { s.release -= 0.05; add(true, "release glide"); }
    for (int k = 0; k < 6; ++k) { s.hpfPos += 0.1; add(true, "filter frequency glide"); }
    s.taper = 1; add(true, "taper 1");
    s.taper = 2; add(true, "taper 2");
    for (int r : {1, 2, 3, 4, 0}) { s.ratio = r; add(false, "ratio " + std::to_string(r)); }
    s.ratio = 5; s.varRatio = 0.05; add(false, "variable ratio, segment 0");
    for (int k = 0; k < 5; ++k) { s.varRatio += 0.05; add(true, "variable ratio glide in segment 0"); }
    s.varRatio = 0.4; add(false, "variable ratio into segment 1");
    for (int k = 0; k < 3; ++k) { s.varRatio += 0.05; add(true, "variable ratio glide in segment 1"); }
    s.varRatio = 0.8; add(false, "variable ratio into segment 2");
    s.attack = -1; add(false, "attack off");
    s.release += 0.1; add(true, "release glide, attack off");
    s.attack = 0.3; add(false, "attack on");
    s.hpfOn = true; add(false, "filter on");
    s.hpfPos -= 0.05; add(true, "filter frequency glide, filter on");
    s.ratio = 3; add(false, "variable ratio off");
    s.hpfOn = false; add(false, "filter off");
    for (int k = 0; k < 20; ++k) { s.output -= 0.01; s.input -= 0.005; add(true, "input and output glide"); }
    return out;
}

// The compiled system of s from scratch: a fresh netlist through a fresh compiler.
dk::Sys freshSystem(const vela::Core& c, const vela::Setting& s, vela::Built& b) {
    vela::buildInto(b, c.parts, s);
    dk::Compiler comp;
    return comp.compile(b.net, c.fs);
}

// Worst difference of a and b's matrices relative to the largest entry of b's matrix.
double worstRelative(const dk::Sys& a, const dk::Sys& b) {
    const dk::Mat* ma[] = {&a.A, &a.B, &a.C, &a.D, &a.E, &a.F, &a.Do, &a.Eo, &a.Fo};
    const dk::Mat* mb[] = {&b.A, &b.B, &b.C, &b.D, &b.E, &b.F, &b.Do, &b.Eo, &b.Fo};
    double worst = 0;
    for (int k = 0; k < 9; ++k) {
        if (ma[k]->d.size() != mb[k]->d.size()) return INFINITY;
        double big = 0, diff = 0;
        for (std::size_t e = 0; e < mb[k]->d.size(); ++e) {
            big = std::max(big, std::fabs(mb[k]->d[e]));
            diff = std::max(diff, std::fabs(ma[k]->d[e] - mb[k]->d[e]));
        }
        if (big > 0) worst = std::max(worst, diff / big);
    }
    return worst;
}

void expectSameNet(const dk::Net& x, const dk::Net& y) {
    EXPECT_EQ(x.names, y.names);
    EXPECT_EQ(x.nodes, y.nodes);
    auto same2 = [](const auto& p, const auto& q) { return p.a == q.a && p.b == q.b; };
    ASSERT_EQ(x.res.size(), y.res.size());
    for (size_t k = 0; k < x.res.size(); ++k)
        EXPECT_TRUE(same2(x.res[k], y.res[k]) && x.res[k].v == y.res[k].v) << "resistor " << k;
    ASSERT_EQ(x.caps.size(), y.caps.size());
    for (size_t k = 0; k < x.caps.size(); ++k)
        EXPECT_TRUE(same2(x.caps[k], y.caps[k]) && x.caps[k].v == y.caps[k].v) << "capacitor " << k;
    ASSERT_EQ(x.ports.size(), y.ports.size());
    for (size_t k = 0; k < x.ports.size(); ++k) EXPECT_TRUE(same2(x.ports[k], y.ports[k])) << "port " << k;
    ASSERT_EQ(x.srcs.size(), y.srcs.size());
    for (size_t k = 0; k < x.srcs.size(); ++k) EXPECT_EQ(x.srcs[k].node, y.srcs[k].node) << "source " << k;
    ASSERT_EQ(x.vcs.size(), y.vcs.size());
    ASSERT_EQ(x.outs.size(), y.outs.size());
    EXPECT_TRUE(same2(x.outs[0], y.outs[0]));
}

// Every re-application leaves the core exactly as a fresh build of its setting would (netlist,
// node names, devices) and its compiled system equal to a fresh compilation to rounding, while
// the compiler takes its rank-one path for resistor-only changes and a full one otherwise.
// The rank-one updates leave about 1e-12 of the largest entry on this circuit; 1e-9 is the
// bound the compiler tests hold random circuits to.
TEST(CoreApply, InPlaceRecompilationMatchesAFreshOne) {
    vela::Core c;
    const std::vector<ApplyStep> steps = session();
    c.init(48000, vela::Parts(), steps[0].s);
    int expectUpdates = 0;
    double worst = 0;
    std::string worstWhere;
    for (const ApplyStep& st : steps) {
        SCOPED_TRACE(st.what);
        if (&st != &steps[0]) c.apply(st.s);  // init applied the first
        expectUpdates = st.resistorsOnly && expectUpdates < 16 ? expectUpdates + 1 : 0;
        EXPECT_EQ(c.compiler.updates, expectUpdates);
        vela::Built b;
        const dk::Sys fresh = freshSystem(c, st.s, b);
        expectSameNet(c.net, b.net);
        EXPECT_EQ(c.fetPort, b.fetPort);
        ASSERT_EQ(c.runner.devs.size(), b.devs.size());
        const char* mine = reinterpret_cast<const char*>(&c.devParts);
        const char* theirs = reinterpret_cast<const char*>(&b.parts);
        for (size_t k = 0; k < b.devs.size(); ++k) {
            const dk::Dev& d = c.runner.devs[k];
            EXPECT_EQ(d.kind, b.devs[k].kind);
            EXPECT_EQ(d.firstPort, b.devs[k].firstPort);
            EXPECT_EQ(d.np, b.devs[k].np);
            if (d.kind == vela::kClamp) {
                EXPECT_EQ(d.params, &c.clampLevel);
            } else {
                EXPECT_EQ(static_cast<const char*>(d.params) - mine,
                          static_cast<const char*>(b.devs[k].params) - theirs);
            }
        }
        EXPECT_EQ(c.runner.sys.gC, fresh.gC);
        const double rel = worstRelative(c.runner.sys, fresh);
        EXPECT_LE(rel, 1e-9);
        if (rel > worst) {
            worst = rel;
            worstWhere = st.what;
        }
    }
    std::printf("[ in place  ] worst matrix difference %.3g of the largest entry, at %s\n", worst, worstWhere.c_str());
}

// After init, re-applying settings allocates nothing: neither on the core itself nor on a copy
// (the amplifier's stages are copies of a prototype), for glides and switches alike.
TEST(CoreApply, AllocatesNothingAfterInit) {
    const std::vector<ApplyStep> steps = session();
    vela::Core original;
    original.init(48000, vela::Parts(), steps[0].s);
    const vela::Core copy = original;
    for (vela::Core c : {original, copy}) {  // the loop's own copy is a copy too
        for (const ApplyStep& st : steps) {
            const int64_t made = allocs::allocationsDuring([&] { c.apply(st.s); });
            if (made != 0) {
                const long inReload = allocs::allocationsDuring([&] { c.runner.reload(); });
                ADD_FAILURE() << made << " allocations applying " << st.what
                              << " (runner.reload() alone makes " << inReload << ")";
            }
        }
    }
}

} // namespace
