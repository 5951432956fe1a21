// Real-time behaviour of the block processing: after warm-up the audio thread neither allocates
// nor frees, whatever a user does while audio runs, and a block that throws leaves nothing
// silent behind. Allocations and frees are counted (and made to fail) by the replaced
// operator new/delete and malloc/free of this test program; each counted event carries its call
// stack, which tells the pipeline's own code from the amplifier model's.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <clap/ext/gui.h>

#include "gui/gui.h"
#include "tests/support/alloc_hook.h"
#include "tests/pipeline/rig.h"

namespace {

// Two things the amplifier model still does on the heap when the audio thread asks it to. While
// one holds, the rows that need it report the model's allocations instead of failing on them,
// and fail once there are none, so that its line here is flipped to false. The pipeline's own
// share is checked in every row regardless.
//  - Knob glides and switch changes re-apply a setting to a running circuit core, which rebuilds
//    its netlist and recompiles.
constexpr bool kModelReapplyAllocates = false;
//  - A restart copies the reference into a live amplifier; when the reference was compiled for
//    another switch setting than the live one last held, the copy grows the live amplifier's
//    containers (once per new structure).
constexpr bool kModelCopyAllocates = false;

using rig::Instance;
using namespace param;
constexpr uint32_t kBlock = 256;

// ---- whose code allocated ----------------------------------------------------------------------

// Address ranges of the amplifier model and circuit engine (namespaces vela and dk) inside the
// built module, from its symbol table.
class ModelCode {
  public:
    ModelCode()
    {
        path_ = th::module().path;
        const std::string cmd = "nm -C -S --defined-only '" + path_ + "' 2>/dev/null";
        FILE* f = popen(cmd.c_str(), "r");
        if (!f) return;
        char line[4096];
        while (std::fgets(line, sizeof line, f)) {
            unsigned long long at = 0, size = 0;
            char type = 0;
            int used = 0;
            if (std::sscanf(line, "%llx %llx %c %n", &at, &size, &type, &used) < 3) continue;
            const std::string name = line + used;
            if (name.rfind("vela::", 0) == 0 || name.rfind("dk::", 0) == 0) ranges_[at] = at + size;
        }
        pclose(f);
    }
    bool loaded() const { return !ranges_.empty(); }
    bool contains(void* frame) const
    {
        Dl_info info{};
        if (!dladdr(frame, &info) || !info.dli_fname || path_ != info.dli_fname) return false;
        const auto at = static_cast<unsigned long long>(static_cast<char*>(frame) -
                                                        static_cast<char*>(info.dli_fbase));
        auto it = ranges_.upper_bound(at);
        if (it == ranges_.begin()) return false;
        --it;
        return at < it->second;
    }
    // One stack as "object+offset" lines, for a failure message (addr2line resolves them).
    static std::string describe(const allocs::Stack& s)
    {
        std::ostringstream o;
        for (int k = 0; k < s.depth; ++k) {
            Dl_info info{};
            if (dladdr(s.frames[k], &info) && info.dli_fname)
                o << "  " << info.dli_fname << "+0x" << std::hex
                  << (static_cast<char*>(s.frames[k]) - static_cast<char*>(info.dli_fbase))
                  << std::dec << "\n";
        }
        return o.str();
    }

