// Amplifier glue around the circuit: silence before ready, input limiting,
// dry blend, stage-2 cross-fade, control glide, runaway guard, statistics.
// One settled amplifier is built per process; each test works on a copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "model/prepare.h"
#include "tests/support/alloc_hook.h"

namespace {

// These tests drive prepared amplifiers through process() and judge the samples and the public
// state afterwards, either against a twin copy that differs in one respect or against a formula
// worked out here. The suite fixture owns the one prepared amplifier and hands out copies, so
// whatever a test does to gains, targets or circuit state stays in that copy. Many checks demand
// exact equality, which holds only while both sides run the same arithmetic in the same order.
// Control updates fall on every 64th sample, so block lengths of 63, 1 and 64 are chosen to land
// just before or on an update.
constexpr double kFs = 48000;

class AmpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // release() hands ownership to the raw static pointer; TearDownTestSuite deletes it, so it
        // must outlive every copy-taking test of the suite. The 12 and 0.3 are matched again by
        // the stage-two settle test below.
        settled = vela::prepareAmp(kFs, vela::Setting(), vela::Setting(), 12, 0.3).release();
    }
    static void TearDownTestSuite() {
        delete settled;
        settled = nullptr;
    }
    static std::unique_ptr<vela::Amp> copy() { return std::make_unique<vela::Amp>(*settled); }
    static vela::Amp* settled;
};
vela::Amp* AmpTest::settled = nullptr;

// Sample k holds the sine at time (k + offset) / kFs, so offset shifts the phase in whole samples.
// At the default 1 kHz one period is 48 samples.
std::vector<float> sine(int n, double amp, double hz = 1000, int offset = 0) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) v[static_cast<size_t>(k)] = static_cast<float>(amp * std::sin(2 * M_PI * hz * (k + offset) / kFs));
    return v;
}

TEST(AmpNotReady, OutputsSilence) {
    vela::Amp a;  // never settled
    EXPECT_FALSE(a.ready);
    std::vector<float> buf = {0.5f, -1.0f, 3.0f};
    a.process(buf.data(), 3);
    EXPECT_EQ(buf, (std::vector<float>{0, 0, 0}));
    buf = {0.25f};
    a.process(buf.data(), 0);
    EXPECT_EQ(buf[0], 0.25f);
    a.process(buf.data(), -5);
    EXPECT_EQ(buf[0], 0.25f);
    // The three silenced samples above are not counted either: statistics begin only once the
    // amplifier is ready.
    EXPECT_EQ(a.outCount, 0);
}

TEST_F(AmpTest, CopiesReadTheirOwnParameters) {
    auto a = copy();
    // Cores 0 and 1 are the running stages, 2 and 3 the states they are restored from. Device
    // parameters are held by pointer, so a plain member-wise copy would still read the source
    // amplifier's values.
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(a->cores[k].runner.devs[1].params, &a->cores[k].devParts.fet);
        EXPECT_EQ(a->cores[k].runner.devs[0].params, &a->cores[k].clampLevel);
    }
    EXPECT_TRUE(a->ready);
    EXPECT_GT(a->restGr[0], 0.0);
}

TEST_F(AmpTest, NonFiniteInputIsSilence) {
    auto a = copy(), b = copy();
    std::vector<float> x = sine(600, 0.3), z = x;
    const float inf = std::numeric_limits<float>::infinity();
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf};
    for (int k = 0; k < 3; ++k) {
        x[static_cast<size_t>(100 + 50 * k)] = bad[k];
        // The twin gets a plain zero at samples 100, 150 and 200. Exact equality then shows that a
        // bad sample enters the circuit as 0 V and leaves no other trace in later samples.
        z[static_cast<size_t>(100 + 50 * k)] = 0.0f;
    }
    a->process(x.data(), 600);
    b->process(z.data(), 600);
    for (size_t k = 0; k < x.size(); ++k) {
        ASSERT_TRUE(std::isfinite(x[k])) << k;
        EXPECT_EQ(x[k], z[k]) << k;
    }
}

