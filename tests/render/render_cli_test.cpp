// kestrel-render end to end, as a user runs it, with a small gain plug-in whose output
// is known exactly: lengths, channels, formats, parameters by text, state, automation
// timing, latency, threads, and every error path.
#include "tests/render/audio_fixture.h"
#include "tests/render/run_tool.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace rendertest {
namespace {

// Both paths come from macros that the build must define.
const std::string TOOL = RENDER_TOOL;
const std::string FAKE = FAKE_PLUGIN;

// Warnings still reach stderr with --quiet. Tests that look for the summary on stdout call runTool
// themselves, without it.
ToolRun render(std::vector<std::string> args) {
    args.insert(args.begin(), {"--plugin", FAKE, "--quiet"});
    return runTool(TOOL, args);
}

// The temporary stream closes at the end of the statement, so the file is complete before a tool
// is started on it.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }


// The same formula as in the fake plug-in, also in double, so expected samples go through the same
// rounding.
double dbToGain(double db) { return std::pow(10.0, db / 20); }

TEST(Render, WritesInputPlusTailWithExactGainsPerChannel) {
    TempDir dir;
    Audio in = testSignal(44100, 2, 1.0);
    writeAudio(dir.file("in.wav"), in);
    // "Level" is also the prefix of "Level right (dB)": the exact name must win.
    ToolRun r = render({dir.file("in.wav"), dir.file("out.wav"), "--set", "Level=-6", "--set", "Level right=+3.5",
                        "--tail", "0.25"});
    // ASSERT rather than EXPECT, since without a successful run the checks below would read a
    // missing file.
    ASSERT_EQ(r.code, 0) << r.err;
    Audio out = readAudio(dir.file("out.wav"));
    EXPECT_EQ(out.sampleRate, 44100);
    ASSERT_EQ(out.channels, 2);
    EXPECT_EQ(out.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
    // The tail is 0.25 s at 44100 Hz, which is 11025 frames.
    ASSERT_EQ(out.frames(), in.frames() + 11025);
    for (int64_t i = 0; i < out.frames(); ++i) {
        // Past the end of the input the plug-in is fed silence, and a plain gain must then give
        // silence back.
        float x0 = i < in.frames() ? in.at(i, 0) : 0.0f, x1 = i < in.frames() ? in.at(i, 1) : 0.0f;
        ASSERT_TRUE(std::isfinite(out.at(i, 0)) && std::isfinite(out.at(i, 1)));
        ASSERT_FLOAT_EQ(out.at(i, 0), static_cast<float>(x0 * dbToGain(-6))) << i;
        // The right channel gets both settings: -6 + 3.5 = -2.5 dB. The left one gets Level alone.
        ASSERT_FLOAT_EQ(out.at(i, 1), static_cast<float>(x1 * dbToGain(-2.5))) << i;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.wav"})) << "no temporary files left";
}

TEST(Render, ValuesReachAPluginWithoutFlushInTheFirstBlock) {
    TempDir dir;
    Audio in = testSignal(48000, 1, 0.2);
    writeAudio(dir.file("in.wav"), in);
    // The tool inherits this variable and passes it on to the plug-in it loads. It is removed
    // right after the run, before any assertion can leave the test, so that later tests do not see
    // it.
    setenv("FAKE_GAIN_NO_FLUSH", "1", 1);
    ToolRun r = render({dir.file("in.wav"), dir.file("out.wav"), "--set", "Level=-6", "--tail", "0"});
    unsetenv("FAKE_GAIN_NO_FLUSH");
    ASSERT_EQ(r.code, 0) << r.err;
    Audio out = readAudio(dir.file("out.wav"));
    ASSERT_EQ(out.frames(), in.frames());
    // Checked from frame 0: with no flush to carry it, the value has to arrive as an event at the
    // very start of processing, or the first samples would come out at full level.
    for (int64_t i = 0; i < in.frames(); ++i) ASSERT_FLOAT_EQ(out.samples[i], static_cast<float>(in.samples[i] * dbToGain(-6)));
}

TEST(Render, MonoStaysMonoThroughTheConfigurablePorts) {
    TempDir dir;
    Audio in = testSignal(48000, 1, 0.5);
    writeAudio(dir.file("in.wav"), in);
    ToolRun r = render({dir.file("in.wav"), dir.file("out.wav"), "--tail", "0", "--save-state", dir.file("s.txt")});
    ASSERT_EQ(r.code, 0) << r.err;
    Audio out = readAudio(dir.file("out.wav"));
    EXPECT_EQ(out.channels, 1);
    // Exact equality is fair here, because the fake's default of 0 dB multiplies by exactly 1.
    EXPECT_EQ(out.samples, in.samples);
    // The fake reports its input and output channel counts, which shows that the host really
    // switched the ports and did not fold a stereo result down.
    EXPECT_EQ(stateOf(dir.file("s.txt"))["channels"], "1/1");
}

TEST(Render, MonoFileThroughStereoOnlyPortsFeedsBothAndWritesMono) {
    TempDir dir;
    Audio in = testSignal(48000, 1, 0.3);
    writeAudio(dir.file("in.wav"), in);
    setenv("FAKE_GAIN_FIXED_PORTS", "1", 1);
    // Different gains per channel show which output channel is written.
    ToolRun r = render({dir.file("in.wav"), dir.file("out.wav"), "--tail", "0", "--set", "Level right=-12",
                        "--save-state", dir.file("s.txt")});
    unsetenv("FAKE_GAIN_FIXED_PORTS");
    ASSERT_EQ(r.code, 0) << r.err;
    Audio out = readAudio(dir.file("out.wav"));
    EXPECT_EQ(out.channels, 1);
    // Level right touches the second channel alone. An unchanged result means the first one was
    // written; the second, or a mix of both, would be quieter.
    EXPECT_EQ(out.samples, in.samples);
    EXPECT_EQ(stateOf(dir.file("s.txt"))["channels"], "2/2");
}

TEST(Render, SameInputRendersBitIdenticallyTwice) {
    TempDir dir;
    writeAudio(dir.file("in.wav"), testSignal(48000, 2, 1.5));
    // At 48000 Hz the changes fall on frames 14400 and 43200, neither a multiple of the block size
    // 97, so both land inside a block.
    writeText(dir.file("auto.txt"), "0.3 Level -12\n0.9 Polarity Inverted\n");
    for (const char* out : {"a.wav", "b.wav"}) {
        ToolRun r = render({dir.file("in.wav"), dir.file(out), "--automation", dir.file("auto.txt"), "--block", "97"});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    // Compares whole files, so headers must repeat as well as samples.
    EXPECT_EQ(readText(dir.file("a.wav")), readText(dir.file("b.wav")));
}

TEST(Render, OutputFormatFollowsExtensionAndFormatOption) {
    TempDir dir;
    Audio in = testSignal(48000, 2, 0.3);
    // The input is 16-bit FLAC so that a format taken over from it can be told from the tool's own
    // choice for an extension.
    in.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    writeAudio(dir.file("in.flac"), in);
    // The cases cover an extension that decides the format, a name without one, which takes the
    // input's format, and --format, which overrides the extension's default.
    struct Case {
        const char* out;
        std::vector<std::string> extra;
        int format;
    } cases[] = {
        {"a.wav", {}, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
        {"b.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"c", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"d.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"e.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"f.wav", {"--format", "wav:pcm24"}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{dir.file("in.flac"), dir.file(c.out), "--tail", "0.1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ToolRun r = render(args);
        ASSERT_EQ(r.code, 0) << c.out << ": " << r.err;
        Audio out = readAudio(dir.file(c.out));
        EXPECT_EQ(out.format, c.format) << c.out;
        // A tail of 0.1 s is 4800 frames. The count must be exact for Vorbis too, although its
        // samples are lossy.
        EXPECT_EQ(out.frames(), in.frames() + 4800) << c.out;
        EXPECT_EQ(out.channels, 2) << c.out;
    }
}

// Float WAV output has the extensible format chunk: tag 0xFFFE, the IEEE float sub-format
// GUID and a channel mask for the speakers (front centre for mono, front left and right
// for stereo), read here from the bytes a reader that does not use libsndfile sees.
TEST(Render, FloatWavHasTheExtensibleFormatChunk) {
    TempDir dir;
    // Each pair is a channel count and the speaker mask expected for it.
    for (auto [channels, mask] : {std::pair{1, 0x4u}, std::pair{2, 0x3u}}) {
        writeAudio(dir.file("in.wav"), testSignal(48000, channels, 0.1));
        ToolRun r = render({dir.file("in.wav"), dir.file("out.wav"), "--tail", "0"});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string b = readText(dir.file("out.wav"));
        const size_t fmt = b.find("fmt ");
        ASSERT_NE(fmt, std::string::npos);
        // WAV fields are little-endian. Going through uint8_t keeps bytes of 0x80 and above from
        // being sign-extended.
        auto u16 = [&b](size_t i) { return unsigned(uint8_t(b[i])) | unsigned(uint8_t(b[i + 1])) << 8; };
        auto u32 = [&](size_t i) { return u16(i) | u16(i + 2) << 16; };
        // Skips the four-byte chunk id and the four-byte size.
        const size_t d = fmt + 8;  // the chunk's data
        // 16 bytes of basic format, 2 for the extension size and 22 of extension make 40. Asserted
        // first because the reads below reach to the end of that range.
        ASSERT_GE(u32(fmt + 4), 40u) << "chunk size";
        EXPECT_EQ(u16(d), 0xFFFEu) << "format tag";
        EXPECT_EQ(u16(d + 2), unsigned(channels));
        EXPECT_EQ(u16(d + 14), 32u) << "bits per sample";
        EXPECT_EQ(u16(d + 16), 22u) << "extension size";
        EXPECT_EQ(u16(d + 18), 32u) << "valid bits";
        EXPECT_EQ(u32(d + 20), mask) << channels << " channel(s)";
        // The length is given because the bytes include zeros, at the first of which a string
        // built from the bare literal would end.
        EXPECT_EQ(b.substr(d + 24, 16), std::string("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16));
        // libsndfile reads it back as it was written.
        Audio out = readAudio(dir.file("out.wav"));
        EXPECT_EQ(out.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
        EXPECT_EQ(out.samples, readAudio(dir.file("in.wav")).samples);
    }
}

// Automation lands at its frame: the fake applies changes sample-accurately, so the
// first changed sample shows where the event was placed, whatever the block size.
TEST(Automation, EventsLandOnTheirFramesInTheRightBlocks) {
    TempDir dir;
    Audio in;
    in.sampleRate = 48000;
    in.channels = 1;
    // A constant input makes each output sample show the gain in force at its frame.
    in.samples.assign(48000, 0.25f);
    writeAudio(dir.file("dc.wav"), in);
    // 0.2501 s is frame 12004.8 -> 12005; 0.5 s is frame 24000, a block boundary for 100 and 256... not 97.
    writeText(dir.file("auto.txt"), "0.5 Polarity Inverted\n0.2501 Level -6\n0.75 Trim (0 = none) 1\n");
    // The same event falls at different offsets: frame 12005 is offset 5 in a block of 100, 229 in
    // one of 256 and 74 in one of 97. With blocks of 1, every event sits at offset 0. The changes
    // are listed out of order in the file, so the tool has to sort them.
    for (const char* block : {"100", "256", "97", "1"}) {
        ToolRun r = render({dir.file("dc.wav"), dir.file("out.wav"), "--automation", dir.file("auto.txt"), "--block",
                            block, "--tail", "0", "--save-state", dir.file("s.txt")});
        ASSERT_EQ(r.code, 0) << r.err;
        Audio out = readAudio(dir.file("out.wav"));
        ASSERT_EQ(out.frames(), 48000);
        // Levels after each change in time order: untouched, -6 dB, the same inverted, then
        // inverted at -6 + 1 = -5 dB once Trim is added.
        const float a = 0.25f, b = static_cast<float>(0.25 * dbToGain(-6)), c = -b,
                    d = static_cast<float>(-0.25 * dbToGain(-5));
        for (int64_t i = 0; i < out.frames(); ++i) {
            // The boundaries are the event times in frames, the last being 0.75 s * 48000 = 36000.
            float expected = i < 12005 ? a : i < 24000 ? b : i < 36000 ? c : d;
            ASSERT_FLOAT_EQ(out.samples[i], expected) << "frame " << i << ", block " << block;
        }
        EXPECT_EQ(stateOf(dir.file("s.txt"))["bad_events"], "0") << "events sorted and inside their block";
    }
}

TEST(Automation, ChangesAfterTheEndAreReportedNotSent) {
    TempDir dir;
    writeAudio(dir.file("in.wav"), testSignal(48000, 1, 0.5));
    // The second change, at 5 s, lies far beyond the half second of input and its tail, while the
    // first lies within. The warning must therefore count one, and the run still succeeds.
    writeText(dir.file("auto.txt"), "0.1 Level -3\n5 Level -20\n");
    ToolRun r = runTool(TOOL, {"--plugin", FAKE, dir.file("in.wav"), dir.file("out.wav"), "--automation",
                               dir.file("auto.txt")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: 1 automation change(s) after the end were ignored"), std::string::npos) << r.err;
}

TEST(Render, LatencyIsCompensated) {
    TempDir dir;
    Audio in = testSignal(48000, 2, 0.5);
    writeAudio(dir.file("in.wav"), in);
    ToolRun r = render({dir.file("in.wav"), dir.file("out.wav"), "--set", "Latency=17", "--tail", "0.01"});
    ASSERT_EQ(r.code, 0) << r.err;
    Audio out = readAudio(dir.file("out.wav"));
    // 0.01 s of tail is 480 frames; the 17 frames of latency must not lengthen the file.
    ASSERT_EQ(out.frames(), in.frames() + 480);
    // Without compensation, frame 0 of the input would turn up at frame 17 of the output.
    for (int64_t i = 0; i < in.frames(); ++i) ASSERT_EQ(out.at(i, 0), in.at(i, 0)) << i;
}

// The renderer tells the plug-in it renders offline, on the main thread and before activating
// it. The fake asks for a restart when told, which changes nothing: the render is exact and
// its latency, known only once active, is taken out. A plug-in without the render mode
// renders the same.
TEST(Host, SaysItRendersOfflineBeforeActivating) {
    TempDir dir;
    Audio in = testSignal(48000, 1, 0.3);
    writeAudio(dir.file("in.wav"), in);
    // The second pass hides the render extension, so the fake never hears of a mode and must still
    // give the same samples.
    for (bool withMode : {true, false}) {
        if (!withMode) setenv("FAKE_GAIN_NO_RENDER", "1", 1);
        ToolRun r = runTool(TOOL, {"--plugin", FAKE, dir.file("in.wav"), dir.file("out.wav"), "--tail", "0", "--set",
                                   "Latency=17", "--save-state", dir.file("s.txt")});
        unsetenv("FAKE_GAIN_NO_RENDER");
        ASSERT_EQ(r.code, 0) << r.err;
        // With no tail, the last 17 input frames are still inside the plug-in when the input ends,
        // so the tool has to process further to get them out.
        EXPECT_EQ(readAudio(dir.file("out.wav")).samples, in.samples) << "render mode " << withMode;
        EXPECT_NE(r.out.find(", latency 17 frames compensated\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("oversampling"), std::string::npos) << "the fake keeps none\n" << r.out;
        auto s = stateOf(dir.file("s.txt"));
        EXPECT_EQ(s["render_mode"], withMode ? "offline" : "none");
        EXPECT_EQ(s["render_set_while_active"], "0");
        EXPECT_EQ(s["wrong_thread"], "0");
    }
}

TEST(Host, AnswersCallbacksOnTheMainThreadAndFlushesWhenAsked) {
    TempDir dir;
    writeAudio(dir.file("in.wav"), testSignal(48000, 2, 2.0));
    ToolRun r = render({dir.file("in.wav"), dir.file("out.wav"), "--save-state", dir.file("s.txt")});
    ASSERT_EQ(r.code, 0) << r.err;
    // The state doubles as the fake's report on its host.
    auto s = stateOf(dir.file("s.txt"));
    // 0.25 s pre-roll and 2.5 s in 256-frame blocks are 47 + 469 blocks; the fake asks
    // every 20 blocks.
    EXPECT_EQ(s["callbacks"], "25");
    // Covers processing on the main thread as well as callbacks, flushes and mode changes off it,
    // since they share one counter.
    EXPECT_EQ(s["wrong_thread"], "0");

    // Loading a state makes the fake ask for a flush while inactive: it is answered once.
    ToolRun r2 = render({"--state", dir.file("s.txt"), "--save-state", dir.file("s2.txt")});
    ASSERT_EQ(r2.code, 0) << r2.err;
    // The count belongs to the second run alone, because loading a state skips the report lines of
    // the first.
    EXPECT_EQ(stateOf(dir.file("s2.txt"))["flushes"], "1");
    EXPECT_EQ(stateOf(dir.file("s2.txt"))["wrong_thread"], "0");
}

TEST(State, RendersThatLoadTheSameStateAreIdenticalAndMatchTheSettings) {
    TempDir dir;
    writeAudio(dir.file("in.wav"), testSignal(48000, 2, 0.5));
    // With no input or output given, the tool just sets the plug-in up and saves its state.
    ToolRun save = render({"--set", "Level=-4.25", "--set", "Polarity=Inverted", "--save-state", dir.file("s.txt")});
    ASSERT_EQ(save.code, 0) << save.err;
    auto s = stateOf(dir.file("s.txt"));
    // The keys are parameter ids: 0 is Level and 3 is Polarity, whose label "Inverted" is stored
    // as 1.
    EXPECT_EQ(s["0"], "-4.25");
    EXPECT_EQ(s["3"], "1");
    for (const char* out : {"a.wav", "b.wav"})
        ASSERT_EQ(render({dir.file("in.wav"), dir.file(out), "--state", dir.file("s.txt")}).code, 0);
    // Uses a shortened name and a lower-case, shortened label. The fake's own text conversion
    // would read "inv" as 0, so the render matches just if the tool resolves the label itself.
    ASSERT_EQ(render({dir.file("in.wav"), dir.file("c.wav"), "--set", "Level=-4.25", "--set", "Pol=inv"}).code, 0);
    EXPECT_EQ(readText(dir.file("a.wav")), readText(dir.file("b.wav")));
    EXPECT_EQ(readAudio(dir.file("a.wav")).samples, readAudio(dir.file("c.wav")).samples);
    // --set applies on top of a loaded state.
    ASSERT_EQ(render({"--state", dir.file("s.txt"), "--set", "Level=-1", "--save-state", dir.file("t.txt")}).code, 0);
    EXPECT_EQ(stateOf(dir.file("t.txt"))["0"], "-1");
    // Polarity was not named on the command line, so the value from the state must survive.
    EXPECT_EQ(stateOf(dir.file("t.txt"))["3"], "1");
}

TEST(ListParams, PrintsNamesAndCurrentValueTexts) {
    // No audio files are needed for a listing, and --quiet does not silence it. "-0.50 dB" can
    // come from the Trim set here, which shows that current values are printed, not just defaults.
    ToolRun r = render({"--list-params", "--set", "Polarity=Inverted", "--set", "Trim (0 = none)=-0.5"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* s : {"Fake gain", "org.kestrel.test.fake-gain", "Level right (dB)", "Trim (0 = none)", "Inverted",
                          "-0.50 dB", "-60.00 dB .. +24.00 dB (+0.00 dB)"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
}

TEST(Plot, IsAPngOfTheExpectedSize) {
    TempDir dir;
    writeAudio(dir.file("in.wav"), testSignal(48000, 2, 1.0));
    ToolRun r = runTool(TOOL, {"--plugin", FAKE, dir.file("in.wav"), dir.file("out.wav"), "--plot", dir.file("p.png"),
                               "--set", "Level=-6"});
    ASSERT_EQ(r.code, 0) << r.err;
    cairo_surface_t* png = cairo_image_surface_create_from_png(dir.file("p.png").c_str());
    // Reading the file back through cairo proves it is a decodable PNG. On failure cairo returns a
    // surface in an error state rather than null, so the status has to be asked.
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 1400);
    EXPECT_EQ(cairo_image_surface_get_height(png), 860);
    cairo_surface_destroy(png);
    // The summary reports the gain the plug-in applied.
    EXPECT_NE(r.out.find("largest gain change -6.0 dB"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("plot    " + dir.file("p.png")), std::string::npos) << r.out;
}

TEST(Demo, SynthesisesRendersAndPlots) {
    TempDir dir;
    ToolRun r = runTool(TOOL, {"--plugin", FAKE, "--demo", dir.file("demo.wav"), "--set", "Level=-3"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The names of the input and the plot derive from the output's: demo.wav gives demo-input.wav
    // and demo.png. The hyphen sorts before the dot, hence the order.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"demo-input.wav", "demo.png", "demo.wav"}));
    Audio in = readAudio(dir.file("demo-input.wav")), out = readAudio(dir.file("demo.wav"));
    EXPECT_EQ(in.frames(), 8 * 48000);
    // The 24000 extra frames are the half-second tail used when --tail is not given.
    EXPECT_EQ(out.frames(), in.frames() + 24000);
    for (const char* s : {"input   ", "output  ", "realtime", "peak", "RMS", "largest gain change -3.0 dB", "demo.png"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
}

// Each failure: exit status 2, one line on stderr that names the problem, and no output
// file (not even a temporary one) left behind.
TEST(Errors, ExitTwoWithOneLineAndNoOutput) {
    TempDir dir;
    writeAudio(dir.file("in.wav"), testSignal(48000, 2, 0.5));
    writeAudio(dir.file("in3.wav"), testSignal(48000, 3, 0.1));
    writeText(dir.file("text.wav"), "this is not audio\n");
    writeText(dir.file("badauto.txt"), "0.1 Level -3\n0.2 Loudness 4\n");
    writeText(dir.file("garbage.txt"), "garbage\n");
    // An Audio without samples writes a valid header with no frames, unlike text.wav, which is not
    // audio at all.
    writeAudio(dir.file("empty.wav"), Audio{});
    // 4800 mono float frames take 19200 bytes. Cutting all but two of them leaves half a sample,
    // so the header still promises 4800 frames but none can be read.
    writeAudio(dir.file("header.wav"), testSignal(48000, 1, 0.1));
    // The header and no whole frame.
    std::filesystem::resize_file(dir.file("header.wav"), std::filesystem::file_size(dir.file("header.wav")) - 4800 * 4 + 2);
    const std::string in = dir.file("in.wav"), out = dir.file("out.wav");
    // The message is a part of the expected error line, not all of it. "Lev" is ambiguous because
    // both Level and Level right begin with it, while the full name "Level" is accepted.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--plugin", FAKE, dir.file("missing.wav"), out}, "input file not found: " + dir.file("missing.wav")},
        {{"--plugin", FAKE, dir.file("text.wav"), out}, "cannot read audio file " + dir.file("text.wav")},
        {{"--plugin", FAKE, dir.file("in3.wav"), out}, "has 3 channels; the plug-in takes 2"},
        {{"--plugin", FAKE, dir.file("empty.wav"), out}, "input file " + dir.file("empty.wav") + " has no audio frames"},
        {{"--plugin", FAKE, dir.file("header.wav"), out}, "has no audio frames (its header promises 4800)"},
        {{"--plugin", FAKE, in, dir.file("out.mp3")}, "unsupported output file type \".mp3\""},
        {{"--plugin", FAKE, in, out, "--format", "mp3"}, "unsupported --format \"mp3\""},
        {{"--plugin", NO_ENTRY_MODULE, in, out}, "not a CLAP plug-in (no clap_entry symbol): " NO_ENTRY_MODULE},
        {{"--plugin", dir.file("none.clap"), in, out}, "plug-in module not found: " + dir.file("none.clap")},
        {{"--plugin", FAKE, "--plugin-id", "com.example.nope", in, out},
         "no plug-in with id \"com.example.nope\" in " + FAKE + " (it has: org.kestrel.test.fake-gain)"},
        {{"--plugin", FAKE, in, out, "--set", "Loudness=3"}, "unknown parameter \"Loudness\""},
        {{"--plugin", FAKE, in, out, "--set", "Lev=3"}, "parameter name \"Lev\" is ambiguous"},
        {{"--plugin", FAKE, in, out, "--set", "Polarity=sideways"},
         "cannot read value \"sideways\" for parameter \"Polarity\" (choices: \"Normal\", \"Inverted\")"},
        {{"--plugin", FAKE, in, out, "--set", "Level=loud"}, "cannot read value \"loud\" for parameter \"Level\""},
        {{"--plugin", FAKE, in, out, "--set", "Level=99"}, "outside the range -60 to 24"},
        {{"--plugin", FAKE, in, out, "--set", "Level"}, "expected NAME=VALUE"},
        {{"--plugin", FAKE, in, out, "--automation", dir.file("badauto.txt")},
         dir.file("badauto.txt") + ":2: no known parameter"},
        {{"--plugin", FAKE, in, out, "--automation", dir.file("nope.txt")}, "automation file not found"},
        {{"--plugin", FAKE, in, out, "--state", dir.file("nope.txt")}, "state file not found"},
        {{"--plugin", FAKE, in, out, "--state", dir.file("garbage.txt")}, "rejected the state in"},
        {{"--plugin", FAKE, in, out, "--preset", "Warm"}, "the plug-in offers no presets, so there is no \"Warm\""},
        {{"--plugin", FAKE, in, dir.file("no/such/dir/out.wav")}, "does not exist"},
        {{"--plugin", FAKE, in, dir.path()}, "it is a directory"},
        {{"--plugin", FAKE, in, out, "--plot", dir.file("no/dir/p.png")}, "cannot write plot"},
        {{"--plugin", FAKE, in, out, "--set", "Fail at=0.4"}, "processing error at 0.1"},  // 0.25 s pre-roll first
        {{"--plugin", FAKE, in, out, "--preset", ""}, "the plug-in offers no presets, so there is no \"\""},
        // Refusals of the option parser read like the others.
        {{"--plugin", FAKE, in, out, "--block", "0"}, "--block: Value 0 not in range 1 to 65536 (see --help)"},
        {{"--plugin", FAKE, in, out, "--frob"}, "The following argument was not expected: --frob (see --help)"},
        {{"--plugin", FAKE, in, out, "--tail"}, "--tail"},
        {{"--plugin", FAKE, in, out, dir.file("third.wav")}, "third.wav"},
        {{"--plugin", FAKE, in}, "give both an INPUT and an OUTPUT"},
        {{"--plugin", FAKE, "--demo", dir.file("d.wav"), in, out}, "--demo writes its own input"},
    };
    // For "Fail at=0.4" the fake's clock includes the pre-roll, so the failure comes about 0.4 -
    // 0.25 = 0.15 s into the input; the expected text stops at "0.1" to leave room for the rest of
    // the figure.
    for (const auto& c : cases) {
        ToolRun r = runTool(TOOL, c.args);
        std::string cmd;
        for (const auto& a : c.args) cmd += a + " ";
        EXPECT_EQ(r.code, 2) << cmd;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << cmd << "\nstderr: " << r.err;
        // rfind from position 0 can match at the very start alone, so this tests the prefix of the
        // line.
        EXPECT_EQ(r.err.rfind("kestrel-render: error: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The list is the seven files made above, checked after each case so that a leftover is
        // blamed on the command that made it. A new fixture file must be added here too.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"badauto.txt", "empty.wav", "garbage.txt", "header.wav",
                                                            "in.wav", "in3.wav", "text.wav"}))
            << cmd;
    }
}

// A signal that ends the session or the program mid-render leaves neither an output nor a
// hidden partial file behind.
TEST(Render, SignalsStopTheRenderAndLeaveNoPartialFile) {
    TempDir dir;
    // 20 s in blocks of one frame is 960000 process calls before the tail.
    writeAudio(dir.file("in.wav"), testSignal(48000, 1, 20.0));
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // Tells whether the hidden temporary file is there yet. A signal sent before that would
        // find nothing to clean up and prove nothing.
        auto partialExists = [&dir] {
            for (const auto& name : dir.entries())
                if (name.find(".partial") != std::string::npos) return true;
            return false;
        };
        // Blocks of one frame keep it busy long enough to be caught writing.
        ToolRun r = runToolAndSignal(TOOL, {"--plugin", FAKE, "--quiet", "--block", "1", dir.file("in.wav"),
                                            dir.file("out.wav")},
                                     sig, partialExists);
        // An ordinary exit status shows that the tool caught the signal and ended by itself.
        EXPECT_EQ(r.code, 2) << "signal " << sig << ": " << r.err;
        EXPECT_NE(r.err.find("kestrel-render: error: interrupted; no output written"), std::string::npos) << r.err;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"}) << "signal " << sig;
    }
}

TEST(Options, HelpAndVersionPrintAndSucceed) {
    ToolRun version = runTool(TOOL, {"--version"});
    EXPECT_EQ(version.code, 0) << version.err;
    // The exact string, so this line has to change along with the tool's version.
    EXPECT_EQ(version.out, "kestrel-render 1.5\n");
    ToolRun help = runTool(TOOL, {"--help"});
    EXPECT_EQ(help.code, 0) << help.err;
    for (const char* s : {"Usage: kestrel-render", "--version", "--plot"})
        EXPECT_NE(help.out.find(s), std::string::npos) << s;
}

// A WAV file cut short renders what it has, and says how much is missing.
TEST(Render, InputCutShortRendersWhatItHasWithAWarning) {
    TempDir dir;
    writeAudio(dir.file("in.wav"), testSignal(48000, 2, 0.1));  // 4800 frames of 8 bytes
    const auto bytes = std::filesystem::file_size(dir.file("in.wav"));
    // Leaves 1000 * 8 - 3 = 7997 bytes of samples: 999 whole frames and 5 bytes of another, which
    // must be dropped.
    std::filesystem::resize_file(dir.file("in.wav"), bytes - 3800 * 8 - 3);  // and a piece of a frame
    ToolRun r = render({dir.file("in.wav"), dir.file("out.wav"), "--tail", "0"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Compares all of stderr, so one warning and nothing else may appear, even with --quiet.
    EXPECT_EQ(r.err, "warning: " + dir.file("in.wav") + " ends early: its header promises 4800 frames, 999 were read\n");
    EXPECT_EQ(readAudio(dir.file("out.wav")).frames(), 999);

    // A whole file says nothing.
    writeAudio(dir.file("whole.wav"), testSignal(48000, 2, 0.1));
    ToolRun whole = render({dir.file("whole.wav"), dir.file("out.wav"), "--tail", "0"});
    // The out.wav of the first run is still there, so this also shows that replacing an output
    // brings no warning.
    EXPECT_EQ(whole.err, "");
}

// Every file in the directory, name and bytes.
std::map<std::string, std::string> contents(const TempDir& dir) {
    // Two snapshots are equal when the same names hold the same bytes, so comparing them catches
    // files added, removed or changed.
    std::map<std::string, std::string> m;
    for (const auto& name : dir.entries()) m[name] = readText(dir.file(name));
    return m;
}

// Two options naming one file, however it is spelled or linked, are refused before anything
// is written: the existing files keep every byte and nothing new appears.
TEST(Errors, TwoOptionsNamingOneFileAreRefusedAndNothingIsTouched) {
    TempDir dir;
    writeAudio(dir.file("in.wav"), testSignal(48000, 2, 0.3));
    writeAudio(dir.file("o2.wav"), testSignal(48000, 1, 0.2));
    writeText(dir.file("s.txt"), "0=1\n");
    std::filesystem::create_symlink(dir.file("in.wav"), dir.file("soft.wav"));
    // A hard link shares no path with the original, so tidying up paths cannot reveal it; the tool
    // has to ask the file system whether the two are one file.
    std::filesystem::create_hard_link(dir.file("in.wav"), dir.file("hard.wav"));
    // A copy of the plug-in, so that a failing check overwrites this one and not the module the
    // other tests load.
    std::filesystem::copy_file(FAKE, dir.file("g.clap"));
    const std::string in = dir.file("in.wav"), o2 = dir.file("o2.wav");
    // The input again, through the parent directory: "/tmp/x/./../x/in.wav".
    const std::string roundabout =
        dir.path() + "/./../" + std::filesystem::path(dir.path()).filename().string() + "/in.wav";
    // The order of the two names matters, since the message is matched as "first and second name
    // the same file". The p.png case names a file that does not exist yet, so there the tool must
    // go by the path alone. The d-input.wav case clashes with a name the tool derives itself.
    struct Case {
        std::vector<std::string> args;
        std::string first, second;  // the options the message names
    } cases[] = {
        {{in, in}, "OUTPUT", "INPUT"},
        {{in, roundabout}, "OUTPUT", "INPUT"},
        {{in, dir.file("soft.wav")}, "OUTPUT", "INPUT"},
        {{in, dir.file("hard.wav")}, "OUTPUT", "INPUT"},
        {{in, o2, "--plot", o2}, "--plot", "OUTPUT"},
        {{in, o2, "--plot", in}, "--plot", "INPUT"},
        {{in, o2, "--save-state", in}, "--save-state", "INPUT"},
        {{in, o2, "--save-state", o2}, "--save-state", "OUTPUT"},
        {{in, dir.file("new.wav"), "--plot", dir.file("p.png"), "--save-state", dir.file("./p.png")}, "--save-state",
         "--plot"},
        {{"--demo", o2, "--plot", o2}, "--plot", "--demo"},
        {{in, o2, "--plot", dir.file("s.txt"), "--state", dir.file("s.txt")}, "--state", "--plot"},
        {{in, o2, "--save-state", dir.file("s.txt"), "--automation", dir.file("s.txt")}, "--automation",
         "--save-state"},
        {{"--plugin", dir.file("g.clap"), in, o2, "--plot", dir.file("g.clap")}, "--plugin", "--plot"},
        {{"--demo", dir.file("d.wav"), "--save-state", dir.file("d-input.wav")}, "--save-state",
         "the demo's input file"},
    };
    const auto before = contents(dir);
    for (auto& c : cases) {
        // Cases that bring their own --plugin keep it; the others get the fake.
        if (c.args[0] != "--plugin") c.args.insert(c.args.begin(), {"--plugin", FAKE});
        ToolRun r = runTool(TOOL, c.args);
        std::string cmd;
        for (const auto& a : c.args) cmd += a + " ";
        EXPECT_EQ(r.code, 2) << cmd << "\n" << r.err;
        EXPECT_NE(r.err.find("kestrel-render: error: " + c.first + " and " + c.second + " name the same file"),
                  std::string::npos)
            << cmd << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // EXPECT_TRUE on the comparison keeps a failure from printing the bytes of all the files.
        EXPECT_TRUE(contents(dir) == before) << cmd << ": a file changed or appeared";
    }

    // Saving the state over the state file loaded is an update, not an accident.
    ToolRun update = runTool(TOOL, {"--plugin", FAKE, "--state", dir.file("s.txt"), "--set", "Level=-2",
                                    "--save-state", dir.file("s.txt")});
    EXPECT_EQ(update.code, 0) << update.err;
    // The file held Level 1 before, so -2 shows that it was read and then replaced.
    EXPECT_EQ(stateOf(dir.file("s.txt"))["0"], "-2");
}

// --oversample takes 1, 2 or 4 and needs a plug-in that keeps the setting in its state (the
// fake keeps none). Either refusal comes before anything is written: an output and a state
// file already there keep their bytes, and nothing new appears.
TEST(Errors, OversampleTakesOneTwoOrFourForAPluginThatKeepsIt) {
    TempDir dir;
    writeAudio(dir.file("in.wav"), testSignal(48000, 1, 0.1));
    writeText(dir.file("out.wav"), "an older render\n");
    writeText(dir.file("s.txt"), "0=-3\n");
    const std::string in = dir.file("in.wav"), out = dir.file("out.wav"), state = dir.file("s.txt");
    // Each case adds the rejected text and a closing quote, so the message must repeat the
    // argument as typed.
    const std::string badFactor = "--oversample must be 1, 2 or 4, not \"";
    const std::string keepsNone = "--oversample: the plug-in keeps no oversampling setting in its state";
    // "2.0" is refused although it equals 2, and the empty text is refused as well: the argument
    // has to be exactly one of the three spellings. The factor 16 is refused even when a state is
    // saved and nothing rendered. Factors 1, 2 and 4 get past that check and then fail on the
    // plug-in.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{in, out, "--oversample", "3"}, badFactor + "3\""},
        {{in, out, "--oversample", "0"}, badFactor + "0\""},
        {{in, out, "--oversample", "8"}, badFactor + "8\""},
        {{in, out, "--oversample", "-2"}, badFactor + "-2\""},
        {{in, out, "--oversample", "2.5"}, badFactor + "2.5\""},
        {{in, out, "--oversample", "2.0"}, badFactor + "2.0\""},
        {{in, out, "--oversample", "4x"}, badFactor + "4x\""},
        {{in, out, "--oversample", "two"}, badFactor + "two\""},
        {{in, out, "--oversample", ""}, badFactor + "\""},
        {{"--save-state", state, "--oversample", "16"}, badFactor + "16\""},
        {{in, out, "--oversample", "2"}, keepsNone},
        {{in, out, "--state", state, "--oversample", "4", "--save-state", state}, keepsNone},
        {{"--save-state", state, "--oversample", "1"}, keepsNone},
    };
    // Taken once, before the loop, so damage done by one case also shows in the cases after it.
    const auto before = contents(dir);
    for (auto& c : cases) {
        c.args.insert(c.args.begin(), {"--plugin", FAKE});
        ToolRun r = runTool(TOOL, c.args);
        std::string cmd;
        for (const auto& a : c.args) cmd += a + " ";
        EXPECT_EQ(r.code, 2) << cmd;
        // Equality, not a search: the error line must be all there is on stderr.
        EXPECT_EQ(r.err, "kestrel-render: error: " + c.message + "\n") << cmd;
        EXPECT_TRUE(contents(dir) == before) << cmd << ": a file changed or appeared";
    }
}

}  // namespace
}  // namespace rendertest
