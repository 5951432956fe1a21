// The production runner and device equations against the plain reference path: every output
// sample of the amplifier within 1e-9 relative over a 10 s music-like clip, split over a table of
// settings. Differences may only come from floating-point reordering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/amp.h"
#include "tests/model/settled_amp.h"
#include "tests/reference/ampdrive.h"

namespace {

constexpr double kFs = 48000;
// The test divides this length evenly among the rows of cases(), so adding a row shortens and
// shifts the window of each row.
constexpr double kClipSeconds = 10.0;
constexpr double kRelTol = 1e-9;
constexpr double kFloorV = 1e-3;  // relative to at least 1 mV: zero crossings have no relative scale

// Deterministic music-like clip (digital units, peak below 1): kick, bass line, sustained chords
// and off-beat hi-hats at 120 bpm, through quiet, moderate and loud passages.
std::vector<float> musicClip() {
    const long n = static_cast<long>(kClipSeconds * kFs);
    std::vector<float> s(static_cast<std::size_t>(n));
    // The seed must not be zero: the shifts and xors would then keep it at zero and the noise
    // would be a constant -1. A fixed start makes every run hear the same hi-hats.
    std::uint32_t seed = 1176;
    auto noise = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return double(seed) / 2147483648.0 - 1.0;
    };
    const double bass[] = {55.0, 55.0, 73.42, 82.41, 65.41, 65.41, 49.0, 61.74};
    const double chords[][3] = {{220.0, 277.18, 329.63}, {196.0, 246.94, 293.66},
                                {174.61, 220.0, 261.63}, {164.81, 207.65, 246.94},
                                {220.0, 261.63, 329.63}};
    double kickPh = 0, bassPh = 0, chordPh[3] = {0, 0, 0};
    for (long k = 0; k < n; ++k) {
        const double t = double(k) / kFs;
        const double beatT = std::fmod(t, 0.5);
        const int beat = static_cast<int>(t / 0.5);
        const double kickF = 50.0 + 70.0 * std::exp(-beatT / 0.03);
        // The phase is accumulated because the frequency sweeps within each beat, from 120 Hz at
        // the hit towards 50 Hz; sin(2 pi f t) with a changing f would give the wrong pitch.
        kickPh += 2 * M_PI * kickF / kFs;
        const double kick = std::sin(kickPh) * std::exp(-beatT / 0.08);
        bassPh += 2 * M_PI * bass[beat % 8] / kFs;
        const double bassV = (std::sin(bassPh) + 0.4 * std::sin(2 * bassPh) + 0.2 * std::sin(3 * bassPh)) *
                             std::exp(-beatT / 0.3);
        // Bars last 2 s, so a 10 s clip reaches indices 0 to 4, one per chord; the modulo below
        // only matters for a longer clip.
        const int bar = static_cast<int>(t / 2.0);
        const double barT = std::fmod(t, 2.0);
        double chord = 0;
        for (int j = 0; j < 3; ++j) {
            chordPh[j] += 2 * M_PI * chords[bar % 5][j] / kFs;
            chord += std::sin(chordPh[j]);
        }
        // The envelope restarts from zero at each bar, which hides the jump in frequency when the
        // chord changes. Dividing by 3 keeps the three sines within -1 to 1.
        chord *= (1 - std::exp(-barT / 0.15)) / 3;
        // The quarter-second shift puts the bursts halfway between kicks: at t = 0.25 the sum is
        // 0.5, hatT wraps to 0 and the hat is at its loudest.
        const double hatT = std::fmod(t + 0.25, 0.5);
        const double hat = noise() * std::exp(-hatT / 0.02);
        // Moderate, quiet, loud, then a crescendo.
        const double level = t < 2 ? 0.3 : t < 4 ? 0.04 : t < 7 ? 0.9 : 0.2 + 0.25 * (t - 7);
        // The weights alone allow up to 0.45 + 0.3 * 1.6 + 0.2 + 0.08 = 1.21, and level climbs to
        // nearly 0.95 at the end, so the clamp below is what guarantees the range.
        const double x = level * (0.45 * kick + 0.3 * bassV + 0.2 * chord + 0.08 * hat);
        s[static_cast<std::size_t>(k)] = static_cast<float>(std::clamp(x, -1.0, 1.0));
    }
    return s;
}

const std::vector<float>& clip() {
    // Built on first use and then shared, so all rows and both tests read the same samples.
    static const std::vector<float> c = musicClip();
    return c;
}

const vela::Amp& restingAmp() {
    // Settled once, then handed out as const: each test copies it, so no row inherits state from
    // another.
    static const std::unique_ptr<vela::Amp> a = testamp::settledAmp(kFs, vela::Setting(), vela::Setting());
    return *a;
}

// A switch position applied at once to a stage, the way the control mapping does.
void switchStage(vela::Amp& a, int k, const vela::Setting& s) {
    // The target is set along with the core, so that both hold the same setting and nothing is
    // left to glide.
    a.targets[static_cast<std::size_t>(k)] = s;
    a.cores[static_cast<std::size_t>(k)].apply(s);
    // Read after apply, because the resting value has to belong to the new setting.
    a.restGr[k] = a.cores[static_cast<std::size_t>(k)].fetConductance();
}

// Either function may be empty; the test loop checks before calling.
struct Case {
    std::string name;
    std::function<void(vela::Amp&)> setup;            // before the first sample
    std::function<void(vela::Amp&, long)> event;      // before each sample (sample index)
};

vela::Setting withRatio(int r) {
    vela::Setting s;
    s.ratio = r;
    return s;
}

