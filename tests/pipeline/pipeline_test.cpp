// Block processing through the built module: audio path, channel linking and mapping, buffer
// formats, input reference, switch fades, restarts, idle and the host's bypass. The test thread plays the host's
// main and audio thread; no rebuild worker is started here (callbacks are not delivered).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "tests/pipeline/rig.h"

namespace {

using rig::Instance;
using namespace param;
constexpr uint32_t kBlock = 256;

struct Out {
    std::vector<float> l, r;
};

// Runs l (and r, when given) through `inst` in blocks of `block` samples, stereo out.
Out runBlocks(Instance& inst, const std::vector<float>& l, const std::vector<float>* r,
              uint32_t block = kBlock, bool stereoOut = true)
{
    Out o{std::vector<float>(l.size()), std::vector<float>(l.size())};
    for (size_t at = 0; at < l.size(); at += block) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(block, l.size() - at));
        inst.run(l.data() + at, r ? r->data() + at : nullptr, o.l.data() + at,
                 stereoOut ? o.r.data() + at : nullptr, n);
    }
    return o;
}

bool allFinite(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

double rms(const std::vector<float>& v, size_t from = 0)
{
    double s = 0;
    for (size_t j = from; j < v.size(); ++j) s += double(v[j]) * v[j];
    return std::sqrt(s / double(v.size() - from));
}


// Raised-cosine ramp value at position pos of len.
double ramp(int pos, int len) { return 0.5 - 0.5 * std::cos(std::numbers::pi * pos / len); }

TEST(Audio, SinePassesWithPublishedGainReduction)
{
    Instance inst;
    inst.activate();
    const auto x = rig::sine(1000, 0.5, 48000);  // -6 dBFS
    const Out o = runBlocks(inst, x, &x);
    ASSERT_TRUE(allFinite(o.l));
    EXPECT_GT(rms(o.l, 24000), 0.05);
    EXPECT_EQ(o.l, o.r);
    const Plugin& p = inst.rec();
    EXPECT_TRUE(p.audio.amp1Stale) << "identical channels must run one amplifier";
    const double gr = p.shared.grStage1.load();
    EXPECT_TRUE(std::isfinite(gr));
    EXPECT_GT(gr, 0.1);
    EXPECT_GT(p.shared.outRms.load(), 0.01);
    EXPECT_GT(p.shared.cpuLoad.load(), 0.0);
    {
        std::lock_guard<std::mutex> lock(const_cast<Plugin&>(p).shared.historyMutex);
        // 1/60 s is 800 samples: with 256-sample blocks every fourth block publishes, 47 times
        // in 188 blocks; the last entry is the live value.
        ASSERT_EQ(p.shared.grHistory1.size(), 47u);
        EXPECT_EQ(p.shared.grHistory1.back(), gr);
        EXPECT_EQ(p.shared.grHistory2.size(), 47u);
    }
}

TEST(Audio, MoreInputGivesMoreGainReduction)
{
    double last = -1;
    for (double knob : {2.0, 5.0, 8.0}) {
        Instance inst;
        inst.setParam(Input, knob);
        inst.activate();
        const auto x = rig::sine(1000, 0.5, 24000);
        runBlocks(inst, x, &x);
        const double gr = inst.rec().shared.grStage1.load();
        EXPECT_GT(gr, last) << "input knob " << knob;
        last = gr;
    }
}

TEST(Linking, DivergingChannelStartsAmplifierOneFromAmplifierZero)
{
    Instance inst;
    inst.activate();
    auto l = rig::sine(220, 0.4, 48000);
    auto r = l;
    runBlocks(inst, l, &r);
    ASSERT_TRUE(inst.rec().audio.amp1Stale);
    // One block whose channels differ only in the last sample: amplifier 1 takes over
    // amplifier 0's exact state, so everything before that sample is identical.
    auto bl = rig::sine(220, 0.4, kBlock, 48000);
    auto br = bl;
    br.back() = -bl.back();
    std::vector<float> ol(kBlock), orr(kBlock);
    inst.run(bl.data(), br.data(), ol.data(), orr.data(), kBlock);
    EXPECT_FALSE(inst.rec().audio.channelsLinked);
    EXPECT_FALSE(inst.rec().audio.amp1Stale);
    for (uint32_t j = 0; j + 1 < kBlock; ++j) ASSERT_EQ(ol[j], orr[j]) << "sample " << j;
    EXPECT_NE(ol.back(), orr.back());
}

TEST(Linking, RelinksOnceTheProcessedChannelsAgree)
{
    Instance inst;
    inst.activate();
    auto x = rig::sine(220, 0.4, 24000);
    runBlocks(inst, x, &x);
    // A difference of one unit in the last place diverges the channels for a moment only.
    auto bl = rig::sine(220, 0.4, kBlock, 24000);
    auto br = bl;
    br[100] = std::nextafter(br[100], 1.0f);
    std::vector<float> ol(kBlock), orr(kBlock);
    inst.run(bl.data(), br.data(), ol.data(), orr.data(), kBlock);
    ASSERT_FALSE(inst.rec().audio.channelsLinked);
    int blocks = 0;
    for (; blocks < 200 && !inst.rec().audio.channelsLinked; ++blocks) {
        auto y = rig::sine(220, 0.4, kBlock, 24256 + uint64_t(blocks) * kBlock);
        inst.run(y.data(), y.data(), ol.data(), orr.data(), kBlock);
    }
    ASSERT_TRUE(inst.rec().audio.channelsLinked) << "no relink within 200 blocks";
    EXPECT_TRUE(inst.rec().audio.amp1Stale);
    auto y = rig::sine(220, 0.4, kBlock, 24256 + uint64_t(blocks) * kBlock);
    inst.run(y.data(), y.data(), ol.data(), orr.data(), kBlock);
    EXPECT_EQ(ol, orr);
}

// Every bus layout against the same left signal processed mono in, mono out.
TEST(Channels, MappingMatchesMonoProcessing)
{
    const auto l = rig::sine(330, 0.5, 9600);
    const auto r = rig::sine(500, 0.3, 9600);
    Instance ref;
    ref.activate();
    const Out mono = runBlocks(ref, l, nullptr, kBlock, false);

    Instance monoToStereo;
    monoToStereo.activate();
    const Out a = runBlocks(monoToStereo, l, nullptr, kBlock, true);
    EXPECT_EQ(a.l, a.r);
    EXPECT_TRUE(monoToStereo.rec().audio.amp1Stale);

    Instance stereoToMono;
    stereoToMono.activate();
    const Out b = runBlocks(stereoToMono, l, &r, kBlock, false);
    EXPECT_EQ(a.l, mono.l);
    EXPECT_EQ(b.l, mono.l);
}

// A 64-bit bus carries the same sound as a 32-bit one, without the rounding to float on the
// way out: the output level and ramps are applied in double.
TEST(Channels, SixtyFourBitBuffersGiveTheThirtyTwoBitResultUnrounded)
{
    const auto l = rig::sine(330, 0.5, 4800);
    const auto r = rig::sine(500, 0.3, 4800);
    Instance a, b;
    a.activate();
    b.activate();
    std::vector<double> dl(l.begin(), l.end()), dr(r.begin(), r.end());
    std::vector<double> ol(kBlock), orr(kBlock);
    std::vector<float> fl(kBlock), fr(kBlock);
    size_t unrounded = 0;
    for (size_t at = 0; at < l.size(); at += kBlock) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(kBlock, l.size() - at));
        a.run(l.data() + at, r.data() + at, fl.data(), fr.data(), n);
        b.run64(dl.data() + at, dr.data() + at, ol.data(), orr.data(), n);
        for (uint32_t j = 0; j < n; ++j) {
            ASSERT_EQ(static_cast<float>(ol[j]), fl[j]) << at + j;
            ASSERT_EQ(static_cast<float>(orr[j]), fr[j]) << at + j;
            unrounded += double(static_cast<float>(ol[j])) != ol[j];
        }
    }
    EXPECT_GT(unrounded, l.size() / 2) << "64-bit output rounded to float";
}

