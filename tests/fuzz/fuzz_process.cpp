// Drives an instance through its CLAP tables with arbitrary sequences of host calls, always in
// an order CLAP allows: activate (at a few fixed sample rates: each new rate builds and caches
// a settled amplifier for the life of the process), start/stop processing, reset, process
// blocks of 0 to 8192 frames (also beyond the activation's max_frames) under any kind of host
// clock, with mono or stereo, 32- or 64-bit, possibly in-place buses, hostile audio and parameter events, flush while not
// processing, state save/load between blocks, main-thread callbacks (rebuild workers),
// configurable ports while inactive, deactivate.
// Checked: no crash or sanitizer report; every output sample finite and within the bound the
// runaway guard sets (see levelBound); silent
// output while the instance has no amplifier or is idle; parameters always inside their ranges;
// the saved text always in its fixed form and reloading to identical values.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/process.h>

#include "model/amp.h"
#include "plugin/pipeline/amp_cache.h"
#include "plugin/pipeline/param_table.h"
#include "plugin/clap/params.h"
#include "plugin/clap/ports.h"
#include "plugin/clap/state.h"
#include "plugin/clap/velaplugin.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Cheapest first: KESTREL_FUZZ_RATES=n limits a short run to the first n (each new rate
// builds a settled amplifier once per process, which takes seconds under the sanitizers).
constexpr double RATES[] = {48000, 44100, 22050, 96000, 88200, 192000};
int g_rates = 6;
constexpr uint32_t MAX_BLOCK = 8192;
constexpr uint32_t FRAME_BUDGET = 12000;  // frames per input: keeps one run near a second
// The amplifier mutes every sample of 300 V or more at its output, so no output sample can
// exceed 300 V over the input gain (volts per full scale), times the input reference's learned
// peak (automatic mode) and the output level. A fixed number would be wrong both ways: a
// +60 dBFS input, or a 10 mV input level with the gain knobs up, legitimately gives far more
// than +60 dBFS, while input handling faults stay well inside any fixed bound (those are
// covered by tests/reliability/hostile_input_test.cpp).
constexpr double GUARD_VOLTS = 300.0;
double g_peakOut = 0;

// Parameter events of one call, kept sorted by time as CLAP requires.
struct Events {
    std::vector<clap_event_param_value> values;
    std::vector<clap_event_header*> order;
    std::vector<clap_event_param_mod> mods;
    std::vector<clap_event_param_gesture> gestures;
    clap_input_events list{};
    Events()
    {
        list.ctx = this;
        list.size = [](const clap_input_events* l) {
            return uint32_t(static_cast<const Events*>(l->ctx)->order.size());
        };
        list.get = [](const clap_input_events* l, uint32_t i) -> const clap_event_header* {
            const auto* e = static_cast<const Events*>(l->ctx);
            return i < e->order.size() ? e->order[i] : nullptr;
        };
    }
};

double hostileValue(fz::Reader& r, int id)
{
    const double lo = id < N_PARAMS ? PD[id].min : 0, hi = id < N_PARAMS ? PD[id].max : 1;
    switch (r.u8() % 10) {
    case 0: return NAN;
    case 1: return INFINITY;
    case 2: return -INFINITY;
    case 3: return 1e300;
    case 4: return -1e300;
    case 5: return r.f64();
    case 6: return lo;
    case 7: return hi;
    default: return lo + (hi - lo) * (r.u16() / 65535.0);
    }
}