std::vector<Case> cases() {
    std::vector<Case> c;
    auto ratio = [&c](int r) {
        // r is captured by value because the setup runs long after this helper has returned.
        c.push_back({"ratio " + std::to_string(r), [r](vela::Amp& a) { switchStage(a, 0, withRatio(r)); }, nullptr});
    };
    ratio(0);
    ratio(1);
    c.push_back({"attack off", [](vela::Amp& a) {
                     vela::Setting s;
                     s.attack = -1;
                     switchStage(a, 0, s);
                 }, nullptr});
    c.push_back({"knob glide", [](vela::Amp& a) {
                     // Only the targets change here, unlike in switchStage, so the core starts
                     // away from them.
                     a.targets[0].input = 0.8;
                     a.targets[0].release = 0.9;
                     a.targets[0].output = 0.3;
                 },
                 [](vela::Amp& a, long k) {
                     if (k == 24000) a.targets[0].input = 0.4;
                 }});
    ratio(2);
    ratio(3);
    ratio(4);
    c.push_back({"stack on", [](vela::Amp& a) { a.stage2On = true; }, nullptr});
    c.push_back({"variable ratio", [](vela::Amp& a) {
                     vela::Setting s;
                     s.ratio = 5;
                     s.varRatio = 0.4;
                     switchStage(a, 0, s);
                     // Must follow switchStage, which overwrites the whole target with s and would
                     // reset this to 0.4.
                     a.targets[0].varRatio = 0.7;  // and glide the tap
                 }, nullptr});
    c.push_back({"side-chain filter", [](vela::Amp& a) {
                     vela::Setting s;
                     s.hpfOn = true;
                     s.hpfPos = 0.5;
                     switchStage(a, 0, s);
                 }, nullptr});
    c.push_back({"switch change", nullptr, [](vela::Amp& a, long k) {
                     if (k == 24000) {
                         // Starts from the setting the core holds at that moment, so only the
                         // ratio changes.
                         vela::Setting s = a.cores[0].setting;
                         s.ratio = 3;
                         switchStage(a, 0, s);
                     }
                 }});
    return c;
}

class Equivalence : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        restingAmp();
        clip();
    }
};

// Every row plays its own window of the clip; together the windows cover all of it.
TEST_F(Equivalence, FastPathMatchesReferenceOnEverySample) {
    const std::vector<Case> table = cases();
    // With 11 rows this is 480000 / 11 = 43636 samples, about 0.91 s each. The events at sample
    // 24000 need len above 24000, so a table of 20 rows or more would silently stop them from
    // firing.
    const long len = static_cast<long>(kClipSeconds * kFs) / static_cast<long>(table.size());
    for (std::size_t row = 0; row < table.size(); ++row) {
        const Case& cs = table[row];
        SCOPED_TRACE(cs.name);
        auto fast = std::make_unique<vela::Amp>(restingAmp());
        fast->inGain = 2.0;
        if (cs.setup) cs.setup(*fast);
        // Copied after the gain and the setup, so both amplifiers start from an identical state
        // and can differ only through the circuit step.
        auto slow = std::make_unique<vela::Amp>(*fast);
        double worstRel = 0, peak = 0;
        long worstAt = -1, bad = 0;
        for (long k = 0; k < len; ++k) {
            if (cs.event) {
                cs.event(*fast, k);
                cs.event(*slow, k);
            }
            const float x = clip()[static_cast<std::size_t>(static_cast<long>(row) * len + k)];
            const double yf = refamp::sample(*fast, x, refamp::stepFast);
            const double yr = refamp::sample(*slow, x, refamp::stepRef);
            // With the floor, an output of 0.5 may differ by 5e-10, while any output below 1e-3
            // may differ by 1e-12.
            const double rel = std::fabs(yf - yr) / std::max(std::fabs(yr), kFloorV);
            // Written as a negated comparison so that a NaN counts as bad; rel > kRelTol would let
            // it pass.
            if (!(rel <= kRelTol)) ++bad;
            // If every sample matches exactly, this never fires and worstAt is printed as -1.
            if (!(rel <= worstRel)) {
                worstRel = rel;
                worstAt = k;
            }
            peak = std::max(peak, std::fabs(yr));
        }
        std::printf("[ %-18s] worst relative difference %.3g at sample %ld, output peak %.3g V\n",
                    cs.name.c_str(), worstRel, worstAt, peak);
        EXPECT_EQ(bad, 0) << "samples beyond " << kRelTol << " relative; worst " << worstRel << " at " << worstAt;
        EXPECT_GT(peak, 0.01) << "the row must actually produce signal";
    }
}

// The driver above is the amplifier's own per-sample glue: with the production runner it gives
// exactly what vela::Amp::process writes.
TEST_F(Equivalence, DriverIsTheAmplifiersProcessing) {
    auto viaProcess = std::make_unique<vela::Amp>(restingAmp());
    viaProcess->inGain = 2.0;
    viaProcess->stage2On = true;
    viaProcess->targets[0].input = 0.7;
    // The copy has to be taken before process runs, which would advance the state of the first
    // amplifier.
    auto viaDriver = std::make_unique<vela::Amp>(*viaProcess);
    const long n = 9600;
    // Samples 200000 to 209599 lie at about 4.17 to 4.37 s, inside the loud passage.
    std::vector<float> buf(clip().begin() + 200000, clip().begin() + 200000 + n);
    // process overwrites buf with its output, so the driver needs its own copy of the input.
    const std::vector<float> in = buf;
    viaProcess->process(buf.data(), static_cast<int>(n));
    long mismatches = 0;
    for (long k = 0; k < n; ++k) {
        const double out = refamp::sample(*viaDriver, in[static_cast<std::size_t>(k)], refamp::stepFast);
        // The driver's result still carries the input gain, so it is divided out and rounded to
        // float before the exact comparison; no tolerance is allowed here.
        if (static_cast<float>(out / viaDriver->inGain) != buf[static_cast<std::size_t>(k)]) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
