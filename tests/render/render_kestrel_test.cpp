// kestrel-render with the real Kestrel module: parameters by their own names and
// texts, state, and renders. The renderer hands the module its sample counter, so renders
// of the same input and state are identical whatever the machine's load.
#include "tests/render/audio_fixture.h"
#include "tests/render/run_tool.h"

#include <gtest/gtest.h>

#include "tests/support/user_presets.h"

#include <algorithm>
#include <cmath>
#include <complex>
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

// 100 Hz and 1.5 kHz together, faded in over 20 ms: a bass note with a partial whose phase
// shows a fraction of a sample's delay.
Audio twoTones(double seconds) {
    Audio a;
    const int64_t n = std::llround(seconds * a.sampleRate);
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / a.sampleRate;
        const double tones = 0.25 * std::sin(2 * M_PI * 100 * t) + 0.08 * std::sin(2 * M_PI * 1500 * t);
        a.samples.push_back(static_cast<float>(std::min(1.0, t / 0.02) * tones));
    }
    return a;
}

// The component at f (Hz) of frames [from, from + n) of a mono file; n holds whole periods.
std::complex<double> component(const Audio& a, double f, int64_t from, int64_t n) {
    std::complex<double> sum = 0;
    for (int64_t i = from; i < from + n; ++i)
        sum += static_cast<double>(a.samples[static_cast<size_t>(i)]) *
               std::polar(1.0, -2 * M_PI * f * static_cast<double>(i) / a.sampleRate);
    return sum * (2.0 / static_cast<double>(n));
}

// The lag (frames, interpolated) at which b best matches a, within +-maxLag.
double bestLag(const Audio& a, const Audio& b, int maxLag) {
    const int64_t n = std::min(a.frames(), b.frames());
    auto corr = [&](int lag) {
        double s = 0;
        for (int64_t i = maxLag; i < n - maxLag; ++i)
            s += static_cast<double>(a.samples[static_cast<size_t>(i)]) * b.samples[static_cast<size_t>(i + lag)];
        return s;
    };
    int best = -maxLag;
    double bestValue = corr(best);
    for (int lag = -maxLag + 1; lag <= maxLag; ++lag)
        if (double c = corr(lag); c > bestValue) bestValue = c, best = lag;
    if (best == -maxLag || best == maxLag) return best;
    const double l = corr(best - 1), r = corr(best + 1);
    return best + 0.5 * (l - r) / (l - 2 * bestValue + r);
}

// At 2x the circuit runs behind the oversampler's filters, whose 73 frames of delay the
// renderer takes out again: the render lines up with the 1x one to a fraction of a frame and
// differs from it only near the top of the band, so the tones come out at the same level.
TEST(Kestrel, OversampledRenderLinesUpWithTheOneTimesRenderAtTheSameLevel) {
    TempDir dir;
    writeAudio(dir.file("in.wav"), twoTones(0.4));
    const std::vector<std::string> common = {"--plugin", KESTREL, dir.file("in.wav"), "--tail", "0"};
    auto renderAt = [&](const std::string& out, std::vector<std::string> extra) {
        extra.insert(extra.begin(), common.begin(), common.end());
        extra.insert(extra.begin() + 3, dir.file(out));
        ToolRun r = runTool(TOOL, extra);
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out;
    };
    const std::string once = renderAt("x1.wav", {});
    EXPECT_NE(once.find("(activation "), std::string::npos) << once;
    EXPECT_NE(once.find(" s), oversampling 1x\n"), std::string::npos) << "its own choice, no latency\n" << once;
    const std::string twice = renderAt("x2.wav", {"--oversample", "2"});
    EXPECT_NE(twice.find(", oversampling 2x, latency 73 frames compensated\n"), std::string::npos) << twice;

    const Audio a = readAudio(dir.file("x1.wav")), b = readAudio(dir.file("x2.wav"));
    ASSERT_EQ(a.frames(), b.frames());
    ASSERT_FALSE(silent(a));
    ASSERT_NE(a.samples, b.samples) << "the 2x render is the 1x one";

    const double lag = bestLag(a, b, 200);
    // Over the settled last 0.25 s: 25 periods of 100 Hz, 375 of 1.5 kHz.
    const int64_t from = a.frames() - 12000, n = 12000;
    const std::complex<double> lowA = component(a, 100, from, n), lowB = component(b, 100, from, n);
    const std::complex<double> highA = component(a, 1500, from, n), highB = component(b, 1500, from, n);
    const double lowDb = 20 * std::log10(std::abs(lowB) / std::abs(lowA));
    const double highDb = 20 * std::log10(std::abs(highB) / std::abs(highA));
    // A delay of d frames turns the 1.5 kHz partial by 2 pi 1500 d / 48000.
    const double highDelay = -std::arg(highB / highA) / (2 * M_PI * 1500) * 48000;
    std::printf("[ 2x vs 1x  ] best lag %.4f frames, 1.5 kHz delay %.4f frames; 100 Hz %+.4f dB, 1.5 kHz %+.4f dB\n",
                lag, highDelay, lowDb, highDb);
    // Measured: 0.05 frames both ways (the circuit's own phase at 2x), levels within 0.001 dB.
    EXPECT_LT(std::fabs(lag), 0.25);
    EXPECT_LT(std::fabs(highDelay), 0.25);
    EXPECT_LT(std::fabs(lowDb), 0.02);
    EXPECT_LT(std::fabs(highDb), 0.02);
}

