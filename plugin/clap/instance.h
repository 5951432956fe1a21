#pragma once
// The record behind one plug-in instance, arranged by the thread that owns each part.
//
// Threads that touch an instance:
//  - the host's main thread: lifecycle calls, the params/state/ports/gui extensions,
//    on_main_thread (pl_main) and the editor, which runs from a host timer;
//  - the host's audio thread: process, start_processing, stop_processing, reset;
//  - at most one rebuild worker, started by pl_main.
// The audio thread never blocks, allocates or frees an amplifier: it takes the editor's events
// with a try-lock, publishes meters through atomics and a try-locked history, and hands
// amplifiers over through the rebuilder's atomic slots. Amplifiers are destroyed only on the
// main thread or by the worker that made them.
#include <atomic>
#include <cstdint>

#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/timer-support.h>
#include <clap/host.h>
#include <clap/plugin.h>

#include "plugin/pipeline/block_processor.h"
#include "plugin/abi/clap_compat.h"
#include "plugin/clap/editor_state.h"
#include "plugin/pipeline/rebuilder.h"
#include "plugin/pipeline/shared.h"
#include "plugin/clap/thread_check.h"

struct Plugin {
    using GuiEv = ::GuiEv;

    // Main thread: the host's view of the instance.
    clap_plugin plugin{};  // handed to the host; plugin_data = this
    const clap_host* host = nullptr;
    const clap_host_params* hostParams = nullptr;           // looked up once in init; may be null
    const clap_host_timer_support* hostTimer = nullptr;     // looked up once in init; may be null
    const clap_host_preset_load* hostPresetLoad = nullptr;  // looked up once in init; may be null
    const clap_host_latency* hostLatency = nullptr;         // looked up once in init; may be null
    ThreadCheck threads;                                    // the host's thread check, if it has one
    double sampleRate = 48000;                              // of the current activation (Hz)
    uint32_t inChannels = 2;                                // declared input port width
    uint32_t outChannels = 2;                               // declared output port width
    std::atomic<bool> active{false};                        // between activate and deactivate

    // Main thread: oversampling (plugin/clap/oversampling.h).
    int oversample[2] = {1, 1};  // factor chosen for real-time and for offline processing
    bool offlineRender = false;  // the host renders offline (clap.render)
    uint32_t reportedLatency = 0;  // latency the host was last told of (host samples)

    // Any thread asks for a main-thread callback, pl_main clears it.
    std::atomic<bool> mainRequested{false};

    // Every thread: parameters, the learned input peak, what the editor shows.
    Shared shared;

    // Main thread and the rebuild worker; the audio thread only takes and hands back nodes.
    Rebuilder rebuilder;

    // Audio thread (the main thread only while no block can run).
    BlockProcessor audio;

    // The editor (main thread); its event queue is drained by process or flush.
    EditorState editor;

    explicit Plugin(const clap_host* h);
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Cancels and joins any rebuild, empties every hand-over slot and forgets the audio
    // thread's part of the rebuild cycle. Main thread, no block running.
    void joinWorker();
};

inline Plugin* fromClap(const clap_plugin* p) { return static_cast<Plugin*>(p->plugin_data); }

// Asks the host for one on_main_thread call unless one is already outstanding. Any thread,
// lock-free.
void ask_main(Plugin* p);
