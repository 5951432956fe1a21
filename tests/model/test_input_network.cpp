// The input network's digital filter against the analog network it stands for.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "model/input_network.h"
#include "model/netlist.h"
#include "model/parts.h"

namespace {

const double kTau = vela::inputNetworkTau(vela::Parts());

struct Fit {
    double fs;
    double maxPhase;  // largest phase error up to 20 kHz (rad)
};

// The magnitude stays within the design tolerance up to 20 kHz at every rate from 44.1 kHz; the
// phase error is what that tolerance leaves at the lowest rates and vanishes as the rate rises. Rates up to
// 768 kHz are the circuit's rates under oversampling.
TEST(InputNetwork, MatchesTheAnalogNetworkAtEveryRate) {
    const Fit fits[] = {{44100, 0.13},  {48000, 0.08},  {88200, 0.015}, {96000, 0.012},
                        {176400, 0.004}, {192000, 0.003}, {384000, 0.001}, {768000, 0.001}};
    for (const Fit& t : fits) {
        SCOPED_TRACE(t.fs);
        const vela::InputNetwork f = vela::InputNetwork::design(t.fs, kTau);
        EXPECT_NEAR(std::abs(f.response(0, t.fs)), 1.0, 1e-12);
        double db = 0, phase = 0;
        for (double hz = 20; hz <= 20000; hz *= 1.005) {
            const std::complex<double> r = f.response(hz, t.fs) / vela::analogInputNetwork(hz, kTau);
            db = std::max(db, std::fabs(20 * std::log10(std::abs(r))));
            phase = std::max(phase, std::fabs(std::arg(r)));
        }
        EXPECT_LE(db, vela::InputNetwork::kMaxDbError);
        EXPECT_LE(phase, t.maxPhase);
        // Above the band it never boosts; where the band ends near the rate's half, it passes
        // nothing at that half.
        double above = 0;
        for (double hz = 20000; hz < t.fs / 2; hz += t.fs / 4000) above = std::max(above, std::abs(f.response(hz, t.fs)));
        EXPECT_LT(above, 1.0);
        if (t.fs < 50000) {
            EXPECT_LT(std::abs(f.response(t.fs / 2, t.fs)), 1e-6);
        }
        // Stable, with the poles (roots of z^2 + a1 z + a2) inside the unit circle.
        const std::complex<double> d = std::sqrt(std::complex<double>(f.a1 * f.a1 - 4 * f.a2));
        EXPECT_LT(std::abs((-f.a1 + d) / 2.0), 1.0);
        EXPECT_LT(std::abs((-f.a1 - d) / 2.0), 1.0);
    }
}

// The recursion is the transfer function it reports: a sine run through step() has the
// amplitude and phase of response(); and hold() leaves it at rest on a constant.
TEST(InputNetwork, StepsAsItsResponseAndHoldsAConstant) {
    const double fs = 44100;
    vela::InputNetwork f = vela::InputNetwork::design(fs, kTau);
    for (double hz : {1000.0, 12000.0, 19000.0}) {
        SCOPED_TRACE(hz);
        f.reset();
        const int n = 8000, skip = 2000;
        double ys = 0, yc = 0, ss = 0, cc = 0, sc = 0;
        for (int i = 0; i < n; ++i) {
            const double w = 2 * M_PI * hz * i / fs;
            const double y = f.step(std::sin(w));
            if (i < skip) continue;
            ys += y * std::sin(w);
            yc += y * std::cos(w);
            ss += std::sin(w) * std::sin(w);
            cc += std::cos(w) * std::cos(w);
            sc += std::sin(w) * std::cos(w);
        }
        const double det = ss * cc - sc * sc;
        const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        const std::complex<double> h = f.response(hz, fs);
        EXPECT_NEAR(std::hypot(a, b), std::abs(h), 1e-9);
        EXPECT_NEAR(std::atan2(b, a), std::arg(h), 1e-9);
    }
    f.hold(2.5);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(f.step(2.5), 2.5, 1e-12);
}

} // namespace
