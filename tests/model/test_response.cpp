// The amplifier's small-signal frequency response at default settings against the analog
// circuit's, from an independent circuit simulator (tests/data/ac-response-default.csv, dB re
// 1 kHz). A simulator at the plug-in's own time step would warp alike and could not show the
// top octave's loss; the analog response can. One amplifier per rate, built once per process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <xmmintrin.h>

#include "model/prepare.h"
#include "tests/support/analog_response.h"

namespace {

using analog::Row;

// The plug-in's default setting of stage 1, at which the analog table was computed.
vela::Setting defaultSetting() {
    vela::Setting s;
    s.input = 0.2;
    s.output = 0.9;
    s.hpfPos = std::log(5.0) / std::log(30.0);
    return s;
}

const vela::Amp& settledAt(double fs) {
    static std::map<double, std::unique_ptr<vela::Amp>> amps;
    auto& a = amps[fs];
    if (!a) a = vela::prepareAmp(fs, defaultSetting(), defaultSetting(), 12, 0.3);
    return *a;
}

// Gain at hz of a -40 dBFS sine (3 V per full scale, as the plug-in's default input level),
// by a least-squares sine fit after the tone has settled.
double gainAt(const vela::Amp& rest, double hz) {
    vela::Amp a = rest;
    a.inGain = 3.0;
    const double fs = a.fs, level = 0.01;
    const int settle = static_cast<int>((hz < 1000 ? 0.3 : 0.05) * fs);
    const int span = static_cast<int>(std::max(0.05, 8.0 / hz) * fs);
    std::vector<double> buf(static_cast<std::size_t>(settle + span));
    for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = level * std::sin(2 * M_PI * hz * i / fs);
    a.process(buf.data(), static_cast<int>(buf.size()));
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (int i = settle; i < settle + span; ++i) {
        const double s = std::sin(2 * M_PI * hz * i / fs), c = std::cos(2 * M_PI * hz * i / fs);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += buf[static_cast<std::size_t>(i)] * s;
        yc += buf[static_cast<std::size_t>(i)] * c;
    }
    const double det = ss * cc - sc * sc;
    return std::hypot((ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det) / level;
}

struct RateCase {
    double fs;
    double tol;        // dB, up to `fullTolTo`
    double fullTolTo;  // Hz
    double topTol;     // dB, above that up to 20 kHz
};

class Response : public ::testing::TestWithParam<RateCase> {
  protected:
    void SetUp() override { _mm_setcsr(_mm_getcsr() | 0x8040); }
};

// Every octave from 20 Hz and every row of the top octave, against the analog table.
TEST_P(Response, FollowsTheAnalogCircuitTo20kHz) {
    const RateCase c = GetParam();
    const vela::Amp& a = settledAt(c.fs);
    const double ref = gainAt(a, 1000);
    const std::vector<Row> rows = analog::responseTable(KESTREL_TEST_DATA);
    ASSERT_GT(rows.size(), 100u);
    int checked = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (r.hz > 20000.5 || (r.hz < 10000 && i % 12 != 0)) continue;
        const double db = 20 * std::log10(gainAt(a, r.hz) / ref);
        const double tol = r.hz <= c.fullTolTo ? c.tol : c.topTol;
        EXPECT_NEAR(db, r.db, tol) << r.hz << " Hz";
        if (std::getenv("KESTREL_PRINT_RESPONSE")) std::printf("%8.0f Hz  analog %7.3f  here %7.3f\n", r.hz, r.db, db);
        ++checked;
    }
    EXPECT_GE(checked, 20);
}

INSTANTIATE_TEST_SUITE_P(Rates, Response,
                         ::testing::Values(RateCase{44100, 0.3, 16300, 0.8}, RateCase{48000, 0.3, 20001, 0.3},
                                           RateCase{96000, 0.3, 20001, 0.3}, RateCase{192000, 0.3, 20001, 0.3}),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param.fs)); });

} // namespace
