// Parameter info, current values and the value/text conversions, through the params extension.
#include <gtest/gtest.h>

#include <clocale>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/host/testhost.h"

namespace {

struct Fixture : ::testing::Test {
    th::Host host;
    th::Instance inst{host};
    const clap_plugin_params* par = inst.params();

    std::string text(clap_id id, double v, uint32_t size = 256)
    {
        char buf[256];
        std::memset(buf, '#', sizeof buf);
        if (!par->value_to_text(inst.p, id, v, buf, size)) return "(refused)";
        return buf;
    }
    bool value(clap_id id, const char* t, double* out) { return par->text_to_value(inst.p, id, t, out); }
};
using Params = Fixture;

}  // namespace

TEST_F(Params, InfoFlagsRangesAndDefaults)
{
    struct Row {
        const char* name;
        double min, max, def;
    };
    // The public face of the parameters: hosts store automation and projects against these.
    const Row rows[20] = {
        {"Input", 0, 10, 2},
        {"Output", 0, 10, 9},
        {"Attack (0 = off, 1 slow ... 7 fast)", 0, 7, 4},
        {"Release (1 slow ... 7 fast)", 1, 7, 4},
        {"Ratio", 0, 5, 0},
        {"Variable ratio (Cali76)", 4, 20, 8},
        {"Meter", 0, 3, 0},
        {"Dry (Cali76)", 0, 10, 0},
        {"Sidechain HPF (Cali76 Bass)", 0, 1, 0},
        {"Sidechain HPF frequency (Hz)", 20, 600, 100},
        {"Stack (second stage, Cali76)", 0, 1, 0},
        {"Thru (stage 2 input)", 0, 10, 5},
        {"Attack 2", 0, 7, 4},
        {"Release 2", 1, 7, 4},
        {"Output 2", 0, 10, 5},
        {"Input level (mV peak)", 10, 10000, 3000},
        {"Input reference", 0, 1, 0},
        {"Output level (dB)", -36, 24, 0},
        {"Pot taper (input, output)", 0, 2, 0},
        {"Bypass", 0, 1, 0},
    };
    const std::set<uint32_t> enums = {4, 6, 8, 10, 16, 18, 19};
    ASSERT_EQ(par->count(inst.p), 20u);
    for (uint32_t i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        clap_param_info info;
        std::memset(&info, 0x77, sizeof info);
        ASSERT_TRUE(par->get_info(inst.p, i, &info));
        EXPECT_EQ(info.id, i);
        EXPECT_EQ(info.cookie, nullptr);
        EXPECT_STREQ(info.name, rows[i].name);
        EXPECT_STREQ(info.module, "Kestrel");
        EXPECT_EQ(info.min_value, rows[i].min);
        EXPECT_EQ(info.max_value, rows[i].max);
        EXPECT_EQ(info.default_value, rows[i].def);
        const uint32_t automatable = CLAP_PARAM_IS_AUTOMATABLE;
        uint32_t want = enums.count(i)
                            ? automatable | uint32_t(CLAP_PARAM_IS_STEPPED) | (1u << 16)
                            : automatable;
        // The last one is the host's bypass: hosts and the VST3 adapter find it by this flag.
        if (i == 19) want |= CLAP_PARAM_IS_BYPASS;
        EXPECT_EQ(info.flags, want);
        EXPECT_EQ(inst.value(i), rows[i].def);
    }
    clap_param_info info;
    EXPECT_FALSE(par->get_info(inst.p, 20, &info));
    double v = -1;
    EXPECT_FALSE(par->get_value(inst.p, 20, &v));
    EXPECT_EQ(v, -1);
}