  private:
    std::string path_;
    std::map<unsigned long long, unsigned long long> ranges_;  // start -> end, module offsets
};

const ModelCode& modelCode()
{
    static const ModelCode m;
    return m;
}

struct Tally {
    int64_t pipeline = 0;     // events whose stack never enters the model
    int64_t model = 0;        // events inside the amplifier model or the circuit engine
    std::string firstPipeline;  // where the first pipeline event came from
    void add(const Tally& t)
    {
        if (firstPipeline.empty()) firstPipeline = t.firstPipeline;
        pipeline += t.pipeline;
        model += t.model;
    }
};

// Sorts the events counted since the last reset by whose code made them.
Tally classify()
{
    Tally t;
    const int kept = allocs::stacks();
    for (int i = 0; i < kept; ++i) {
        const allocs::Stack& s = allocs::stack(i);
        if (std::any_of(s.frames, s.frames + s.depth, [](void* f) { return modelCode().contains(f); })) {
            ++t.model;
        } else {
            ++t.pipeline;
            if (t.firstPipeline.empty()) t.firstPipeline = ModelCode::describe(s);
        }
    }
    t.pipeline += allocs::count() - kept;  // beyond the kept stacks: blamed on the pipeline
    return t;
}

// ---- the audio thread -------------------------------------------------------------------------

// An output queue that takes events without allocating.
struct NullSink {
    clap_output_events list{};
    std::atomic<int> pushed{0};
    NullSink()
    {
        list.ctx = this;
        list.try_push = [](const clap_output_events* l, const clap_event_header*) {
            ++static_cast<NullSink*>(l->ctx)->pushed;
            return true;
        };
    }
};

using Changes = std::vector<std::pair<Id, double>>;

// Plays the host's audio thread: a stereo tone (different on the two channels, so both
// amplifiers run), the host's sample counter, automation events, and the count of what the
// plug-in allocates or frees inside process.
class AudioThread {
  public:
    explicit AudioThread(Instance& inst) : inst_(inst) {}

    // One block with these parameter values; the plug-in's allocations and frees are counted.
    Tally block(const Changes& changes = {}, double amp = 0.4)
    {
        events_.clear();
        for (auto [id, v] : changes) events_.param(id, v);  // the host's allocations: not counted
        for (uint32_t j = 0; j < kBlock; ++j) {
            const double t = double(at_ + j) / rig::kRate;
            l_[j] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * 440 * t));
            r_[j] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * 330 * t));
            dl_[j] = l_[j];
            dr_[j] = r_[j];
        }
        float* in[2] = {l_.data(), r_.data()};
        float* out[2] = {ol_.data(), or_.data()};
        double* in64[2] = {dl_.data(), dr_.data()};
        double* out64[2] = {dol_.data(), dor_.data()};
        clap_audio_buffer ib{in, nullptr, 2, 0, 0};
        clap_audio_buffer ob{out, nullptr, 2, 0, 0};
        if (doubles) {
            ib = {nullptr, in64, 2, 0, 0};
            ob = {nullptr, out64, 2, 0, 0};
        }
        clap_process proc{};
        proc.frames_count = kBlock;
        proc.steady_time = int64_t(at_);
        proc.audio_inputs = &ib;
        proc.audio_outputs = &ob;
        proc.audio_inputs_count = proc.audio_outputs_count = 1;
        proc.in_events = events_.get();
        proc.out_events = &sink.list;
        at_ += kBlock;
        allocs::reset();
        allocs::watch(true);
        inst_.plugin->process(inst_.plugin, &proc);
        allocs::watch(false);
        return classify();
    }
    Tally silence() { return block({}, 0.0); }

    NullSink sink;
    bool doubles = false;  // 64-bit buses instead of 32-bit ones

  private:
    Instance& inst_;
    uint64_t at_ = 0;
    th::InEvents events_;
    std::vector<float> l_ = std::vector<float>(kBlock), r_ = std::vector<float>(kBlock);
    std::vector<float> ol_ = std::vector<float>(kBlock), or_ = std::vector<float>(kBlock);
    std::vector<double> dl_ = std::vector<double>(kBlock), dr_ = std::vector<double>(kBlock);
    std::vector<double> dol_ = std::vector<double>(kBlock), dor_ = std::vector<double>(kBlock);
};

// ---- what a user does while audio runs ---------------------------------------------------------

// A triangle between lo and hi over `period` blocks, at block i.
double sweep(int i, double lo, double hi, int period)
{
    const double x = std::fabs(std::fmod(double(i) / period, 2.0) - 1.0);
    return lo + (hi - lo) * x;
}

// What a row asks of the amplifier model besides running it.
enum class ModelWork { RunOnly, Reapply, Copy };

