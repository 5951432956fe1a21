/*
 * Creates and destroys plug-in instances and carries one through its host callbacks. pl_create
 * fills the callback table; pl_activate builds the amplifiers and pl_deactivate drops them. The
 * audio thread hands work over by setting atomic fields and calling ask_main, after which the host
 * calls pl_main to free retired amplifiers and start the rebuild worker. Activation, deactivation
 * and destruction first pass through joinWorker or clear the active flag, so no worker outlives
 * the state it reads.
 */
#include "plugin/velaplugin.h"

#include <algorithm>
#include <cstring>

#include <clap/ext/timer-support.h>

#include "gui/gui.h"
#include "plugin/amp_prep.h"
#include "plugin/events.h"
#include "plugin/gui_ext.h"
#include "plugin/meters.h"
#include "plugin/ports.h"
#include "plugin/state.h"

Plugin::Plugin()
{
    for (int i = 0; i < N_PARAMS; ++i) params[i].store(PD[i].def);
}

Plugin::~Plugin() = default;

// The caller gets an owning pointer that pl_destroy later deletes. plugin_data must point back to
// the instance, because fromClap recovers it from there in the callbacks.
Plugin* pl_create(const clap_host* host, const clap_plugin_descriptor* desc)
{
    Plugin* p = new Plugin;
    p->host = host;
    p->plugin.desc = desc;
    p->plugin.plugin_data = p;
    p->plugin.init = pl_init;
    p->plugin.destroy = pl_destroy;
    p->plugin.activate = pl_activate;
    p->plugin.deactivate = pl_deactivate;
    p->plugin.start_processing = pl_start;
    p->plugin.stop_processing = pl_stop;
    p->plugin.reset = pl_reset;
    p->plugin.process = pl_process;
    p->plugin.get_extension = pl_ext;
    p->plugin.on_main_thread = pl_main;
    return p;
}

void ask_main(Plugin* p)
{
    // The exchange lets just one of several concurrent callers through to the host; the rest rely
    // on the call already outstanding until pl_main clears the flag.
    if (p->mainRequested.exchange(true)) return;
    const clap_host* h = p->host;
    if (h && h->request_callback) h->request_callback(h);
}

void freeNodes(AmpNode* head)
{
    while (head) {
        // The link is read before the delete, since the node's memory is gone afterwards.
        AmpNode* next = head->next;
        delete head;
        head = next;
    }
}

void Plugin::joinWorker()
{
    std::lock_guard<std::mutex> lock(workerMutex);
    // The flag is raised before the join so a running build can stop early, and lowered afterwards
    // so the next build is not cancelled at birth.
    cancelBuild.store(true);
    if (worker.joinable()) worker.join();
    cancelBuild.store(false);
    workerRunning.store(false);
    freeNodes(retiredNodes.exchange(nullptr));
    // These fields are plain, not atomic, so joinWorker must not overlap audio processing.
    switchFadePending = false;
    rampLen = rampPos = rampDir = 0;
    // Emptied only after the join, because until then the worker could still post a result here.
    delete builtNode.exchange(nullptr);
    rebuildRequested.store(false);
    rebuildPending.store(false);
    stableSamples = 0;
}

bool pl_init(const clap_plugin*) { return true; }

void pl_destroy(const clap_plugin* plugin)
{
    Plugin* p = fromClap(plugin);
    p->joinWorker();
    if (p->timerId != UINT32_MAX) {
        const clap_host* h = p->host;
        auto* ts = h && h->get_extension ? static_cast<const clap_host_timer_support*>(
                                               h->get_extension(h, CLAP_EXT_TIMER_SUPPORT))
                                         : nullptr;
        if (ts && ts->unregister_timer) {
            // Unregistered before gui_teardown, so no timer tick is left aimed at a dismantled
            // editor.
            ts->unregister_timer(h, p->timerId);
            p->timerId = UINT32_MAX;
        }
    }
    gui_teardown(p);
    p->amp[0].reset();
    p->amp[1].reset();
    p->referenceAmp.reset();
    delete p;
}

