// The renderer's pure parts: finding parameters by name, reading values and
// automation lines, choosing output formats, measuring levels, the demo signal.
#include "tools/render/automation.h"
#include "tools/render/demo_signal.h"
#include "tools/render/learned_peak.h"
#include "tools/render/level_meter.h"
#include "tools/render/param_lookup.h"
#include "tools/render/render_error.h"
#include "tools/render/sound_file.h"
#include "tools/render/state_text.h"
#include "tools/render/temporary_file.h"
#include "tests/render/audio_fixture.h"
#include "tests/render/run_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace render {
namespace {

// Names with the traps of the real table: one contains '=', several are prefixes of others.
std::vector<ParamInfo> table() {
    const char* names[] = {"Input", "Output", "Attack (0 = off, 1 slow ... 7 fast)", "Release (1 slow ... 7 fast)",
                           "Ratio", "Attack 2", "Output 2", "Input level (mV peak)", "Output level (dB)",
                           "Sidechain HPF (Cali76 Bass)", "Release 2", "Sidechain HPF frequency (Hz)",
                           "Dry (one)", "Dry (two)"};
    std::vector<ParamInfo> t;
    for (uint32_t i = 0; i < std::size(names); ++i) {
        ParamInfo p;
        p.id = i;
        p.name = names[i];
        p.min = 0;
        p.max = 10;
        t.push_back(p);
    }
    t[4].flags = CLAP_PARAM_IS_STEPPED;
    t[4].max = 3;
    t[8].min = -36;
    t[8].max = 24;
    return t;
}

TEST(FindParam, ExactNamesWinThenCaseThenIdThenUniquePrefix) {
    const auto t = table();
    struct Case {
        const char* key;
        const char* name;
    } cases[] = {
        {"Input", "Input"},                       // also a prefix of "Input level (mV peak)"
        {"Output", "Output"},                     // a prefix of two others
        {"output 2", "Output 2"},                 // letter case does not matter
        {"Attack (0 = off, 1 slow ... 7 fast)", "Attack (0 = off, 1 slow ... 7 fast)"},
        {"Attack (", "Attack (0 = off, 1 slow ... 7 fast)"},
        {"release (", "Release (1 slow ... 7 fast)"},
        {"Input lev", "Input level (mV peak)"},
        {"4", "Ratio"},                           // by id
        {"  Ratio ", "Ratio"},
        // A whole name up to its parenthesis wins over the longer names it begins.
        {"Attack", "Attack (0 = off, 1 slow ... 7 fast)"},
        {"release", "Release (1 slow ... 7 fast)"},
        {"Sidechain HPF", "Sidechain HPF (Cali76 Bass)"},
        {"Input level", "Input level (mV peak)"},
        {"Sidechain HPF f", "Sidechain HPF frequency (Hz)"},
    };
    for (const auto& c : cases) EXPECT_EQ(findParam(t, c.key).name, c.name) << c.key;
}

TEST(FindParam, UnknownAndAmbiguousNamesAreErrorsThatSaySo) {
    const auto t = table();
    struct Case {
        const char* key;
        const char* message;
    } cases[] = {
        {"Att", "ambiguous"},  // "Attack (0 = ..." and "Attack 2"
        {"rel", "ambiguous"},
        {"Out", "ambiguous"},
        {"Sidechain", "ambiguous"},
        {"Dry", "ambiguous"},  // the short name of two
        {"Knee", "unknown parameter \"Knee\""},
        {"99", "unknown parameter"},
        {"", "unknown parameter"},
    };
    for (const auto& c : cases) {
        try {
            findParam(t, c.key);
            ADD_FAILURE() << c.key << " was accepted";
        } catch (const RenderError& e) {
            EXPECT_NE(std::strstr(e.what(), c.message), nullptr) << c.key << ": " << e.what();
        }
    }
}

TEST(SplitAssignment, SplitsAtTheLastEqualsSign) {
    auto [name, value] = splitAssignment("Attack (0 = off, 1 slow ... 7 fast)=Off");
    EXPECT_EQ(name, "Attack (0 = off, 1 slow ... 7 fast)");
    EXPECT_EQ(value, "Off");
    auto [n2, v2] = splitAssignment("Output level (dB) = -3");
    EXPECT_EQ(n2, "Output level (dB)");
    EXPECT_EQ(v2, "-3");
    EXPECT_THROW(splitAssignment("Ratio 8:1"), RenderError);
}

TEST(SplitNameValue, FindsTheLongestParameterNameBeforeTheValue) {
    const auto t = table();
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    } cases[] = {
        {"Output level (dB) -6", "Output level (dB)", "-6"},
        {"Output 2 7", "Output 2", "7"},
        {"Output 7", "Output", "7"},
        {"Attack (0 = off, 1 slow ... 7 fast) 3", "Attack (0 = off, 1 slow ... 7 fast)", "3"},
        {"Attack (0 = off, 1 slow ... 7 fast)=Off", "Attack (0 = off, 1 slow ... 7 fast)", "Off"},
        {"Sidechain HPF (Cali76 Bass) On", "Sidechain HPF (Cali76 Bass)", "On"},
        {"Ratio All buttons", "Ratio", "All buttons"},
        {"\"Input\" 6.5", "Input", "6.5"},
        {"Input lev 3000", "Input level (mV peak)", "3000"},
        {"8 -6", "Output level (dB)", "-6"},
    };
    for (const auto& c : cases) {
        auto [p, value] = splitNameValue(t, c.line);
        EXPECT_EQ(p->name, c.name) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
    EXPECT_THROW(splitNameValue(t, "Att 3"), RenderError) << "ambiguous before the value";
    auto [attack, three] = splitNameValue(t, "Attack 3");
    EXPECT_EQ(attack->name, "Attack (0 = off, 1 slow ... 7 fast)");
    EXPECT_EQ(three, "3");
    EXPECT_THROW(splitNameValue(t, "Knee 3"), RenderError);
    EXPECT_THROW(splitNameValue(t, "Ratio"), RenderError);
}

// A codec like the plug-in's: labels for the stepped row, strtod (0 if no number) otherwise.
ValueCodec codec(const ParamInfo& p) {
    static const char* labels[] = {"4:1", "8:1", "12:1", "Off"};
    bool stepped = p.flags & CLAP_PARAM_IS_STEPPED;
    return {[stepped](const std::string& text, double& v) {
                if (stepped)
                    for (int i = 0; i < 4; ++i)
                        if (text.rfind(labels[i], 0) == 0) return v = i, true;
                v = std::strtod(text.c_str(), nullptr);
                return true;
            },
            [stepped](double v) {
                if (stepped) return std::string(labels[std::lround(std::fmin(3, std::fmax(0, v)))]);
                char b[32];
                std::snprintf(b, sizeof b, "%+.1f dB", v);
                return std::string(b);
            }};
}

TEST(ParseValue, AcceptsNumbersAndThePluginsOwnTextsOnly) {
    const auto t = table();
    const ParamInfo& ratio = t[4];
    const ParamInfo& level = t[8];
    EXPECT_EQ(parseValue(ratio, "8:1", codec(ratio)), 1);
    EXPECT_EQ(parseValue(ratio, "Off", codec(ratio)), 3);
    EXPECT_EQ(parseValue(level, "-6", codec(level)), -6);
    EXPECT_EQ(parseValue(level, " -6.5 dB", codec(level)), -6.5);
    EXPECT_EQ(parseValue(level, "+3.0 DB", codec(level)), 3);
    // A beginning of one position's text, in any case, picks that position, even where the
    // plug-in would read a number; so does a bare number that begins one position's text,
    // where the plug-in would take it for a position index.
    EXPECT_EQ(parseValue(ratio, "off", codec(ratio)), 3);
    EXPECT_EQ(parseValue(ratio, "12:", codec(ratio)), 2);
    EXPECT_EQ(parseValue(ratio, "12", codec(ratio)), 2);
    EXPECT_EQ(parseValue(ratio, "8", codec(ratio)), 1);
    EXPECT_EQ(parseValue(ratio, "4.0", codec(ratio)), 0);

    struct Case {
        const ParamInfo* p;
        const char* text;
        const char* message;
    } bad[] = {
        {&ratio, "eight", "choices: \"4:1\", \"8:1\", \"12:1\", \"Off\""},  // would silently read as 0
        {&ratio, "2", "value \"2\" is not one of the choices for parameter \"Ratio\" (choices: \"4:1\", \"8:1\", \"12:1\""},
        {&ratio, "1", "not one of the choices"},  // an index, or the "1" of "4:1"'s ratio: neither
        {&ratio, "-4", "not one of the choices"},
        {&level, "loud", "cannot read"},
        {&level, "", "no value"},
        {&level, "30", "outside the range -36 to 24"},
        {&ratio, "", "no value"},
        {&level, "nan", "cannot read"},
    };
    for (const auto& c : bad) {
        try {
            parseValue(*c.p, c.text, codec(*c.p));
            ADD_FAILURE() << "\"" << c.text << "\" was accepted";
        } catch (const RenderError& e) {
            EXPECT_NE(std::strstr(e.what(), c.message), nullptr) << c.text << ": " << e.what();
            EXPECT_NE(std::strstr(e.what(), c.p->name.c_str()), nullptr) << e.what();
        }
    }
}

TEST(Automation, ReadsSortsAndPlacesChangesOnFrames) {
    const auto t = table();
    auto pts = parseAutomation("# time parameter value\n"
                               "2.5 Output level (dB) -6\n"
                               "\n"
                               "0.25 Ratio 8:1   # a comment\r\n"
                               "2.5 Input=7\n"
                               "0 4 Off\n",
                               "auto.txt", t, [](const ParamInfo& p) { return codec(p); });
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_EQ(pts[0].seconds, 0);
    EXPECT_EQ(pts[0].value, 3);
    EXPECT_EQ(pts[1].id, 4u);
    EXPECT_EQ(pts[1].value, 1);
    EXPECT_EQ(pts[2].id, 8u);  // same time: file order kept
    EXPECT_EQ(pts[2].line, 2);
    EXPECT_EQ(pts[3].id, 0u);
    EXPECT_EQ(automationFrame(pts[1], 48000), 12000);
    AutomationPoint p;
    p.seconds = 0.2501;
    EXPECT_EQ(automationFrame(p, 48000), 12005);
}

TEST(Automation, ErrorsNameFileAndLine) {
    const auto t = table();
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"1 Ratio 8:1\nsoon Ratio 4:1\n", "auto.txt:2: expected a time"},
        {"-1 Ratio 8:1\n", "auto.txt:1: the time must be 0 seconds or later"},
        {"1 Knee 3\n", "auto.txt:1: no known parameter"},
        {"\n\n1 Ratio sideways\n", "auto.txt:3: cannot read value \"sideways\""},
        {"1 Output level (dB) 99\n", "auto.txt:1: value \"99\""},
        {"1.5\n", "auto.txt:1: expected a time"},
    };
    for (const auto& c : cases) {
        try {
            parseAutomation(c.text, "auto.txt", t, [](const ParamInfo& p) { return codec(p); });
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const RenderError& e) {
            EXPECT_NE(std::strstr(e.what(), c.message), nullptr) << e.what();
        }
    }
}