TEST_F(Params, ValueToText)
{
    struct Case {
        clap_id id;
        double v;
        const char* text;
    };
    const Case cases[] = {
        {4, 7.3, "Variable (Cali76)"},  // beyond the last label: the last label
        {4, -2, "4:1"},
        {4, 2.4, "12:1"},
        {4, 2.5, "20:1"},  // rounds half away from zero
        {4, NAN, "Variable (Cali76)"},
        {4, 1e300, "Variable (Cali76)"},
        {6, 3, "Off"},
        {6, 1, "+8"},
        {8, 0.49, "Off"},
        {8, 1, "On"},
        {10, 0.6, "On"},
        {16, 0, "Peak of your playing (auto)"},
        {16, 1, "0 dBFS (fixed, before this version)"},
        {18, 1, "Log 10 %"},
        {2, 0.49, "Off"},
        {2, 0.5, "0.5"},
        {2, 4, "4.0"},
        {12, 0, "Off"},
        {12, 7, "7.0"},
        {5, 8, "8.0:1"},
        {5, 13.3, "13.3:1"},
        {9, 100, "100 Hz"},
        {9, 20, "20 Hz"},
        {15, 3000, "3000 mV (+8.8 dBu)"},
        {15, 10000, "10000 mV (+19.2 dBu)"},
        {15, 10, "10 mV (-40.8 dBu)"},
        {15, 0, "0 mV (-180.8 dBu)"},  // the level is floored at 1e-6 mV
        {17, 0, "+0.0 dB"},
        {17, -36, "-36.0 dB"},
        {17, 6.3, "+6.3 dB"},
        {0, 2, "2.0"},
        {3, 1, "1.0"},
        {14, 10, "10.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(c.id, c.v), c.text) << "id " << c.id << " v " << c.v;

    EXPECT_EQ(text(20, 0), "(refused)");
    EXPECT_EQ(text(16, 0, 4), "Pea");  // bounded, terminated
    EXPECT_EQ(text(17, 0, 1), "");
}

TEST_F(Params, TextToValue)
{
    struct Case {
        clap_id id;
        const char* text;
        bool ok;
        double v;
    };
    const Case cases[] = {
        {4, "4:1", true, 0},
        {4, "12:1", true, 2},
        {4, "Variable (Cali76)", true, 5},
        {4, "All buttons!", true, 4},  // a label that begins the text counts
        {4, "3", true, 3},             // no label: the number
        {4, "4", true, 4},
        {6, "+4", true, 2},
        {6, "GR", true, 0},
        {8, "On", true, 1},
        {8, "Onwards", true, 1},
        {8, "Off", true, 0},
        {16, "Peak of your playing (auto)", true, 0},
        {16, "0 dBFS (fixed, before this version)", true, 1},
        {16, "1", true, 1},
        {18, "Linear", true, 2},
        {2, "Off", true, 0},  // what value-to-text prints for a switched-off attack
        {12, " Off", true, 0},
        {2, "0.5", true, 0.5},
        {5, "8.0:1", true, 8},
        {9, "100 Hz", true, 100},
        {15, "3000 mV (+8.8 dBu)", true, 3000},
        {17, "+6.3 dB", true, 6.3},
        {17, "-36.0 dB", true, -36},
        {0, "  7.5", true, 7.5},
        {0, "12", true, 12},  // not clamped here; every writer clamps
        // The row's own unit and its usual multiples, in any case; a comma decimal.
        {15, "20 V", true, 20000},
        {15, "0.5V", true, 500},
        {15, "250 mv", true, 250},
        {15, "1,5 V", true, 1500},
        {15, "3000", true, 3000},
        {9, "150 kHz", true, 150000},
        {9, "0.15 kHz", true, 150},
        {9, "80 hz", true, 80},
        {17, "-3,5", true, -3.5},
        {17, "-3,5 dB ", true, -3.5},
        {17, "+2e-1 dB", true, 0.2},
        {5, "6 : 1", true, 6},
        {5, "6", true, 6},
        // Any other text after the number is refused rather than dropped.
        {15, "20 kV", false, 0},
        {15, "3000 mV (+8.8 dBu", false, 0},
        {15, "3000 mV (loud)", false, 0},
        {15, "3000 mV (+8.8 dB)", false, 0},
        {15, "6,80 mV (+8.8 dBu)", true, 6.8},
        {9, "150 Hz!", false, 0},
        {9, "1 MHz", false, 0},
        {17, "-3 dBFS", false, 0},
        {17, "3 e", false, 0},
        {17, "1,5,0", false, 0},
        {17, "1e999", false, 0},
        {17, "1e-999", true, 0},  // too small for a double: 0, as strtod reads it
        {0, "7.5 dB", false, 0},
        {5, "8:2", false, 0},
        {4, "3 buttons", false, 0},
        // Text without a number is refused instead of read as 0.
        {1, "loud", false, 0},
        {17, "", false, 0},
        {17, "dB", false, 0},
        {0, "Off", false, 0},
        {8, "off", false, 0},
        {16, "Peak", false, 0},
        {0, "inf", false, 0},
        {17, "nan", false, 0},
        {20, "1", false, 0},
    };
    for (const Case& c : cases) {
        double v = -999;
        EXPECT_EQ(value(c.id, c.text, &v), c.ok) << "id " << c.id << " '" << c.text << "'";
        if (c.ok) EXPECT_DOUBLE_EQ(v, c.v) << "id " << c.id << " '" << c.text << "'";
        else EXPECT_EQ(v, -999) << "refused text must leave the output alone";
    }
}

// Hosts set the process's locale to the user's: a comma-decimal one must not change how text
// reads (strtod would stop "2.5" at the point and read 2).
TEST_F(Params, TextReadsTheSameInACommaDecimalLocale)
{
    const char* comma = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "nl_NL.UTF-8"})
        if (std::setlocale(LC_ALL, name)) {
            comma = name;
            break;
        }
    if (!comma) GTEST_SKIP() << "no comma-decimal locale installed (scripts/install-deps.sh makes one)";
    struct Case {
        clap_id id;
        const char* text;
        double v;
    };
    const Case cases[] = {{0, "2.5", 2.5}, {0, "2,5", 2.5}, {17, "-3,5 dB", -3.5}, {17, "+6.3 dB", 6.3},
                          {15, "3000 mV (+8.8 dBu)", 3000}, {9, "0.15 kHz", 150}};
    for (const Case& c : cases) {
        double v = -999;
        EXPECT_TRUE(value(c.id, c.text, &v)) << c.text;
        EXPECT_DOUBLE_EQ(v, c.v) << c.text;
    }
    std::setlocale(LC_ALL, "C");
}