TEST_F(AmpTest, InputIsLimitedToThirtyVolts) {
    auto over = copy(), at = copy(), under = copy();
    for (vela::Amp* a : {over.get(), at.get(), under.get()}) a->inGain = 10;
    std::vector<float> o(256), t(256), u(256);
    for (int k = 0; k < 256; ++k) {
        // The sign flips every 32 samples, so both the positive and the negative limit are
        // reached, four times each.
        const float s = (k / 32) % 2 ? -1.0f : 1.0f;
        o[static_cast<size_t>(k)] = 10.0f * s;  // 100 V asked
        t[static_cast<size_t>(k)] = 3.0f * s;   // exactly 30 V
        u[static_cast<size_t>(k)] = 2.9f * s;
    }
    over->process(o.data(), 256);
    at->process(t.data(), 256);
    under->process(u.data(), 256);
    EXPECT_EQ(o, t);
    // 29 V must still sound different from 30 V; without this, a limit set too low or an output
    // that ignores its input would pass the equality above.
    EXPECT_NE(t, u);
}

TEST_F(AmpTest, DryBlendFollowsATwentyMillisecondTimeConstant) {
    auto wet = copy(), mixed = copy();
    mixed->dryTarget = 1.0;
    wet->inGain = mixed->inGain = 2.0;
    const int n = 12000;
    std::vector<float> a = sine(n, 0.2), b = a, in = a;
    wet->process(a.data(), n);
    mixed->process(b.data(), n);
    // One-pole coefficient for 20 ms, which is 960 samples at 48 kHz. Starting from 0, the blend
    // after k + 1 samples is 1 - (1 - c)^(k + 1), about 0.632 at k = 959.
    const double c = 1.0 - std::exp(-1.0 / (0.02 * kFs));
    for (int k = 0; k < n; ++k) {
        const size_t i = static_cast<size_t>(k);
        const double u = in[i] * 2.0;
        // The check divides by u, so samples near the zero crossings, where float rounding would
        // swamp the ratio, are left out. The peak of u is 0.4 V.
        if (std::fabs(u) < 0.1) continue;
        const double dry = 1.0 - std::pow(1.0 - c, k + 1);
        // Output volts differ by dry * u; samples are volts / inGain.
        EXPECT_NEAR((b[i] - a[i]) * 2.0 / u, dry, 2e-5) << k;
    }
    EXPECT_NEAR(mixed->dry, 1.0, 1e-4);
    // After ten time constants the output is (u + y) / inGain.
    EXPECT_NEAR(b[n - 1], in[n - 1] + a[n - 1], 1e-4 * (std::fabs(in[n - 1]) + 1e-3));
}

TEST_F(AmpTest, StageTwoCrossFadesOverTwentyMilliseconds) {
    auto off = copy(), ramp = copy(), full = copy();
    ramp->stage2On = true;
    full->stage2On = true;
    full->stage2Mix = 1.0;
    const int n = 1200;
    std::vector<float> a = sine(n, 0.5), b = a, c = a;
    std::vector<double> mix(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        const size_t i = static_cast<size_t>(k);
        off->process(&a[i], 1);
        ramp->process(&b[i], 1);
        full->process(&c[i], 1);
        mix[i] = ramp->stage2Mix;
    }
    EXPECT_LT(mix[958], 1.0);
    EXPECT_NEAR(mix[959], 1.0, 1e-9);  // 960 samples at 48 kHz
    EXPECT_EQ(mix[961], 1.0);
    // Stage 2 sees the same stage-1 output in both, so the ramping output is
    // the smooth-step blend of the two.
    double span = 0;
    for (int k = 0; k < n; ++k) span = std::max(span, std::fabs(double(c[size_t(k)]) - a[size_t(k)]));
    ASSERT_GT(span, 1e-3);
    int checked = 0;
    for (int k = 0; k < 960; ++k) {
        const size_t i = static_cast<size_t>(k);
        const double d = double(c[i]) - a[i];
        if (std::fabs(d) < 0.2 * span) continue;
        const double w = mix[i] * mix[i] * (3 - 2 * mix[i]);
        EXPECT_NEAR((double(b[i]) - a[i]) / d, w, 2e-3) << k;
        ++checked;
    }
    EXPECT_GT(checked, 100);
    for (int k = 960; k < n; ++k) EXPECT_EQ(b[size_t(k)], c[size_t(k)]) << k;

    // Switched off it ramps back, then stage 2 is no longer stepped.
    ramp->stage2On = false;
    std::vector<float> d = sine(960, 0.5);
    ramp->process(d.data(), 960);
    EXPECT_NEAR(ramp->stage2Mix, 0.0, 1e-9);
    ramp->process(d.data(), 2);
    EXPECT_EQ(ramp->stage2Mix, 0.0);
    const std::vector<double> x1 = ramp->cores[1].runner.state.x;
    ramp->process(d.data(), 500);
    EXPECT_EQ(ramp->cores[1].runner.state.x, x1);
}

