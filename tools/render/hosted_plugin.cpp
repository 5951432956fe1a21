/*
 * Drives one CLAP plug-in as its host: creates it, sets it up, feeds it audio blocks and takes it
 * down again. Configuration, state, presets and main-thread callbacks run on the thread that built
 * the object, while start, process and stop are jobs passed to an audio thread that the caller
 * waits for. Both sides exchange data through block_, which needs no lock because of that wait.
 * Requests from the plug-in only set atomic flags, answered later by servicing or by the next
 * block. The working order is construct, set ports and state, activate, start, process, stop,
 * deactivate.
 */
#include "tools/render/hosted_plugin.h"
#include "tools/render/module_presets.h"

#include "plugin/abi/clap_compat.h"

#include "tools/render/render_error.h"

#include <clap/ext/thread-check.h>

#include <algorithm>
#include <cstring>

namespace render {

namespace {

// host_ keeps bare pointers to these strings, so they need static storage that outlasts the
// plug-in.
const char HOST_NAME[] = "kestrel-render";
const char HOST_VENDOR[] = "Orvane";
const char HOST_URL[] = "";
const char HOST_VERSION[] = KESTREL_RENDER_VERSION;

// Event lists of one process or flush call.
uint32_t eventsSize(const clap_input_events_t* list) {
    // The list's ctx points at the vector itself, not its data, so the vector may still grow after
    // the list is set up but must outlive the call.
    return static_cast<uint32_t>(static_cast<const std::vector<clap_event_param_value_t>*>(list->ctx)->size());
}
const clap_event_header_t* eventsGet(const clap_input_events_t* list, uint32_t index) {
    auto* v = static_cast<const std::vector<clap_event_param_value_t>*>(list->ctx);
    // The header is the first part of each parameter event, so the plug-in can cast the pointer
    // back to the full event once it has read the type. An index past the end gives null.
    return index < v->size() ? &(*v)[index].header : nullptr;
}
// Nothing here listens to the plug-in's own parameter output (there is no editor to
// follow), so its events are accepted and dropped.
bool eventsPush(const clap_output_events_t*, const clap_event_header_t*) { return true; }

// Read position in a state held in memory; the text is borrowed and must stay alive while the
// plug-in loads.
struct StringIn {
    const std::string* text;
    size_t pos;
};
int64_t streamRead(const clap_istream_t* s, void* buffer, uint64_t size) {
    auto* in = static_cast<StringIn*>(s->ctx);
    // Hands out what is left at most, and 0 once the text is used up, which CLAP reads as the end
    // of the stream. A 10-byte state read in fours gives 4, 4, 2, then 0.
    uint64_t n = std::min<uint64_t>(size, in->text->size() - in->pos);
    std::memcpy(buffer, in->text->data() + in->pos, n);
    in->pos += n;
    return static_cast<int64_t>(n);
}
int64_t streamWrite(const clap_ostream_t* s, const void* buffer, uint64_t size) {
    // Takes the whole buffer each time, so the plug-in never has to handle a partial write.
    static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(buffer), size);
    return static_cast<int64_t>(size);
}

// Builds a parameter change at c.frame, counted from the start of the block it travels with. The
// cookie may be null, in which case the plug-in has to look the parameter up by id.
clap_event_param_value_t makeEvent(const ParamChange& c, void* cookie) {
    clap_event_param_value_t e{};
    e.header.size = sizeof(e);
    e.header.time = c.frame;
    e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    e.header.type = CLAP_EVENT_PARAM_VALUE;
    e.header.flags = 0;
    e.param_id = c.id;
    e.cookie = cookie;
    // -1 is CLAP's wildcard: the change addresses the parameter as a whole and no single note,
    // port, channel or key.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = c.value;
    return e;
}

}  // namespace

// host_data is set to the object's own address, so a HostedPlugin must stay where it was built for
// as long as the plug-in lives.
HostedPlugin* HostedPlugin::self(const clap_host_t* host) { return static_cast<HostedPlugin*>(host->host_data); }