// CLAP lets a host announce any max_frames up to 2^31 - 1 and some send longer blocks still:
// activation reserves at most 8192 frames, and any block is processed exactly like the same
// audio in short blocks.
TEST(Channels, BlocksOfAnyLengthWhateverMaxFramesSaid)
{
    struct Case {
        uint32_t maxFrames, block;
        size_t reserved;  // scratch frames after activation
    };
    const Case cases[] = {{256, 1024, 272}, {16, 4096, 32}, {8192, 8192, 8208}, {0x7fffffff, 20000, 8208}};
    const auto l = rig::sine(330, 0.5, 24000);
    const auto r = rig::sine(500, 0.3, 24000);
    auto fixedReference = [](Instance& i) { i.setParam(InputReference, 1); };  // block bounds do not matter
    Instance ref;
    fixedReference(ref);
    ref.activate(rig::kRate, 256);
    const Out small = runBlocks(ref, l, &r, 256);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "max_frames " << c.maxFrames << ", blocks of " << c.block);
        Instance inst;
        fixedReference(inst);
        inst.activate(rig::kRate, c.maxFrames);
        EXPECT_EQ(inst.rec().audio.scratch[0].size(), c.reserved);
        EXPECT_EQ(inst.rec().audio.scratch[1].size(), c.reserved);
        const Out big = runBlocks(inst, l, &r, c.block);
        EXPECT_GE(inst.rec().audio.scratch[0].size(), c.block);
        EXPECT_EQ(big.l, small.l);
        EXPECT_EQ(big.r, small.r);
    }
}