TEST_F(AmpTest, ControlsGlideInStepsOfG) {
    auto a = copy();
    // Share of the remaining distance covered per update: 64 samples against a 15 ms time constant
    // of 720 samples. The first update therefore moves input from 0.5 to about 0.5085.
    const double G = 1.0 - std::exp(-64.0 / (0.015 * kFs));
    EXPECT_NEAR(G, 0.0850, 1e-4);
    a->targets[0].input = 0.6;
    std::vector<float> buf(64, 0.0f);
    a->process(buf.data(), 63);
    EXPECT_EQ(a->cores[0].setting.input, 0.5);  // updates fall on every 64th sample
    double expect = 0.5;
    int updates = 0;
    while (true) {
        a->process(buf.data(), 1);
        ++updates;
        // An exponential approach would never arrive, so within 1e-4 the control lands on the
        // target itself. This mirrors the amplifier's rule and must keep its order of operations,
        // since the comparison below is exact.
        if (std::fabs(0.6 - expect) <= 1e-4)
            expect = 0.6;
        else
            expect += (0.6 - expect) * G;
        ASSERT_EQ(a->cores[0].setting.input, expect) << "update " << updates;
        if (expect == 0.6) break;
        a->process(buf.data(), 63);
        ASSERT_LT(updates, 200);
    }
    EXPECT_GT(updates, 60);  // ln(1e-4 / 0.1) / ln(1 - G) is about 78
    EXPECT_EQ(a->cores[1].setting.input, 0.5);  // the other stage is left alone
    // Once there, nothing more changes.
    a->process(buf.data(), 64);
    EXPECT_EQ(a->cores[0].setting.input, 0.6);
}

TEST_F(AmpTest, AttackOffTargetSwitchesAtOnceAndRemeasuresRest) {
    auto a = copy();
    a->targets[0].attack = -1;
    // An impossible rest value, so that a missing measurement cannot go unnoticed.
    a->restGr[0] = 123.0;
    std::vector<float> buf(64, 0.0f);
    a->process(buf.data(), 63);
    EXPECT_EQ(a->cores[0].setting.attack, 0.5);
    // Read one sample before the switch. The new rest figure must equal it exactly, so it comes
    // from the FET's state at that moment and not from a new settle.
    const double g = a->cores[0].fetConductance();
    a->process(buf.data(), 1);
    EXPECT_EQ(a->cores[0].setting.attack, -1.0);
    EXPECT_EQ(a->restGr[0], g);
    EXPECT_EQ(a->restGr[1], settled->restGr[1]);
}