TEST(OutputFormat, FollowsOptionThenExtensionThenInput) {
    const int wavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT, wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const int wavexFloat = SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;
    const int flac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16, aiff16 = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    struct Case {
        const char* path;
        int input;
        const char* option;
        int expected;
    } cases[] = {
        {"out.wav", wav16, "", wavexFloat},  // WAV output is float, in the extensible format
        {"out.WAV", flac16, "", wavexFloat},
        {"out.flac", flac16, "", flac16},                         // keeps what FLAC can hold
        {"out.flac", wavFloat, "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"out.aiff", aiff16, "", aiff16},
        {"out.aif", wavFloat, "", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"out.ogg", wav16, "", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"out", flac16, "", flac16},                              // no extension: the input's format
        {"out", wavFloat, "", wavexFloat},                          // any float WAV is extensible
        {"out", wavexFloat, "", wavexFloat},
        {"out.wav", wav16, "wav:float", wavexFloat},
        {"out.wav", wavFloat, "wav:pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"out.wav", wavFloat, "wav:pcm16", wav16},
        {"out.bin", wavFloat, "flac:24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"out.wav", wavFloat, "AIFF:float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseOutputFormat(c.path, c.input, c.option), c.expected)
            << c.path << " " << c.option << " -> " << formatName(chooseOutputFormat(c.path, c.input, c.option));
    EXPECT_THROW(chooseOutputFormat("out.mp3", wavFloat, ""), RenderError);
    EXPECT_THROW(chooseOutputFormat("out.wav", wavFloat, "mp3"), RenderError);
    EXPECT_THROW(chooseOutputFormat("out.wav", wavFloat, "wav:pcm12"), RenderError);
    EXPECT_THROW(chooseOutputFormat("out.ogg", wavFloat, "ogg:pcm16"), RenderError);
    EXPECT_THROW(chooseOutputFormat("out.flac", wavFloat, "flac:float"), RenderError);  // FLAC holds no floats
}

TEST(LevelMeter, MeasuresPeakRmsAndGainChangePerWindow) {
    const double fs = 48000;
    LevelMeter m(fs);
    // 0.5 s of a sine at -6 dBFS peak; the output is 6 dB lower in the second half.
    std::vector<float> in(24000), out(24000);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * i / fs));
        out[i] = i < 12000 ? in[i] : static_cast<float>(in[i] * 0.5);
    }
    m.add(in.data(), 1, out.data(), 1, static_cast<int64_t>(in.size()));
    m.finish();
    EXPECT_EQ(m.inputDb().size(), 50u);
    EXPECT_NEAR(m.inputPeakDb(), -6.02, 0.01);
    EXPECT_NEAR(m.inputRmsDb(), -9.03, 0.01);
    EXPECT_NEAR(m.inputDb()[10], -9.03, 0.01);
    auto g = m.gainChangeDb();
    EXPECT_NEAR(g[10], 0, 1e-4);
    EXPECT_NEAR(g[40], -6.02, 0.01);
    auto e = m.largestGainChange();
    EXPECT_NEAR(e.db, -6.02, 0.01);
    EXPECT_NEAR(e.seconds, 0.25, 1e-9);
    EXPECT_NEAR(m.medianGainChange(), -3.01, 0.01);  // 25 windows at 0 dB, 25 at -6 dB

    // Silent input gives no gain change at all, not a huge one.
    LevelMeter quiet(fs);
    std::vector<float> zeros(4800, 0.0f), hum(4800, 0.001f);
    quiet.add(zeros.data(), 1, hum.data(), 1, 4800);
    quiet.finish();
    EXPECT_TRUE(std::isnan(quiet.largestGainChange().db));
    EXPECT_EQ(quiet.inputPeakDb(), LevelMeter::FLOOR_DB);
}

