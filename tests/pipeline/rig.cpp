/*
 * Drives one plug-in instance through the CLAP ABI for tests. Lifecycle, latency and state calls
 * go through onMain, which uses the simulated main thread if there is one and otherwise runs them
 * in place. Audio calls stay on the caller's thread: run and run64 wrap raw channel pointers into
 * a clap_process and pass it to process, which attaches the clock and the events queued by
 * setParam.
 */
#include "tests/pipeline/rig.h"

#include <cmath>
#include <numbers>

namespace rig {

Instance::Instance(bool withMain) : sink_(4096)
{
    inst_ = std::make_unique<th::Instance>(host);
    plugin = inst_->p;
    if (withMain) main_ = std::make_unique<th::MainThread>(host, plugin);
}

Instance::~Instance()
{
    // The main thread stops first; destroy then runs here, with nothing delivering callbacks.
    main_.reset();
    inst_.reset();
}

void Instance::onMain(const std::function<void()>& fn)
{
    if (main_)
        main_->run(fn);
    else
        fn();
}

void Instance::activate(double rate, uint32_t maxFrames)
{
    onMain([&] { plugin->activate(plugin, rate, 1, maxFrames); });
    // Called outside onMain because CLAP assigns start_processing to the audio thread, which the
    // caller plays.
    plugin->start_processing(plugin);
}

void Instance::deactivate()
{
    plugin->stop_processing(plugin);
    onMain([&] { plugin->deactivate(plugin); });
}

bool Instance::pumpMain() { return host.deliverMainThread(plugin); }

void Instance::setParam(clap_id id, double v) { events_.param(id, v); }

uint32_t Instance::latency()
{
    uint32_t l = 0;
    // The lambda writes to a local by reference, so onMain must not return before it has run.
    onMain([&] { l = inst_->latency()->get(plugin); });
    return l;
}

bool Instance::loadState(const char* text)
{
    bool ok = false;
    onMain([&] {
        th::IStream is(text);
        ok = inst_->state()->load(plugin, is.get());
    });
    return ok;
}

void Instance::process(clap_process& proc)
{
    // Read before the advance, so it marks the block's first frame: two 256-frame calls from 0
    // pass 0, then 256. CLAP takes -1 as no clock.
    proc.steady_time = !hostClock ? -1 : hostSteady ? hostSteady(steadyTime) : steadyTime;
    steadyTime += proc.frames_count;
    proc.in_events = events_.get();
    proc.out_events = sink_.get();
    lastStatus = plugin->process(plugin, &proc);
    // Cleared after the call, so queued values reach exactly one block.
    events_.clear();
    sink_.clear();
}

namespace {

// One process call over the first input and output bus, 32- or 64-bit alike.
template <class T>
void runBuses(Instance& inst, const T* inL, const T* inR, T* outL, T* outR, uint32_t n)
{
    T* in[2] = {const_cast<T*>(inL), const_cast<T*>(inR)};
    T* out[2] = {outL, outR};
    clap_audio_buffer ib{}, ob{};
    if constexpr (sizeof(T) == sizeof(float)) {
        ib.data32 = in;
        ob.data32 = out;
    } else {
        ib.data64 = in;
        ob.data64 = out;
    }
    // A count of 1 keeps the null second pointer out of the bus.
    ib.channel_count = inR ? 2u : 1u;
    ob.channel_count = outR ? 2u : 1u;
    clap_process proc{};
    proc.frames_count = n;
    proc.audio_inputs = &ib;
    proc.audio_outputs = &ob;
    proc.audio_inputs_count = proc.audio_outputs_count = 1;
    inst.process(proc);
}

}  // namespace

void Instance::run(const float* inL, const float* inR, float* outL, float* outR, uint32_t n)
{
    runBuses(*this, inL, inR, outL, outR, n);
}

void Instance::run64(const double* inL, const double* inR, double* outL, double* outR, uint32_t n)
{
    runBuses(*this, inL, inR, outL, outR, n);
}

void matchPrototype(Instance& inst)
{
    using namespace param;
    // Only queues the values; the next process call delivers them.
    for (auto [id, v] : {std::pair{Input, 5.0}, {Output, 5.0}, {VarRatio, 4.0}, {HpfFreq, 20.0}})
        inst.setParam(id, v);
}

std::vector<float> sine(double freq, double amp, uint32_t n, uint64_t at)
{
    std::vector<float> v(n);
    for (uint32_t j = 0; j < n; ++j)
        v[j] = static_cast<float>(
            amp * std::sin(2 * std::numbers::pi * freq * double(at + j) / kRate));
    return v;
}

}  // namespace rig
