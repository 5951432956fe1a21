#pragma once
// A small CLAP host for tests: loads the built Kestrel.clap with dlopen and drives it only
// through the CLAP ABI, the way a DAW does.
//
//   th::module()                 the module, opened once per process (dlopen + entry init);
//                                .entry(), .factory(), .path
//   th::Host host;               a fake clap_host; host.clap() is what the plug-in gets.
//     offerParams/offerTimer     whether it answers "clap.params" / "clap.timer-support"
//     callbackRequests           count of request_callback calls (any thread)
//     flushRequests              count of clap_host_params.request_flush calls
//     rescans()                  the flags of every clap_host_params.rescan call, in order
//     offerTail, tailChanged     "clap.tail": whether offered, count of changed() calls
//     offerThreadCheck, saysMainThread, saysAudioThread   "clap.thread-check" and its answers
//     offerPresetLoad, presetLoads()   "clap.preset-load/2": whether offered, every loaded()
//                                (load key, else location) and on_error() ("error:" + the same)
//                                call, in order
//     registerCalls, unregisterCalls, timers() (live timers), unregistered()
//     extensionQueries()         every id the plug-in asked the host for, in order
//     deliverMainThread(p)       if a callback is pending, clears it and calls on_main_thread
//     fireTimers(p)              calls the plug-in's on_timer once for each live timer
//   th::MainThread main(host, p) a simulated main thread: delivers on_main_thread whenever the
//                                plug-in asks; main.run(f) runs f on it and waits.
//   th::HeldElsewhere hold(m)    another thread holds mutex m for the object's lifetime
//   th::Instance inst(host)      create_plugin + init, destroy on scope exit; inst.p is the
//                                clap_plugin, inst.ext<T>(id) its extension.
//     inst.params(), .state(), .ports(), .cap(), .latency()   typed shortcuts
//     inst.value(id), inst.setByFlush(id, v)                  params via get_value / flush
//   th::InEvents in;             input event list: param(id, v, time), mod(...), gesture(...),
//                                raw(header); in.get() is the clap_input_events
//   th::OutEvents out(cap);      output list recording pushed events (refuses beyond cap);
//                                size(), header(i), value(i), gesture(i)
//   th::Bus32 / th::Bus64        audio buses of c channels x n frames: ch(c) data, buf() the
//                                clap_audio_buffer; fill(v), withoutBuffers()
//   th::Block blk(n, &in32, &out32, &inEv, &outEv)   a clap_process over those (any may be
//                                null); blk.proc, blk.run(p) calls process
//   th::OStream os; th::IStream is(text)             state streams: os.text, os.maxChunk,
//                                os.failAt (refuse at that byte); is.chunk, is.errorAt (read
//                                returns -1 once that many bytes were delivered)
// Everything here is test scaffolding: plain, allocation-happy and not real-time safe.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/host.h>
// The factory header moved in CLAP 1.2; older header sets have only the old path.
#if __has_include(<clap/factory/plugin-factory.h>)
#include <clap/factory/plugin-factory.h>
#else
#include <clap/plugin-factory.h>
#endif
#include <clap/plugin.h>
#include <clap/process.h>
#include <clap/stream.h>

#include "plugin/abi/clap_compat.h"

namespace th {

inline constexpr const char* PLUGIN_ID = "com.orvane.kestrel";

struct Module {
    explicit Module(const char* path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    const clap_plugin_entry* entry() const { return entry_; }
    const clap_plugin_factory* factory() const { return factory_; }
    std::string path;
    std::string error;  // why loading failed, empty on success

private:
    void* handle_ = nullptr;
    const clap_plugin_entry* entry_ = nullptr;
    const clap_plugin_factory* factory_ = nullptr;
};

// The built Kestrel.clap, opened on first use and kept until the process ends.
Module& module();

class Host {
public:
    Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    const clap_host* clap() const { return &host_; }

    std::atomic<bool> offerParams{true};
    std::atomic<bool> offerTimer{true};
    std::atomic<bool> offerTail{true};
    std::atomic<bool> offerPresetLoad{true};
    // "clap.thread-check", off unless a test asks: what it answers to is_main_thread and
    // is_audio_thread, whichever thread asks (tests play both threads on one).
    std::atomic<bool> offerThreadCheck{false};
    std::atomic<bool> saysMainThread{true};
    std::atomic<bool> saysAudioThread{true};
    std::atomic<int> tailChanged{0};
    std::atomic<bool> offerLatency{true};
    std::atomic<int> latencyChanged{0};    // clap.latency changed() calls
    std::atomic<int> restartRequests{0};  // request_restart calls

