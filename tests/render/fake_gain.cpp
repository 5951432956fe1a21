// A small CLAP effect for testing the host: a gain with sample-accurate automation, a
// polarity switch, an optional delay it reports as latency, and a way to fail on
// purpose. It also checks how the host treats it (threads, event order, flushes, the render
// mode) and reports that in its saved state, so tests can read it with --save-state.
#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/process.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Passes between host and plug-in as raw memory, through the table getExtension returns for
// clap.configurable-audio-ports/1, so the order and types of the fields must match the host's own
// declaration.
struct ConfigRequest {
    bool is_input;
    uint32_t port_index;
    uint32_t channel_count;
    const char* port_type;
    const void* port_details;
};
// Both functions take a list of requests with its length last, and judge the list as a whole.
struct ConfigurablePorts {
    bool (*can_apply)(const clap_plugin_t*, const ConfigRequest*, uint32_t);
    bool (*apply)(const clap_plugin_t*, const ConfigRequest*, uint32_t);
};
// clap.render, which older header sets lack.
struct RenderExt {
    bool (*has_hard_realtime_requirement)(const clap_plugin_t*);
    // The mode is 0 or 1 and doubles as the index into RENDER_MODES when the state is saved.
    bool (*set)(const clap_plugin_t*, int32_t mode);
};
const char* const RENDER_MODES[] = {"realtime", "offline"};

// Each value is at once a parameter's id, its index in ROWS and Fake::params, and the key of its
// line in the saved state, where the tests look up "0" and "3". Renumbering breaks those lookups.
enum { P_LEVEL, P_RIGHT, P_TRIM, P_POLARITY, P_LATENCY, P_FAIL, N_PARAMS };

struct Row {
    const char* name;
    double min, max, def;
    bool stepped;
};
// Rows must follow the order of the enum, since position alone ties a row to its id.
constexpr Row ROWS[N_PARAMS] = {
    {"Level", -60, 24, 0, false},
    {"Level right (dB)", -24, 24, 0, false},
    {"Trim (0 = none)", -1, 1, 0, false},
    {"Polarity", 0, 1, 0, true},
    {"Latency (samples)", 0, 64, 0, true},
    {"Fail at (s)", 0, 1000, 0, false},
};
const char* const POLARITY[] = {"Normal", "Inverted"};
// One slot more than the largest latency, 64. process() writes that many slots ahead of where it
// reads; with 64 slots a latency of 64 would wrap onto the slot being read and give no delay.
constexpr int MAX_DELAY = 65;

struct Fake {
    clap_plugin_t plugin{};
    const clap_host_t* host = nullptr;
    // Atomic because process() stores automation from the host's processing thread while the state
    // and value callbacks may read from the main one. create() stores the defaults before handing
    // the plug-in out.
    std::array<std::atomic<double>, N_PARAMS> params;
    std::thread::id mainThread;
    double sampleRate = 0;
    // Latched by activate(), so moving the latency parameter while active changes neither the
    // delay nor the reported figure until the next activation.
    uint32_t latency = 0;
    uint32_t inChannels = 2, outChannels = 2;
    int64_t blocks = 0;
    bool active = false;
    int renderMode = -1;  // as the host set it; -1 never set
    std::array<std::array<float, MAX_DELAY>, 2> delay{};
    int delayPos = 0;
    // What the host did, reported in the state.
    std::atomic<int> callbacks{0}, wrongThread{0}, flushes{0}, badEvents{0}, events{0};
    int renderSetWhileActive = 0;
};

Fake* self(const clap_plugin_t* p) { return static_cast<Fake*>(p->plugin_data); }

// Shared by process() and parFlush(). An event counts in events once it has passed both checks;
// others are dropped without a trace.
void applyEvent(Fake* f, const clap_event_header_t* h) {
    // Event types are numbered per space, so both fields must match before the header may be cast
    // to a parameter event.
    if (h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE) return;
    auto* e = reinterpret_cast<const clap_event_param_value_t*>(h);
    if (e->param_id >= N_PARAMS) return;
    const Row& r = ROWS[e->param_id];
    // Clamps to the row's range, so a Level of 99 is stored as 24. A NaN ends up as the minimum,
    // because fmax returns its other argument.
    f->params[e->param_id] = std::fmin(r.max, std::fmax(r.min, e->value));
    ++f->events;
}