// Value -> text -> value -> text is a fixed point on every row: a host that stores the text, or
// shows it and reads back what the user confirms, keeps the value. Each range is swept with its
// ends, a fine grid and the values just either side of every rounding boundary of its text.
TEST_F(Params, TextIsAFixedPointOnEveryRow)
{
    // The finest step each row prints: labels and whole hertz or millivolts, else tenths.
    auto printStep = [](clap_id id, const clap_param_info& info) {
        if (info.flags & CLAP_PARAM_IS_STEPPED) return 1.0;
        return id == 9 || id == 15 ? 1.0 : 0.1;
    };
    size_t checked = 0;
    for (clap_id id = 0; id < 20; ++id) {
        clap_param_info info;
        ASSERT_TRUE(par->get_info(inst.p, id, &info));
        const double lo = info.min_value, hi = info.max_value, step = printStep(id, info);
        std::vector<double> values = {lo, hi, std::nextafter(lo, hi), std::nextafter(hi, lo)};
        for (int k = 0; k <= 1000; ++k) values.push_back(lo + (hi - lo) * k / 1000.0);
        for (double b = lo + step / 2; b < hi; b += step)
            for (double d : {-1e-9, 0.0, 1e-9, 0.25 * step, 0.4 * step}) values.push_back(b + d);
        for (double v : values) {
            const std::string t1 = text(id, v);
            double v1 = NAN, v2 = NAN;
            ASSERT_TRUE(value(id, t1.c_str(), &v1)) << "id " << id << " '" << t1 << "'";
            const std::string t2 = text(id, v1);
            ASSERT_EQ(t2, t1) << "id " << id << " v " << v;
            ASSERT_TRUE(value(id, t2.c_str(), &v2));
            ASSERT_EQ(v2, v1) << "id " << id << " '" << t2 << "'";
            if (info.flags & CLAP_PARAM_IS_STEPPED) {
                EXPECT_EQ(v1, std::lround(v));
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 50000u);
    // The case that drifted: 2028.4 mV printed the dBu of 2028.4 beside "2028 mV".
    EXPECT_EQ(text(15, 2028.4), "2028 mV (+5.3 dBu)");
    EXPECT_EQ(text(15, 2028), "2028 mV (+5.3 dBu)");
}
