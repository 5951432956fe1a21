// Whole plug-in processing through the CLAP ABI: the built module is loaded with dlopen and
// driven like a host would: 48 kHz, 256-sample blocks of a synthesised drum-and-bass loop (mono,
// stereo, stereo with both stages, stereo with the Input knob automated), a small host buffer
// (64 frames, both stages, Input and Attack moving on every block), and the hardest inputs found
// (full-scale noise with the gains up, at 44.1 kHz in 512-frame blocks and at 48 kHz in 64-frame
// blocks; a hard-driven 7 kHz sine), and the stereo runs and the noise with the circuit at twice
// and four times the host's rate. CPU time of the processing thread, not wall time.
// The rows that judge single blocks against their budget run five times: their median row gives
// the median over the runs of each run's slowest block.
// `bench_pipeline --module=<path>` measures another build of the module (default: this build's);
// KESTREL_ISA=avx2 (or base) in the environment has the module use that instruction set instead
// of the widest this processor runs.
#include <benchmark/benchmark.h>
#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/host.h>
#include <clap/plugin.h>
#include <clap/process.h>
#if __has_include(<clap/factory/plugin-factory.h>)
#include <clap/factory/plugin-factory.h>
#else
#include <clap/plugin-factory.h>
#endif
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <numbers>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "loop.h"

namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 256;

const char* gModule = KESTREL_MODULE_PATH;

const clap_plugin_entry* entry()
{
    static const clap_plugin_entry* e = [] {
        void* lib = dlopen(gModule, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "cannot load %s: %s\n", gModule, dlerror());
            std::exit(1);
        }
        auto* en = static_cast<const clap_plugin_entry*>(dlsym(lib, "clap_entry"));
        if (!en || !en->init(gModule)) std::exit(1);
        return en;
    }();
    return e;
}

// A host that offers nothing and ignores every request: no main-thread callbacks, so no
// rebuild worker competes with the measured thread.
const void* hostExt(const clap_host*, const char*) { return nullptr; }
void hostNop(const clap_host*) {}
const clap_host kHost = {CLAP_VERSION_INIT, nullptr, "bench", "kestrel", "", "1",
                         hostExt,           hostNop, hostNop, hostNop};

uint32_t noEvents(const clap_input_events*) { return 0; }
const clap_event_header* noEvent(const clap_input_events*, uint32_t) { return nullptr; }
bool dropEvent(const clap_output_events*, const clap_event_header*) { return true; }
const clap_input_events kIn = {nullptr, noEvents, noEvent};
const clap_output_events kOut = {nullptr, dropEvent};

// Parameter values handed over in one flush; ctx is the vector of events.
using ParamEvents = std::vector<clap_event_param_value>;
uint32_t evCount(const clap_input_events* l)
{
    return static_cast<uint32_t>(static_cast<const ParamEvents*>(l->ctx)->size());
}
const clap_event_header* evGet(const clap_input_events* l, uint32_t i)
{
    return &(*static_cast<const ParamEvents*>(l->ctx))[i].header;
}

const Loop& loop()
{
    static const Loop l = makeLoop(kRate);
    return l;
}

using Settings = std::vector<std::pair<clap_id, double>>;

struct Instance {
    const clap_plugin* p = nullptr;