// A block of no frames, in any state: its parameter events apply, no audio is written, and
// nothing else moves (a pending restart stays pending, a running fade stays where it is).
TEST(Channels, ZeroFrameBlocks)
{
    struct Case {
        const char* what;
        bool active, buses, afterAudio;
    };
    const Case cases[] = {{"inactive, no buses", false, false, false},
                          {"inactive, buses", false, true, false},
                          {"active, no buses", true, false, false},
                          {"active, buses", true, true, false},
                          {"active, in the middle of the stream", true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst;
        if (c.active) inst.activate();
        std::vector<float> x(kBlock, 0.5f), o(kBlock, 7.0f);
        if (c.afterAudio) inst.run(x.data(), x.data(), o.data(), o.data(), kBlock);
        const BlockProcessor& a = inst.rec().audio;
        const bool restartPending = a.resetRequested.load();
        const int32_t rampPos = a.ramp.pos;
        std::fill(o.begin(), o.end(), 7.0f);
        inst.setParam(Input, 6.5);
        if (c.buses) {
            inst.run(x.data(), x.data(), o.data(), o.data(), 0);
        } else {
            clap_process proc{};
            inst.process(proc);
        }
        EXPECT_EQ(inst.rec().shared.param(Input), 6.5);
        EXPECT_TRUE(std::all_of(o.begin(), o.end(), [](float v) { return v == 7.0f; }));
        EXPECT_EQ(a.resetRequested.load(), restartPending);
        EXPECT_EQ(a.ramp.pos, rampPos);
        EXPECT_TRUE(inst.rec().shared.paramsChanged.load()) << "the change waits for audio";
    }
}

TEST(Channels, BusWithoutChannelsIsTreatedAsMissing)
{
    Instance inst;
    inst.activate();
    std::vector<float> sentinel(kBlock, 7.0f), outL(kBlock, 7.0f), outR(kBlock, 7.0f);
    float* nullChannels[2] = {nullptr, nullptr};
    float* outs[2] = {outL.data(), outR.data()};
    float* sentinels[2] = {sentinel.data(), sentinel.data()};

    // Input bus with a buffer pointer but no channels: outputs silenced, nothing read.
    clap_audio_buffer in0{nullChannels, nullptr, 0, 0, 0};
    clap_audio_buffer out2{outs, nullptr, 2, 0, 0};
    clap_process proc{};
    proc.frames_count = kBlock;
    proc.audio_inputs = &in0;
    proc.audio_outputs = &out2;
    proc.audio_inputs_count = proc.audio_outputs_count = 1;
    inst.process(proc);
    EXPECT_TRUE(std::all_of(outL.begin(), outL.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(outR.begin(), outR.end(), [](float v) { return v == 0.0f; }));

    // Output bus with a buffer pointer but no channels: nothing written.
    const auto x = rig::sine(1000, 0.5, kBlock);
    float* ins[2] = {const_cast<float*>(x.data()), const_cast<float*>(x.data())};
    clap_audio_buffer in2{ins, nullptr, 2, 0, 0};
    clap_audio_buffer out0{sentinels, nullptr, 0, 0, 0};
    proc.audio_inputs = &in2;
    proc.audio_outputs = &out0;
    inst.process(proc);
    EXPECT_TRUE(std::all_of(sentinel.begin(), sentinel.end(), [](float v) { return v == 7.0f; }));
}

// ---- control mapping, seen in the amplifier's targets --------------------------------------

TEST(Controls, DefaultsMapToTheDocumentedSettings)
{
    Instance inst;
    inst.activate();
    std::vector<float> x(kBlock, 0.0f), o(kBlock);
    inst.run(x.data(), nullptr, o.data(), nullptr, kBlock);
    const vela::Amp& a = *inst.rec().audio.amp[0];
    const vela::Setting& s0 = a.targets[0];
    EXPECT_DOUBLE_EQ(s0.input, 0.2);
    EXPECT_DOUBLE_EQ(s0.output, 0.9);
    EXPECT_DOUBLE_EQ(s0.attack, 0.5);
    EXPECT_DOUBLE_EQ(s0.release, 0.5);
    EXPECT_EQ(s0.ratio, 0);
    EXPECT_DOUBLE_EQ(s0.varRatio, 1.0 / 3.0);
    EXPECT_FALSE(s0.hpfOn);
    EXPECT_DOUBLE_EQ(s0.hpfPos, std::log(5.0) / std::log(30.0));
    EXPECT_EQ(s0.taper, 0);
    vela::Setting s1 = s0;
    s1.input = 0.5;
    s1.output = 0.5;
    EXPECT_EQ(a.targets[1], s1);
    EXPECT_DOUBLE_EQ(a.inGain, 3.0);
    EXPECT_EQ(a.dryTarget, 0.0);
    EXPECT_FALSE(a.stage2On);
}

TEST(Controls, ParameterValuesMapOntoSettingFields)
{
    struct Case {
        Id id;
        double value;
        double vela::Setting::*field;
        double expected;
    };
    const Case cases[] = {
        {Attack, 0.4, &vela::Setting::attack, -1.0},    {Attack, 0.6, &vela::Setting::attack, 0.0},
        {Attack, 7.0, &vela::Setting::attack, 1.0},     {Release, 1.0, &vela::Setting::release, 0.0},
        {VarRatio, 4.0, &vela::Setting::varRatio, 0.0},   {VarRatio, 10.0, &vela::Setting::varRatio, 0.5},
        {VarRatio, 12.0, &vela::Setting::varRatio, 2.0 / 3.0},
        {VarRatio, 16.0, &vela::Setting::varRatio, 5.0 / 6.0},
        {VarRatio, 20.0, &vela::Setting::varRatio, 1.0},  {HpfFreq, 20.0, &vela::Setting::hpfPos, 0.0},
        {HpfFreq, 600.0, &vela::Setting::hpfPos, 1.0},   {Output, 10.0, &vela::Setting::output, 1.0},
    };
    Instance inst;
    inst.activate();
    std::vector<float> x(kBlock, 0.0f), o(kBlock);
    for (const Case& c : cases) {
        inst.setParam(c.id, c.value);
        inst.run(x.data(), nullptr, o.data(), nullptr, kBlock);
        EXPECT_NEAR(inst.rec().audio.amp[0]->targets[0].*c.field, c.expected, 1e-12)
            << "param " << c.id << " = " << c.value;
    }
    // Stage 2 takes its own input, attack, release and output.
    for (auto [id, v] : {std::pair{Thru, 3.0}, {Attack2, 0.2}, {Release2, 7.0}, {Output2, 8.0}})
        inst.setParam(id, v);
    inst.run(x.data(), nullptr, o.data(), nullptr, kBlock);
    const vela::Setting& s1 = inst.rec().audio.amp[0]->targets[1];
    EXPECT_DOUBLE_EQ(s1.input, 0.3);
    EXPECT_EQ(s1.attack, -1.0);
    EXPECT_DOUBLE_EQ(s1.release, 1.0);
    EXPECT_DOUBLE_EQ(s1.output, 0.8);
}

TEST(Controls, LevelsReachTheAmplifierWithoutTouchingTheCircuitValues)
{
    Instance inst;
    inst.activate();
    std::vector<float> x(kBlock, 0.0f), o(kBlock);
    inst.run(x.data(), nullptr, o.data(), nullptr, kBlock);
    inst.run(x.data(), nullptr, o.data(), nullptr, kBlock);
    const int64_t stable = inst.rec().audio.stableSamples;
    // Dry, stack, input level, input reference and output level: no new circuit is needed, so
    // the rest counter towards a rebuild keeps running.
    for (auto [id, v] : {std::pair{Dry, 5.0}, {Stack, 1.0}, {InputLevel, 1000.0},
                          {InputReference, 1.0}, {OutputLevel, -6.0}})
        inst.setParam(id, v);
    inst.run(x.data(), nullptr, o.data(), nullptr, kBlock);
    EXPECT_EQ(inst.rec().audio.stableSamples, stable + kBlock);
    const vela::Amp& a = *inst.rec().audio.amp[0];
    EXPECT_NEAR(a.dryTarget, 0.15, 1e-12);
    EXPECT_TRUE(a.stage2On);
    EXPECT_DOUBLE_EQ(a.inGain, 1.0);
    EXPECT_NEAR(inst.rec().audio.outGainTarget, std::pow(10.0, -6.0 / 20.0), 1e-15);
    // A knob that shapes the circuit restarts the rest counter.
    inst.setParam(Output, 8.0);
    inst.run(x.data(), nullptr, o.data(), nullptr, kBlock);
    EXPECT_EQ(inst.rec().audio.stableSamples, 0);
}

// ---- metering ----------------------------------------------------------------------------------

// Publications come once 1/60 s of audio has gathered, at most once per block.
TEST(Meters, PublicationCadence)
{
    struct Case {
        uint32_t block;
        int blocks;
        size_t publications;
    };
    // 64-sample blocks: every 13th block (832 >= 800 samples); 2048-sample blocks: every block.
    for (const Case& c : {Case{64, 130, 10}, Case{2048, 5, 5}}) {
        Instance inst;
        inst.activate(rig::kRate, c.block);
        const auto x = rig::sine(1000, 0.5, c.block * c.blocks);
        runBlocks(inst, x, nullptr, c.block);
        std::lock_guard<std::mutex> lock(inst.rec().shared.historyMutex);
        EXPECT_EQ(inst.rec().shared.grHistory1.size(), c.publications) << c.block << "-sample blocks";
    }
}

// Without an editor draining them the histories stop at 600 values: the oldest 300 go.
TEST(Meters, HistoryCapWithoutEditor)
{
    Instance inst;
    inst.activate(16000, 512);  // 512 samples exceed 1/60 s: one publication per block
    std::vector<float> x = rig::sine(300, 0.5, 512), o(512);
    const Plugin& p = inst.rec();
    for (int i = 0; i < 600; ++i) inst.run(x.data(), nullptr, o.data(), nullptr, 512);
    EXPECT_EQ(p.shared.grHistory1.size(), 600u);
    inst.run(x.data(), nullptr, o.data(), nullptr, 512);
    EXPECT_EQ(p.shared.grHistory1.size(), 301u);
    EXPECT_EQ(p.shared.grHistory2.size(), 301u);
    EXPECT_EQ(p.shared.grHistory1.back(), p.shared.grStage1.load());
}

// While the editor holds the history lock, a publication still updates the scalar meters and
// skips only its history entry.
TEST(Meters, BusyHistoryLockSkipsOnlyTheHistory)
{
    Instance inst;
    inst.activate(rig::kRate, 1024);
    const auto x = rig::sine(1000, 0.5, 1024);
    std::vector<float> o(1024);
    inst.run(x.data(), nullptr, o.data(), nullptr, 1024);
    Plugin& p = inst.rec();
    ASSERT_EQ(p.shared.grHistory1.size(), 1u);
    p.shared.grStage1 = -1.0;
    {
        th::HeldElsewhere editor(p.shared.historyMutex);
        inst.run(x.data(), nullptr, o.data(), nullptr, 1024);
        EXPECT_NE(p.shared.grStage1.load(), -1.0);
    }
    EXPECT_EQ(p.shared.grHistory1.size(), 1u);
}

// ---- automatic input reference ---------------------------------------------------------------

// The scaling the automatic reference applies to one block, with the peak carried along: the
// block's loudest sample up to +60 dBFS is learned first, then every sample is divided by the
// one peak (0.01 at least).
std::vector<float> scaleLikeAuto(const std::vector<float>& x, double& peak)
{
    for (float v : x) {
        const double m = std::fabs(double(v));
        if (m > peak && m <= 1000.0) peak = m;
    }
    std::vector<float> y(x.size());
    for (size_t j = 0; j < x.size(); ++j) y[j] = static_cast<float>(x[j] * (peak < 0.01 ? 100.0 : 1.0 / peak));
    return y;
}

// An automatic-reference instance against a fixed-reference twin that is fed the scaled input:
// the outputs differ exactly by the peak the block used (at least 0.01).
TEST(InputReference, AutomaticScalingAndDenormalisation)
{
    Instance autoRef, fixed;
    fixed.setParam(InputReference, 1);
    autoRef.activate();
    fixed.activate();
    double peak = 0.0;
    // Quiet blocks (the 100x rule), then a block that rises through 0.01, then a louder one.
    const std::vector<std::pair<double, double>> blocks = {
        {0.004, 0.004}, {0.005, 0.005}, {0.003, 0.3}, {0.3, 0.3}, {0.6, 0.6}, {0.2, 0.2}};
    uint32_t phase = 0;
    for (auto [a0, a1] : blocks) {
        std::vector<float> x(kBlock);
        for (uint32_t j = 0; j < kBlock; ++j)
            x[j] = static_cast<float>((j < kBlock / 2 ? a0 : a1) *
                                      std::sin(2 * std::numbers::pi * 700 * (phase + j) / rig::kRate));
        phase += kBlock;
        const auto scaled = scaleLikeAuto(x, peak);
        std::vector<float> oa(kBlock), of(kBlock);
        autoRef.run(x.data(), nullptr, oa.data(), nullptr, kBlock);
        fixed.run(scaled.data(), nullptr, of.data(), nullptr, kBlock);
        ASSERT_EQ(autoRef.rec().shared.peakLevel.load(), peak);
        const double denorm = std::max(0.01, peak);
        // The automatic path scales in double, the twin's input was rounded to float after
        // scaling, so the two solves take slightly different paths to the same solution: equal
        // to the solver's accuracy (100 dB below the block's level, and never finer than
        // -120 dBFS: the solver's tolerance is in volts).
        double level = 0;
        for (uint32_t j = 0; j < kBlock; ++j) level = std::max(level, std::fabs(of[j] * denorm));
        for (uint32_t j = 0; j < kBlock; ++j)
            ASSERT_NEAR(oa[j], of[j] * denorm, 1e-5 * level + 1e-6)
                << "amplitude " << a1 << " sample " << j;
    }
    EXPECT_GT(peak, 0.59);  // learned from the loudest block, kept through the quieter one

    // A reset forgets the peak: the next block learns from scratch.
    autoRef.rec().shared.peakResetRequested = true;
    auto y = rig::sine(700, 0.05, kBlock);
    std::vector<float> o(kBlock);
    autoRef.run(y.data(), nullptr, o.data(), nullptr, kBlock);
    float loudest = 0;
    for (float v : y) loudest = std::max(loudest, std::fabs(v));
    EXPECT_EQ(autoRef.rec().shared.peakLevel.load(), double(loudest));
    EXPECT_FALSE(autoRef.rec().shared.peakResetRequested.load());
}

// A drum-like hit: silence, then an 80 Hz tone with a 2 ms rise and a 150 ms decay, peaking at
// `amp`, starting at sample `at`.
std::vector<float> hit(std::vector<float> x, size_t at, double amp)
{
    for (size_t j = at; j < x.size(); ++j) {
        const double t = double(j - at) / rig::kRate;
        const double env = std::min(1.0, t / 0.002) * std::exp(-t / 0.15);
        x[j] += static_cast<float>(amp * env * std::sin(2 * std::numbers::pi * 80 * t));
    }
    return x;
}

// The loudest sample of each 16-sample window: short enough to show a boost of the first
// samples of an onset.
std::vector<double> windowPeaks(const std::vector<float>& x)
{
    std::vector<double> w((x.size() + 15) / 16, 0.0);
    for (size_t j = 0; j < x.size(); ++j) w[j / 16] = std::max(w[j / 16], double(std::fabs(x[j])));
    return w;
}

// A fresh instance meets each new peak mid-block (the first hit, then a louder one that rises
// across a block boundary): its output is never louder, by more than 0.5 dB, than that of an
// instance that had learned the loudest peak beforehand, as a project that has played once has.
// Samples ahead of a new peak in its block are not boosted by the step from the old peak.
TEST(InputReference, NewPeaksNeverBoostTheSamplesBeforeThem)
{
    std::vector<float> x(48000, 0.0f);
    x = hit(x, 2400 + 100, 0.5);    // -6 dBFS, starting inside a block
    x = hit(x, 26880 - 40, 0.7);    // -3 dBFS, its rise crosses a block boundary
    double loudest = 0;
    for (float v : x) loudest = std::max(loudest, double(std::fabs(v)));
    Instance fresh, learned;
    fresh.activate();
    learned.activate();
    learned.rec().shared.peakLevel = loudest;
    const auto pf = windowPeaks(runBlocks(fresh, x, nullptr, kBlock, false).l);
    const auto pl = windowPeaks(runBlocks(learned, x, nullptr, kBlock, false).l);
    EXPECT_EQ(fresh.rec().shared.peakLevel.load(), loudest);
    double worst = -100;
    size_t worstAt = 0;
    for (size_t w = 0; w < pf.size(); ++w) {
        if (pl[w] < 1e-4) {
            EXPECT_LT(pf[w], 1e-4) << "output out of silence at window " << w;
            continue;
        }
        const double db = 20 * std::log10(pf[w] / pl[w]);
        if (db > worst) worst = db, worstAt = w;
    }
    EXPECT_LT(worst, 0.5) << "window " << worstAt << " (sample " << worstAt * 16 << ")";
}

// One sample of 1e30 in a steady tone: it teaches the reference nothing (it would otherwise be
// learned as +60 dBFS, saved with the project, and push all later input 60 dB down) and enters
// the circuit at full scale. Nothing before it changes, it clicks at most as a full-scale sample
// does, and the level and the gain reduction of what follows stay as they were without it.
TEST(InputReference, HugeSampleLeavesTheReferenceAlone)
{
    const auto x = rig::sine(700, 0.5, 188 * kBlock);
    auto bad = x;
    const size_t at = 24000 + 48;  // inside a block, 48 samples past its start
    bad[at] = 1e30f;
    Instance clean, broken;
    clean.activate();
    broken.activate();
    std::vector<float> oc(x.size()), ob(x.size());
    double grClean = 0, grBroken = 0;
    for (size_t b = 0; b < x.size(); b += kBlock) {
        clean.run(x.data() + b, nullptr, oc.data() + b, nullptr, kBlock);
        broken.run(bad.data() + b, nullptr, ob.data() + b, nullptr, kBlock);
        if (b + kBlock == x.size()) {
            grClean = clean.rec().shared.grStage1.load();
            grBroken = broken.rec().shared.grStage1.load();
        }
    }
    for (size_t j = 0; j < at; ++j) ASSERT_EQ(ob[j], oc[j]) << "sample " << j;
    EXPECT_EQ(broken.rec().shared.peakLevel.load(), clean.rec().shared.peakLevel.load());
    float peakClean = 0, peakBroken = 0;
    for (size_t j = at; j < x.size(); ++j) {
        peakClean = std::max(peakClean, std::fabs(oc[j]));
        peakBroken = std::max(peakBroken, std::fabs(ob[j]));
    }
    // A full-scale sample is at most a step of twice the tone's peak: a click, not a burst.
    EXPECT_LT(peakBroken, 2 * peakClean) << "a burst after the sample";
    const size_t later = at + 2400;  // 50 ms on
    EXPECT_NEAR(20 * std::log10(rms(ob, later) / rms(oc, later)), 0.0, 0.1);
    EXPECT_NEAR(grBroken, grClean, 0.1);
}

TEST(InputReference, FixedReferenceLeavesSamplesAndPeakAlone)
{
    Instance fixed, unity;
    fixed.setParam(InputReference, 1);
    fixed.activate();
    unity.activate();
    fixed.rec().shared.peakLevel = 0.25;
    unity.rec().shared.peakLevel = 1.0;  // automatic, but at a peak of 1: no scaling either way
    const auto x = rig::sine(500, 0.9, 4800);
    const Out a = runBlocks(fixed, x, nullptr);
    const Out b = runBlocks(unity, x, nullptr);
    EXPECT_EQ(a.l, b.l);
    EXPECT_EQ(fixed.rec().shared.peakLevel.load(), 0.25);
}

// ---- switch changes ------------------------------------------------------------------------------

TEST(Switch, RatioChangeFadesOutSwitchesAtSilenceAndFadesIn)
{
    Instance a, b;  // b changes the ratio, a is the untouched twin
    a.activate();
    b.activate();
    std::vector<float> oa(kBlock), ob(kBlock);
    auto next = [tone = rig::Tone{440, 0.5}]() mutable { return tone.next(kBlock); };
    for (int i = 0; i < 60; ++i) {  // past the 150 ms start-up fade
        auto x = next();
        a.run(x.data(), nullptr, oa.data(), nullptr, kBlock);
        b.run(x.data(), nullptr, ob.data(), nullptr, kBlock);
        ASSERT_EQ(oa, ob);
    }
    ASSERT_EQ(b.rec().audio.ramp.dir, 0);
    b.setParam(Ratio, 3);  // 20:1
    auto x = next();
    a.run(x.data(), nullptr, oa.data(), nullptr, kBlock);
    b.run(x.data(), nullptr, ob.data(), nullptr, kBlock);
    // 3 ms at 48 kHz: 144 samples of fade-out with the old ratio, silence exactly there.
    for (int j = 0; j < 144; ++j)
        ASSERT_NEAR(ob[j], oa[j] * (1.0 - ramp(j, 144)), 1e-6 * std::fabs(oa[j]) + 1e-9) << j;
    EXPECT_EQ(ob[144], 0.0f);
    const Plugin& p = b.rec();
    EXPECT_EQ(p.audio.amp[0]->cores[0].setting.ratio, 3);
    EXPECT_EQ(p.audio.amp[0]->cores[1].setting.ratio, 3);
    EXPECT_FALSE(p.audio.switchFadePending);
    // 4 ms fade-in of 192 samples from sample 144: 112 done in this block.
    EXPECT_EQ(p.audio.ramp.dir, 1);
    EXPECT_EQ(p.audio.ramp.len, 192);
    EXPECT_EQ(p.audio.ramp.pos, 112);
    EXPECT_EQ(p.audio.appliedParams[4], 3.0);
    x = next();
    b.run(x.data(), nullptr, ob.data(), nullptr, kBlock);
    EXPECT_EQ(p.audio.ramp.dir, 0);
    EXPECT_TRUE(std::any_of(ob.begin() + 80, ob.end(), [](float v) { return v != 0.0f; }));
}

TEST(Switch, NoFadeWhileARampRuns)
{
    Instance inst;
    inst.activate();
    const auto x = rig::sine(440, 0.5, kBlock);
    std::vector<float> o(kBlock);
    inst.run(x.data(), nullptr, o.data(), nullptr, kBlock);
    ASSERT_EQ(inst.rec().audio.ramp.dir, 1);  // the 150 ms fade-in after activation
    inst.setParam(HpfOn, 1);
    inst.run(x.data(), nullptr, o.data(), nullptr, kBlock);
    EXPECT_FALSE(inst.rec().audio.switchFadePending);
    EXPECT_EQ(inst.rec().audio.ramp.dir, 1);
    EXPECT_TRUE(inst.rec().audio.amp[0]->cores[0].setting.hpfOn);
}

// ---- restart --------------------------------------------------------------------------------------

// The host stops calling for 0.3 s: longer than 0.2 s and three blocks.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

// What may happen between two blocks, and whether the next block restarts the live amplifiers
// from the reference (which, built for other settings, then fades in over 150 ms). Only a pause
// on the wall clock restarts: the host's counter alone never does (many hosts pass a project
// position that jumps while the audio runs on), and a counter that ran on exactly over a pause
// marks a late block, not a gap (a busy machine, an offline bounce behind a slow plug-in).
TEST(Restart, WhatRestartsTheStream)
{
    using Between = void (*)(Instance&);
    struct Case {
        const char* what;
        Between between;
        bool restarts;
    };
    const Case cases[] = {
        {"reset", [](Instance& i) { i.plugin->reset(i.plugin); }, true},
        {"stop and start",
         [](Instance& i) {
             i.plugin->stop_processing(i.plugin);
             i.plugin->start_processing(i.plugin);
         },
         true},
        {"counter 0.2 s ahead", [](Instance& i) { i.steadyTime += 9600; }, false},
        {"counter 0.2 s and a sample ahead", [](Instance& i) { i.steadyTime += 9601; }, false},
        {"counter one sample back", [](Instance& i) { i.steadyTime -= 1; }, false},
        {"counter back to 0", [](Instance& i) { i.steadyTime = 0; }, false},
        {"0.3 s late, counter running on", [](Instance&) { pause(); }, false},
        {"0.3 s pause, no counter",
         [](Instance& i) {
             i.hostClock = false;
             pause();
         },
         true},
        {"0.3 s pause, counter moved on by the pause",
         [](Instance& i) {
             i.steadyTime += 14400;
             pause();
         },
         true},
        {"0.3 s pause, counter frozen",
         [](Instance& i) {
             i.hostSteady = [at = i.steadyTime - kBlock](int64_t) { return at; };
             pause();
         },
         true},
    };
    Instance inst;
    inst.activate();
    const auto x = rig::sine(440, 0.5, kBlock);
    std::vector<float> o(kBlock);
    const BlockProcessor& a = inst.rec().audio;
    // The first block after activation restarts too.
    inst.run(x.data(), nullptr, o.data(), nullptr, kBlock);
    ASSERT_EQ(a.ramp.len, 7200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 30; ++i) inst.run(x.data(), nullptr, o.data(), nullptr, kBlock);
        ASSERT_EQ(a.ramp.dir, 0) << "the previous fade-in has not ended";
        c.between(inst);
        inst.run(x.data(), nullptr, o.data(), nullptr, kBlock);
        inst.hostClock = true;
        inst.hostSteady = nullptr;
        if (c.restarts) {
            EXPECT_EQ(o[0], 0.0f);
            EXPECT_EQ(a.ramp.dir, 1);
            EXPECT_EQ(a.ramp.len, 7200);
            EXPECT_EQ(a.ramp.pos, int(kBlock));
        } else {
            EXPECT_NE(o[0], 0.0f);
            EXPECT_EQ(a.ramp.dir, 0);
        }
    }
}

// What hosts pass as steady_time while the audio runs on without a pause: a true sample
// counter, none, a zero-initialised field, a project position frozen by a stopped transport,
// one that loops back every second or relocates ahead while playing. The audio is continuous
// in every case: the output is exactly that of the true counter (no restart, no dropout).
TEST(Restart, HostClocksWithContinuousAudio)
{
    struct Case {
        const char* host;
        int64_t (*steady)(int64_t count);  // from the true sample count
    };
    const Case cases[] = {
        {"true counter", [](int64_t c) { return c; }},
        {"none (-1)", [](int64_t) { return int64_t{-1}; }},
        {"always 0", [](int64_t) { return int64_t{0}; }},
        {"frozen (transport stopped)", [](int64_t) { return int64_t{1234567}; }},
        {"looping back every second", [](int64_t c) { return c % 48000; }},
        {"relocating 2 s ahead every second", [](int64_t c) { return c + c / 48000 * 96000; }},
    };
    const auto x = rig::sine(1000, 0.25, 96000);  // -12 dBFS
    std::vector<float> reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        Instance inst;
        inst.hostSteady = c.steady;
        inst.activate();
        const Out o = runBlocks(inst, x, nullptr, kBlock, false);
        ASSERT_TRUE(allFinite(o.l));
        if (reference.empty()) {
            reference = o.l;
            ASSERT_GT(rms(o.l, 48000), 0.01);
            continue;
        }
        EXPECT_NEAR(20 * std::log10(rms(o.l, 48000) / rms(reference, 48000)), 0.0, 0.1);
        size_t firstDiff = 0;
        while (firstDiff < o.l.size() && o.l[firstDiff] == reference[firstDiff]) ++firstDiff;
        EXPECT_EQ(firstDiff, o.l.size()) << "the output leaves the true counter's at sample " << firstDiff;
    }
}