// The tables are static because the plug-in may keep the pointers it gets here. An id that is not
// listed gets null, which tells the plug-in to do without that extension.
const void* HostedPlugin::hostGetExtension(const clap_host_t*, const char* id) {
    // Parameters never change their layout here, so rescan and clear have nothing to do.
    static const clap_host_params_t params = {[](const clap_host_t*, clap_param_rescan_flags) {},
                                              [](const clap_host_t*, clap_id, clap_param_clear_flags) {},
                                              &HostedPlugin::hostRequestFlush};
    static const clap_host_thread_check_t threadCheck = {&HostedPlugin::hostIsMainThread,
                                                         &HostedPlugin::hostIsAudioThread};
    // Marking the state dirty is ignored, since saveState asks the plug-in for its current state
    // whenever it is called.
    static const clap_host_state_t state = {[](const clap_host_t*) {}};
    static const clap_host_latency_t latency = {[](const clap_host_t*) {}};
    // Answers that no kind of port rescan is supported; configurePorts reads the ports again
    // itself after changing them.
    static const clap_host_audio_ports_t ports = {[](const clap_host_t*, uint32_t) { return false; },
                                                  [](const clap_host_t*, uint32_t) {}};
    if (!id) return nullptr;
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &params;
    if (!std::strcmp(id, CLAP_EXT_THREAD_CHECK)) return &threadCheck;
    if (!std::strcmp(id, CLAP_EXT_STATE)) return &state;
    if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &latency;
    if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &ports;
    return nullptr;
}

// An offline render has a fixed setup: restart and wake-up requests have nothing to change.
// A restart asked for while the plug-in is being configured (a render mode or a state that
// changes its latency) needs nothing either: it is activated once, after all of that.
void HostedPlugin::hostRequestRestart(const clap_host_t*) {}
void HostedPlugin::hostRequestProcess(const clap_host_t*) {}
// May be called from any thread, so it only raises a flag; serviceMainThread makes the actual
// on_main_thread call.
void HostedPlugin::hostRequestCallback(const clap_host_t* host) { self(host)->callbackRequested_.store(true); }
void HostedPlugin::hostRequestFlush(const clap_host_t* host) { self(host)->flushRequested_.store(true); }
bool HostedPlugin::hostIsMainThread(const clap_host_t* host) {
    return std::this_thread::get_id() == self(host)->mainThread_;
}
bool HostedPlugin::hostIsAudioThread(const clap_host_t* host) {
    // The id is stored by startJob before it calls the plug-in, so a check made inside
    // start_processing already gets the right answer.
    return std::this_thread::get_id() == self(host)->audioThread_.load();
}

