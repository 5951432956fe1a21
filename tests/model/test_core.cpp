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

#include "model/core.h"
#include "model/devices.h"
#include "model/netlist.h"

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
// tested against the reference operating point below): the rate, the first solve searching
// globally, a state that has not moved yet, and devices reading the core's own parameters in
// the netlist's groups.
TEST(CoreInit, SetsUpTheRunnerForItsOwnCopy) {
    vela::Core c;
    EXPECT_EQ(c.fs, 96000);
    const vela::Setting s;
    c.init(48000, vela::Parts(), s);
    EXPECT_EQ(c.fs, 48000);
    EXPECT_TRUE(c.runner.globalSearch);
    EXPECT_DOUBLE_EQ(c.runner.sys.T, 1.0 / 48000);
    EXPECT_EQ(c.runner.v.size(), c.net.ports.size());
    EXPECT_EQ(c.runner.vPrev, c.runner.v);
    vela::Built b;
    vela::buildInto(b, vela::Parts(), s);
    EXPECT_EQ(c.fetPort, b.fetPort);
    EXPECT_EQ(c.runner.devGroup, b.groups);
    EXPECT_EQ(c.runner.devFn, &vela::devFn);
    ASSERT_EQ(c.runner.devs.size(), b.devs.size());
    const char* own = reinterpret_cast<const char*>(&c.devParts);
    for (size_t k = 0; k < c.runner.devs.size(); ++k) {
        const char* p = static_cast<const char*>(c.runner.devs[k].params);
        EXPECT_TRUE((p >= own && p < own + sizeof c.devParts) || p == reinterpret_cast<const char*>(&c.clampLevel))
            << "device " << k << " reads parameters outside its core";
    }
    // Some state is seeded: a circuit started from all zeros would be far from rest.
    EXPECT_TRUE(std::any_of(c.runner.x.begin(), c.runner.x.end(), [](double x) { return x != 0.0; }));
}

TEST(CoreInit, OneGroupPutsEveryDeviceInGroupZero) {
    vela::Parts p;
    p.oneGroup = true;
    vela::Core c;
    c.init(48000, p, vela::Setting());
    EXPECT_EQ(c.runner.devGroup, std::vector<int>(17, 0));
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
    EXPECT_EQ(c.runner.v, c.runner.vPrev);
}

TEST(CoreSettle, CancelledBeforehandPerformsNoSteps) {
    const vela::Setting s = referenceSetting();
    std::atomic<bool> cancel{true};
    vela::Core c;
    c.init(48000, vela::Parts(), s);
    c.settleFast(12, 0.3, &cancel);
    expectConsistent(c, 48000, s);
    EXPECT_EQ(c.runner.stats.steps, 0);
    EXPECT_EQ(c.runner.v, c.runner.vPrev);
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
    EXPECT_NEAR(core->runner.v[1], vgsRef, 1e-4);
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
    const std::vector<double> x0 = core->runner.x, v0 = core->runner.v;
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
    EXPECT_EQ(core->runner.x, x0);
    EXPECT_EQ(core->runner.v, v0);
    EXPECT_NE(copy->runner.x, x0);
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
    const std::vector<double> x0 = c.runner.x, v0 = c.runner.v;
    c.apply(s);
    EXPECT_TRUE(c.setting == s);
    EXPECT_EQ(c.runner.x, x0);
    EXPECT_EQ(c.runner.v, v0);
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

} // namespace