void makeEvents(fz::Reader& r, Events& ev, uint32_t frames)
{
    const int n = r.u8() % 9;
    ev.values.reserve(n);
    ev.mods.reserve(n);
    ev.gestures.reserve(n);
    uint32_t t = 0;
    for (int i = 0; i < n; ++i) {
        if (frames) t = std::min<uint32_t>(frames - 1, t + r.u16() % (frames + 1));
        const uint8_t kind = r.u8();
        const clap_id id = clap_id(r.u8() % (N_PARAMS + 3));
        clap_event_header h{};
        h.time = t;
        h.space_id = CLAP_CORE_EVENT_SPACE_ID;
        h.flags = 0;
        if (kind % 8 == 6) {
            clap_event_param_mod m{};
            h.size = sizeof m;
            h.type = CLAP_EVENT_PARAM_MOD;
            m.header = h;
            m.param_id = id;
            m.amount = hostileValue(r, int(id));
            m.note_id = m.port_index = m.channel = m.key = -1;
            ev.mods.push_back(m);
            ev.order.push_back(&ev.mods.back().header);
        } else if (kind % 8 == 7) {
            clap_event_param_gesture g{};
            h.size = sizeof g;
            h.type = (kind & 8) ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
            g.header = h;
            g.param_id = id;
            ev.gestures.push_back(g);
            ev.order.push_back(&ev.gestures.back().header);
        } else {
            clap_event_param_value v{};
            h.size = sizeof v;
            h.type = CLAP_EVENT_PARAM_VALUE;
            if (kind & 0x80) h.space_id = 0x7777;  // another event space: must be ignored
            v.header = h;
            v.param_id = id;
            v.value = hostileValue(r, int(id));
            v.note_id = v.port_index = v.channel = v.key = -1;
            ev.values.push_back(v);
            ev.order.push_back(&ev.values.back().header);
        }
    }
}

float hostileSample(fz::Reader& r, uint8_t kind, uint32_t j, double amp, double freq)
{
    switch (kind % 12) {
    case 0: return 0.0f;
    case 1: return float(amp);                                       // DC
    case 2: return float(amp * std::sin(freq * j));                  // sine
    case 3: return (r.u8() - 127.5f) / 127.5f * float(amp);         // noise from the input
    case 4: return j % 97 == 3 ? NAN : float(amp * std::sin(freq * j));
    case 5: return j % 61 == 0 ? (j & 64 ? INFINITY : -INFINITY) : 0.25f;
    case 6: return (j & 1) ? 1e-40f : -1e-42f;                       // denormals
    case 7: return (j & 1) ? 1e30f : -1e30f;
    case 8: {
        uint32_t b = r.u32();
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    }
    case 9: return j < 16 ? 1.0f : 0.0f;                             // click then silence
    case 10: return float(amp * ((j / 50) % 2 ? 1 : -1));            // square
    default: return float(amp * std::sin(freq * j)) * (j > 4000 ? 0.0f : 1.0f);
    }
}

struct Bus {
    std::vector<std::vector<float>> d32;
    std::vector<std::vector<double>> d64;
    std::vector<float*> p32;
    std::vector<double*> p64;
    clap_audio_buffer buf{};
    void make(uint32_t ch, uint32_t n, bool wide)
    {
        buf = {};
        buf.channel_count = ch;
        if (wide) {
            d64.assign(ch, std::vector<double>(n, 7.0));
            for (auto& c : d64) p64.push_back(c.data());
            buf.data64 = p64.data();
        } else {
            d32.assign(ch, std::vector<float>(n, 7.0f));
            for (auto& c : d32) p32.push_back(c.data());
            buf.data32 = p32.data();
        }
    }
    double sample(uint32_t c, uint32_t j) const { return buf.data32 ? d32[c][j] : d64[c][j]; }
};

struct Session {
    fz::Host host;
    Plugin* p = nullptr;
    const clap_plugin* cp = nullptr;
    bool active = false, processing = false;
    uint32_t maxFrames = 0;
    std::string lastSaved;
    int64_t frameCount = 0;  // frames processed so far, as a true sample counter counts them

    // What the host passes as steady_time: none, a true counter, a zero-initialised field, a
    // project position frozen by a stopped transport, or one that jumps back or ahead.
    int64_t steadyTime(uint8_t how, fz::Reader& r) const
    {
        switch (how % 5) {
        case 1: return frameCount;
        case 2: return 0;
        case 3: return 48000;
        case 4: return int64_t(r.u32());
        default: return -1;
        }
    }