HostedPlugin::HostedPlugin(const ClapModule& module, const clap_plugin_descriptor_t* desc)
    : module_(module), desc_(desc), mainThread_(std::this_thread::get_id()) {
    // host_ is filled in completely before create_plugin, because the plug-in may call back into
    // the host while it is being created or initialised.
    host_.clap_version = CLAP_VERSION;
    host_.host_data = this;
    host_.name = HOST_NAME;
    host_.vendor = HOST_VENDOR;
    host_.url = HOST_URL;
    host_.version = HOST_VERSION;
    host_.get_extension = &HostedPlugin::hostGetExtension;
    host_.request_restart = &HostedPlugin::hostRequestRestart;
    host_.request_process = &HostedPlugin::hostRequestProcess;
    host_.request_callback = &HostedPlugin::hostRequestCallback;

    const auto* f = module_.factory();
    plugin_ = f->create_plugin(f, &host_, desc_->id);
    if (!plugin_) throw RenderError(std::string("plug-in \"") + desc_->id + "\" could not be created");
    if (!plugin_->init || !plugin_->init(plugin_)) {
        // A constructor that throws never reaches the destructor, so the plug-in has to be
        // destroyed here.
        plugin_->destroy(plugin_);
        plugin_ = nullptr;
        throw RenderError(std::string("plug-in \"") + desc_->id + "\" failed to initialise");
    }
    initialised_ = true;
    auto ext = [this](const char* id) { return plugin_->get_extension ? plugin_->get_extension(plugin_, id) : nullptr; };
    paramsExt_ = static_cast<const clap_plugin_params_t*>(ext(CLAP_EXT_PARAMS));
    state_ = static_cast<const clap_plugin_state_t*>(ext(CLAP_EXT_STATE));
    ports_ = static_cast<const clap_plugin_audio_ports_t*>(ext(CLAP_EXT_AUDIO_PORTS));
    latency_ = static_cast<const clap_plugin_latency_t*>(ext(CLAP_EXT_LATENCY));
    configurable_ = static_cast<const clap_plugin_configurable_audio_ports*>(ext(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS));
    // Plug-ins built against the draft of this extension offer it only under the older id.
    if (!configurable_)
        configurable_ = static_cast<const clap_plugin_configurable_audio_ports*>(ext(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT));
    // Every block here is waited for, so a plug-in may spend more on it than in real time
    // (Kestrel runs its offline oversampling choice). Said first, while the plug-in is
    // inactive, so that the states loaded and the activation that follow see the mode.
    const auto* render = static_cast<const clap_plugin_render_t*>(ext(CLAP_EXT_RENDER));
    // True only when the plug-in has the render extension and accepted the offline mode.
    offline_ = render && render->set && render->set(plugin_, CLAP_RENDER_OFFLINE);
    readParams();
}

HostedPlugin::~HostedPlugin() {
    // Each step undoes one of the set-up steps in reverse. The audio thread object goes before
    // destroy because its jobs reach the plug-in through this object.
    if (!plugin_) return;
    if (processing_) stopProcessing();
    if (active_) deactivate();
    audio_.reset();
    plugin_->destroy(plugin_);
}

void HostedPlugin::readParams() {
    params_.clear();
    if (!paramsExt_ || !paramsExt_->count || !paramsExt_->get_info) return;
    uint32_t n = paramsExt_->count(plugin_);
    for (uint32_t i = 0; i < n; ++i) {
        clap_param_info_t info{};
        // A parameter that cannot be described is skipped, so positions in params_ may differ from
        // the plug-in's own indices; look parameters up by id.
        if (!paramsExt_->get_info(plugin_, i, &info)) continue;
        ParamInfo p;
        p.id = info.id;
        // The length is bounded by the array, so a name that fills it without a terminator is
        // still read correctly.
        p.name.assign(info.name, strnlen(info.name, sizeof(info.name)));
        p.min = info.min_value;
        p.max = info.max_value;
        p.def = info.default_value;
        p.flags = info.flags;
        p.cookie = info.cookie;
        params_.push_back(std::move(p));
    }
}

// Asks the plug-in first, so values changed by a loaded state or preset show up; failing that,
// falls back to the listed default, and to 0 for an unknown id.
double HostedPlugin::value(clap_id id) const {
    double v = 0;
    if (paramsExt_ && paramsExt_->get_value && paramsExt_->get_value(plugin_, id, &v)) return v;
    for (const auto& p : params_)
        if (p.id == id) return p.def;
    return 0;
}

std::string HostedPlugin::valueText(clap_id id, double value) const {
    char buf[256] = {};
    if (paramsExt_ && paramsExt_->value_to_text && paramsExt_->value_to_text(plugin_, id, value, buf, sizeof buf)) {
        // Terminates the text even if the plug-in filled the buffer to the last byte.
        buf[sizeof buf - 1] = 0;
        return buf;
    }
    char num[64];
    // Without the plug-in's own formatting the plain number is shown: 0.5 becomes "0.5".
    std::snprintf(num, sizeof num, "%g", value);
    return num;
}