TEST_F(AmpTest, RunawayRestoresBothStagesAndHolds) {
    auto a = copy();
    a->stage2On = true;
    a->stage2Mix = 1.0;
    vela::Setting s = a->cores[0].setting;
    s.input = 0.3;
    a->cores[0].apply(s);
    a->targets[0] = s;
    const int hold = static_cast<int>(0.1 * kFs) - 1;
    auto poison = [&](int k) {
        for (double& x : a->cores[size_t(k)].runner.state.x) x = std::nan("");
    };
    poison(0);
    poison(1);
    float y = 0.1f;
    a->process(&y, 1);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(a->recoverHold, hold);
    EXPECT_EQ(a->cores[0].runner.state.x, a->cores[2].runner.state.x);
    EXPECT_EQ(a->cores[1].runner.state.x, a->cores[3].runner.state.x);
    EXPECT_TRUE(a->cores[0].setting == s);  // present setting kept
    EXPECT_EQ(a->cores[0].runner.devs[1].params, &a->cores[0].devParts.fet);

    // A runaway inside the hold is muted without another restore.
    poison(0);
    std::vector<float> buf(size_t(hold), 0.25f);
    a->process(buf.data(), hold);
    for (float v : buf) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(a->recoverHold, 0);
    EXPECT_TRUE(std::isnan(a->cores[0].runner.state.x[0]));
    // 4800 samples later the next runaway restores again.
    y = 0.1f;
    a->process(&y, 1);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(a->recoverHold, hold);
    EXPECT_FALSE(std::isnan(a->cores[0].runner.state.x[0]));
    // And the amplifier plays on.
    std::vector<float> after = sine(2400, 0.3);
    a->process(after.data(), 2400);
    for (float v : after) ASSERT_LT(std::fabs(v), 50.0f);
    EXPECT_EQ(a->recoverHold, hold - 2400);
}

TEST_F(AmpTest, StatisticsAndGainReductionPeak) {
    auto a = copy();
    a->inGain = 0.5;
    std::vector<float> buf = sine(4800, 1.0);
    a->process(buf.data(), 4800);
    double sum = 0;
    // Samples are volts / inGain, so each is scaled by 0.5 to compare with a sum kept in volts
    // squared.
    for (float v : buf) sum += double(v) * 0.5 * double(v) * 0.5;
    EXPECT_EQ(a->outCount, 4800);
    EXPECT_NEAR(a->outSumSq, sum, 1e-5 * sum);
    EXPECT_GE(a->grPeak[0], a->gainReduction(0));
    EXPECT_EQ(a->grPeak[1], 0.0);  // stage 2 never ran
}

// Moving knobs re-apply both stages every 64 samples: that allocates nothing either.
TEST_F(AmpTest, GlidingControlsDoNotAllocate) {
    auto a = copy();
    a->stage2On = true;
    std::vector<float> buf = sine(4096, 0.5);
    // These 1024 samples carry stage 2 past its 960-sample fade before counting starts; the 4096
    // counted ones then hold 64 control updates.
    a->process(buf.data(), 1024);
    for (vela::Setting& t : a->targets) {
        t.input = 0.7;
        t.output = 0.3;
        t.attack = 0.9;
        t.release = 0.1;
        t.hpfPos = 0.8;
    }
    EXPECT_EQ(allocs::allocationsDuring([&] { a->process(buf.data(), 4096); }), 0);
    EXPECT_NE(a->cores[0].setting.input, vela::Setting().input);  // the glide did run
    EXPECT_NE(a->cores[1].setting.release, vela::Setting().release);
}

TEST_F(AmpTest, SteadyProcessingDoesNotAllocate) {
    auto a = copy();
    a->stage2On = true;
    std::vector<float> buf = sine(4096, 0.5);
    a->process(buf.data(), 1024);  // ramp in, glide nothing
    EXPECT_EQ(allocs::allocationsDuring([&] { a->process(buf.data(), 4096); }), 0);
}

} // namespace

// A second stage set like the first is copied from it rather than settled again: it must be the
// state a settle of its own reaches, bit for bit.
TEST_F(AmpTest, StageTwoSetLikeStageOneIsTheSettledStateOfItsOwn) {
    vela::Core own;
    own.init(kFs, settled->parts, vela::Setting());
    own.settleFast(12, 0.3, nullptr);
    for (std::size_t k : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(k);
        const vela::Core& c = settled->cores[k];
        EXPECT_EQ(c.runner.state.x, own.runner.state.x);
        EXPECT_EQ(c.runner.state.v, own.runner.state.v);
        EXPECT_EQ(c.runner.state.i, own.runner.state.i);
        EXPECT_EQ(c.runner.state.vPrev, own.runner.state.vPrev);
        // and its devices read its own parameters
        for (const dk::Dev& d : c.runner.devs) {
            const char* p = static_cast<const char*>(d.params);
            const char* base = reinterpret_cast<const char*>(&c.devParts);
            EXPECT_TRUE((p >= base && p < base + sizeof c.devParts) ||
                        p == reinterpret_cast<const char*>(&c.clampLevel));
        }
    }
    EXPECT_EQ(settled->restGr[1], own.fetConductance());
}