    std::atomic<int> callbackRequests{0};
    std::atomic<bool> callbackPending{false};
    std::atomic<int> flushRequests{0};
    std::atomic<int> registerCalls{0};
    std::atomic<int> unregisterCalls{0};

    struct Timer {
        clap_id id;
        uint32_t periodMs;
    };
    std::vector<Timer> timers() const;
    std::vector<clap_id> unregistered() const;
    std::vector<std::string> extensionQueries() const;
    std::vector<clap_param_rescan_flags> rescans() const;
    std::vector<std::string> presetLoads() const;

    bool deliverMainThread(const clap_plugin* p);
    int fireTimers(const clap_plugin* p);

    // Woken on every request_callback (used by MainThread).
    std::mutex wakeMutex;
    std::condition_variable wake;

private:
    static const void* getExtension(const clap_host* h, const char* id);
    static void requestRestart(const clap_host* h) { self(h)->restartRequests.fetch_add(1); }
    static void requestProcess(const clap_host*) {}
    static void requestCallback(const clap_host* h);
    static void rescan(const clap_host* h, clap_param_rescan_flags flags);
    static void clear(const clap_host*, clap_id, clap_param_clear_flags) {}
    static void requestFlush(const clap_host* h);
    static bool registerTimer(const clap_host* h, uint32_t periodMs, clap_id* id);
    static bool unregisterTimer(const clap_host* h, clap_id id);
    static Host* self(const clap_host* h) { return static_cast<Host*>(h->host_data); }

    clap_host host_{};
    clap_host_params params_{};
    clap_host_timer_support timer_{};
    clap_host_tail tail_{};
    clap_host_latency latency_{};
    clap_host_preset_load presetLoad_{};
    clap_host_thread_check threadCheck_{};
    std::vector<std::string> presetLoads_;
    mutable std::mutex m_;
    std::vector<Timer> timers_;
    std::vector<clap_id> unregistered_;
    std::vector<std::string> queries_;
    std::vector<clap_param_rescan_flags> rescans_;
    clap_id nextTimer_ = 7;
};

// A thread that plays the host's main thread for one instance: it delivers on_main_thread
// whenever the plug-in requests it, and runs posted work.
class MainThread {
public:
    MainThread(Host& host, const clap_plugin* p);
    ~MainThread();
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;
    void run(const std::function<void()>& f);  // runs f on the main thread and waits for it
    int delivered() const { return delivered_.load(); }

private:
    void loop();
    Host& host_;
    const clap_plugin* p_;
    std::vector<std::function<void()>> work_;
    int posted_ = 0, done_ = 0;
    std::condition_variable doneCv_;
    bool stop_ = false;
    std::atomic<int> delivered_{0};
    std::thread thread_;
};

// Holds `m` on another thread from construction until destruction, as the editor or the main
// thread would while the test plays the audio thread.
class HeldElsewhere {
public:
    explicit HeldElsewhere(std::mutex& m);
    ~HeldElsewhere();
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

private:
    std::mutex step_;
    std::condition_variable cv_;
    int stage_ = 0;  // 1: the other thread holds m, 2: it may let go
    std::thread holder_;
};

struct Instance {
    explicit Instance(Host& host, const char* id = PLUGIN_ID);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    template <class T>
    const T* ext(const char* id) const
    {
        return static_cast<const T*>(p->get_extension(p, id));
    }
    const clap_plugin_params* params() const { return ext<clap_plugin_params>(CLAP_EXT_PARAMS); }
    const clap_plugin_state* state() const { return ext<clap_plugin_state>(CLAP_EXT_STATE); }
    const clap_plugin_audio_ports* ports() const
    {
        return ext<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
    }
    const clap_plugin_configurable_audio_ports* cap() const
    {
        return ext<clap_plugin_configurable_audio_ports>(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS);
    }
    const clap_plugin_latency* latency() const { return ext<clap_plugin_latency>(CLAP_EXT_LATENCY); }

    double value(clap_id id) const;               // params get_value (NaN when refused)
    void setByFlush(clap_id id, double v) const;  // one param-value event through flush