bool HostedPlugin::textToValue(clap_id id, const std::string& text, double& value) const {
    if (!paramsExt_ || !paramsExt_->text_to_value) return false;
    return paramsExt_->text_to_value(plugin_, id, text.c_str(), &value);
}

// Applies changes outside a block, through the plug-in's flush. Frames are set to 0 because a
// flush has no timeline. Does nothing when the plug-in has no parameter extension.
void HostedPlugin::setParams(const std::vector<ParamChange>& changes) {
    if (changes.empty() || !paramsExt_) return;
    std::vector<clap_event_param_value_t> events;
    for (const auto& c : changes) {
        void* cookie = nullptr;
        for (const auto& p : params_)
            if (p.id == c.id) cookie = p.cookie;
        ParamChange at0 = c;
        at0.frame = 0;
        events.push_back(makeEvent(at0, cookie));
    }
    if (!paramsExt_->flush) {
        // Without flush the values can only travel with the first block.
        pending_.insert(pending_.end(), changes.begin(), changes.end());
        return;
    }
    clap_input_events_t in{&events, &eventsSize, &eventsGet};
    clap_output_events_t out{nullptr, &eventsPush};
    paramsExt_->flush(plugin_, &in, &out);
}

void HostedPlugin::loadState(const std::string& bytes, const std::string& where) {
    if (!state_) throw RenderError(std::string("plug-in \"") + desc_->id + "\" cannot load a state (no state extension): " + where);
    // The stream and its context live on the stack, so they are valid only during the load call.
    // `where` serves the messages alone.
    StringIn ctx{&bytes, 0};
    clap_istream_t stream{&ctx, &streamRead};
    if (!state_->load(plugin_, &stream)) throw RenderError("the plug-in rejected the state in " + where);
}

std::string HostedPlugin::saveState() {
    if (!state_) throw RenderError(std::string("plug-in \"") + desc_->id + "\" cannot save its state (no state extension)");
    std::string text;
    clap_ostream_t stream{&text, &streamWrite};
    if (!state_->save(plugin_, &stream)) throw RenderError("the plug-in failed to save its state");
    return text;
}

// Tries the final extension id, then the compatibility one, and throws when neither offers
// from_location.
void HostedPlugin::loadPreset(const ModulePreset& preset) {
    const void* e = plugin_->get_extension(plugin_, CLAP_EXT_PRESET_LOAD);
    if (!e) e = plugin_->get_extension(plugin_, CLAP_EXT_PRESET_LOAD_COMPAT);
    const auto* load = static_cast<const clap_plugin_preset_load*>(e);
    if (!load || !load->from_location)
        throw RenderError(std::string("plug-in \"") + desc_->id + "\" cannot load presets (no preset-load extension)");
    // Empty strings are passed as null, the way CLAP marks a preset that has no location or no
    // load key.
    if (!load->from_location(plugin_, preset.kind, preset.location.empty() ? nullptr : preset.location.c_str(),
                             preset.loadKey.empty() ? nullptr : preset.loadKey.c_str()))
        throw RenderError("the plug-in failed to load the preset \"" + preset.name + "\"");
}

// Asks for `channels` on the main input and output and returns the layout the plug-in really has
// afterwards, which may differ from the request; callers must size their buffers by the result.
// CLAP allows this only while the plug-in is inactive.
PortLayout HostedPlugin::configurePorts(uint32_t channels) {
    auto mainPorts = [this]() {
        PortLayout l;
        if (!ports_ || !ports_->count || !ports_->get) return l;
        clap_audio_port_info_t info{};
        if (ports_->count(plugin_, true) > 0 && ports_->get(plugin_, 0, true, &info)) l.inChannels = info.channel_count;
        // Cleared so that nothing from the input port can be taken for the output port.
        info = {};
        if (ports_->count(plugin_, false) > 0 && ports_->get(plugin_, 0, false, &info))
            l.outChannels = info.channel_count;
        return l;
    };
    PortLayout l = mainPorts();
    // Only mono and stereo are requested. A stereo plug-in asked for 1 channel gets a mono request
    // for both directions; asked for 6, it keeps its layout.
    if (configurable_ && (l.inChannels != channels || l.outChannels != channels) && (channels == 1 || channels == 2)) {
        const char* type = channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
        clap_audio_port_configuration_request req[2] = {{true, 0, channels, type, nullptr}, {false, 0, channels, type, nullptr}};
        if (configurable_->can_apply_configuration(plugin_, req, 2) && configurable_->apply_configuration(plugin_, req, 2))
            l = mainPorts();
    }
    return l;
}