TEST(Restart, ReferenceSetAsAskedRestartsWithoutFade)
{
    Instance inst;
    rig::matchPrototype(inst);
    inst.activate();
    const auto x = rig::sine(440, 0.5, kBlock, 100);
    std::vector<float> o(kBlock);
    for (int i = 0; i < 2; ++i) {
        inst.run(x.data(), nullptr, o.data(), nullptr, kBlock);
        EXPECT_EQ(inst.rec().audio.ramp.dir, 0);
        EXPECT_NE(o[0], 0.0f);
        inst.plugin->reset(inst.plugin);
    }
}

// ---- idle --------------------------------------------------------------------------------------------

TEST(Idle, TwoSecondsOfSilenceSuspendAndInputResumes)
{
    Instance inst;
    rig::matchPrototype(inst);
    inst.activate();
    const auto x = rig::sine(440, 0.5, 24000);
    runBlocks(inst, x, nullptr);
    std::vector<float> zero(kBlock, 0.0f), o(kBlock);
    const Plugin& p = inst.rec();
    int64_t before = 0;
    int blocks = 0;
    while (!p.shared.idle && blocks < 2000) {
        before = p.audio.silentSamples;
        inst.run(zero.data(), nullptr, o.data(), nullptr, kBlock);
        ++blocks;
    }
    ASSERT_TRUE(p.shared.idle.load());
    EXPECT_EQ(inst.lastStatus, CLAP_PROCESS_SLEEP);
    EXPECT_LT(before, 96000);
    EXPECT_GE(p.audio.silentSamples, 96000);
    EXPECT_LT(blocks, 600) << "the circuit's tail should fall below the threshold soon";
    EXPECT_EQ(p.shared.grStage1.load(), 0.0);
    EXPECT_EQ(p.shared.grStage2.load(), 0.0);
    EXPECT_EQ(p.shared.outRms.load(), 0.0);
    EXPECT_EQ(p.shared.cpuLoad.load(), 0.0);

    // While idle: zeros out, no fade for a switch change, nothing published.
    std::vector<float> ol(kBlock, 7.0f), orr(kBlock, 7.0f);
    inst.setParam(HpfOn, 1);  // side-chain filter on
    inst.run(zero.data(), zero.data(), ol.data(), orr.data(), kBlock);
    EXPECT_TRUE(std::all_of(ol.begin(), ol.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(orr.begin(), orr.end(), [](float v) { return v == 0.0f; }));
    EXPECT_FALSE(p.audio.switchFadePending);
    EXPECT_TRUE(p.audio.amp[0]->cores[0].setting.hpfOn);
    EXPECT_EQ(p.audio.ramp.dir, 0);
    EXPECT_EQ(p.shared.cpuLoad.load(), 0.0);

    const auto y = rig::sine(440, 0.5, 4096);
    const Out back = runBlocks(inst, y, nullptr);
    EXPECT_FALSE(p.shared.idle.load());
    EXPECT_EQ(inst.lastStatus, CLAP_PROCESS_CONTINUE);
    EXPECT_GT(rms(back.l), 0.0);
    EXPECT_GT(p.shared.cpuLoad.load(), 0.0);
    EXPECT_GT(p.shared.outRms.load(), 0.0);
}

// ---- host bypass -----------------------------------------------------------------------------

// The bypass hides the hand-over behind the switch fades: the circuit's output fades out over
// 3 ms, the input fades in over 4 ms from that very sample, then passes untouched while the
// circuit rests. Ending it fades the input out over 3 ms and restarts the circuit from the
// settled reference, which fades in over 4 ms.
TEST(Bypass, FadesOverToTheInputRestsTheCircuitAndComesBack)
{
    Instance a, b;  // b is bypassed, a is the untouched twin
    rig::matchPrototype(a);
    rig::matchPrototype(b);
    a.activate();
    b.activate();
    std::vector<float> oa(kBlock), ob(kBlock);
    auto next = [tone = rig::Tone{440, 0.5}]() mutable { return tone.next(kBlock); };
    for (int i = 0; i < 8; ++i) {
        auto x = next();
        a.run(x.data(), nullptr, oa.data(), nullptr, kBlock);
        b.run(x.data(), nullptr, ob.data(), nullptr, kBlock);
        ASSERT_EQ(oa, ob);
    }
    const Plugin& p = b.rec();
    ASSERT_EQ(p.audio.ramp.dir, 0);
    ASSERT_GT(p.shared.outRms.load(), 0.0);

    b.setParam(Bypass, 1);
    auto x = next();
    a.run(x.data(), nullptr, oa.data(), nullptr, kBlock);
    b.run(x.data(), nullptr, ob.data(), nullptr, kBlock);
    for (int j = 0; j < 144; ++j)
        ASSERT_NEAR(ob[j], oa[j] * (1.0 - ramp(j, 144)), 1e-6 * std::fabs(oa[j]) + 1e-9) << j;
    for (int j = 144; j < int(kBlock); ++j)
        ASSERT_NEAR(ob[j], x[j] * ramp(j - 144, 192), 1e-7) << j;
    EXPECT_EQ(p.audio.bypass, BypassMode::On);
    EXPECT_EQ(p.shared.outRms.load(), 0.0) << "the meters of a resting circuit read nothing";

    // Resting: the input passes exactly and the circuit does not run.
    const int64_t ran = p.audio.amp[0]->outCount;
    for (int i = 0; i < 3; ++i) {
        x = next();
        b.run(x.data(), nullptr, ob.data(), nullptr, kBlock);
    }
    EXPECT_EQ(ob, x);
    EXPECT_EQ(p.audio.amp[0]->outCount, ran);

    // Back: the input fades out, silence at 3 ms, the circuit fades in from its reference.
    b.setParam(Bypass, 0);
    x = next();
    b.run(x.data(), nullptr, ob.data(), nullptr, kBlock);
    for (int j = 0; j < 144; ++j) ASSERT_NEAR(ob[j], x[j] * (1.0 - ramp(j, 144)), 1e-7) << j;
    EXPECT_EQ(ob[144], 0.0f);
    EXPECT_EQ(p.audio.bypass, BypassMode::Off);
    EXPECT_EQ(p.audio.ramp.dir, 1);
    EXPECT_EQ(p.audio.ramp.len, 192);
    EXPECT_EQ(p.audio.ramp.pos, 112);
    // A fresh copy of the reference ran the last 112 samples; the stopped circuit is gone.
    EXPECT_EQ(p.audio.amp[0]->outCount, 112);
    for (int i = 0; i < 4; ++i) {
        x = next();
        b.run(x.data(), nullptr, ob.data(), nullptr, kBlock);
    }
    EXPECT_EQ(p.audio.ramp.dir, 0);
    EXPECT_GT(rms(ob), 0.01);
    EXPECT_GT(p.shared.outRms.load(), 0.0);
}

// Toggled back before a fade is done, the fade turns around at the level it reached: the output
// never jumps, whatever the host does between blocks of 16 samples.
TEST(Bypass, QuickTogglesNeverJump)
{
    Instance inst;
    rig::matchPrototype(inst);
    inst.activate();
    constexpr uint32_t n = 16;
    std::vector<float> o(n);
    float last = 0;
    double worst = 0;
    uint64_t at = 0;
    // A low tone, so the signal itself moves little from sample to sample.
    for (int i = 0; i < 400; ++i) {
        if (i >= 100 && i % 7 == 0) inst.setParam(Bypass, double(i / 7 % 2));
        auto x = rig::sine(50, 0.5, n, at);
        at += n;
        inst.run(x.data(), nullptr, o.data(), nullptr, n);
        for (uint32_t j = 0; j < n; ++j) {
            if (i >= 100) worst = std::max(worst, double(std::fabs(o[j] - last)));
            last = o[j];
        }
    }
    // A 50 Hz tone at 0.5 moves by at most 0.0033 a sample; a jump to or from silence would
    // move by up to the signal's level.
    EXPECT_LT(worst, 0.03);
}

// A 64-bit bus passes bit for bit (values no float can hold), and a stream that starts
// bypassed starts without a fade.
TEST(Bypass, SixtyFourBitInputPassesExactlyFromTheStart)
{
    Instance inst;
    inst.setParam(Bypass, 1);
    inst.activate();
    std::vector<double> l(kBlock), r(kBlock), ol(kBlock), orr(kBlock);
    for (uint32_t j = 0; j < kBlock; ++j) {
        l[j] = 0.1 + 1e-12 * j;
        r[j] = -0.3 / (j + 1);
    }
    inst.run64(l.data(), r.data(), ol.data(), orr.data(), kBlock);
    EXPECT_EQ(ol, l);
    EXPECT_EQ(orr, r);
    EXPECT_EQ(inst.rec().audio.bypass, BypassMode::On);

    // A sample that is no finite number passes as silence, as it does into the circuit; its
    // neighbours and huge finite values pass unchanged.
    l[3] = std::nan("");
    r[5] = -INFINITY;
    l[7] = 1e300;
    inst.run64(l.data(), r.data(), ol.data(), orr.data(), kBlock);
    EXPECT_EQ(ol[3], 0.0);
    EXPECT_EQ(orr[5], 0.0);
    EXPECT_EQ(ol[7], 1e300);
    EXPECT_EQ(ol[4], l[4]);
    EXPECT_EQ(orr[4], r[4]);
}

// Silence while bypassed goes idle like processed silence, and process tells the host it may
// stop calling; input wakes it. Leaving the bypass while idle restarts the circuit.
TEST(Bypass, SilenceSleepsAndInputWakes)
{
    Instance inst;
    inst.setParam(Bypass, 1);
    inst.activate();
    std::vector<float> zero(kBlock, 0.0f), o(kBlock);
    int blocks = 0;
    while (inst.lastStatus != CLAP_PROCESS_SLEEP && blocks < 1000) {
        inst.run(zero.data(), nullptr, o.data(), nullptr, kBlock);
        ++blocks;
    }
    ASSERT_EQ(inst.lastStatus, CLAP_PROCESS_SLEEP);
    EXPECT_EQ(blocks, int(std::ceil(96000.0 / kBlock)));
    EXPECT_TRUE(inst.rec().shared.idle.load());

    auto x = rig::sine(440, 0.5, kBlock);
    inst.run(x.data(), nullptr, o.data(), nullptr, kBlock);
    EXPECT_EQ(inst.lastStatus, CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(o, x);

    while (inst.lastStatus != CLAP_PROCESS_SLEEP && blocks < 2000) {
        inst.run(zero.data(), nullptr, o.data(), nullptr, kBlock);
        ++blocks;
    }
    inst.setParam(Bypass, 0);
    inst.run(zero.data(), nullptr, o.data(), nullptr, kBlock);
    EXPECT_EQ(inst.rec().audio.bypass, BypassMode::Off);
    EXPECT_TRUE(inst.rec().audio.resetRequested.load()) << "the resting circuit must restart";
}

}  // namespace