    Session()
    {
        p = pl_create(&host.h, nullptr);
        cp = &p->plugin;
        if (!cp->init(cp)) fz::fail("init");
    }
    ~Session()
    {
        if (processing) cp->stop_processing(cp);
        if (active) cp->deactivate(cp);
        cp->destroy(cp);
    }

    // What scales the circuit's output volts into samples, read around one process call.
    struct Level {
        double inGain, gain, peak;
    };
    Level level() const
    {
        return {p->audio.amp[0] ? p->audio.amp[0]->inGain : p->shared.param(param::InputLevel) / 1000.0,
                std::max(p->audio.outGainTarget, p->audio.outGainSmoothed), p->shared.peakLevel.load()};
    }
    // The block may have used the old or the new values (a pending switch applies the
    // parameters mid-block; the output level glides from where it was).
    static double levelBound(const Level& a, const Level& b)
    {
        const double inGain = std::min(a.inGain, b.inGain);
        const double peak = std::max({1.0, a.peak, b.peak});
        return GUARD_VOLTS / inGain * peak * std::max(a.gain, b.gain) * (1 + 1e-5);
    }

    void checkParams() const
    {
        for (int i = 0; i < N_PARAMS; ++i) {
            double v = NAN;
            if (!par_value(cp, clap_id(i), &v)) fz::fail("get_value refused");
            if (!(v >= PD[i].min && v <= PD[i].max)) fz::fail("parameter out of range", std::to_string(i));
        }
        const double pk = p->shared.peakLevel.load();
        if (!(pk >= 0 && pk <= 1000)) fz::fail("peakLevel out of range");
    }

    void process(fz::Reader& r, uint32_t& budget)
    {
        uint32_t n = r.u16() % (MAX_BLOCK + 1);
        if (n > budget) n = budget;
        budget -= n;
        const uint8_t shape = r.u8();
        const uint32_t inCh = 1 + (shape & 1), outCh = 1 + ((shape >> 1) & 1);
        const bool in64 = shape & 4, out64 = shape & 8;
        const bool inPlace = (shape & 16) && inCh == outCh && in64 == out64;
        const bool noInput = (shape & 0xe0) == 0xe0;  // a call without an input bus
        const uint8_t kind = r.u8(), kind2 = r.u8();
        const double amp = std::ldexp(double(r.u8()) / 255.0, int(r.u8() % 24) - 16);
        const double freq = 0.001 + r.u8() * 0.002;

        Bus in, out;
        in.make(inCh, n, in64);
        for (uint32_t c = 0; c < inCh; ++c)
            for (uint32_t j = 0; j < n; ++j) {
                const float s = hostileSample(r, c ? kind2 : kind, j, amp, freq);
                if (in64) in.d64[c][j] = (kind % 12 == 8) ? r.f64() : double(s);
                else in.d32[c][j] = s;
            }
        if (!inPlace) out.make(outCh, n, out64);
        clap_audio_buffer outBuf = inPlace ? in.buf : out.buf;

        Events ev;
        makeEvents(r, ev, n);
        clap_process proc{};
        proc.steady_time = steadyTime(r.u8(), r);
        frameCount += n;
        proc.frames_count = n;
        proc.audio_inputs = noInput ? nullptr : &in.buf;
        proc.audio_inputs_count = noInput ? 0 : 1;
        proc.audio_outputs = &outBuf;
        proc.audio_outputs_count = 1;
        proc.in_events = &ev.list;
        std::vector<std::vector<uint8_t>> pushed;
        clap_output_events oe{};
        oe.ctx = &pushed;
        oe.try_push = [](const clap_output_events* l, const clap_event_header* h) {
            static_cast<std::vector<std::vector<uint8_t>>*>(l->ctx)->emplace_back(
                reinterpret_cast<const uint8_t*>(h), reinterpret_cast<const uint8_t*>(h) + h->size);
            return true;
        };
        proc.out_events = &oe;

        // A bypassed plug-in passes its (finite) input through unchanged, whatever its level.
        double inPeak = 0;
        if (!noInput)
            for (uint32_t c = 0; c < inCh; ++c)
                for (uint32_t j = 0; j < n; ++j)
                    if (std::isfinite(in.sample(c, j))) inPeak = std::max(inPeak, std::fabs(in.sample(c, j)));
        const Level before = level();
        const bool thruBefore = p->audio.bypass != BypassMode::Off;
        const clap_process_status st = cp->process(cp, &proc);
        if (st == CLAP_PROCESS_ERROR) fz::fail("process reported an error");
        const bool thru = thruBefore || p->audio.bypass != BypassMode::Off;
        const double bound = std::max(levelBound(before, level()), thru ? inPeak : 0.0);

        const bool mustBeSilent = !p->audio.amp[0] || noInput || p->shared.idle.load();
        const Bus& o = inPlace ? in : out;
        for (uint32_t c = 0; c < outBuf.channel_count; ++c)
            for (uint32_t j = 0; j < n; ++j) {
                const double s = o.sample(c, j);
                if (!std::isfinite(s) || std::fabs(s) > bound)
                    fz::fail("output sample", std::to_string(s) + " at " + std::to_string(j));
                if (mustBeSilent && s != 0) fz::fail("output not silent", std::to_string(s));
                g_peakOut = std::max(g_peakOut, std::fabs(s));
            }
    }