    Instance(const Settings& settings, double rate, uint32_t maxBlock, int oversample = 1)
    {
        auto* fac = static_cast<const clap_plugin_factory*>(
            entry()->get_factory(CLAP_PLUGIN_FACTORY_ID));
        p = fac->create_plugin(fac, &kHost, fac->get_plugin_descriptor(fac, 0)->id);
        p->init(p);
        if (oversample > 1) chooseOversampling(oversample);
        // Parameters arrive through a flush before activation, as when a host restores a song.
        ParamEvents evs;
        for (auto [id, v] : settings) evs.push_back(valueEvent(id, v, 0));
        const clap_input_events in{&evs, evCount, evGet};
        auto* params = static_cast<const clap_plugin_params*>(p->get_extension(p, CLAP_EXT_PARAMS));
        params->flush(p, &in, &kOut);
        p->activate(p, rate, 1, maxBlock);
        p->start_processing(p);
    }
    ~Instance()
    {
        p->stop_processing(p);
        p->deactivate(p);
        p->destroy(p);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // The real-time oversampling factor, through the saved state (it is no parameter).
    void chooseOversampling(int factor)
    {
        struct Text {
            std::string s;
            size_t at = 0;
        } text{"1002=" + std::to_string(factor) + "\n"};
        clap_istream is{&text, [](const clap_istream* st, void* buf, uint64_t size) -> int64_t {
                            auto* t = static_cast<Text*>(st->ctx);
                            const size_t n = std::min<size_t>(size, t->s.size() - t->at);
                            std::memcpy(buf, t->s.data() + t->at, n);
                            t->at += n;
                            return static_cast<int64_t>(n);
                        }};
        auto* st = static_cast<const clap_plugin_state*>(p->get_extension(p, CLAP_EXT_STATE));
        if (!st || !st->load(p, &is)) {
            std::fprintf(stderr, "the module refused the oversampling state\n");
            std::exit(1);
        }
    }

    static clap_event_param_value valueEvent(clap_id id, double v, uint32_t time)
    {
        clap_event_param_value e{};
        e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = id;
        e.note_id = e.port_index = e.channel = e.key = -1;
        e.value = v;
        return e;
    }
};

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// What one run feeds the plug-in: the audio of block `b` into the two input channels, and the
// parameter changes that arrive with it.
struct Feed {
    double rate = kRate;
    uint32_t block = kBlock;
    int oversample = 1;  // the circuit's rate over the host's
    bool stereoIn = true;
    Settings settings;
    std::function<void(uint64_t b, float* l, float* r, uint32_t n)> audio;
    std::function<void(uint64_t b, ParamEvents& evs)> automation;  // may be empty
};

// Processes block after block. Counters: "rtf" is the realtime factor (seconds of audio per CPU
// second of processing), "core%" the share of one core the plug-in needs in real time, "worst%"
// the slowest block's CPU time as a share of its real-time budget (above 100 it is a dropout).
void runFeed(benchmark::State& state, const Feed& f)
{
    Instance inst(f.settings, f.rate, std::max<uint32_t>(f.block, 4096), f.oversample);
    const uint32_t n = f.block;
    std::vector<float> outL(n), outR(n), inL(n), inR(n);
    float* inPtr[2] = {inL.data(), inR.data()};
    float* outPtr[2] = {outL.data(), outR.data()};
    clap_audio_buffer in{inPtr, nullptr, f.stereoIn ? 2u : 1u, 0, 0};
    clap_audio_buffer out{outPtr, nullptr, 2, 0, 0};
    ParamEvents evs;
    const clap_input_events inEvents{&evs, evCount, evGet};
    clap_process proc{};
    proc.steady_time = 0;
    proc.frames_count = n;
    proc.audio_inputs = &in;
    proc.audio_outputs = &out;
    proc.audio_inputs_count = proc.audio_outputs_count = 1;
    proc.in_events = &inEvents;
    proc.out_events = &kOut;
    uint64_t b = 0;
    double worst = 0.0;
    auto block = [&](bool measure) {
        f.audio(b, inL.data(), inR.data(), n);
        evs.clear();
        if (f.automation) f.automation(b, evs);
        const double t0 = measure ? threadCpuSeconds() : 0.0;
        inst.p->process(inst.p, &proc);
        if (measure) worst = std::max(worst, threadCpuSeconds() - t0);
        proc.steady_time += n;
        ++b;
    };
    // Warm-up: the 150 ms start-up fade and the first gain-reduction swings.
    for (int i = 0; i < static_cast<int>(0.5 * f.rate / n) + 1; ++i) block(false);
    for (auto _ : state) block(true);
    const double audio = static_cast<double>(state.iterations()) * n / f.rate;
    state.counters["rtf"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
    state.counters["core%"] = benchmark::Counter(
        audio / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["worst%"] = 100.0 * worst / (n / f.rate);
    benchmark::DoNotOptimize(outL.data());
}

// The drum-and-bass loop; `linked` feeds the left channel to both inputs.
Feed loopFeed(bool stereoIn, bool linked, const Settings& settings)
{
    Feed f;
    f.stereoIn = stereoIn;
    f.settings = settings;
    f.audio = [linked](uint64_t b, float* l, float* r, uint32_t n) {
        const Loop& lp = loop();
        const size_t pos = static_cast<size_t>(b) * n;
        for (uint32_t j = 0; j < n; ++j) {
            l[j] = lp.left[(pos + j) % lp.left.size()];
            r[j] = linked ? l[j] : lp.right[(pos + j) % lp.right.size()];
        }
    };
    return f;
}

// Must run first: the first activation at a sample rate builds the process-wide prototype.
void BM_ActivateCold(benchmark::State& state)
{
    for (auto _ : state) Instance inst({}, kRate, 4096);
}
void BM_ActivateWarm(benchmark::State& state)
{
    for (auto _ : state) Instance inst({}, kRate, 4096);
}
// The first activation at 2x builds the prototype at 96 kHz.
void BM_ActivateCold2x(benchmark::State& state)
{
    for (auto _ : state) Instance inst({}, kRate, 4096, 2);
}
void BM_Mono(benchmark::State& s) { runFeed(s, loopFeed(false, false, {})); }
void BM_StereoLinked(benchmark::State& s) { runFeed(s, loopFeed(true, true, {})); }
void BM_StereoIndependent(benchmark::State& s) { runFeed(s, loopFeed(true, false, {})); }
void BM_StereoIndependentStack(benchmark::State& s) { runFeed(s, loopFeed(true, false, {{10, 1.0}})); }
// The stereo runs with the circuit at twice and four times the host's rate.
Feed oversampled(Feed f, int factor)
{
    f.oversample = factor;
    return f;
}
void BM_StereoIndependent2x(benchmark::State& s) { runFeed(s, oversampled(loopFeed(true, false, {}), 2)); }
void BM_StereoIndependent4x(benchmark::State& s) { runFeed(s, oversampled(loopFeed(true, false, {}), 4)); }
void BM_StereoIndependentStack2x(benchmark::State& s)
{
    runFeed(s, oversampled(loopFeed(true, false, {{10, 1.0}}), 2));
}
void BM_StereoIndependentStack4x(benchmark::State& s)
{
    runFeed(s, oversampled(loopFeed(true, false, {{10, 1.0}}), 4));
}
// The stereo run with the Input knob moving all the time (a new value every block, a slow sweep
// between 2 and 6): its still twin is BM_StereoIndependent.
void BM_StereoInputAutomated(benchmark::State& s)
{
    Feed f = loopFeed(true, false, {});
    f.automation = [](uint64_t b, ParamEvents& evs) {
        const double t = static_cast<double>(b) * kBlock / kRate;
        evs.push_back(Instance::valueEvent(0, 4.0 + 2.0 * std::sin(2.0 * std::numbers::pi * 0.3 * t), 0));
    };
    runFeed(s, f);
}
// A small host buffer, where per-block work shows: stereo with both stages, 64-frame blocks at
// 48 kHz, the Input and Attack knobs each moving on every block.
void BM_SmallBlocksStackAutomated(benchmark::State& s)
{
    Feed f = loopFeed(true, false, {{10, 1.0}});
    f.block = 64;
    f.automation = [](uint64_t b, ParamEvents& evs) {
        const double t = static_cast<double>(b) * 64 / kRate;
        evs.push_back(Instance::valueEvent(0, 4.0 + 2.0 * std::sin(2.0 * std::numbers::pi * 0.3 * t), 0));
        evs.push_back(Instance::valueEvent(2, 4.0 + 2.5 * std::sin(2.0 * std::numbers::pi * 0.21 * t), 0));
    };
    runFeed(s, f);
}
// The hardest input found: full-scale stereo white noise, both stages, Input 10, at 44.1 kHz in
// 512-frame blocks (what the field's validator feeds), and at 48 kHz in 64-frame blocks.
Feed worstFeed(double rate, uint32_t block)
{
    Feed f;
    f.rate = rate;
    f.block = block;
    f.settings = {{0, 10.0}, {10, 1.0}};
    f.audio = [](uint64_t b, float* l, float* r, uint32_t n) {
        uint32_t seed = static_cast<uint32_t>(b * 2654435761u + 1u);
        for (uint32_t j = 0; j < n; ++j) {
            seed = seed * 1664525u + 1013904223u;
            l[j] = static_cast<float>(static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
            seed = seed * 1664525u + 1013904223u;
            r[j] = static_cast<float>(static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
        }
    };
    return f;
}
void BM_WorstNoiseStackInput10(benchmark::State& s) { runFeed(s, worstFeed(44100, 512)); }
void BM_WorstNoiseStackInput10Small(benchmark::State& s) { runFeed(s, worstFeed(kRate, 64)); }
void BM_WorstNoiseStackInput10_2x(benchmark::State& s) { runFeed(s, oversampled(worstFeed(44100, 512), 2)); }
// A 7 kHz sine at -6 dBFS driven hard: Input 8, all buttons, mono.
void BM_Sine7kAllButtons(benchmark::State& s)
{
    Feed f;
    f.stereoIn = false;
    f.settings = {{0, 8.0}, {4, 4.0}};
    f.audio = [](uint64_t b, float* l, float* r, uint32_t n) {
        for (uint32_t j = 0; j < n; ++j) {
            const double t = static_cast<double>(b * n + j) / kRate;
            l[j] = r[j] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 7000.0 * t));
        }
    };
    runFeed(s, f);
}

}  // namespace

BENCHMARK(BM_ActivateCold)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActivateWarm)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActivateCold2x)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mono)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_StereoLinked)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_StereoIndependent)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_StereoIndependentStack)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_StereoIndependent2x)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_StereoIndependentStack2x)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_StereoIndependent4x)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_StereoIndependentStack4x)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_StereoInputAutomated)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_WorstNoiseStackInput10)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->Repetitions(5);
BENCHMARK(BM_WorstNoiseStackInput10Small)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->Repetitions(5);
BENCHMARK(BM_WorstNoiseStackInput10_2x)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->Repetitions(5);
BENCHMARK(BM_SmallBlocksStackAutomated)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->Repetitions(5);
BENCHMARK(BM_Sine7kAllButtons)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
int main(int argc, char** argv)
{
    int kept = 1;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a.rfind("--module=", 0) == 0)
            gModule = argv[k] + 9;
        else
            argv[kept++] = argv[k];
    }
    argc = kept;
    const char* isa = std::getenv("KESTREL_ISA");
    std::printf("module: %s, instruction set: %s\n", gModule, isa ? isa : "the widest this processor runs");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
