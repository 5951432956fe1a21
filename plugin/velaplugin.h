#pragma once
// The instance record behind one plug-in instance and its CLAP lifecycle callbacks.
//
// Threads that touch a Plugin:
//  - the host's main thread: lifecycle calls, the params/state/ports/gui extensions,
//    on_main_thread (pl_main) and the editor, which runs from a host timer;
//  - the host's audio thread: process, start_processing, stop_processing, reset;
//  - at most one rebuild worker, started by pl_main.
// Everything handed between them goes through the atomic fields. Amplifiers are destroyed
// only on the main thread or by the worker that made them, never on the audio thread: it
// pushes what it no longer needs onto retiredNodes and asks for a main-thread callback.
// Lock order: guiMutex before eventMutex, guiMutex before historyMutex; the audio thread takes
// eventMutex and historyMutex one at a time and never guiMutex or workerMutex.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <clap/host.h>
#include <clap/plugin.h>
#include <clap/process.h>

#include "model/amp.h"
#include "plugin/params.h"

struct _XDisplay;  // Xlib's display connection
namespace velagui {
struct Gui;
}

// Carries one amplifier between the worker, the audio thread and the main thread, together
// with the circuit values it was built for. Destroying a node destroys its amplifier.
struct AmpNode {
    std::unique_ptr<vela::Amp> held;
    AmpNode* next = nullptr;             // link of the retiredNodes stack
    std::array<double, N_PARAMS> vals{};  // circuit values (see Plugin::circuitVals)
};

struct Plugin {
    // One editor-to-host event: kind 0 value, 1 gesture begin, 2 gesture end.
    struct GuiEv {
        int32_t param;
        double value;
        int32_t kind;
    };

    std::atomic<double> peakLevel{0};              // learned input peak (state key 999)
    std::atomic<bool> peakResetRequested{false};   // the editor asked to forget peakLevel
    std::atomic<AmpNode*> retiredNodes{nullptr};   // lock-free stack, audio pushes, main frees
    int32_t rampLen = 0;                           // samples of the current gain ramp
    int32_t rampPos = 0;                           // samples of the ramp already done
    int32_t rampDir = 0;                           // -1 fading out, +1 fading in, 0 none
    std::array<double, N_PARAMS> appliedParams{};  // values last pushed into the live amps
    bool switchFadePending = false;                // a switch change waits for its fade-out
    std::array<double, N_PARAMS> watchedVals{};    // circuit values watched for stability
    int64_t stableSamples = 0;                     // samples watchedVals stayed unchanged
    std::atomic<bool> rebuildRequested{false};     // audio wants a worker started
    std::atomic<bool> rebuildPending{false};       // requested, result not yet taken
    std::atomic<AmpNode*> builtNode{nullptr};      // one-slot mailbox worker -> audio
    uint32_t inChannels = 2;                       // declared input port width
    uint32_t outChannels = 2;                      // declared output port width
    clap_plugin plugin{};                          // handed to the host; plugin_data = this
    const clap_host* host = nullptr;
    double sampleRate = 48000;                     // of the current activation (Hz)
    std::unique_ptr<vela::Amp> amp[2];             // live amplifiers, 0 left, 1 right
    std::atomic<double> params[N_PARAMS];          // parameter values by id
    std::atomic<bool> paramsChanged{true};         // a parameter changed since audio looked
    std::atomic<double> cpuLoad{0};                // processing time / real time
    std::atomic<double> grStage1{0};               // gain reduction of stage 1 (dB)
    std::atomic<double> grStage2{0};               // gain reduction of stage 2 (dB)
    std::atomic<double> outRms{0};                 // RMS circuit output (V)
    int32_t meterCount = 0;                        // samples since the last meter publication
    std::vector<float> scratch[2];                 // per-channel work buffers
    double outGainTarget = 1.0;                    // linear output level
    double outGainSmoothed = -1.0;                 // negative: next block starts at the target
    bool channelsLinked = true;                    // identical channels, only amp[0] runs
    bool amp1Stale = true;                         // amp[1] must be copied before it runs
    int64_t silentSamples = 0;                     // consecutive silent samples
    std::atomic<bool> idle{false};                 // suspended on silent input
    std::mutex historyMutex;                       // guards the histories (audio: try-lock)
    std::vector<double> grHistory1;                // stage-1 GR values not yet taken (dB)
    std::vector<double> grHistory2;                // the same for stage 2
    std::thread worker;                            // the rebuild worker
    std::mutex workerMutex;                        // serialises starting and joining worker
    std::atomic<bool> workerRunning{false};        // started, outcome not yet consumed
    std::atomic<bool> mainRequested{false};        // request_callback outstanding
    std::atomic<bool> active{false};               // between activate and deactivate
    std::atomic<bool> resetRequested{true};        // restart live amps at the next block
    int64_t lastProcessTime = 0;                   // steady clock (ns) after the last process
    std::unique_ptr<vela::Amp> referenceAmp;       // settled at the current circuit values
    std::unique_ptr<velagui::Gui> gui;             // the editor model
    _XDisplay* display = nullptr;                  // the editor's own display connection
    uint32_t timerId = UINT32_MAX;                 // host timer of the editor tick; ~0 none
    std::mutex eventMutex;                         // guards guiEvents and gestureParam
    std::recursive_mutex guiMutex;                 // guards the editor model and window
    std::deque<GuiEv> guiEvents;                   // editor events waiting for the host
    int32_t gestureParam = -1;                     // parameter of the open editor gesture
    double editorWidth = 1200;                     // editor size in pixels
    double editorHeight = 0;
    std::string statusTail;                        // status-line change detection
    int32_t statusRepeat = 0;                      // editor ticks since the status changed
    std::string statusText;                        // status line shown by the editor
    std::atomic<bool> cancelBuild{false};          // tells a running build to stop