    void flush(fz::Reader& r)
    {
        Events ev;
        makeEvents(r, ev, 0);
        const bool withOut = r.u8() & 1;
        clap_output_events oe{};
        oe.try_push = [](const clap_output_events*, const clap_event_header*) { return false; };
        EXT_PARAMS.flush(cp, &ev.list, withOut ? &oe : nullptr);
    }

    void save()
    {
        fz::StringOut os;
        if (!EXT_STATE.save(cp, &os.s)) fz::fail("save refused");
        // "key=value" lines: the parameter keys, 999, 1000 and the two oversampling factors, each
        // value reading back exactly.
        const long tailKeys[] = {999, 1000, 1002, 1003};
        size_t pos = 0;
        for (int i = 0; i < N_PARAMS + 4; ++i) {
            const size_t eol = os.text.find('\n', pos);
            if (eol == std::string::npos) fz::fail("saved text lacks a line", os.text);
            const std::string line = os.text.substr(pos, eol - pos);
            char* end = nullptr;
            const long key = std::strtol(line.c_str(), &end, 10);
            if (key != (i < N_PARAMS ? i : tailKeys[i - N_PARAMS]) || *end != '=') fz::fail("saved key", line);
            const double v = std::strtod(end + 1, &end);
            if (*end || !std::isfinite(v)) fz::fail("saved value", line);
            if (key >= 1002 && v != 1 && v != 2 && v != 4) fz::fail("saved oversampling factor", line);
            pos = eol + 1;
        }
        if (pos != os.text.size()) fz::fail("saved text has extra bytes", os.text);
        lastSaved = os.text;

        fz::Host h2;
        Plugin* q = pl_create(&h2.h, nullptr);
        fz::ChunkedIn is(os.text, {});
        if (!EXT_STATE.load(&q->plugin, &is.s)) fz::fail("reload refused");
        for (int i = 0; i < N_PARAMS; ++i)
            if (q->shared.params[i].load() != p->shared.params[i].load()) fz::fail("state round trip", os.text);
        if (q->shared.peakLevel.load() != p->shared.peakLevel.load()) fz::fail("peak round trip", os.text);
        q->plugin.destroy(&q->plugin);
    }