void HostedPlugin::activate(double sampleRate, uint32_t maxFrames) {
    // Promises blocks of 1 to maxFrames frames, so process() must not be given more than
    // maxFrames.
    if (!plugin_->activate(plugin_, sampleRate, 1, maxFrames))
        throw RenderError(std::string("plug-in \"") + desc_->id + "\" refused to activate at " +
                          std::to_string(static_cast<long>(sampleRate)) + " Hz with blocks of up to " +
                          std::to_string(maxFrames) + " frames");
    active_ = true;
    // The sample clock starts again with each activation.
    steadyTime_ = 0;
}

uint32_t HostedPlugin::latency() const { return latency_ && latency_->get ? latency_->get(plugin_) : 0; }

void HostedPlugin::startJob(void* ctx) {
    auto* h = static_cast<HostedPlugin*>(ctx);
    // Stored before start_processing, so that the plug-in's thread checks hold from its first call
    // on this thread.
    h->audioThread_.store(std::this_thread::get_id());
    h->block_.startOk = h->plugin_->start_processing ? h->plugin_->start_processing(h->plugin_) : true;
}

void HostedPlugin::stopJob(void* ctx) {
    auto* h = static_cast<HostedPlugin*>(ctx);
    if (h->plugin_->stop_processing) h->plugin_->stop_processing(h->plugin_);
}

void HostedPlugin::processJob(void* ctx) {
    auto* h = static_cast<HostedPlugin*>(ctx);
    // This call delivers anything the plug-in wanted flushed.
    h->flushRequested_.store(false);
    const auto start = std::chrono::steady_clock::now();
    // A zero time point marks the first block after a start, which has no pause before it.
    if (h->lastProcessEnd_ != std::chrono::steady_clock::time_point{}) {
        double pause = std::chrono::duration<double>(start - h->lastProcessEnd_).count();
        h->longestPause_ = std::max(h->longestPause_, pause);
        // Only pauses above 0.1 s are kept, and only while reserved room is left, so push_back
        // never allocates here. If the last block ended at 2.00 s and this one starts at 2.15 s,
        // the pause of 0.15 s is recorded.
        if (pause > 0.1 && h->longPauses_.size() < h->longPauses_.capacity()) h->longPauses_.push_back(pause);
    }
    h->block_.status = h->plugin_->process(h->plugin_, &h->block_.process);
    h->lastProcessEnd_ = std::chrono::steady_clock::now();
}

// Counts among the recorded pauses, so the answer is meaningful for thresholds of 0.1 s and above.
int HostedPlugin::pausesOver(double seconds) const {
    int n = 0;
    for (double p : longPauses_) n += p > seconds;
    return n;
}

void HostedPlugin::startProcessing() {
    // Created at the first start and reused by later ones.
    if (!audio_) audio_ = std::make_unique<AudioThread>();
    // Resets the pause statistics while no block is running; the time between a stop and the next
    // start is not counted as a pause.
    lastProcessEnd_ = {};
    longestPause_ = 0;
    longPauses_.clear();
    longPauses_.reserve(1024);  // the audio thread only appends within this
    audio_->run(&HostedPlugin::startJob, this);
    if (!block_.startOk) throw RenderError(std::string("plug-in \"") + desc_->id + "\" refused to start processing");
    processing_ = true;
}

