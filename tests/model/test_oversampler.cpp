// Oversampler: the round trip is a pure delay of latency() host samples in the audio band,
// images and aliases of that band are 100 dB down, and the state clears as it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "model/oversampler.h"
#include "tests/support/alloc_hook.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kAudioBand = 20000;  // protected band (Hz)
constexpr int kSettle = 2000;         // host samples run before measuring; beyond any latency

struct Case {
    double rate;  // host rate (Hz)
    int factor;
};
const Case kCases[] = {{44100, 2}, {44100, 4}, {48000, 2}, {48000, 4}};

// sin(2 pi f n / rate) with the phase reduced exactly: f and n are whole numbers.
double sinAt(double f, long n, double rate) { return std::sin(2 * kPi * std::fmod(f * n, rate) / rate); }
double cosAt(double f, long n, double rate) { return std::cos(2 * kPi * std::fmod(f * n, rate) / rate); }

// Least-squares sine/cosine amplitudes at f (whole Hz) over one second of y sampled at `rate`,
// with the sample at index i taken as time i - delay. Over a whole second every other whole-Hz
// tone is orthogonal to the basis, so the fit sees f alone.
struct Fit {
    double s = 0, c = 0;
    double amp() const { return std::hypot(s, c); }
};
Fit fit(const std::vector<double>& y, double f, double rate, long delay = 0) {
    const long N = static_cast<long>(rate);
    Fit r;
    for (long i = 0; i < N; ++i) {
        r.s += y[i] * sinAt(f, i - delay + 4 * N, rate);
        r.c += y[i] * cosAt(f, i - delay + 4 * N, rate);
    }
    r.s *= 2.0 / N;
    r.c *= 2.0 / N;
    return r;
}

// The frequencies k*rate ± f below half of factor*rate: where the images of f lie after
// upsampling, and what folds onto f when decimating.
std::vector<double> mirrors(double f, double rate, int factor) {
    std::vector<double> out;
    for (int k = 1; k <= factor / 2; ++k)
        for (double m : {k * rate - f, k * rate + f})
            if (m > 0 && m < factor * rate / 2) out.push_back(m);
    return out;
}

double dB(double x) { return 20 * std::log10(x); }

// One second of host-rate output, after settling, of up() then down() on a sine at f (Hz).
std::vector<double> roundTrip(vela::Oversampler& os, double f, double rate) {
    const long N = static_cast<long>(rate);
    std::vector<double> y(N);
    double hi[4];
    for (long m = 0; m < kSettle + N; ++m) {
        os.up(sinAt(f, m, rate), hi);
        const double v = os.down(hi);
        if (m >= kSettle) y[m - kSettle] = v;
    }
    return y;
}

TEST(Oversampler, FactorOneIsPassThrough) {
    vela::Oversampler os;
    os.prepare(1);
    EXPECT_EQ(os.factor(), 1);
    EXPECT_EQ(os.latency(), 0);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 100; ++i) {
        const double x = u(rng);
        double hi[4] = {0, 0, 0, 0};
        os.up(x, hi);
        EXPECT_EQ(hi[0], x);
        EXPECT_EQ(os.down(hi), x);
    }
}

TEST(Oversampler, RejectsUnsupportedFactors) {
    vela::Oversampler os;
    for (int f : {-2, 0, 3, 8}) EXPECT_THROW(os.prepare(f), std::invalid_argument) << f;
}