bool init(const clap_plugin_t* p) {
    // Whichever thread calls init counts as the main thread in the later thread checks.
    self(p)->mainThread = std::this_thread::get_id();
    return true;
}
// The clap_plugin_t lives inside the Fake, so p itself is gone after this.
void destroy(const clap_plugin_t* p) { delete self(p); }
bool activate(const clap_plugin_t* p, double sr, uint32_t, uint32_t) {
    Fake* f = self(p);
    f->sampleRate = sr;
    f->latency = static_cast<uint32_t>(std::lround(f->params[P_LATENCY].load()));
    // Empty delay lines make the first latency frames after activation silent instead of replaying
    // an earlier run.
    f->delay = {};
    f->delayPos = 0;
    f->blocks = 0;
    f->active = true;
    return true;
}
void deactivate(const clap_plugin_t* p) { self(p)->active = false; }
bool startProcessing(const clap_plugin_t*) { return true; }
void stopProcessing(const clap_plugin_t*) {}
void reset(const clap_plugin_t*) {}

clap_process_status process(const clap_plugin_t* p, const clap_process_t* pr) {
    Fake* f = self(p);
    if (std::this_thread::get_id() == f->mainThread) ++f->wrongThread;
    double failAt = f->params[P_FAIL];
    // Fails on the first block that ends past the given time, before touching output or events. At
    // 48000 Hz and 256-frame blocks, 0.4 s is frame 19200: the block ending exactly there still
    // passes and the next one fails. Zero turns this off.
    if (failAt > 0 && pr->steady_time + pr->frames_count > failAt * f->sampleRate) return CLAP_PROCESS_ERROR;

    const uint32_t nEv = pr->in_events->size(pr->in_events);
    uint32_t ev = 0, lastTime = 0;
    const auto& in = pr->audio_inputs[0];
    auto& out = pr->audio_outputs[0];
    for (uint32_t i = 0; i < pr->frames_count; ++i) {
        // Applies what is due at frame i and leaves the rest for later frames; ev carries on
        // across frames, so no event is applied twice. An event out of order, say time 5 after
        // time 10, takes effect at frame 10 and counts as bad.
        for (; ev < nEv; ++ev) {
            const clap_event_header_t* h = pr->in_events->get(pr->in_events, ev);
            if (h->time > i) break;
            if (h->time < lastTime || h->time >= pr->frames_count) ++f->badEvents;
            lastTime = h->time;
            applyEvent(f, h);
        }
        // Parameters are read again for each frame because the loop above may just have changed
        // them; reading them once per block would lose the sample accuracy the automation tests
        // measure.
        const double sign = f->params[P_POLARITY] >= 0.5 ? -1.0 : 1.0;
        const double base = f->params[P_LEVEL] + f->params[P_TRIM];
        for (uint32_t c = 0; c < out.channel_count; ++c) {
            // Outputs beyond the last input repeat it, so a mono input with a stereo output feeds
            // both sides.
            const uint32_t src = c < in.channel_count ? c : in.channel_count - 1;
            const double db = base + (c == 1 ? f->params[P_RIGHT].load() : 0.0);
            // At 0 dB the factor is exactly 1, so samples pass through bit for bit, which tests
            // comparing whole sample vectors rely on. The product is formed in double and rounded
            // once.
            float x = static_cast<float>(in.data32[src][i] * sign * std::pow(10.0, db / 20));
            if (c < 2) {
                auto& line = f->delay[c];
                // Write before read: with latency 0 both use the same slot and x comes straight
                // back. With latency 17 the value is read 17 frames later.
                line[(f->delayPos + f->latency) % MAX_DELAY] = x;
                x = line[f->delayPos];
            }
            out.data32[c][i] = x;
        }
        // Moves on once per frame, after the channels, because they share one position.
        f->delayPos = (f->delayPos + 1) % MAX_DELAY;
    }
    // Applied all the same, so that a late event shows up in bad_events without its value being
    // lost.
    for (; ev < nEv; ++ev) {  // events past the end of the block
        ++f->badEvents;
        applyEvent(f, pr->in_events->get(pr->in_events, ev));
    }
    // Asks on blocks 20, 40 and so on, counted from activation. onMainThread() counts the answers,
    // so a test can compare the two.
    if (++f->blocks % 20 == 0 && f->host) f->host->request_callback(f->host);
    return CLAP_PROCESS_CONTINUE;
}

void onMainThread(const clap_plugin_t* p) {
    Fake* f = self(p);
    ++f->callbacks;
    if (std::this_thread::get_id() != f->mainThread) ++f->wrongThread;
}

