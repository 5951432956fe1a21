// kestrel-render with the real Kestrel module: parameters by their own names and
// texts, state, and renders. The renderer hands the module its sample counter, so renders
// of the same input and state are identical whatever the machine's load.
#include "tests/render/audio_fixture.h"
#include "tests/render/run_tool.h"

#include <gtest/gtest.h>

#include "tests/support/user_presets.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace rendertest {
namespace {

const std::string TOOL = RENDER_TOOL;
const std::string KESTREL = KESTREL_PLUGIN;

ToolRun kestrel(std::vector<std::string> args) {
    args.insert(args.begin(), {"--plugin", KESTREL, "--quiet"});
    return runTool(TOOL, args);
}

bool silent(const Audio& a) {
    for (float x : a.samples)
        if (std::fabs(x) > 1e-7f) return false;
    return true;
}

TEST(Kestrel, ListsItsParametersWithTheirOwnTexts) {
    ToolRun r = kestrel({"--list-params"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* s : {"Kestrel (after UREI 1176LN) 1.5", "Attack (0 = off, 1 slow ... 7 fast)",
                          "Sidechain HPF frequency (Hz)", "Pot taper (input, output)", "3000 mV (+8.8 dBu)",
                          "Peak of your playing (auto)", "+0.0 dB", "  18  "})
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
}

TEST(Kestrel, SetsParametersByNamePrefixAndTextIntoItsState) {
    TempDir dir;
    ToolRun r = kestrel({"--set", "Ratio=8:1", "--set", "Input=6.5", "--set", "Output level (dB)=-3", "--set",
                         "Attack (0 = off, 1 slow ... 7 fast)=Off", "--set", "Input ref=0 dBFS", "--set",
                         "Sidechain HPF (=On", "--set", "Sidechain HPF freq=250 Hz", "--set", "Pot=Linear", "--set",
                         "Input level=1500 mV", "--save-state", dir.file("s.txt")});
    ASSERT_EQ(r.code, 0) << r.err;
    auto s = stateOf(dir.file("s.txt"));
    const std::map<std::string, std::string> expected = {{"4", "1"},  {"0", "6.5"},   {"17", "-3"}, {"2", "0"},
                                                         {"16", "1"}, {"8", "1"},     {"9", "250"}, {"18", "2"},
                                                         {"15", "1500"}, {"1", "9"}, {"999", "0"}};
    for (const auto& [key, value] : expected) EXPECT_EQ(s[key], value) << "key " << key;

    // Names up to their parenthesis, although each begins longer names too.
    ToolRun shortNames = kestrel({"--set", "Attack=3", "--set", "Release=6", "--set", "Sidechain HPF=On",
                                  "--save-state", dir.file("short.txt")});
    ASSERT_EQ(shortNames.code, 0) << shortNames.err;
    auto sh = stateOf(dir.file("short.txt"));
    EXPECT_EQ(sh["2"], "3");
    EXPECT_EQ(sh["3"], "6");
    EXPECT_EQ(sh["8"], "1");
    EXPECT_EQ(sh["12"], "4") << "Attack 2 untouched";

    // Its own error cases: an ambiguous prefix and a text it would misread as 0.
    ToolRun amb = kestrel({"--list-params", "--set", "Att=3"});
    EXPECT_EQ(amb.code, 2);
    EXPECT_NE(amb.err.find("\"Att\" is ambiguous"), std::string::npos) << amb.err;
    ToolRun bad = kestrel({"--list-params", "--set", "Ratio=eight"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("\"Variable (Cali76)\""), std::string::npos) << bad.err;
}

// A bare number on a switch is read against the module's own position texts, never as a
// position index ("4" was "All buttons", "2" was 12:1).
TEST(Kestrel, BareNumbersOnSwitchesPickThePositionTheyBegin) {
    TempDir dir;
    struct Case {
        const char* set;
        const char* key;
        const char* value;
    } cases[] = {
        {"Ratio=4", "4", "0"},         {"Ratio=4:1", "4", "0"},  {"Ratio=8", "4", "1"},
        {"Ratio=20", "4", "3"},        {"Meter=+4", "6", "2"},   {"Input reference=0", "16", "1"},
    };
    for (const auto& c : cases) {
        ToolRun r = kestrel({"--set", c.set, "--save-state", dir.file("s.txt")});
        ASSERT_EQ(r.code, 0) << c.set << ": " << r.err;
        EXPECT_EQ(stateOf(dir.file("s.txt"))[c.key], c.value) << c.set;
    }
    for (const char* set : {"Ratio=2", "Ratio=5", "Pot taper=1"}) {
        ToolRun r = kestrel({"--set", set, "--save-state", dir.file("t.txt")});
        EXPECT_EQ(r.code, 2) << set;
        EXPECT_NE(r.err.find("is not one of the choices for parameter"), std::string::npos) << set << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    ToolRun two = kestrel({"--set", "Ratio=2", "--save-state", dir.file("t.txt")});
    EXPECT_NE(two.err.find("(choices: \"4:1\", \"8:1\", \"12:1\", \"20:1\", \"All buttons\", \"Variable (Cali76)\")"),
              std::string::npos)
        << two.err;
}

// A state file's lines that the module could misread are named, and the rest is loaded.
TEST(Kestrel, StateLinesItCannotReadAreNamedAndTheRestLoads) {
    TempDir dir;
    std::ofstream(dir.file("in.txt")) << "name: mine\n4=1\n}{ = = ;;\nabc=7\n0=6.5\n";
    ToolRun r = kestrel({"--state", dir.file("in.txt"), "--save-state", dir.file("out.txt")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string tail = "\" is not a decimal key, \"=\" and a number; the plug-in may misread it\n";
    EXPECT_EQ(r.err, "warning: " + dir.file("in.txt") + ":3: \"}{ = = ;;" + tail + "warning: " + dir.file("in.txt") +
                         ":4: \"abc=7" + tail);
    auto s = stateOf(dir.file("out.txt"));
    EXPECT_EQ(s["4"], "1");
    EXPECT_EQ(s["0"], "6.5");

    // Its own state loads without a word.
    ToolRun again = kestrel({"--state", dir.file("out.txt"), "--save-state", dir.file("out2.txt")});
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.err, "");
}

// The module's presets, listed and loaded through CLAP preset discovery: by name in any case,
// before --set, and into the saved state as the preset file has them.
TEST(Kestrel, PresetsByNameBeforeTheSettings) {
    ToolRun list = kestrel({"--list-presets"});
    ASSERT_EQ(list.code, 0) << list.err;
    for (const char* s : {"Vocal leveller\n    4:1 with a medium attack", "Drum bus, all buttons\n",
                          "Parallel squash\n", "Mix bus glue\n"})
        EXPECT_NE(list.out.find(s), std::string::npos) << s << "\n" << list.out;

    TempDir dir;
    ToolRun r = kestrel({"--preset", "drum BUS, all buttons", "--set", "Release (1=3", "--save-state",
                         dir.file("s.txt")});
    ASSERT_EQ(r.code, 0) << r.err;
    auto s = stateOf(dir.file("s.txt"));
    EXPECT_EQ(s["4"], "4");  // all buttons, from the preset
    EXPECT_EQ(s["2"], "7");
    EXPECT_EQ(s["3"], "3");  // --set comes after the preset
    EXPECT_EQ(s["19"], "0");

    for (const char* name : {"Warm tape", ""}) {
        ToolRun bad = kestrel({"--list-params", "--preset", name});
        EXPECT_EQ(bad.code, 2) << name;
        EXPECT_NE(bad.err.find("no preset \"" + std::string(name) + "\"; the plug-in offers \"Bass, steady\""),
                  std::string::npos)
            << bad.err;
    }
}

// The user's own presets, saved by the editor into their folder, list and load the same way;
// a file there that is no preset is named on stderr and skipped.
TEST(Kestrel, UserPresetsFromTheirFolder) {
    UserPresetHome home;
    const std::string mine = home.write("Late night.kestrel-preset", "name: Late night\n0=4.5\n17=-1.5\n");
    const std::string junk = home.write("junk.kestrel-preset", "<not a preset>\n");
    ToolRun list = kestrel({"--list-presets"});
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("Vocal leveller\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("Late night\n    from " + mine + "\n"), std::string::npos) << list.out;
    EXPECT_EQ(list.err, "warning: preset skipped: " + junk + ": not a Kestrel preset (it sets no parameter)\n");

    TempDir dir;
    ToolRun r = kestrel({"--preset", "late NIGHT", "--save-state", dir.file("s.txt")});
    ASSERT_EQ(r.code, 0) << r.err;
    auto s = stateOf(dir.file("s.txt"));
    EXPECT_EQ(s["0"], "4.5");
    EXPECT_EQ(s["17"], "-1.5");
    EXPECT_EQ(s["2"], "4") << "a key the file lacks takes its default";
}

TEST(Kestrel, RendersStereoAndMonoFilesOfTheRightShapeReproducibly) {
    TempDir dir;
    writeAudio(dir.file("st.wav"), testSignal(48000, 2, 0.4));
    writeAudio(dir.file("mono.wav"), testSignal(44100, 1, 0.4));
    for (const char* out : {"a.wav", "b.wav"}) {
        ToolRun r = kestrel({dir.file("st.wav"), dir.file(out), "--tail", "0.2", "--set", "Input=7"});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    Audio a = readAudio(dir.file("a.wav"));
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.frames(), 48000 * 6 / 10);
    for (float x : a.samples) ASSERT_TRUE(std::isfinite(x));
    EXPECT_EQ(readText(dir.file("a.wav")), readText(dir.file("b.wav"))) << "two renders differ";

    ToolRun m = kestrel({dir.file("mono.wav"), dir.file("m.flac"), "--tail", "0"});
    ASSERT_EQ(m.code, 0) << m.err;
    Audio mono = readAudio(dir.file("m.flac"));
    EXPECT_EQ(mono.channels, 1);
    EXPECT_EQ(mono.sampleRate, 44100);
    EXPECT_EQ(mono.frames(), 17640);
}

TEST(Kestrel, RendersThatLoadTheSameStateAreIdentical) {
    TempDir dir;
    writeAudio(dir.file("in.wav"), testSignal(48000, 2, 0.3));
    ASSERT_EQ(kestrel({"--set", "Ratio=20:1", "--set", "Input=8", "--set", "Release (=6", "--save-state",
                       dir.file("s.txt")})
                  .code,
              0);
    for (const char* out : {"a.wav", "b.wav"}) {
        ToolRun r = kestrel({dir.file("in.wav"), dir.file(out), "--state", dir.file("s.txt"), "--tail", "0.1"});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    EXPECT_EQ(readText(dir.file("a.wav")), readText(dir.file("b.wav")));
}

// With the fixed input reference the output level is a plain gain after the circuit:
// -6 dB scales every sample by 10^(-6/20) once its smoothing has settled.
TEST(Kestrel, OutputLevelScalesTheOutputExactly) {
    TempDir dir;
    writeAudio(dir.file("in.wav"), testSignal(48000, 2, 0.6));
    const std::vector<std::string> common = {"--set", "Input reference=0 dBFS", "--set", "Input=6", "--tail", "0"};
    for (auto [out, level] : {std::pair{"a.wav", "0"}, std::pair{"b.wav", "-6"}}) {
        std::vector<std::string> args{dir.file("in.wav"), dir.file(out), "--set", std::string("Output level (dB)=") + level};
        args.insert(args.end(), common.begin(), common.end());
        ToolRun r = kestrel(args);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    Audio a = readAudio(dir.file("a.wav")), b = readAudio(dir.file("b.wav"));
    ASSERT_EQ(a.samples.size(), b.samples.size());
    ASSERT_FALSE(silent(a)) << "the module passed silence";
    const double g = std::pow(10.0, -6.0 / 20);
    double peak = 0;
    for (float x : a.samples) peak = std::max(peak, std::fabs(static_cast<double>(x)));
    const size_t settled = static_cast<size_t>(0.25 * 48000) * 2;
    for (size_t i = settled; i < a.samples.size(); ++i)
        ASSERT_NEAR(b.samples[i], a.samples[i] * g, 1e-6 * peak + 1e-6 * std::fabs(a.samples[i])) << "sample " << i;
}

// 0.3 s of silence, then a kick drum at -3 dBFS: the first hit is the loudest.
Audio kick() {
    Audio a;
    a.samples.assign(static_cast<size_t>(0.3 * a.sampleRate), 0.0f);
    std::vector<float> hit(static_cast<size_t>(0.25 * a.sampleRate));
    float peak = 0;
    for (size_t i = 0; i < hit.size(); ++i) {
        const double t = static_cast<double>(i) / a.sampleRate;
        hit[i] = static_cast<float>(std::exp(-t / 0.08) *
                                    std::sin(2 * M_PI * (50 * t + 3.6 * (1 - std::exp(-t / 0.03)))));
        peak = std::max(peak, std::fabs(hit[i]));
    }
    for (float x : hit) a.samples.push_back(static_cast<float>(x / peak * std::pow(10.0, -3.0 / 20)));
    return a;
}

double peakOf(const Audio& a) {
    double p = 0;
    for (float x : a.samples) p = std::max(p, std::fabs(static_cast<double>(x)));
    return p;
}

// A fresh instance learns the input's peak only as it hears it, so the first hit of a file
// drives the circuit harder than the same hit does once the peak is known. The renderer
// starts the module knowing the file's peak, as a project that has played once has it, unless
// told not to or the state has its own. Neither way does the first hit peak above 0 dBFS.
TEST(Kestrel, StartsKnowingTheInputsPeak) {
    TempDir dir;
    const Audio in = kick();
    writeAudio(dir.file("in.wav"), in);
    const std::vector<std::string> common = {dir.file("in.wav"), dir.file("out.wav"), "--tail", "0.1", "--set",
                                             "Output level (dB)=-3", "--set", "Input=5", "--save-state",
                                             dir.file("s.txt")};
    auto renderWith = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), common.begin(), common.end());
        ToolRun r = kestrel(extra);
        EXPECT_EQ(r.code, 0) << r.err;
        return std::pair{peakOf(readAudio(dir.file("out.wav"))), std::stod(stateOf(dir.file("s.txt"))["999"])};
    };
    const double filePeak = std::pow(10.0, -3.0 / 20);

    auto [taught, taughtState] = renderWith({});
    EXPECT_LE(taught, 1.0) << "the first hit peaks above 0 dBFS";
    EXPECT_NEAR(taughtState, filePeak, 1e-6);
    EXPECT_EQ(stateOf(dir.file("s.txt"))["17"], "-3") << "the other settings stay";

    ToolRun told = runTool(TOOL, {"--plugin", KESTREL, dir.file("in.wav"), dir.file("told.wav"), "--tail", "0"});
    EXPECT_NE(told.out.find("start   the plug-in knew the input's peak (-3.0 dBFS) from the first sample"),
              std::string::npos)
        << told.out;

    auto [fresh, freshState] = renderWith({"--unlearned"});
    EXPECT_LE(fresh, 1.0) << "as a fresh instance, the first hit peaks above 0 dBFS";
    EXPECT_NEAR(freshState, filePeak, 1e-6) << "learned while playing";

    // A state's own learned peak stays (the module keeps the larger of it and what it hears).
    std::ofstream(dir.file("loud.txt")) << "0=5\n17=-3\n999=5\n";
    EXPECT_EQ(renderWith({"--state", dir.file("loud.txt")}).second, 5);

    // The fixed reference takes no peak.
    EXPECT_EQ(renderWith({"--set", "Input reference=0 dBFS"}).second, 0);
}

}  // namespace
}  // namespace rendertest