// While knobs of both stages move on both channels, every control update recompiles all four
// cores incrementally; the full recompilation each core needs now and then comes at most a few
// updates late and never in the same update as another core's (one 64-sample block holds one
// update: two would make that block the slowest).
TEST_F(AmpTest, FullRecompilationsOfAStereoInstanceTakeTurns) {
    auto l = copy(), r = copy();
    r->channel = 1;
    std::vector<float> bl(64, 0.1f), br(64, -0.1f);
    int most = 0, fulls[4] = {}, before[4] = {};
    for (int b = 0; b < 240; ++b) {
        for (vela::Amp* a : {l.get(), r.get()}) {
            a->targets[0].input = 0.5 + 0.3 * std::sin(b * 0.05);
            a->targets[1].input = 0.5 + 0.3 * std::cos(b * 0.04);
        }
        vela::processPair(*l, *r, bl.data(), br.data(), 64);
        int fullNow = 0;
        for (int c = 0; c < 4; ++c) {
            const dk::Compiler& comp = (c < 2 ? *l : *r).cores[static_cast<std::size_t>(c % 2)].compiler;
            most = std::max(most, comp.updates);
            if (comp.updates < before[c]) {
                ++fullNow;
                ++fulls[c];
            }
            before[c] = comp.updates;
        }
        ASSERT_LE(fullNow, 1) << "block " << b;
    }
    for (int c = 0; c < 4; ++c) EXPECT_GE(fulls[c], 10) << "core " << c;
    EXPECT_LE(most, l->cores[0].compiler.maxUpdates + 3);
}

// The two channels of a stereo instance processed side by side give exactly what each gives
// alone: with both stages running, a knob gliding and a switch changing halfway.
TEST_F(AmpTest, StereoPairProcessesAsEachChannelAlone) {
    auto l = copy(), r = copy();
    for (vela::Amp* a : {l.get(), r.get()}) {
        a->stage2On = true;
        a->inGain = 3.0;
        a->targets[0].input = 0.6;
    }
    // Cloned only after the gain, switch and target are set, so the solo pair starts from the same
    // state as the side-by-side pair.
    auto lAlone = std::make_unique<vela::Amp>(*l), rAlone = std::make_unique<vela::Amp>(*r);
    const int n = 4800;
    std::vector<float> inL = sine(n, 0.8, 440), inR = sine(n, 0.3, 1000, 17);
    std::vector<float> pl = inL, pr = inR, al = inL, ar = inR;
    for (int half = 0; half < 2; ++half) {
        if (half == 1)
            for (vela::Amp* a : {l.get(), r.get(), lAlone.get(), rAlone.get()}) {
                // Starts from the setting as it stands, so the input keeps its partly glided
                // value: 2400 samples give 37 updates of the roughly 78 needed. The ratio goes
                // into the target too, keeping target and core in agreement.
                vela::Setting s = a->cores[0].setting;
                s.ratio = 2;
                a->targets[0].ratio = 2;
                a->cores[0].apply(s);
            }
        const int o = half * n / 2;
        vela::processPair(*l, *r, pl.data() + o, pr.data() + o, n / 2);
        lAlone->process(al.data() + o, n / 2);
        rAlone->process(ar.data() + o, n / 2);
    }
    EXPECT_EQ(pl, al);
    EXPECT_EQ(pr, ar);
    // Different channels and an audible peak rule out a pass by silence or by one channel being
    // written to both.
    EXPECT_NE(pl, pr);
    EXPECT_GT(*std::max_element(pl.begin(), pl.end()), 0.01f);
}