// Params
uint32_t parCount(const clap_plugin_t*) { return N_PARAMS; }
bool parInfo(const clap_plugin_t*, uint32_t i, clap_param_info_t* info) {
    if (i >= N_PARAMS) return false;
    // Zeroing first leaves the cookie null and the module path empty.
    std::memset(info, 0, sizeof *info);
    info->id = i;
    info->flags = CLAP_PARAM_IS_AUTOMATABLE | (ROWS[i].stepped ? CLAP_PARAM_IS_STEPPED : 0);
    std::snprintf(info->name, sizeof info->name, "%s", ROWS[i].name);
    info->min_value = ROWS[i].min;
    info->max_value = ROWS[i].max;
    info->default_value = ROWS[i].def;
    return true;
}
bool parValue(const clap_plugin_t* p, clap_id id, double* v) {
    if (id >= N_PARAMS) return false;
    *v = self(p)->params[id];
    return true;
}
bool parV2T(const clap_plugin_t*, clap_id id, double v, char* buf, uint32_t size) {
    if (id >= N_PARAMS) return false;
    // The same 0.5 threshold as in process(), so the label agrees with what is heard.
    if (id == P_POLARITY)
        std::snprintf(buf, size, "%s", POLARITY[v >= 0.5 ? 1 : 0]);
    else if (id == P_LATENCY)
        std::snprintf(buf, size, "%.0f", v);
    else
        std::snprintf(buf, size, "%+.2f dB", v);
    return true;
}
// Like many plug-ins: anything that is not a label reads as a number, 0 if none.
bool parT2V(const clap_plugin_t*, clap_id id, const char* text, double* v) {
    if (id >= N_PARAMS) return false;
    // A text matches if it starts with a whole label in the same case. "inv" does not, so it falls
    // through to strtod and gives 0 with success; a host cannot tell from the result that the text
    // was not understood.
    if (id == P_POLARITY)
        for (int i = 0; i < 2; ++i)
            if (!std::strncmp(text, POLARITY[i], std::strlen(POLARITY[i]))) return *v = i, true;
    *v = std::strtod(text, nullptr);
    return true;
}
void parFlush(const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t*) {
    Fake* f = self(p);
    ++f->flushes;
    if (std::this_thread::get_id() != f->mainThread) ++f->wrongThread;
    if (in)
        for (uint32_t i = 0; i < in->size(in); ++i) applyEvent(f, in->get(in, i));
}
const clap_plugin_params_t PARAMS = {parCount, parInfo, parValue, parV2T, parT2V, parFlush};
// Some plug-ins leave flush out; FAKE_GAIN_NO_FLUSH=1 makes this one of them.
const clap_plugin_params_t PARAMS_NO_FLUSH = {parCount, parInfo, parValue, parV2T, parT2V, nullptr};

// State: the parameters as "id=value" lines, then what the host did.
bool stSave(const clap_plugin_t* p, const clap_ostream_t* s) {
    Fake* f = self(p);
    std::string text;
    char line[128];
    for (int i = 0; i < N_PARAMS; ++i) {
        // Seventeen significant digits bring a double back unchanged, while -4.25 still prints as
        // "-4.25".
        std::snprintf(line, sizeof line, "%d=%.17g\n", i, f->params[i].load());
        text += line;
    }
    std::snprintf(line, sizeof line, "callbacks=%d\nwrong_thread=%d\nflushes=%d\nbad_events=%d\nchannels=%u/%u\n",
                  f->callbacks.load(), f->wrongThread.load(), f->flushes.load(), f->badEvents.load(), f->inChannels,
                  f->outChannels);
    text += line;
    std::snprintf(line, sizeof line, "render_mode=%s\nrender_set_while_active=%d\n",
                  f->renderMode < 0 ? "none" : RENDER_MODES[f->renderMode], f->renderSetWhileActive);
    text += line;
    return s->write(s, text.data(), text.size()) == static_cast<int64_t>(text.size());
}
bool stLoad(const clap_plugin_t* p, const clap_istream_t* s) {
    Fake* f = self(p);
    std::string text;
    char buf[64];
    for (int64_t n; (n = s->read(s, buf, sizeof buf)) > 0;) text.append(buf, n);
    if (text.rfind("garbage", 0) == 0) return false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find('=');
        // Report lines such as "callbacks=25" start with a letter and are skipped here, so
        // counters from a saved run do not carry over into the one that loads it.
        if (eq == std::string::npos || eq == 0 || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        int id = std::atoi(line.c_str());
        if (id >= 0 && id < N_PARAMS) f->params[id] = std::strtod(line.c_str() + eq + 1, nullptr);
    }
    // New values: tell the host, as a plug-in with an editor would.
    if (f->host) {
        auto* hp = static_cast<const clap_host_params_t*>(f->host->get_extension(f->host, CLAP_EXT_PARAMS));
        if (hp) hp->request_flush(f->host);
    }
    return true;
}
const clap_plugin_state_t STATE = {stSave, stLoad};