// Runs one block and returns the plug-in's status. Needs a successful startProcessing first, which
// creates audio_. `events` must be sorted by frame, as CLAP requires, since they are passed on in
// the order given.
clap_process_status HostedPlugin::process(float* const* in, uint32_t inChannels, float* const* out,
                                          uint32_t outChannels, uint32_t frames,
                                          const std::vector<ParamChange>& events) {
    Block& b = block_;
    b.events.clear();
    auto add = [this, &b](const ParamChange& c) {
        void* cookie = nullptr;
        for (const auto& p : params_)
            if (p.id == c.id) cookie = p.cookie;
        b.events.push_back(makeEvent(c, cookie));
    };
    // Changes held back by setParams go first at frame 0, which keeps the list in time order, and
    // are then forgotten so that they are sent once.
    for (const auto& c : pending_) add({c.id, c.value, 0});
    pending_.clear();
    for (const auto& c : events) add(c);
    b.inEvents = {&b.events, &eventsSize, &eventsGet};
    b.outEvents = {nullptr, &eventsPush};
    b.in = {};
    b.in.data32 = const_cast<float**>(in);
    b.in.channel_count = inChannels;
    b.out = {};
    b.out.data32 = const_cast<float**>(out);
    b.out.channel_count = outChannels;
    b.process = {};
    b.process.steady_time = steadyTime_;
    b.process.frames_count = frames;
    // A null transport tells the plug-in that the host runs freely, with no tempo or song
    // position.
    b.process.transport = nullptr;
    b.process.audio_inputs = &b.in;
    b.process.audio_outputs = &b.out;
    b.process.audio_inputs_count = 1;
    b.process.audio_outputs_count = 1;
    b.process.in_events = &b.inEvents;
    b.process.out_events = &b.outEvents;
    audio_->run(&HostedPlugin::processJob, this);
    // Counts frames since activation: blocks of 512 start at 0, 512, 1024.
    steadyTime_ += frames;
    return b.status;
}

void HostedPlugin::stopProcessing() {
    if (!processing_) return;
    // stop_processing belongs to the audio thread, so it goes there as a job; clearing processing_
    // afterwards lets flush requests be served on the main thread again.
    audio_->run(&HostedPlugin::stopJob, this);
    processing_ = false;
}

void HostedPlugin::deactivate() {
    if (!active_) return;
    // Processing must end before the drain, because drainMainThread leaves flush requests alone
    // while it is on.
    if (processing_) stopProcessing();
    drainMainThread();
    plugin_->deactivate(plugin_);
    active_ = false;
}

void HostedPlugin::serviceMainThread() {
    // The flag is taken before the call, so a new request made inside on_main_thread is kept for
    // the next round.
    if (callbackRequested_.exchange(false)) {
        ++callbacksAnswered_;
        if (plugin_->on_main_thread) plugin_->on_main_thread(plugin_);
    }
    // While processing, the flag is left set and the next block answers it, as parameters may not
    // be flushed on the main thread then. The empty input list only gives the plug-in a chance to
    // send its own changes.
    if (!processing_ && flushRequested_.exchange(false) && paramsExt_ && paramsExt_->flush) {
        ++flushesAnswered_;
        std::vector<clap_event_param_value_t> none;
        clap_input_events_t in{&none, &eventsSize, &eventsGet};
        clap_output_events_t out{nullptr, &eventsPush};
        paramsExt_->flush(plugin_, &in, &out);
    }
}

void HostedPlugin::drainMainThread() {
    // Answering one request may raise another, so this repeats until none is left; the limit of 64
    // rounds keeps a plug-in that asks again each time from holding the host forever.
    for (int i = 0; i < 64 && (callbackRequested_.load() || (!processing_ && flushRequested_.load())); ++i)
        serviceMainThread();
}

}  // namespace render