    void load(fz::Reader& r)
    {
        std::string text;
        if ((r.u8() & 3) == 0 && !lastSaved.empty()) {
            text = lastSaved;
        } else {
            // A few plausible lines with hostile values, or raw bytes.
            const int lines = r.u8() % 8;
            for (int i = 0; i < lines; ++i) {
                const uint8_t k = r.u8();
                char buf[80];
                if (k & 0x80) {
                    text += r.bytes(r.u8() % 24);
                    text += '\n';
                    continue;
                }
                // Now and then the real-time oversampling factor, which the next activation runs.
                if (k % 23 == 22) {
                    std::snprintf(buf, sizeof buf, "1002=%d\n", "1243"[r.u8() % 4] - '0');
                    text += buf;
                    continue;
                }
                const int key = (k % 23 == 21) ? 999 : k % 23;
                std::snprintf(buf, sizeof buf, "%d=%.17g\n", key, hostileValue(r, key));
                text += buf;
            }
        }
        fz::ChunkedIn is(text, r.bytes(r.u8() % 4));
        if (!EXT_STATE.load(cp, &is.s)) fz::fail("load refused a short text");
    }

    void configurePorts(fz::Reader& r)
    {
        clap_audio_port_configuration_request req[2]{};
        const uint8_t b = r.u8();
        for (int i = 0; i < 2; ++i) {
            req[i].is_input = i == 0;
            req[i].port_index = 0;
            req[i].channel_count = 1 + ((b >> i) & 1);
            req[i].port_type = req[i].channel_count == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
        }
        if (!EXT_CAP.apply_configuration(cp, req, 2)) fz::fail("port configuration refused");
    }
};

}  // namespace

// Builds the amplifier prototypes up front so that the time of one input does not depend on
// whether it is the first to use a rate.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* e = std::getenv("KESTREL_FUZZ_RATES")) g_rates = std::clamp(std::atoi(e), 1, 6);
    for (int i = 0; i < g_rates; ++i) newAmp(RATES[i], nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fz::Reader r(data, size);
    Session s;
    uint32_t budget = FRAME_BUDGET;
    for (int step = 0; step < 48 && !r.empty(); ++step) {
        const uint8_t op = r.u8() % 16;
        switch (op) {
        case 0:
            if (!s.active) {
                const double rate = RATES[r.u8() % g_rates];
                const uint16_t mf = r.u16();
                s.maxFrames = (mf & 0x8000) ? 0x7fffffffu : 1 + mf % MAX_BLOCK;
                if (!s.cp->activate(s.cp, rate, 1, s.maxFrames)) fz::fail("activation failed");
                s.active = true;
            }
            break;
        case 1:
            if (s.active) {
                if (s.processing) s.cp->stop_processing(s.cp);
                s.processing = false;
                s.cp->deactivate(s.cp);
                s.active = false;
            }
            break;
        case 2:
            if (s.active && !s.processing) s.processing = s.cp->start_processing(s.cp);
            break;
        case 3:
            if (s.processing) s.cp->stop_processing(s.cp);
            s.processing = false;
            break;
        case 4:
            if (s.active) s.cp->reset(s.cp);
            break;
        case 5: case 6: case 7: case 8: case 9:
            if (s.processing) s.process(r, budget);
            break;
        case 10:
            if (!s.processing) s.flush(r);
            break;
        case 11: s.save(); break;
        case 12: s.load(r); break;
        case 13:
            if (s.host.callbackPending) {
                s.host.callbackPending = false;
                s.cp->on_main_thread(s.cp);
            }
            break;
        case 14:
            if (!s.active) s.configurePorts(r);
            break;
        default: {
            // Start, one block, stop: a host that brackets every block.
            if (s.active && !s.processing) {
                s.cp->start_processing(s.cp);
                s.process(r, budget);
                s.cp->stop_processing(s.cp);
            }
            break;
        }
        }
        s.checkParams();
    }
    return 0;
}

// Prints the loudest output seen when the run ends (KESTREL_FUZZ_STATS=1).
namespace {
struct Stats {
    ~Stats()
    {
        if (std::getenv("KESTREL_FUZZ_STATS")) std::fprintf(stderr, "peak |output| %g\n", g_peakOut);
    }
} g_stats;
}  // namespace
