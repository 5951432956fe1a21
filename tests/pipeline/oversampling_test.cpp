// The circuit at twice and four times the host's rate, through the built module: the response
// against the analog circuit's, aliasing of a hot tone, the reported latency as the real delay
// of the circuit and of the bypassed input, stereo channels that part as mono instances, and the
// rebuilt reference at the circuit's rate. The test thread plays the host's main and audio thread
// (no rebuild worker runs) except where a simulated main thread is asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "tests/pipeline/rig.h"
#include "tests/support/analog_response.h"

namespace {

using rig::Instance;
using namespace param;
constexpr uint32_t kBlock = 512;

// An instance whose circuit runs at `factor` times `rate`, with the settings given.
void start(Instance& inst, double rate, int factor, std::initializer_list<std::pair<Id, double>> params = {})
{
    ASSERT_TRUE(inst.loadState(("1002=" + std::to_string(factor) + "\n").c_str()));
    for (auto [id, v] : params) inst.setParam(id, v);
    inst.activate(rate, kBlock);
    ASSERT_EQ(inst.rec().audio.factor, factor);
}

// Runs x through `inst` in blocks, mono in and out, 64-bit buses.
std::vector<double> run(Instance& inst, const std::vector<double>& x)
{
    std::vector<double> y(x.size());
    for (size_t at = 0; at < x.size(); at += kBlock) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(kBlock, x.size() - at));
        inst.run64(x.data() + at, nullptr, y.data() + at, nullptr, n);
    }
    return y;
}

std::vector<double> tone(double hz, double amp, size_t n, double rate)
{
    std::vector<double> v(n);
    for (size_t j = 0; j < n; ++j) v[j] = amp * std::sin(2 * std::numbers::pi * hz * double(j) / rate);
    return v;
}

// Amplitude of the hz component of y[from, end) by a least-squares sine fit.
double amplitudeAt(const std::vector<double>& y, size_t from, double hz, double rate)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t j = from; j < y.size(); ++j) {
        const double w = 2 * std::numbers::pi * hz * double(j) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y[j] * s;
        yc += y[j] * c;
    }
    const double det = ss * cc - sc * sc;
    return std::hypot((ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det);
}

using analog::Row;

// At twice the host's rate the whole amplifier follows the analog circuit within 0.05 dB up to
// 20 kHz (default settings, fixed input reference, -40 dBFS), at 44.1 kHz as at 48 kHz.
TEST(Oversampling, ResponseAtTwiceTheRateFollowsTheAnalogCircuit)
{
    const std::vector<Row> rows = analog::responseTable(KESTREL_TEST_DATA);
    ASSERT_GT(rows.size(), 100u);
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        Instance inst;
        start(inst, rate, 2, {{InputReference, 1}});
        auto gain = [&](double hz) {
            const auto settle = static_cast<size_t>((hz < 1000 ? 0.3 : 0.05) * rate);
            const auto span = static_cast<size_t>(std::max(0.05, 8.0 / hz) * rate);
            const std::vector<double> y = run(inst, tone(hz, 0.01, settle + span, rate));
            return amplitudeAt(y, settle, hz, rate) / 0.01;
        };
        run(inst, tone(1000, 0.01, static_cast<size_t>(rate), rate));  // past the restart's fade-in
        const double ref = gain(1000);
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            if (r.hz > 20000.5 || (r.hz < 10000 && i % 12 != 0)) continue;
            const double db = 20 * std::log10(gain(r.hz) / ref);
            EXPECT_NEAR(db, r.db, 0.05) << r.hz << " Hz";
            if (std::getenv("KESTREL_PRINT_RESPONSE")) std::printf("%8.0f Hz  analog %7.3f  2x %7.3f\n", r.hz, r.db, db);
        }
    }
}

// In-place radix-2 FFT (size a power of two).
void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> u = 1;
            for (size_t k = 0; k < len / 2; ++k, u *= w) {
                const std::complex<double> t = a[i + k + len / 2] * u;
                a[i + k + len / 2] = a[i + k] - t;
                a[i + k] += t;
            }
        }
    }
}

// How far below the 7 kHz fundamental the strongest component lies that is no harmonic of it
// (dB): a 7 kHz tone's distortion products are all harmonics, so whatever else stands out of the
// floor is aliasing. Blackman-Harris window over the last 2^15 samples of y; bins within 40 Hz of
// a harmonic (or of DC) are left out.
double aliasesBelowFundamental(const std::vector<double>& y, double rate)
{
    const size_t n = 1 << 15;
    std::vector<std::complex<double>> a(n);
    for (size_t j = 0; j < n; ++j) {
        const double x = 2 * std::numbers::pi * double(j) / double(n);
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        a[j] = w * y[y.size() - n + j];
    }
    fft(a);
    const double binHz = rate / double(n);
    double fundamental = 0, worst = 0;
    for (size_t k = 1; k < n / 2; ++k) {
        const double hz = double(k) * binHz;
        const double m = std::abs(a[k]);
        const double h = std::round(hz / 7000.0);
        if (std::fabs(hz - 7000) < 40) fundamental = std::max(fundamental, m);
        if (std::fabs(hz - h * 7000.0) < 40) continue;
        worst = std::max(worst, m);
    }
    return 20 * std::log10(fundamental / worst);
}

