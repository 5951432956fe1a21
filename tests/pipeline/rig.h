#pragma once
// Test rig for the processing pipeline on top of the shared test host (tests/host): the built
// module driven through the CLAP ABI, a fake host, and optionally a simulated main thread that
// delivers the plug-in's main-thread callbacks while the test thread plays the audio thread.
// Without a main thread the test thread plays both and delivers callbacks with pumpMain().
// The instance record behind the clap_plugin is inspected directly (the same headers as the
// module) for what the ABI does not show: meters, ramps, the rebuild hand-over.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "plugin/clap/instance.h"
#include "plugin/pipeline/param_id.h"
#include "tests/host/testhost.h"

namespace rig {

inline constexpr double kRate = 48000.0;

class Instance {
  public:
    // withMain: a simulated main thread delivers callbacks and runs the lifecycle calls.
    explicit Instance(bool withMain = false);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Lifecycle on the main thread (simulated or this one).
    void activate(double rate = kRate, uint32_t maxFrames = 256);
    void deactivate();
    void onMain(const std::function<void()>& fn);
    // Delivers an outstanding main-thread callback on this thread; true if there was one.
    bool pumpMain();

    // Parameter values delivered with the next process call.
    void setParam(clap_id id, double v);
    // Loads a saved state (main thread; before activation it sets what the activation runs,
    // e.g. "1002=2\n" for the circuit at twice the host rate). False when the plug-in refuses.
    bool loadState(const char* text);
    // The latency the plug-in reports (main thread).
    uint32_t latency();

    // One process call with 32-bit buffers; a null inR gives a mono input bus, a null outR a
    // mono output bus.
    void run(const float* inL, const float* inR, float* outL, float* outR, uint32_t n);
    // The same with 64-bit buffers on both buses.
    void run64(const double* inL, const double* inR, double* outL, double* outR, uint32_t n);
    // Any process call set up by the caller; pending parameter events and the host's clock are
    // attached.
    void process(clap_process& proc);

    Plugin& rec() const { return *static_cast<Plugin*>(plugin->plugin_data); }

    th::Host host;
    const clap_plugin* plugin = nullptr;
    // The host's sample counter (steady_time) handed to the next process call; every call
    // advances it by its frame count, as a host does. With hostClock off the calls carry none
    // and the plug-in judges gaps in the stream by the wall clock.
    int64_t steadyTime = 0;
    bool hostClock = true;
    // What the host passes as steady_time for the true sample count above, when set: many hosts
    // pass a project position, which stands still, loops or jumps while the audio runs on.
    std::function<int64_t(int64_t)> hostSteady;
    // What the last process call returned.
    clap_process_status lastStatus = CLAP_PROCESS_ERROR;

  private:
    std::unique_ptr<th::Instance> inst_;
    std::unique_ptr<th::MainThread> main_;
    th::InEvents events_;
    th::OutEvents sink_;
};

// Sets the controls that shape the circuit to the positions the cached prototype was settled at,
// so that a restart needs no switch-over and the circuit starts at rest.
void matchPrototype(Instance& inst);

// A sine block of n samples at sample offset `at` of a continuous tone.
std::vector<float> sine(double freq, double amp, uint32_t n, uint64_t at = 0);

// A continuous tone handed out block by block.
struct Tone {
    double freq, amp;
    uint64_t at = 0;
    std::vector<float> next(uint32_t n)
    {
        auto x = sine(freq, amp, n, at);
        at += n;
        return x;
    }
};

}  // namespace rig
