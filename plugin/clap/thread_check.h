#pragma once
// Each CLAP callback runs on the thread its comment names. Where the host offers
// "clap.thread-check", builds with assertions check that on entry, so a host (or a test host)
// that calls from another thread trips at once instead of racing quietly; release builds
// (NDEBUG) compile the checks away.
#include <cassert>

#include <clap/ext/thread-check.h>
#include <clap/host.h>

struct ThreadCheck {
    const clap_host* host = nullptr;
    const clap_host_thread_check* ext = nullptr;  // looked up once in init; may be null

    // Main thread, in init.
    void lookUp(const clap_host* h)
    {
        host = h;
        auto* t = static_cast<const clap_host_thread_check*>(h->get_extension(h, CLAP_EXT_THREAD_CHECK));
        ext = t && t->is_main_thread && t->is_audio_thread ? t : nullptr;
    }
    // True unless the host says otherwise.
    bool mainThread() const { return !ext || ext->is_main_thread(host); }
    bool audioThread() const { return !ext || ext->is_audio_thread(host); }
};

// p: the Plugin the callback is for (not evaluated in release builds).
#ifdef NDEBUG
#define ON_MAIN_THREAD(p) ((void)sizeof(p))
#define ON_AUDIO_THREAD(p) ((void)sizeof(p))
#else
#define ON_MAIN_THREAD(p) assert((p)->threads.mainThread() && "a main-thread callback on another thread")
#define ON_AUDIO_THREAD(p) assert((p)->threads.audioThread() && "an audio-thread callback on another thread")
#endif