bool pl_activate(const clap_plugin* plugin, double sample_rate, uint32_t, uint32_t max_frames)
{
    Plugin* p = fromClap(plugin);
    // Nothing may escape into the host: a failed allocation or amplifier build leaves the
    // instance inactive and reports failure.
    try {
        p->joinWorker();
        p->active.store(false);
        p->sampleRate = sample_rate;
        p->amp[0].reset();
        p->amp[1].reset();
        p->referenceAmp.reset();
        // The circuit is built once and copied for both channels, so left and right start from the
        // same state.
        p->referenceAmp = newAmp(p->sampleRate, 1, nullptr);
        if (p->referenceAmp) {
            p->amp[0] = std::make_unique<vela::Amp>(*p->referenceAmp);
            p->amp[1] = std::make_unique<vela::Amp>(*p->referenceAmp);
        }
        p->paramsChanged.store(true);
        p->channelsLinked = true;
        p->amp1Stale = true;
        p->silentSamples = 0;
        p->idle.store(false);
        p->resetRequested.store(true);
        p->lastProcessTime = 0;
        // CLAP allows max_frames up to 2^31 - 1; the block processing grows the buffers for
        // the rare longer block, so activation need not reserve gigabytes up front.
        const size_t frames = std::min<uint32_t>(max_frames, SCRATCH_PRESIZE - 16) + 16;
        for (auto& s : p->scratch) s.assign(frames, 0.0f);
        reserveHistories(*p);  // the audio thread's bounded history growth never allocates
    } catch (...) {
        p->amp[0].reset();
        p->amp[1].reset();
        p->referenceAmp.reset();
        return false;
    }
    p->active.store(true);
    return true;
}

void pl_deactivate(const clap_plugin* plugin)
{
    Plugin* p = fromClap(plugin);
    // Cleared before the join, so pl_main, which tests it, starts no further worker.
    p->active.store(false);
    p->joinWorker();
    p->amp[0].reset();
    p->amp[1].reset();
    p->referenceAmp.reset();
}

bool pl_start(const clap_plugin* plugin)
{
    // Only a flag is set here; the amplifiers themselves are left untouched by this call.
    fromClap(plugin)->resetRequested.store(true);
    return true;
}

void pl_stop(const clap_plugin*) {}

void pl_reset(const clap_plugin* plugin) { fromClap(plugin)->resetRequested.store(true); }

const void* pl_ext(const clap_plugin*, const char* id)
{
    if (!id) return nullptr;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) return gui_available() ? &EXT_GUI : nullptr;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return gui_available() ? &EXT_TIMER : nullptr;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &EXT_LATENCY;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &EXT_PARAMS;
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &EXT_PORTS;
    if (std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS) == 0 ||
        std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT) == 0)
        return &EXT_CAP;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &EXT_STATE;
    return nullptr;
}

void pl_main(const clap_plugin* plugin)
{
    Plugin* p = fromClap(plugin);
    // Cleared before the work below, so a request arriving meanwhile triggers another callback
    // instead of being lost.
    p->mainRequested.store(false);
    freeNodes(p->retiredNodes.exchange(nullptr));
    std::lock_guard<std::mutex> lock(p->workerMutex);
    // The exchange comes last in the condition: while inactive or with a worker still running, the
    // request stays set for a later call.
    if (p->active.load() && !p->workerRunning.load() && p->rebuildRequested.exchange(false)) {
        // A finished thread stays joinable, and assigning over a joinable std::thread would
        // terminate the process.
        if (p->worker.joinable()) p->worker.join();
        // Set before the thread exists, so this store cannot overwrite a later change to the flag.
        p->workerRunning.store(true);
        try {
            p->worker = std::thread(rebuildWorker, p, p->sampleRate, 1);
        } catch (...) {
            // The audio thread asks again once the values have rested.
            p->rebuildPending.store(false);
            p->workerRunning.store(false);
        }
    }
}