// In the audio band the round trip is the input delayed by latency() samples: gain within
// 0.01 dB and no phase left over against the delayed sine.
TEST(Oversampler, RoundTripIsAPureDelay) {
    double worstDb = 0, worstDelay = 0;
    for (const Case& k : kCases) {
        for (double f : {20.0, 1000.0, 5000.0, 10000.0, 15000.0, 19000.0, 20000.0}) {
            SCOPED_TRACE(testing::Message() << k.rate << " Hz x" << k.factor << ", " << f << " Hz");
            vela::Oversampler os;
            os.prepare(k.factor);
            EXPECT_EQ(os.factor(), k.factor);
            // Output i is host sample kSettle + i.
            const Fit r = fit(roundTrip(os, f, k.rate), f, k.rate, os.latency() - kSettle);
            const double gainDb = dB(r.amp());
            // y = a sin(w(n - L) + phi): phi / w is delay that latency() does not account for.
            const double extraDelay = -std::atan2(r.c, r.s) / (2 * kPi * f / k.rate);
            EXPECT_LE(std::fabs(gainDb), 0.01);
            EXPECT_LE(std::fabs(extraDelay), 1e-6);
            worstDb = std::max(worstDb, std::fabs(gainDb));
            worstDelay = std::max(worstDelay, std::fabs(extraDelay));
        }
    }
    std::printf("round trip: worst gain error %.2e dB, worst residual delay %.1e samples\n", worstDb,
                worstDelay);
}

// A full-scale tone in the audio band, upsampled: each image at k*rate ± f is 100 dB below it.
TEST(Oversampler, ImagesAre100dBDown) {
    double worst = -1000;
    for (const Case& k : kCases) {
        const double hiRate = k.rate * k.factor;
        for (double f : {100.0, 1000.0, 10000.0, 19000.0, kAudioBand}) {
            SCOPED_TRACE(testing::Message() << k.rate << " Hz x" << k.factor << ", " << f << " Hz");
            vela::Oversampler os;
            os.prepare(k.factor);
            const long N = static_cast<long>(hiRate);
            std::vector<double> y(N);
            double hi[4];
            for (long m = 0; m < kSettle + static_cast<long>(k.rate); ++m) {
                os.up(sinAt(f, m, k.rate), hi);
                for (int i = 0; i < k.factor; ++i)
                    if (m >= kSettle) y[(m - kSettle) * k.factor + i] = hi[i];
            }
            const double tone = fit(y, f, hiRate).amp();
            EXPECT_NEAR(tone, 1.0, 1e-3);
            const std::vector<double> images = mirrors(f, k.rate, k.factor);
            ASSERT_EQ(images.size(), k.factor == 2 ? 1u : 3u);
            for (double fi : images) {
                const double level = dB(fit(y, fi, hiRate).amp() / tone);
                EXPECT_LE(level, -100) << "image at " << fi << " Hz";
                worst = std::max(worst, level);
            }
        }
    }
    std::printf("images: worst %.1f dB\n", worst);
}

// A full-scale high-rate tone that would fold onto the audio band leaves less than -100 dB
// (total output level, wherever it lands).
TEST(Oversampler, AliasesAre100dBDown) {
    double worst = -1000;
    for (const Case& k : kCases) {
        const double hiRate = k.rate * k.factor;
        for (double fa : {100.0, 1000.0, 10000.0, 19000.0, kAudioBand}) {
            for (double fin : mirrors(fa, k.rate, k.factor)) {
                SCOPED_TRACE(testing::Message() << k.rate << " Hz x" << k.factor << ", " << fin
                                                << " Hz onto " << fa << " Hz");
                vela::Oversampler os;
                os.prepare(k.factor);
                double sumSq = 0;
                double hi[4];
                const long N = static_cast<long>(k.rate);
                for (long m = 0; m < kSettle + N; ++m) {
                    for (int i = 0; i < k.factor; ++i) hi[i] = sinAt(fin, m * k.factor + i, hiRate);
                    const double v = os.down(hi);
                    if (m >= kSettle) sumSq += v * v;
                }
                const double level = dB(std::sqrt(2 * sumSq / N));
                EXPECT_LE(level, -100);
                worst = std::max(worst, level);
            }
        }
    }
    std::printf("aliases: worst %.1f dB\n", worst);
}

