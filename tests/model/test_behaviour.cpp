// What a musician hears, measured on the whole circuit at 48 kHz: a
// compression curve at 4:1, a higher ratio compressing harder, attack off
// giving no reduction, and the release control's recovery speed.
// Heavy: about 40 s of circuit time. Each measurement leaves a CSV behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/prepare.h"

namespace {

constexpr double kFs = 48000;

struct Level {
    double outDb = 0;     // output RMS as dB re 1 V peak sine
    double grMean = 0;    // mean stage-1 gain reduction (dB) over the window
    double grPeak = 0;    // peak stage-1 gain reduction (dB) over the window
};

// Drives a 1 kHz sine of `peak` volts for `seconds`, measuring over the last
// `window` seconds; the gain-reduction readout is averaged over every sample.
Level drive(vela::Amp& a, double peak, double seconds, double window, long& phase) {
    const long total = static_cast<long>(seconds * kFs);
    const long measureFrom = total - static_cast<long>(window * kFs);
    double ss = 0, gr = 0;
    long n = 0;
    for (long k = 0; k < total; ++k) {
        float x = static_cast<float>(peak * std::sin(2 * M_PI * 1000.0 * double(phase++) / kFs));
        if (k == measureFrom) a.grPeak[0] = 0;
        a.process(&x, 1);
        if (k >= measureFrom) {
            ss += double(x) * x;
            gr += a.gainReduction(0);
            ++n;
        }
    }
    Level l;
    l.outDb = 10 * std::log10(2 * ss / double(n));
    l.grMean = gr / double(n);
    l.grPeak = a.grPeak[0];
    return l;
}

class Behaviour : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vela::Setting s;
        s.input = 0.2;
        rest = vela::prepareAmp(kFs, s, vela::Setting(), 12, 0.3).release();
    }
    static void TearDownTestSuite() {
        delete rest;
        rest = nullptr;
    }
    // A copy of the resting amplifier with stage 1 switched to `s` (as the control mapping does).
    static std::unique_ptr<vela::Amp> with(const vela::Setting& s) {
        auto a = std::make_unique<vela::Amp>(*rest);
        a->targets[0] = s;
        a->cores[0].apply(s);
        a->restGr[0] = a->cores[0].fetConductance();
        return a;
    }
    static vela::Setting base() { return rest->targets[0]; }
    // The 4:1 compression curve: 0.05 V to 5 V peak in 5 dB steps, 3 s per level (the control
    // network has a tail of about a second), rising, measured over the last 0.5 s. Measured
    // once per process, by whichever test needs it first; leaves a CSV behind.
    static const std::vector<Level>& fourToOne() {
        static const std::vector<Level> sweep = [] {
            auto a = with(base());
            long phase = 0;
            std::vector<Level> out;
            FILE* csv = std::fopen("compression-curve-4to1.csv", "w");
            if (csv) std::fprintf(csv, "in_v_peak,in_db,out_db,gr_mean_db,gr_peak_db\n");
            std::printf("[   curve   ]  in (V pk)  in dB  out dB  step  GR mean  GR peak\n");
            for (int k = 0; k <= 8; ++k) {
                const double peak = 0.05 * std::pow(10.0, 5.0 * k / 20.0);
                const Level l = drive(*a, peak, 3.0, 0.5, phase);
                out.push_back(l);
                const double step = k ? l.outDb - out[size_t(k) - 1].outDb : 0.0;
                std::printf("[   curve   ] %9.3f %6.1f %7.2f %5.2f %8.2f %8.2f\n", peak, 20 * std::log10(peak),
                            l.outDb, step, l.grMean, l.grPeak);
                if (csv)
                    std::fprintf(csv, "%.4f,%.2f,%.3f,%.3f,%.3f\n", peak, 20 * std::log10(peak), l.outDb, l.grMean,
                                 l.grPeak);
            }
            if (csv) std::fclose(csv);
            return out;
        }();
        return sweep;
    }
    static vela::Amp* rest;
};
vela::Amp* Behaviour::rest = nullptr;

constexpr double kHigh = 0.05 * 56.234132519;  // V peak, 35 dB above the lowest sweep level
constexpr double kTop = 5.0;                   // V peak, the top of the sweep

TEST_F(Behaviour, CompressionCurveAtFourToOne) {
    const std::vector<Level>& out = fourToOne();

    // Below threshold the circuit is linear; above it, output rises by less than the input.
    int threshold = -1;
    for (size_t k = 0; k < out.size(); ++k)
        if (out[k].grMean > 1.0) {
            threshold = int(k);
            break;
        }
    ASSERT_GT(threshold, 1) << "no linear region below threshold";
    for (int k = 1; k < threshold; ++k) {
        const double step = out[size_t(k)].outDb - out[size_t(k) - 1].outDb;
        EXPECT_NEAR(step, 5.0, 0.6) << "linear region, level " << k;
    }
    for (size_t k = size_t(threshold) + 1; k < out.size(); ++k) {
        const double step = out[k].outDb - out[k - 1].outDb;
        EXPECT_LT(step, 3.5) << "compressing region, level " << k;
        EXPECT_GT(step, 0.0) << "more input still gives more output, level " << k;
    }
    // Gain reduction grows with the level (the mean may wobble by a hair below
    // threshold, where the gate only carries the signal fed to it).
    for (size_t k = 1; k < out.size(); ++k) {
        EXPECT_GT(out[k].grPeak, out[k - 1].grPeak) << k;
        EXPECT_GT(out[k].grMean, out[k - 1].grMean - 0.1) << k;
    }
    EXPECT_GT(out.back().grMean, 10.0);
}