// --oversample writes the offline choice over what a loaded state has and keeps everything
// else, the real-time choice included; without it the state's own choice stays.
TEST(Kestrel, OversampleSetsTheOfflineChoiceAfterTheState) {
    TempDir dir;
    std::ofstream(dir.file("two.txt")) << "0=4.5\n1002=2\n1003=2\n";
    struct Case {
        std::vector<std::string> args;
        const char *offline, *realtime, *input;
    } cases[] = {
        {{}, "1", "1", "2"},
        {{"--oversample", "4"}, "4", "1", "2"},
        {{"--state", dir.file("two.txt")}, "2", "2", "4.5"},
        {{"--state", dir.file("two.txt"), "--oversample", "4"}, "4", "2", "4.5"},
        {{"--oversample", "1", "--state", dir.file("two.txt")}, "1", "2", "4.5"},
        {{"--state", dir.file("two.txt"), "--oversample", "4", "--set", "Input=6"}, "4", "2", "6"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--save-state", dir.file("s.txt")});
        ToolRun r = kestrel(args);
        std::string cmd;
        for (const auto& x : c.args) cmd += x + " ";
        ASSERT_EQ(r.code, 0) << cmd << ": " << r.err;
        auto s = stateOf(dir.file("s.txt"));
        EXPECT_EQ(s["1003"], c.offline) << cmd;
        EXPECT_EQ(s["1002"], c.realtime) << cmd;
        EXPECT_EQ(s["0"], c.input) << cmd;
    }
}

// The renderer says it renders offline, so the offline choice is the one that runs: 4x (79
// frames of latency) while the real-time choice stays at 1x. That holds for a choice from a
// state and from the option, and the state saved after the render keeps it.
TEST(Kestrel, RendersAtTheOfflineChoice) {
    TempDir dir;
    writeAudio(dir.file("in.wav"), twoTones(0.1));
    std::ofstream(dir.file("four.txt")) << "1002=1\n1003=4\n";
    for (const auto& how : {std::vector<std::string>{"--state", dir.file("four.txt")},
                            std::vector<std::string>{"--oversample", "4"}}) {
        std::vector<std::string> args = {"--plugin", KESTREL, dir.file("in.wav"), dir.file("out.wav"), "--tail",
                                         "0",        "--save-state", dir.file("s.txt")};
        args.insert(args.end(), how.begin(), how.end());
        ToolRun r = runTool(TOOL, args);
        ASSERT_EQ(r.code, 0) << how[0] << ": " << r.err;
        EXPECT_NE(r.out.find(", oversampling 4x, latency 79 frames compensated\n"), std::string::npos)
            << how[0] << "\n" << r.out;
        EXPECT_EQ(readAudio(dir.file("out.wav")).frames(), 4800);
        auto s = stateOf(dir.file("s.txt"));
        EXPECT_EQ(s["1003"], "4") << how[0];
        EXPECT_EQ(s["1002"], "1") << how[0];
    }
}

}  // namespace
}  // namespace rendertest
