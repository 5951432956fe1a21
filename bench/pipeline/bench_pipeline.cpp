// Whole plug-in processing through the CLAP ABI: the built module is loaded with dlopen and
// driven like a host would, 48 kHz, 256-sample blocks, on a synthesised drum-and-bass loop.
// Counters: "rtf" is the realtime factor (seconds of audio per CPU second of processing) and
// "core%" the share of one core the plug-in needs in real time. CPU time, not wall time.
// `bench_pipeline --module=<path>` measures another build of the module (default: this build's).
#include <benchmark/benchmark.h>
#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/params.h>
#include <clap/host.h>
#include <clap/plugin.h>
#include <clap/process.h>
#if __has_include(<clap/factory/plugin-factory.h>)
#include <clap/factory/plugin-factory.h>
#else
#include <clap/plugin-factory.h>
#endif
#include <dlfcn.h>

#include <cstdio>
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

    explicit Instance(const Settings& settings)
    {
        auto* fac = static_cast<const clap_plugin_factory*>(
            entry()->get_factory(CLAP_PLUGIN_FACTORY_ID));
        p = fac->create_plugin(fac, &kHost, fac->get_plugin_descriptor(fac, 0)->id);
        p->init(p);
        // Parameters arrive through a flush before activation, as when a host restores a song.
        ParamEvents evs;
        for (auto [id, v] : settings) {
            clap_event_param_value e{};
            e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
            e.param_id = id;
            e.note_id = e.port_index = e.channel = e.key = -1;
            e.value = v;
            evs.push_back(e);
        }
        const clap_input_events in{&evs, evCount, evGet};
        auto* params = static_cast<const clap_plugin_params*>(p->get_extension(p, CLAP_EXT_PARAMS));
        params->flush(p, &in, &kOut);
        p->activate(p, kRate, 1, 4096);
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
};

// Processes the loop block by block: `stereoIn` false feeds a mono input bus, `linked` feeds
// the left channel to both inputs.
void runProcess(benchmark::State& state, bool stereoIn, bool linked, const Settings& settings)
{
    Instance inst(settings);
    const Loop& l = loop();
    std::vector<float> outL(kBlock), outR(kBlock), inL(kBlock), inR(kBlock);
    float* inPtr[2] = {inL.data(), inR.data()};
    float* outPtr[2] = {outL.data(), outR.data()};
    clap_audio_buffer in{inPtr, nullptr, stereoIn ? 2u : 1u, 0, 0};
    clap_audio_buffer out{outPtr, nullptr, 2, 0, 0};
    clap_process proc{};
    proc.steady_time = -1;
    proc.frames_count = kBlock;
    proc.audio_inputs = &in;
    proc.audio_outputs = &out;
    proc.audio_inputs_count = proc.audio_outputs_count = 1;
    proc.in_events = &kIn;
    proc.out_events = &kOut;
    size_t pos = 0;
    auto block = [&] {
        for (uint32_t j = 0; j < kBlock; ++j) {
            inL[j] = l.left[(pos + j) % l.left.size()];
            inR[j] = linked ? inL[j] : l.right[(pos + j) % l.right.size()];
        }
        pos += kBlock;
        inst.p->process(inst.p, &proc);
    };
    // Warm-up: the 150 ms start-up fade and the first gain-reduction swings.
    for (int i = 0; i < 200; ++i) block();
    for (auto _ : state) block();
    const double audio = static_cast<double>(state.iterations()) * kBlock / kRate;
    state.counters["rtf"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
    state.counters["core%"] = benchmark::Counter(
        audio / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(outL.data());
}

// Must run first: the first activation at a sample rate builds the process-wide prototype.
void BM_ActivateCold(benchmark::State& state)
{
    for (auto _ : state) Instance inst({});
}
void BM_ActivateWarm(benchmark::State& state)
{
    for (auto _ : state) Instance inst({});
}
void BM_Mono(benchmark::State& s) { runProcess(s, false, false, {}); }
void BM_StereoLinked(benchmark::State& s) { runProcess(s, true, true, {}); }
void BM_StereoIndependent(benchmark::State& s) { runProcess(s, true, false, {}); }
void BM_StereoIndependentStack(benchmark::State& s) { runProcess(s, true, false, {{10, 1.0}}); }

}  // namespace

BENCHMARK(BM_ActivateCold)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActivateWarm)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mono)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_StereoLinked)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_StereoIndependent)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_StereoIndependentStack)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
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
    std::printf("module: %s\n", gModule);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
