/*
 * Carries a plug-in instance from allocation to deletion, and answers the host's extension
 * queries. pl_create fills the callback table embedded in the instance, and each later callback
 * gets back to that instance through fromClap. Activation builds the amplifier and deactivation
 * releases it, both on the main thread after joining the worker. The audio-thread callbacks here
 * only raise a reset flag, while pl_main collects what the rebuilder has retired and starts the
 * next requested build.
 */
#include "plugin/clap/velaplugin.h"

#include <cstring>

#include <clap/ext/params.h>
#include <clap/ext/timer-support.h>

#include "plugin/pipeline/amp_cache.h"
#include "plugin/clap/gui_ext.h"
#include "plugin/clap/oversampling.h"
#include "plugin/clap/params.h"
#include "plugin/clap/ports.h"
#include "plugin/clap/process.h"
#include "plugin/clap/preset_load.h"
#include "plugin/clap/state.h"
#include "plugin/clap/tail.h"

Plugin* pl_create(const clap_host* host, const clap_plugin_descriptor* desc)
{
    // Owned by the host until pl_destroy deletes it; an exception from here is caught by the
    // factory's create, which then returns null.
    Plugin* p = new Plugin(host);
    p->plugin.desc = desc;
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

// The host's extensions are looked up here, once: CLAP allows it from init on, and a host logs
// every query of an extension it lacks.
bool pl_init(const clap_plugin* plugin)
{
    Plugin* p = fromClap(plugin);
    const clap_host* h = p->host;
    // Not a failure: without extensions the thread checks simply pass, since ThreadCheck counts a
    // null table as agreement.
    if (!h || !h->get_extension) return true;
    p->threads.lookUp(h);
    ON_MAIN_THREAD(p);
    p->hostParams = static_cast<const clap_host_params*>(h->get_extension(h, CLAP_EXT_PARAMS));
    auto* t = static_cast<const clap_host_timer_support*>(h->get_extension(h, CLAP_EXT_TIMER_SUPPORT));
    // A table lacking a function counts as absent, so a single null test on the pointer is enough
    // later. hostParams is stored unfiltered, so its users test the function too, as applyState
    // does with rescan.
    p->hostTimer = t && t->register_timer && t->unregister_timer ? t : nullptr;
    auto* pl = static_cast<const clap_host_preset_load*>(h->get_extension(h, CLAP_EXT_PRESET_LOAD));
    p->hostPresetLoad = pl && pl->loaded && pl->on_error ? pl : nullptr;
    auto* lat = static_cast<const clap_host_latency*>(h->get_extension(h, CLAP_EXT_LATENCY));
    p->hostLatency = lat && lat->changed ? lat : nullptr;
    return true;
}

void pl_destroy(const clap_plugin* plugin)
{
    ON_MAIN_THREAD(fromClap(plugin));
    Plugin* p = fromClap(plugin);
    p->joinWorker();
    if (p->editor.timerId != CLAP_INVALID_ID && p->hostTimer) {
        p->hostTimer->unregister_timer(p->host, p->editor.timerId);
        p->editor.timerId = CLAP_INVALID_ID;
    }
    gui_teardown(p);
    p->audio.release();
    delete p;
}

bool pl_activate(const clap_plugin* plugin, double sample_rate, uint32_t, uint32_t max_frames)
{
    ON_MAIN_THREAD(fromClap(plugin));
    Plugin* p = fromClap(plugin);
    // Nothing may escape into the host: a failed allocation or amplifier build leaves the
    // instance inactive and reports failure.
    try {
        // Joined before the release below, so that no worker is still running when the audio side
        // goes away.
        p->joinWorker();
        p->active.store(false);
        p->sampleRate = sample_rate;
        p->audio.release();  // before the build: never three old and three new amplifiers at once
        const int factor = oversampleWanted(p);
        // The amplifier runs at the oversampled rate: 48000 Hz with factor 2 builds it for 96000
        // Hz.
        p->audio.activate(sample_rate, max_frames, newAmp(sample_rate * factor, nullptr), factor);
    } catch (...) {
        p->audio.release();
        return false;
    }
    // The latency may change only while the instance is inactive, which it still is here.
    reportLatency(p, static_cast<uint32_t>(p->audio.latency));
    // Set last, so a failed activation leaves it false and pl_main starts no build.
    p->active.store(true);
    return true;
}

void pl_deactivate(const clap_plugin* plugin)
{
    ON_MAIN_THREAD(fromClap(plugin));
    Plugin* p = fromClap(plugin);
    p->active.store(false);
    p->joinWorker();
    p->audio.release();
}

bool pl_start(const clap_plugin* plugin)
{
    ON_AUDIO_THREAD(fromClap(plugin));
    // Only a request: nothing is cleared in this call, and raising it twice is the same as once.
    fromClap(plugin)->audio.resetRequested.store(true);
    return true;
}

void pl_stop(const clap_plugin* plugin) { ON_AUDIO_THREAD(fromClap(plugin)); }

void pl_reset(const clap_plugin* plugin)
{
    ON_AUDIO_THREAD(fromClap(plugin));
    fromClap(plugin)->audio.resetRequested.store(true);
}

const void* pl_ext(const clap_plugin*, const char* id)
{
    if (!id) return nullptr;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) return gui_available() ? &EXT_GUI : nullptr;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return gui_available() ? &EXT_TIMER : nullptr;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &EXT_LATENCY;
    if (std::strcmp(id, CLAP_EXT_RENDER) == 0) return &EXT_RENDER;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &EXT_PARAMS;
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &EXT_PORTS;
    // The final and the draft id lead to the same table, so hosts asking for either are served.
    if (std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS) == 0 ||
        std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT) == 0)
        return &EXT_CAP;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &EXT_STATE;
    if (std::strcmp(id, CLAP_EXT_TAIL) == 0) return &EXT_TAIL;
    if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0 || std::strcmp(id, CLAP_EXT_PRESET_LOAD_COMPAT) == 0)
        return &EXT_PRESET_LOAD;
    return nullptr;
}

void pl_main(const clap_plugin* plugin)
{
    ON_MAIN_THREAD(fromClap(plugin));
    Plugin* p = fromClap(plugin);
    // Cleared before the work: clearing it afterwards could wipe a request raised meanwhile.
    p->mainRequested.store(false);
    p->rebuilder.collectRetired();
    // Uses the factor the audio side runs with, not oversampleWanted, whose answer may have
    // changed since activation.
    if (p->active.load()) p->rebuilder.startIfRequested(p->sampleRate * p->audio.factor);
}