// The 20:1 button also raises the threshold (its rectifier return sits on a
// lower tap of the bias chain), so at one level it may reduce less; what makes
// it the harder compressor is the flatter curve above threshold. Its amplifier
// is settled at 20:1, as a rebuilt reference would be.
TEST_F(Behaviour, TwentyToOneCompressesHarderThanFourToOne) {
    const std::vector<Level>& fourToOne = Behaviour::fourToOne();
    vela::Setting s = base();
    s.ratio = 3;
    auto a = vela::prepareAmp(kFs, s, vela::Setting(), 12, 0.3);
    long phase = 0;
    const Level lo = drive(*a, kHigh, 3.0, 0.5, phase);
    const Level hi = drive(*a, kTop, 3.0, 0.5, phase);
    const double rise20 = hi.outDb - lo.outDb;
    const double rise4 = fourToOne[8].outDb - fourToOne[7].outDb;
    std::printf("[  20 : 1   ] %.2f V -> %.2f V: out %.2f -> %.2f dB (rise %.2f dB, 4:1 rises %.2f dB), "
                "GR %.2f -> %.2f dB\n",
                kHigh, kTop, lo.outDb, hi.outDb, rise20, rise4, lo.grMean, hi.grMean);
    EXPECT_GT(hi.grMean, 5.0);
    EXPECT_LT(rise20, 0.5 * rise4);
    EXPECT_GT(hi.grMean - lo.grMean, fourToOne[8].grMean - fourToOne[7].grMean);
}

TEST_F(Behaviour, AttackOffGivesNoGainReduction) {
    vela::Setting s = base();
    s.attack = -1;
    auto a = with(s);
    long phase = 0;
    const Level l = drive(*a, kHigh, 2.0, 0.5, phase);
    std::printf("[ attack off] at %.2f V: out %.2f dB, GR mean %.2f dB, peak %.2f dB\n", kHigh, l.outDb, l.grMean,
                l.grPeak);
    const std::vector<Level>& fourToOne = Behaviour::fourToOne();
    // The control voltage on the hold node does not move...
    const double restB = rest->cores[0].volts().at("B");
    const double B = a->cores[0].volts().at("B");
    std::printf("[ attack off] hold node %.4f V (rest %.4f V)\n", B, restB);
    EXPECT_NEAR(B, restB, 5e-3);
    // ...though the gate still carries the signal it is fed, which swings the
    // conductance readout around rest (partly into pinch-off, so its mean
    // sits a little above 0 dB); compare 14 dB at 4:1.
    EXPECT_LT(std::fabs(l.grMean), 1.5);
    // The output follows the linear part of the 4:1 curve, 35 dB up.
    EXPECT_NEAR(l.outDb, fourToOne[0].outDb + 35.0, 1.0);
}

// After a 1 s burst 25 dB over threshold, the fastest release (knob 7) lets
// the gain come back sooner than the slowest (knob 1).
TEST_F(Behaviour, FastReleaseRecoversSoonerThanSlow) {
    struct Trace {
        std::vector<double> gr;  // mean GR per 50 ms after the burst
    };
    Trace t[2];
    const double release[2] = {1.0, 0.0};
    FILE* csv = std::fopen("release-recovery.csv", "w");
    for (int r = 0; r < 2; ++r) {
        vela::Setting s = base();
        s.release = release[r];
        auto a = with(s);
        long phase = 0;
        drive(*a, kHigh, 1.0, 0.1, phase);
        for (int k = 0; k < 30; ++k) t[r].gr.push_back(drive(*a, 0.05, 0.05, 0.05, phase).grMean);
    }
    if (csv) {
        std::fprintf(csv, "t_s,gr_fast_db,gr_slow_db\n");
        for (size_t k = 0; k < t[0].gr.size(); ++k)
            std::fprintf(csv, "%.3f,%.3f,%.3f\n", 0.05 * double(k + 1), t[0].gr[k], t[1].gr[k]);
        std::fclose(csv);
    }
    std::printf("[  release  ] GR after burst (fast / slow): 0.1 s %.2f / %.2f, 0.5 s %.2f / %.2f, 1.5 s %.2f / %.2f dB\n",
                t[0].gr[1], t[1].gr[1], t[0].gr[9], t[1].gr[9], t[0].gr[29], t[1].gr[29]);
    EXPECT_LT(t[0].gr[9], t[1].gr[9] - 1.0);
    for (size_t k = 3; k < t[0].gr.size(); ++k) EXPECT_LE(t[0].gr[k], t[1].gr[k] + 0.05) << k;
    // The fast release drops most of the reduction within half a second.
    EXPECT_LT(t[0].gr[9], 0.6 * t[0].gr[0]);
}

} // namespace