    const clap_plugin* p = nullptr;
};

class InEvents {
public:
    InEvents();
    InEvents(const InEvents&) = delete;
    InEvents& operator=(const InEvents&) = delete;
    void param(clap_id id, double value, uint32_t time = 0);
    void mod(clap_id id, double amount, uint32_t time = 0);
    void gesture(clap_id id, bool begin, uint32_t time = 0);
    void raw(const clap_event_header* h);  // copies h->size bytes
    void clear() { events_.clear(); }
    uint32_t size() const { return uint32_t(events_.size()); }
    const clap_input_events* get() const { return &list_; }

private:
    static uint32_t sizeFn(const clap_input_events* l);
    static const clap_event_header* getFn(const clap_input_events* l, uint32_t i);
    std::vector<std::vector<uint64_t>> events_;  // 8-byte aligned copies
    clap_input_events list_{};
};

class OutEvents {
public:
    explicit OutEvents(size_t capacity = 1 << 20);
    OutEvents(const OutEvents&) = delete;
    OutEvents& operator=(const OutEvents&) = delete;
    size_t size() const { return events_.size(); }
    const clap_event_header& header(size_t i) const;
    const clap_event_param_value& value(size_t i) const;      // event i as a param value
    const clap_event_param_gesture& gesture(size_t i) const;  // event i as a gesture
    void clear() { events_.clear(); }
    const clap_output_events* get() const { return &list_; }
    size_t capacity;
    int refused = 0;  // pushes beyond capacity

private:
    static bool tryPush(const clap_output_events* l, const clap_event_header* h);
    std::vector<std::vector<uint64_t>> events_;
    clap_output_events list_{};
};

template <class T>
class Bus {
public:
    Bus(uint32_t channels, uint32_t frames, T fill = 0);
    T* ch(uint32_t c) { return data_[c].data(); }
    const T* ch(uint32_t c) const { return data_[c].data(); }
    uint32_t channels() const { return uint32_t(data_.size()); }
    uint32_t frames() const { return frames_; }
    void fill(T v);
    // The bus as the host hands it over; withoutBuffers() clears both data pointers.
    const clap_audio_buffer& buf() const { return buf_; }
    Bus& withoutBuffers();

private:
    uint32_t frames_;
    std::vector<std::vector<T>> data_;
    std::vector<T*> ptrs_;
    clap_audio_buffer buf_{};
};
using Bus32 = Bus<float>;
using Bus64 = Bus<double>;

struct Block {
    // A process call over the given buses and event lists (each may be null; a null bus
    // gives a call with no bus in that direction). in and out may be Bus32 or Bus64.
    template <class In, class Out>
    Block(uint32_t frames, In* in, Out* out, const InEvents* inEv = nullptr,
          const OutEvents* outEv = nullptr)
    {
        proc.frames_count = frames;
        proc.steady_time = -1;
        if (in) inBuf = in->buf();
        if (out) outBuf = out->buf();
        proc.audio_inputs = in ? &inBuf : nullptr;
        proc.audio_inputs_count = in ? 1 : 0;
        proc.audio_outputs = out ? &outBuf : nullptr;
        proc.audio_outputs_count = out ? 1 : 0;
        proc.in_events = inEv ? inEv->get() : emptyIn.get();
        proc.out_events = outEv ? outEv->get() : sink.get();
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    clap_process_status run(const clap_plugin* p) const { return p->process(p, &proc); }

    clap_process proc{};
    clap_audio_buffer inBuf{}, outBuf{};
    InEvents emptyIn;
    OutEvents sink;
};

struct OStream {
    OStream();
    OStream(const OStream&) = delete;
    OStream& operator=(const OStream&) = delete;
    std::string text;
    size_t maxChunk = SIZE_MAX;  // bytes accepted per write call
    size_t failAt = SIZE_MAX;    // write returns -1 once this many bytes are stored
    int calls = 0;
    const clap_ostream* get() const { return &s_; }

private:
    static int64_t write(const clap_ostream* s, const void* buf, uint64_t size);
    clap_ostream s_{};
};

struct IStream {
    explicit IStream(std::string data = {});
    IStream(const IStream&) = delete;
    IStream& operator=(const IStream&) = delete;
    std::string data;
    size_t chunk = SIZE_MAX;    // most bytes delivered per read call
    size_t errorAt = SIZE_MAX;  // read returns -1 once this many bytes were delivered
    size_t pos = 0;
    const clap_istream* get() const { return &s_; }

private:
    static int64_t read(const clap_istream* s, void* buf, uint64_t size);
    clap_istream s_{};
};

}  // namespace th