// A 7 kHz sine at -6 dBFS, Input 8, all buttons: aliases at least 80 dB down at the host's rate
// and at least 90 dB down at twice and four times it.
TEST(Oversampling, AliasingOfAHotHighTone)
{
    const double rate = 48000;
    for (auto [factor, least] : {std::pair{1, 80.0}, {2, 90.0}, {4, 90.0}}) {
        SCOPED_TRACE(factor);
        Instance inst;
        start(inst, rate, factor, {{Input, 8}, {Ratio, 4}});
        const std::vector<double> y = run(inst, tone(7000, 0.5, 48000 + (1 << 15), rate));
        const double down = aliasesBelowFundamental(y, rate);
        if (std::getenv("KESTREL_PRINT_ALIASES")) std::printf("%dx: aliases %.1f dB down\n", factor, down);
        EXPECT_GE(down, least);
    }
}

// The latency the host is told of is the delay of the circuit's output (a low tone through 2x
// and 4x lands where the 1x output was, that many samples later) and of the bypassed input
// (exactly the input, that many samples later).
TEST(Oversampling, ReportedLatencyIsTheDelayOfCircuitAndBypass)
{
    const double rate = 48000;
    const std::vector<double> x = tone(200, 0.25, 24000, rate);
    Instance plain;
    start(plain, rate, 1);
    const std::vector<double> y1 = run(plain, x);
    for (int factor : {2, 4}) {
        SCOPED_TRACE(factor);
        Instance inst;
        start(inst, rate, factor);
        const auto L = static_cast<size_t>(inst.latency());
        EXPECT_EQ(L, factor == 2 ? 73u : 79u);
        const std::vector<double> y = run(inst, x);
        double err = 0, peak = 0;
        for (size_t j = 12000; j + L < y.size(); ++j) {
            err = std::max(err, std::fabs(y[j + L] - y1[j]));
            peak = std::max(peak, std::fabs(y1[j]));
        }
        EXPECT_LT(err, 0.003 * peak) << "one sample off would be " << 2 * std::numbers::pi * 200 / rate;

        inst.setParam(Bypass, 1);
        const std::vector<double> z = run(inst, x);
        for (size_t j = 4800; j < z.size(); ++j) ASSERT_EQ(z[j], x[j - L]) << j;
    }
}

// Stereo at 2x: the channels run as one while they are equal; once they differ, each comes out
// exactly as a mono instance fed that channel alone gives it.
TEST(Oversampling, ChannelsPartAsMonoInstances)
{
    const double rate = 48000;
    const size_t n = 24000, part = 9000;
    const std::vector<double> l = tone(1000, 0.5, n, rate);
    std::vector<double> r = l;
    for (size_t j = part; j < n; ++j) r[j] *= 0.5;
    Instance stereo;
    start(stereo, rate, 2);
    std::vector<double> yl(n), yr(n);
    for (size_t at = 0; at < n; at += kBlock) {
        const auto m = static_cast<uint32_t>(std::min<size_t>(kBlock, n - at));
        stereo.run64(l.data() + at, r.data() + at, yl.data() + at, yr.data() + at, m);
    }
    Instance monoL, monoR;
    start(monoL, rate, 2);
    start(monoR, rate, 2);
    EXPECT_EQ(yl, run(monoL, l));
    EXPECT_EQ(yr, run(monoR, r));
}

// The reference the rebuild worker settles once the controls rest is built at the circuit's
// rate, as the one activation made: a reference at the host's rate would play an octave off at
// the next restart.
TEST(Oversampling, RebuiltReferenceRunsAtTheCircuitRate)
{
    const double rate = 48000;
    Instance inst(true);  // a main thread starts the worker
    start(inst, rate, 2, {{Input, 7}});
    const Plugin& p = inst.rec();
    const vela::Amp* first = p.audio.referenceAmp.get();
    const std::vector<double> x = tone(1000, 0.1, kBlock, rate);
    std::vector<double> y(kBlock);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (p.audio.referenceAmp.get() == first && std::chrono::steady_clock::now() < end) {
        inst.run64(x.data(), nullptr, y.data(), nullptr, kBlock);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(p.audio.referenceAmp.get(), first) << "no rebuilt reference arrived";
    EXPECT_EQ(p.audio.referenceAmp->fs, 2 * rate);
    EXPECT_EQ(p.audio.amp[0]->fs, 2 * rate);
    EXPECT_DOUBLE_EQ(p.audio.referenceAmp->targets[0].input, p.audio.amp[0]->targets[0].input);
}

}  // namespace