uint32_t apCount(const clap_plugin_t*, bool) { return 1; }
bool apGet(const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info) {
    if (index != 0) return false;
    Fake* f = self(p);
    std::memset(info, 0, sizeof *info);
    std::snprintf(info->name, sizeof info->name, "%s", isInput ? "In" : "Out");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = isInput ? f->inChannels : f->outChannels;
    info->port_type = info->channel_count == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}
const clap_plugin_audio_ports_t PORTS = {apCount, apGet};

bool capCheck(const ConfigRequest* r, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (r[i].port_index != 0 || r[i].channel_count < 1 || r[i].channel_count > 2) return false;
    return true;
}
bool capCan(const clap_plugin_t*, const ConfigRequest* r, uint32_t n) { return capCheck(r, n); }
bool capApply(const clap_plugin_t* p, const ConfigRequest* r, uint32_t n) {
    if (!capCheck(r, n)) return false;
    // Runs after the whole list has been checked, so a refused list leaves both counts as they
    // were. A side that is not named keeps its count.
    for (uint32_t i = 0; i < n; ++i) (r[i].is_input ? self(p)->inChannels : self(p)->outChannels) = r[i].channel_count;
    return true;
}
const ConfigurablePorts CAP = {capCan, capApply};

uint32_t latencyGet(const clap_plugin_t* p) { return self(p)->latency; }
const clap_plugin_latency_t LATENCY = {latencyGet};

bool renderHardRealtime(const clap_plugin_t*) { return false; }
// Asks for a restart on every change, as a plug-in whose latency follows the mode would: the
// host must cope with one while it sets the plug-in up.
bool renderSet(const clap_plugin_t* p, int32_t mode) {
    Fake* f = self(p);
    if (mode != 0 && mode != 1) return false;
    if (std::this_thread::get_id() != f->mainThread) ++f->wrongThread;
    if (f->active) ++f->renderSetWhileActive;
    // Must compare before the mode is stored below. The first call always differs from the initial
    // -1, so it asks for a restart too.
    if (mode != f->renderMode && f->host && f->host->request_restart) f->host->request_restart(f->host);
    f->renderMode = mode;
    return true;
}
const RenderExt RENDER = {renderHardRealtime, renderSet};

const void* getExtension(const clap_plugin_t*, const char* id) {
    // The variables are read at each query, in the process that loaded the plug-in, so a test sets
    // them before it starts the tool.
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return std::getenv("FAKE_GAIN_NO_FLUSH") ? &PARAMS_NO_FLUSH : &PARAMS;
    if (!std::strcmp(id, CLAP_EXT_STATE)) return &STATE;
    if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &PORTS;
    if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &LATENCY;
    // FAKE_GAIN_FIXED_PORTS=1: stereo only, like a plug-in without the configurable ports.
    if (!std::strcmp(id, "clap.configurable-audio-ports/1")) return std::getenv("FAKE_GAIN_FIXED_PORTS") ? nullptr : &CAP;
    // FAKE_GAIN_NO_RENDER=1: no render mode, like a plug-in that renders one way only.
    if (!std::strcmp(id, "clap.render")) return std::getenv("FAKE_GAIN_NO_RENDER") ? nullptr : &RENDER;
    return nullptr;
}

const char* FEATURES[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, nullptr};
const clap_plugin_descriptor_t DESC = {
    CLAP_VERSION_INIT, "org.kestrel.test.fake-gain", "Fake gain", "Kestrel tests", "", "", "", "1.0",
    "A gain for testing the renderer", FEATURES};

const clap_plugin_t* create(const clap_plugin_factory_t*, const clap_host_t* host, const char* id) {
    if (std::strcmp(id, DESC.id) != 0) return nullptr;
    // Owned by the host through the returned pointer and freed by destroy().
    Fake* f = new Fake;
    for (int i = 0; i < N_PARAMS; ++i) f->params[i] = ROWS[i].def;
    f->host = host;
    f->plugin = {&DESC, f, init, destroy, activate, deactivate, startProcessing, stopProcessing, reset, process,
                 getExtension, onMainThread};
    return &f->plugin;
}
uint32_t factoryCount(const clap_plugin_factory_t*) { return 1; }
const clap_plugin_descriptor_t* factoryDesc(const clap_plugin_factory_t*, uint32_t i) { return i == 0 ? &DESC : nullptr; }
const clap_plugin_factory_t FACTORY = {factoryCount, factoryDesc, create};

bool entryInit(const char*) { return true; }
void entryDeinit() {}
const void* entryFactory(const char* id) { return !std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) ? &FACTORY : nullptr; }

}  // namespace

// Needs C linkage and export because hosts look the symbol up by name; everything above has
// internal linkage and is reached through it.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, entryInit, entryDeinit, entryFactory};