TEST(DemoSignal, IsDeterministicFiniteAndPeaksAtMinusOneDbfs) {
    auto a = demoSignal(48000, 8.0), b = demoSignal(48000, 8.0);
    ASSERT_EQ(a.size(), 384000u);
    EXPECT_EQ(a, b);
    float peak = 0;
    for (float x : a) {
        ASSERT_TRUE(std::isfinite(x));
        peak = std::max(peak, std::fabs(x));
    }
    EXPECT_NEAR(20 * std::log10(peak), -1.0, 1e-3);
    // It has loud and quiet stretches: the loud phrase (4-6 s) is clearly louder than
    // the opening bar, which a compressor should show.
    auto rms = [&](double t0, double t1) {
        double s = 0;
        size_t i0 = static_cast<size_t>(t0 * 48000), i1 = static_cast<size_t>(t1 * 48000);
        for (size_t i = i0; i < i1; ++i) s += a[i] * a[i];
        return 10 * std::log10(s / (i1 - i0));
    };
    EXPECT_GT(rms(4, 6) - rms(0, 2), 3.0);
}

// Lines a reader taking the key with strtol would apply to key 0 are named by line; the
// lines the format skips (a preset's name) and numbers with a decimal comma are not.
TEST(StateText, NamesTheLinesThatAreNotKeyEqualsNumber) {
    const std::string text = "name: Drums\n0=6.5\n}{ = = ;;\nabc=7\r\n\n17=-3,5\n4=8:1\n=2\n12=\n999=0.5\n";
    EXPECT_EQ(stateWarnings(text, "s.txt"),
              "warning: s.txt:3: \"}{ = = ;;\" is not a decimal key, \"=\" and a number; the plug-in may misread it\n"
              "warning: s.txt:4: \"abc=7\" is not a decimal key, \"=\" and a number; the plug-in may misread it\n"
              "warning: s.txt:7: \"4=8:1\" is not a decimal key, \"=\" and a number; the plug-in may misread it\n"
              "warning: s.txt:8: \"=2\" is not a decimal key, \"=\" and a number; the plug-in may misread it\n"
              "warning: s.txt:9: \"12=\" is not a decimal key, \"=\" and a number; the plug-in may misread it\n");
    EXPECT_FALSE(isKeyNumberState(text));
    EXPECT_TRUE(isKeyNumberState("name: x\n0=1\n999=0\n"));
    EXPECT_FALSE(isKeyNumberState("")) << "nothing to go by";
    EXPECT_FALSE(isKeyNumberState("0=1\ncallbacks=3\n"));
}