struct Row {
    const char* name;
    ModelWork model;
    std::function<Tally(Instance&, AudioThread&)> play;  // after warm-up; returns the counts
    int oversample = 1;                                   // the circuit's rate over the host's
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// Plays until the worker's reference, settled at the present settings, has been taken over.
Tally untilRebuilt(Instance& inst, AudioThread& audio, int atLeast)
{
    const Plugin& p = inst.rec();
    Tally t;
    const vela::Amp* ref = p.audio.referenceAmp.get();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    int blocks = 0;
    while ((blocks < atLeast || p.audio.referenceAmp.get() == ref) && std::chrono::steady_clock::now() < end) {
        t.add(audio.block());
        if (++blocks % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_NE(p.audio.referenceAmp.get(), ref) << "the rebuilt reference never arrived";
    return t;
}

// Settings stand still: processing, meters published past the history's cap, a rebuilt
// reference handed over (the defaults differ from the prototype's settings, so one is built
// once they have rested for half a second), silence into idle and back.
Tally standingStill(Instance& inst, AudioThread& audio)
{
    Plugin& p = inst.rec();
    {
        // A long session nobody looked at: the histories are close to their cap, which the
        // audio thread keeps by dropping the older half.
        std::lock_guard<std::mutex> lock(p.shared.historyMutex);
        p.shared.grHistory1.assign(590, 1.0);
        p.shared.grHistory2.assign(590, 1.0);
    }
    Tally t = untilRebuilt(inst, audio, 200);
    {
        std::lock_guard<std::mutex> lock(p.shared.historyMutex);
        EXPECT_LT(p.shared.grHistory1.size(), 590u) << "the history never reached its cap";
    }
    for (int i = 0; i < 500 && !p.shared.idle; ++i) t.add(audio.silence());
    EXPECT_TRUE(p.shared.idle.load());
    t.add(audio.block());
    EXPECT_FALSE(p.shared.idle.load());
    return t;
}

// A host restarting the stream (transport start, reset) once the reference matches the
// settings: the live amplifiers are copied from it and carry on without a switch-over.
Tally restarts(Instance& inst, AudioThread& audio)
{
    Tally t = untilRebuilt(inst, audio, 0);
    for (int i = 0; i < 20; ++i) {
        if (i % 2) {
            inst.plugin->reset(inst.plugin);
        } else {
            inst.plugin->stop_processing(inst.plugin);
            inst.plugin->start_processing(inst.plugin);
        }
        for (int k = 0; k < 5; ++k) t.add(audio.block());
    }
    EXPECT_EQ(inst.rec().audio.ramp.dir, 0) << "a restart from a matching reference fades";
    return t;
}

// The controls that never touch the circuit, automated every block: dry, input level, output
// level, meter, and the input reference flipped now and then.
Tally levelsAutomated(Instance&, AudioThread& audio)
{
    Tally t;
    for (int i = 0; i < 200; ++i)
        t.add(audio.block({{Dry, sweep(i, 0, 10, 50)},
                           {InputLevel, sweep(i, 100, 5000, 70)},
                           {OutputLevel, sweep(i, -12, 6, 30)},
                           {Meter, double(i / 10 % 4)},
                           {InputReference, double(i / 100 % 2)}}));
    return t;
}

// The second stage switched in and out, with its cross-fade.
Tally stackToggled(Instance&, AudioThread& audio)
{
    Tally t;
    for (int i = 0; i < 200; ++i) t.add(audio.block({{Stack, double(i / 20 % 2)}}));
    return t;
}

// The editor open: its tick on the main thread every few milliseconds takes the meters and the
// history, and the user drags the output level, whose events the audio thread sends on.
Tally editorOpen(Instance& inst, AudioThread& audio)
{
    Plugin& p = inst.rec();
    const auto* gui = static_cast<const clap_plugin_gui*>(inst.plugin->get_extension(inst.plugin, CLAP_EXT_GUI));
    bool opened = false;
    inst.onMain([&] {
        opened = gui && gui->create(inst.plugin, CLAP_WINDOW_API_X11, false) &&
                 gui->set_parent(inst.plugin, nullptr) && gui->show(inst.plugin);
    });
    EXPECT_TRUE(opened);
    std::atomic<bool> stop{false};
    std::atomic<int> ticks{0};
    std::thread editor([&] {
        for (int k = 0; !stop.load(); ++k) {
            inst.onMain([&] {
                inst.host.fireTimers(inst.plugin);
                std::lock_guard<std::recursive_mutex> lock(p.editor.guiMutex);
                if (!p.editor.gui) return;
                p.editor.gui->gesture(OutputLevel, true);
                p.editor.gui->setParam(OutputLevel, sweep(k, -6, 0, 20));
                p.editor.gui->gesture(OutputLevel, false);
            });
            ++ticks;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    Tally t;
    for (int i = 0; i < 200; ++i) t.add(audio.block());
    stop = true;
    editor.join();
    inst.onMain([&] { gui->destroy(inst.plugin); });
    EXPECT_GT(ticks.load(), 20);
    EXPECT_GT(audio.sink.pushed.load(), 20) << "the editor's events did not reach the host";
    return t;
}

// Every continuous circuit control automated at once, the attacks staying on.
Tally knobsAutomated(Instance&, AudioThread& audio)
{
    Tally t;
    for (int i = 0; i < 48; ++i)
        t.add(audio.block({{Input, sweep(i, 1, 8, 40)},     {Output, sweep(i, 5, 9, 55)},
                           {Attack, sweep(i, 1, 7, 35)},    {Release, sweep(i, 1, 7, 45)},
                           {VarRatio, sweep(i, 4, 20, 60)}, {HpfFreq, sweep(i, 20, 600, 50)},
                           {Thru, sweep(i, 2, 8, 40)},      {Attack2, sweep(i, 1, 7, 30)},
                           {Release2, sweep(i, 1, 7, 50)},  {Output2, sweep(i, 3, 7, 65)}}));
    return t;
}

// The switches: ratio buttons, side-chain filter, pot taper, and the attack knobs crossing into
// and out of "off".
Tally switchesChanged(Instance&, AudioThread& audio)
{
    Tally t;
    for (int i = 0; i < 200; ++i) {
        Changes c;
        if (i % 25 == 0) c.push_back({Ratio, double(i / 25 % 6)});
        if (i % 40 == 10) c.push_back({HpfOn, double(i / 40 % 2)});
        if (i % 60 == 20) c.push_back({Taper, double(i / 60 % 3)});
        if (i % 30 == 5) c.push_back({Attack, i / 30 % 2 ? 0.0 : 4.0});
        if (i % 45 == 15) c.push_back({Attack2, i / 45 % 2 ? 0.0 : 4.0});
        t.add(audio.block(c));
    }
    return t;
}

// The host's bypass toggled while audio runs: the fades, the resting circuit and its restart
// from the reference when the bypass ends.
Tally bypassToggled(Instance& inst, AudioThread& audio)
{
    Tally t;
    for (int i = 0; i < 200; ++i) t.add(audio.block({{Bypass, double(i / 15 % 2)}}));
    EXPECT_EQ(inst.rec().audio.bypass, BypassMode::On);
    return t;
}

// A host mixing in double precision: 64-bit buses while the levels move and a switch changes.
Tally sixtyFourBitBuses(Instance&, AudioThread& audio)
{
    Tally t;
    audio.doubles = true;
    for (int i = 0; i < 200; ++i) {
        Changes c = {{OutputLevel, sweep(i, -12, 6, 30)}, {Dry, sweep(i, 0, 10, 50)}};
        if (i % 50 == 25) c.push_back({HpfOn, double(i / 50 % 2)});
        t.add(audio.block(c));
    }
    audio.doubles = false;
    return t;
}

const Row ROWS[] = {
    {"StandingStill", ModelWork::RunOnly, standingStill},
    {"LevelsAutomated", ModelWork::RunOnly, levelsAutomated},
    {"StackToggled", ModelWork::RunOnly, stackToggled},
    {"EditorOpen", ModelWork::RunOnly, editorOpen},
    {"Restarts", ModelWork::Copy, restarts},
    {"KnobsAutomated", ModelWork::Reapply, knobsAutomated},
    {"SwitchesChanged", ModelWork::Reapply, switchesChanged},
    {"BypassToggled", ModelWork::Copy, bypassToggled},
    {"SixtyFourBitBuses", ModelWork::Reapply, sixtyFourBitBuses},
    // Oversampled: the filters, the high-rate buffers and the delayed bypass path.
    {"Oversampled2xSwitchesChanged", ModelWork::Reapply, switchesChanged, 2},
    {"Oversampled2xBypassToggled", ModelWork::Copy, bypassToggled, 2},
    {"Oversampled4xKnobsAutomated", ModelWork::Reapply, knobsAutomated, 4},
    {"Oversampled4xRestarts", ModelWork::Copy, restarts, 4},
};

class Realtime : public ::testing::TestWithParam<Row> {};

TEST_P(Realtime, NothingAllocatedOrFreedOnTheAudioThread)
{
    const Row& row = GetParam();
    if (!allocs::enabled()) GTEST_SKIP() << "allocation hooks are off under the sanitizer";
    if (std::string(row.name) == "EditorOpen" && !std::getenv("DISPLAY")) GTEST_SKIP() << "no X server";
    ASSERT_TRUE(modelCode().loaded()) << "no symbols in " << th::module().path;
    Instance inst(true);  // a main thread frees what the audio thread retires
    if (row.oversample > 1) {
        ASSERT_TRUE(inst.loadState(("1002=" + std::to_string(row.oversample) + "\n").c_str()));
    }
    inst.activate();
    ASSERT_EQ(inst.rec().audio.factor, row.oversample);
    AudioThread audio(inst);
    // Warm-up: the restart, amplifier 1 joining, the first publications, the stage-2 fade.
    for (int i = 0; i < 40; ++i) audio.block({{Stack, 1}});
    const Tally t = row.play(inst, audio);
    EXPECT_EQ(t.pipeline, 0) << "the pipeline's own code allocated or freed; the first at\n"
                             << t.firstPipeline;
    const bool modelMayAllocate = (row.model == ModelWork::Reapply && kModelReapplyAllocates) ||
                                  (row.model == ModelWork::Copy && kModelCopyAllocates);
    if (!modelMayAllocate) {
        EXPECT_EQ(t.model, 0) << "the amplifier model allocated or freed on the audio thread";
    } else {
        EXPECT_GT(t.model, 0) << "the model no longer allocates here: flip its flag at the top";
        std::printf("[ waiting  ] %s: %lld allocations and frees inside the amplifier model\n",
                    row.name, static_cast<long long>(t.model));
    }
    inst.deactivate();
}

INSTANTIATE_TEST_SUITE_P(WhileAudioRuns, Realtime, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// A block that fails while a switch change is under way (here the host hands a block longer than
// max_frames and growing the work buffers throws) is silent, and the output must come back
// afterwards instead of staying in the switch's fade-out.
TEST(Realtime, FailedBlockDuringASwitchDoesNotLeaveSilence)
{
    if (!allocs::enabled()) GTEST_SKIP() << "allocation hooks are off under the sanitizer";
    Instance inst;
    inst.activate();
    const auto x = rig::sine(440, 0.4, 80 * kBlock);
    std::vector<float> o(4 * kBlock);
    for (int i = 0; i < 60; ++i) inst.run(x.data() + i * kBlock, nullptr, o.data(), nullptr, kBlock);
    const BlockProcessor& a = inst.rec().audio;
    ASSERT_EQ(a.ramp.dir, 0);
    inst.setParam(Ratio, 2);
    allocs::failAfter(0);
    inst.run(x.data() + 60 * kBlock, nullptr, o.data(), nullptr, 4 * kBlock);
    const bool thrown = allocs::failureThrown();
    allocs::failAfter(-1);
    ASSERT_TRUE(thrown) << "growing the work buffers for an overlong block allocates";
    EXPECT_TRUE(std::all_of(o.begin(), o.end(), [](float v) { return v == 0.0f; }))
        << "a failed block must be silent";
    double energy = 0;
    o.resize(kBlock);
    for (int i = 64; i < 80; ++i) {
        inst.run(x.data() + i * kBlock, nullptr, o.data(), nullptr, kBlock);
        for (float v : o) energy += double(v) * v;
    }
    EXPECT_EQ(a.ramp.dir, 0);
    EXPECT_FALSE(a.switchFadePending);
    EXPECT_GT(energy, 1.0) << "output stuck at silence after the failed block";
}

}  // namespace