    // Parameters at their defaults, everything else at its creation value.
    Plugin();
    ~Plugin();  // out of line: the editor model is complete only in velaplugin.cpp
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Control mapping (plugin/controls.cpp). All read params with plain atomic loads.
    vela::Setting setting(int stage) const;               // stage 0 classic, else stacked
    std::array<double, N_PARAMS> circuitVals() const;     // params that shape the circuit
    bool sameTarget(const vela::Amp* amp) const;          // amp's live cores run setting(0/1)
    void applyTo(vela::Amp* amp, bool now) const;         // push params into amp (null: no-op)

    // Cancels and joins any rebuild and empties every hand-over slot. Main thread.
    void joinWorker();
};

static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<AmpNode*>::is_always_lock_free);

inline Plugin* fromClap(const clap_plugin* p) { return static_cast<Plugin*>(p->plugin_data); }

// Allocates an instance for host with its clap_plugin table filled in and desc as its
// descriptor. Main thread.
Plugin* pl_create(const clap_host* host, const clap_plugin_descriptor* desc);

// Asks the host for one on_main_thread call unless one is already outstanding. Any thread.
void ask_main(Plugin* p);

// Destroys every node of a retiredNodes-style list (and the amplifiers they hold).
void freeNodes(AmpNode* head);

// Lifecycle callbacks of the embedded clap_plugin.
bool pl_init(const clap_plugin* plugin);                      // main
void pl_destroy(const clap_plugin* plugin);                   // main
bool pl_activate(const clap_plugin* plugin, double sample_rate, uint32_t min_frames,
                 uint32_t max_frames);                        // main
void pl_deactivate(const clap_plugin* plugin);                // main
bool pl_start(const clap_plugin* plugin);                     // audio
void pl_stop(const clap_plugin* plugin);                      // audio
void pl_reset(const clap_plugin* plugin);                     // audio
clap_process_status pl_process(const clap_plugin* plugin, const clap_process* process);  // audio
const void* pl_ext(const clap_plugin* plugin, const char* id);  // any
void pl_main(const clap_plugin* plugin);                      // main

// Largest scratch size set up at activation; longer blocks grow the buffers as they come.
inline constexpr uint32_t SCRATCH_PRESIZE = 8192 + 16;