TEST(StateText, FindsAndReplacesAKey) {
    EXPECT_TRUE(stateHasKey("0=1\n999=0.25\n", 999));
    EXPECT_FALSE(stateHasKey("0=1\n9990=2\nx999=1\n", 999));
    EXPECT_EQ(withStateKey("0=1\n999=0\n1000=640\n", 999, 0.5), "0=1\n1000=640\n999=0.5\n");
    EXPECT_EQ(withStateKey("0=1", 999, 0.25), "0=1\n999=0.25\n");
    // The value a reader keeps: the last line with the key and a number, a decimal comma too.
    struct Case {
        const char* text;
        bool found;
        double value;
    } cases[] = {
        {"1003=2\n", true, 2}, {"1003=2\n1003=4\n", true, 4}, {"1003=4\n1003=abc\n", true, 4},
        {"1003=0,5\n", true, 0.5}, {"10030=2\nx1003=4\n", false, -1}, {"1003=\n", false, -1},
    };
    for (const auto& c : cases) {
        double v = -1;
        EXPECT_EQ(stateValue(c.text, 1003, v), c.found) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

// The peak taught to the plug-in: finite samples of every channel, capped where the plug-in
// caps its own.
TEST(SoundFilePeak, IsTheLargestFiniteSampleOfAnyChannelCapped) {
    rendertest::TempDir dir;
    struct Case {
        std::vector<float> samples;  // two channels
        float peak;
    } cases[] = {
        {{0.25f, -0.5f, 0.1f, 0.2f}, 0.5},
        {{NAN, 0.1f, INFINITY, -0.3f}, 0.3},
        {{0.0f, 0.0f, 0.0f, 0.0f}, 0.0},
        {{5000.0f, 1.0f, 0.0f, 0.0f}, 1000.0},
    };
    for (const auto& c : cases) {
        rendertest::Audio a;
        a.channels = 2;
        a.samples = c.samples;
        rendertest::writeAudio(dir.file("p.wav"), a);
        EXPECT_EQ(soundFilePeak(dir.file("p.wav")), static_cast<double>(c.peak));
    }
}

// Two writers aimed at one file each get a file of their own beside it, with the
// permissions of any new file; only a committed one replaces the target.
TEST(TemporaryFile, IsUniqueBesideItsTargetAndReplacesItOnlyOnCommit) {
    rendertest::TempDir dir;
    const std::string target = dir.file("out.wav");
    std::ofstream(target) << "old";
    {
        TemporaryFile a(target), b(target);
        EXPECT_NE(a.path(), b.path());
        EXPECT_EQ(std::filesystem::path(a.path()).parent_path(), std::filesystem::path(target).parent_path());
        EXPECT_EQ(dir.entries().size(), 3u);
        const mode_t mask = ::umask(0);
        ::umask(mask);
        struct stat st {};
        ASSERT_EQ(::stat(a.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        std::ofstream(a.path()) << "new";
        a.commit();
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"}) << "the uncommitted one is removed";
    EXPECT_EQ(rendertest::readText(target), "new");
    EXPECT_THROW(TemporaryFile(dir.file("no/such/dir/x")), RenderError);
}

}  // namespace
}  // namespace render