// Every frequency, not just the tones above: the up path is one filter on the zero-stuffed
// input, and the down path one filter before keeping every factor-th sample, so their
// impulse responses (the down path's gathered from an impulse at each input phase) give the
// images, the aliases and the ripple on a dense grid. Judged at 44.1 kHz, the narrowest case.
TEST(Oversampler, BandsHoldOnADenseGrid) {
    const double rate = 44100;
    for (int factor : {2, 4}) {
        SCOPED_TRACE(testing::Message() << "x" << factor);
        vela::Oversampler os;
        os.prepare(factor);
        const int len = 4 * (os.latency() + 8);  // host samples, past either response's end
        std::vector<double> g(static_cast<size_t>(len) * factor), d(g.size(), 0.0);
        double hi[4];
        for (int m = 0; m < len; ++m) {
            os.up(m == 0 ? 1.0 : 0.0, hi);
            for (int i = 0; i < factor; ++i) g[m * factor + i] = hi[i];
        }
        for (int r = 0; r < factor; ++r) {
            os.reset();
            for (int m = 0; m < len; ++m) {
                for (int i = 0; i < factor; ++i) hi[i] = (m == 0 && i == r) ? 1.0 : 0.0;
                const double w = os.down(hi);
                // Output m of an impulse at phase r is tap factor*m - r (up to a shift);
                // the last phase of the first output has no earlier taps to fill.
                const int j = factor * m - r + (factor - 1);
                d[j] = w;
            }
        }
        // Magnitudes at f (fraction of the high rate); the up path's gain is factor.
        auto mag = [](const std::vector<double>& h, double f) {
            std::complex<double> acc = 0;
            for (size_t n = 0; n < h.size(); ++n) acc += h[n] * std::polar(1.0, -2 * kPi * f * double(n));
            return std::abs(acc);
        };
        const double hiRate = rate * factor;
        const int steps = 2000;
        double ripple = 0, images = -1000, aliases = -1000;
        for (int s = 0; s <= steps; ++s) {
            const double f = kAudioBand * s / steps;
            const double up = mag(g, f / hiRate) / factor, down = mag(d, f / hiRate);
            ripple = std::max(ripple, std::fabs(dB(up * down)));
            for (double fm : mirrors(f, rate, factor)) {
                images = std::max(images, dB(mag(g, fm / hiRate) / factor));
                aliases = std::max(aliases, dB(mag(d, fm / hiRate)));
            }
        }
        EXPECT_LE(ripple, 0.01);
        EXPECT_LE(images, -100);
        EXPECT_LE(aliases, -100);
        std::printf("x%d grid: latency %d, round-trip ripple %.2e dB, images %.1f dB, aliases %.1f dB\n",
                    factor, os.latency(), ripple, images, aliases);
    }
}

// reset() and a second prepare() leave no trace of earlier input: what follows comes out as
// from a freshly prepared oversampler.
TEST(Oversampler, ResetAndPrepareClearHistory) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> noise(600), probe(600);
    for (double& x : noise) x = u(rng);
    for (double& x : probe) x = u(rng);
    auto run = [](vela::Oversampler& os, const std::vector<double>& in) {
        std::vector<double> out;
        double hi[4];
        for (double x : in) {
            os.up(x, hi);
            for (int i = 0; i < os.factor(); ++i) out.push_back(hi[i]);
            out.push_back(os.down(hi));
        }
        return out;
    };
    for (int factor : {2, 4}) {
        SCOPED_TRACE(testing::Message() << "x" << factor);
        vela::Oversampler fresh;
        fresh.prepare(factor);
        const std::vector<double> want = run(fresh, probe);

        vela::Oversampler os;
        os.prepare(factor);
        run(os, noise);
        os.reset();
        EXPECT_EQ(run(os, probe), want);

        os.prepare(factor == 2 ? 4 : 2);
        run(os, noise);
        os.prepare(factor);
        EXPECT_EQ(os.latency(), fresh.latency());
        EXPECT_EQ(run(os, probe), want);
    }
}

TEST(Oversampler, UpAndDownDoNotAllocate) {
    for (int factor : {1, 2, 4}) {
        vela::Oversampler os;
        os.prepare(factor);
        double hi[4];
        double sink = 0;
        const int64_t made = allocs::allocationsDuring([&] {
            for (int m = 0; m < 4096; ++m) {
                os.up(std::sin(0.01 * m), hi);
                sink += os.down(hi);
            }
            os.reset();
        });
        EXPECT_EQ(made, 0) << "x" << factor;
        EXPECT_TRUE(std::isfinite(sink));
    }
}

} // namespace
