/*
 * Plays the host side of the CLAP ABI: opens the built plug-in, gives it a table of host callbacks
 * and feeds it events, audio and state streams. The C tables carry a pointer back to their C++
 * object (host_data or ctx), and static functions use it to reach that object, so the object must
 * stay in place while the plug-in can call. Calls from the plug-in are counted or logged, and
 * tests read the logs as copies. Callback requests set a pending flag that is consumed either by
 * deliverMainThread on the test's own thread or by the MainThread loop, which sleeps on the Host's
 * wakeMutex and wake.
 */
#include "tests/host/testhost.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#ifndef KESTREL_CLAP_PATH
#error "KESTREL_CLAP_PATH must name the built Kestrel.clap"
#endif

namespace th {

// ---- module -------------------------------------------------------------------------------

Module::Module(const char* p) : path(p)
{
    // NODELETE keeps the module and the libraries it pulled in mapped after dlclose, so that a
    // leak report at process exit can still name the code that allocated.
    handle_ = dlopen(p, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle_) {
        // dlerror clears its message as it returns it, so it is called once and the result kept.
        const char* e = dlerror();
        error = e ? e : "dlopen failed";
        return;
    }
    entry_ = static_cast<const clap_plugin_entry*>(dlsym(handle_, "clap_entry"));
    if (!entry_) {
        error = "no clap_entry";
        return;
    }
    if (!entry_->init(p)) {
        error = "clap_entry.init failed";
        // The destructor calls deinit when entry_ is set, so clearing it here keeps a failed init
        // from being paired with a deinit. A missing factory below leaves entry_ set, because init
        // did succeed then.
        entry_ = nullptr;
        return;
    }
    factory_ = static_cast<const clap_plugin_factory*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!factory_) error = "no plug-in factory";
}

Module::~Module()
{
    if (entry_) entry_->deinit();
    if (handle_) dlclose(handle_);
}

// A load failure is stored in the object instead of thrown by its constructor, so the static
// counts as built. Later calls throw the same message again without another dlopen.
Module& module()
{
    static Module m(KESTREL_CLAP_PATH);
    if (!m.error.empty()) throw std::runtime_error("cannot load " + m.path + ": " + m.error);
    return m;
}

// ---- host ---------------------------------------------------------------------------------

Host::Host()
{
    host_.clap_version = CLAP_VERSION;
    // Each callback gets just the clap_host pointer and finds its Host through this field.
    host_.host_data = this;
    host_.name = "kestrel-testhost";
    host_.vendor = "tests";
    host_.url = "";
    host_.version = "1";
    host_.get_extension = getExtension;
    host_.request_restart = requestRestart;
    host_.request_process = requestProcess;
    host_.request_callback = requestCallback;
    params_.rescan = rescan;
    params_.clear = clear;
    params_.request_flush = requestFlush;
    timer_.register_timer = registerTimer;
    timer_.unregister_timer = unregisterTimer;
    tail_.changed = [](const clap_host* h) { self(h)->tailChanged.fetch_add(1); };
    latency_.changed = [](const clap_host* h) { self(h)->latencyChanged.fetch_add(1); };
    presetLoad_.on_error = [](const clap_host* h, uint32_t, const char* location, const char* key, int32_t,
                              const char*) {
        std::lock_guard<std::mutex> lock(self(h)->m_);
        self(h)->presetLoads_.push_back(std::string("error:") + (key ? key : location ? location : "(null)"));
    };
    threadCheck_.is_main_thread = [](const clap_host* h) { return self(h)->saysMainThread.load(); };
    threadCheck_.is_audio_thread = [](const clap_host* h) { return self(h)->saysAudioThread.load(); };
    presetLoad_.loaded = [](const clap_host* h, uint32_t, const char* location, const char* key) {
        std::lock_guard<std::mutex> lock(self(h)->m_);
        self(h)->presetLoads_.push_back(key ? key : location ? location : "(null)");
    };
}

// The query is logged before the offer flags are looked at, so refused and unknown ids appear in
// extensionQueries() too. The returned tables are members of the Host and live as long as it does.
const void* Host::getExtension(const clap_host* h, const char* id)
{
    Host* self = Host::self(h);
    {
        std::lock_guard<std::mutex> lock(self->m_);
        self->queries_.push_back(id ? id : "(null)");
    }
    if (!id) return nullptr;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0 && self->offerParams) return &self->params_;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0 && self->offerTimer) return &self->timer_;
    if (std::strcmp(id, CLAP_EXT_TAIL) == 0 && self->offerTail) return &self->tail_;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0 && self->offerLatency) return &self->latency_;
    if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0 && self->offerPresetLoad) return &self->presetLoad_;
    if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0 && self->offerThreadCheck) return &self->threadCheck_;
    return nullptr;
}

// The flag is set under wakeMutex so that it cannot change between the loop's test of its wait
// condition and its going to sleep; otherwise the notification could be lost and the callback left
// waiting.
void Host::requestCallback(const clap_host* h)
{
    Host* self = Host::self(h);
    {
        std::lock_guard<std::mutex> lock(self->wakeMutex);
        self->callbackRequests.fetch_add(1);
        self->callbackPending.store(true);
    }
    self->wake.notify_all();
}

void Host::requestFlush(const clap_host* h) { self(h)->flushRequests.fetch_add(1); }

void Host::rescan(const clap_host* h, clap_param_rescan_flags flags)
{
    Host* self = Host::self(h);
    std::lock_guard<std::mutex> lock(self->m_);
    self->rescans_.push_back(flags);
}

std::vector<std::string> Host::presetLoads() const
{
    std::lock_guard<std::mutex> lock(m_);
    return presetLoads_;
}

std::vector<clap_param_rescan_flags> Host::rescans() const
{
    std::lock_guard<std::mutex> lock(m_);
    return rescans_;
}

// Ids count up from 7 and are not handed out again after an unregister: the first timer gets 7,
// the second 8, even if 7 is gone by then. A null id pointer still registers the timer.
bool Host::registerTimer(const clap_host* h, uint32_t periodMs, clap_id* id)
{
    Host* self = Host::self(h);
    std::lock_guard<std::mutex> lock(self->m_);
    self->registerCalls.fetch_add(1);
    const clap_id t = self->nextTimer_++;
    self->timers_.push_back({t, periodMs});
    if (id) *id = t;
    return true;
}

// The id is logged before the search, so unregistering an unknown or already removed timer returns
// false but still shows up in unregistered().
bool Host::unregisterTimer(const clap_host* h, clap_id id)
{
    Host* self = Host::self(h);
    std::lock_guard<std::mutex> lock(self->m_);
    self->unregisterCalls.fetch_add(1);
    self->unregistered_.push_back(id);
    for (auto it = self->timers_.begin(); it != self->timers_.end(); ++it) {
        if (it->id == id) {
            self->timers_.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<Host::Timer> Host::timers() const
{
    std::lock_guard<std::mutex> lock(m_);
    return timers_;
}

std::vector<clap_id> Host::unregistered() const
{
    std::lock_guard<std::mutex> lock(m_);
    return unregistered_;
}

std::vector<std::string> Host::extensionQueries() const
{
    std::lock_guard<std::mutex> lock(m_);
    return queries_;
}

bool Host::deliverMainThread(const clap_plugin* p)
{
    // The flag is cleared before the call, so a request made from inside on_main_thread stays
    // pending for the next delivery. Several requests made before this point collapse into one
    // call.
    if (!callbackPending.exchange(false)) return false;
    p->on_main_thread(p);
    return true;
}

int Host::fireTimers(const clap_plugin* p)
{
    auto* ts = static_cast<const clap_plugin_timer_support*>(
        p->get_extension(p, CLAP_EXT_TIMER_SUPPORT));
    if (!ts) return 0;
    int n = 0;
    // timers() returns a copy and releases m_, so on_timer may register or unregister timers
    // without deadlocking or upsetting this loop. Periods play no part: one pass is one tick for
    // each timer in the copy.
    for (const Timer& t : timers()) {
        ts->on_timer(p, t.id);
        ++n;
    }
    return n;
}

// ---- simulated main thread ----------------------------------------------------------------

MainThread::MainThread(Host& host, const clap_plugin* p) : host_(host), p_(p)
{
    thread_ = std::thread([this] { loop(); });
}

// Work already posted still runs before the thread ends, because loop() looks at stop_ after
// emptying the queue. The Host and the plug-in must outlive this object.
MainThread::~MainThread()
{
    {
        std::lock_guard<std::mutex> lock(host_.wakeMutex);
        stop_ = true;
    }
    host_.wake.notify_all();
    thread_.join();
}

// Work runs in posting order, so a ticket is done once done_ reaches it: with tickets 1 and 2
// queued, done_ == 1 releases the first caller while the second sleeps on. Calling run from inside
// f would wait forever, since the thread that must finish the work is the one waiting.
void MainThread::run(const std::function<void()>& f)
{
    std::unique_lock<std::mutex> lock(host_.wakeMutex);
    work_.push_back(f);
    const int ticket = ++posted_;
    host_.wake.notify_all();
    doneCv_.wait(lock, [&] { return done_ >= ticket; });
}

void MainThread::loop()
{
    std::unique_lock<std::mutex> lock(host_.wakeMutex);
    for (;;) {
        host_.wake.wait(lock, [&] {
            return stop_ || !work_.empty() || host_.callbackPending.load();
        });
        if (host_.callbackPending.exchange(false)) {
            // The lock is dropped around plug-in code and posted work, as either may call
            // request_callback, which takes wakeMutex itself.
            lock.unlock();
            p_->on_main_thread(p_);
            delivered_.fetch_add(1);
            lock.lock();
        }
        while (!work_.empty()) {
            auto f = std::move(work_.front());
            work_.erase(work_.begin());
            lock.unlock();
            f();
            lock.lock();
            ++done_;
            // Several callers may be waiting with different tickets, so all are woken and each
            // checks its own.
            doneCv_.notify_all();
        }
        if (stop_) return;
    }
}

// ---- instance -----------------------------------------------------------------------------

Instance::Instance(Host& host, const char* id)
{
    p = module().factory()->create_plugin(module().factory(), host.clap(), id);
    if (!p) throw std::runtime_error(std::string("create_plugin refused ") + id);
    if (!p->init(p)) throw std::runtime_error("init failed");
}

Instance::~Instance()
{
    if (p) p->destroy(p);
}

double Instance::value(clap_id id) const
{
    double v = NAN;
    if (!params()->get_value(p, id, &v)) return NAN;
    return v;
}

// Output events the plug-in pushes during the flush go to a local list and are dropped.
void Instance::setByFlush(clap_id id, double v) const
{
    InEvents in;
    in.param(id, v);
    OutEvents out;
    params()->flush(p, in.get(), out.get());
}

// ---- event lists --------------------------------------------------------------------------

namespace {

// Storage is whole 64-bit words so that the doubles and pointers in an event are aligned when it
// is read back in place. The byte count rounds up: 20 bytes give (20 + 7) / 8 = 3 words.
template <class E>
std::vector<uint64_t> copyEvent(const E& e)
{
    std::vector<uint64_t> v((sizeof e + 7) / 8);
    std::memcpy(v.data(), &e, sizeof e);
    return v;
}

clap_event_header header(uint32_t size, uint16_t type, uint32_t time)
{
    clap_event_header h{};
    h.size = size;
    h.time = time;
    h.space_id = CLAP_CORE_EVENT_SPACE_ID;
    h.type = type;
    h.flags = 0;
    return h;
}

}  // namespace

InEvents::InEvents()
{
    list_.ctx = this;
    list_.size = sizeFn;
    list_.get = getFn;
}

namespace {

// A parameter event addressed to the whole instance: no note, port, channel or key.
template <class E>
void forEveryNote(E& e)
{
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
}

}  // namespace

// Events are kept in the order they are added and are not sorted, so callers add them by ascending
// time, as CLAP requires of an input list.
void InEvents::param(clap_id id, double value, uint32_t time)
{
    clap_event_param_value e{};
    e.header = header(sizeof e, CLAP_EVENT_PARAM_VALUE, time);
    e.param_id = id;
    forEveryNote(e);
    e.value = value;
    events_.push_back(copyEvent(e));
}

void InEvents::mod(clap_id id, double amount, uint32_t time)
{
    clap_event_param_mod e{};
    e.header = header(sizeof e, CLAP_EVENT_PARAM_MOD, time);
    e.param_id = id;
    forEveryNote(e);
    e.amount = amount;
    events_.push_back(copyEvent(e));
}

void InEvents::gesture(clap_id id, bool begin, uint32_t time)
{
    clap_event_param_gesture e{};
    e.header = header(sizeof e, begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END,
                      time);
    e.param_id = id;
    events_.push_back(copyEvent(e));
}

// h->size bytes are read from h, so the header must be the start of an event at least that long.
void InEvents::raw(const clap_event_header* h)
{
    std::vector<uint64_t> v((h->size + 7) / 8);
    std::memcpy(v.data(), h, h->size);
    events_.push_back(std::move(v));
}

uint32_t InEvents::sizeFn(const clap_input_events* l)
{
    return static_cast<const InEvents*>(l->ctx)->size();
}

// The pointer leads into the event's own buffer, which stays put when more events are added;
// clear() invalidates it.
const clap_event_header* InEvents::getFn(const clap_input_events* l, uint32_t i)
{
    auto* self = static_cast<const InEvents*>(l->ctx);
    if (i >= self->events_.size()) return nullptr;
    return reinterpret_cast<const clap_event_header*>(self->events_[i].data());
}

OutEvents::OutEvents(size_t cap) : capacity(cap)
{
    list_.ctx = this;
    list_.try_push = tryPush;
}

bool OutEvents::tryPush(const clap_output_events* l, const clap_event_header* h)
{
    auto* self = static_cast<OutEvents*>(l->ctx);
    if (self->events_.size() >= self->capacity) {
        ++self->refused;
        return false;
    }
    // One zeroed word follows the event: a bare 16-byte header takes 2 words and gets 3.
    std::vector<uint64_t> v((h->size + 7) / 8 + 1);
    std::memcpy(v.data(), h, h->size);
    self->events_.push_back(std::move(v));
    return true;
}

const clap_event_header& OutEvents::header(size_t i) const
{
    return *reinterpret_cast<const clap_event_header*>(events_.at(i).data());
}

// The stored bytes are viewed as this type without a check, so look at header(i).type first. An
// index past the end throws std::out_of_range, and the reference lasts until clear().
const clap_event_param_value& OutEvents::value(size_t i) const
{
    return *reinterpret_cast<const clap_event_param_value*>(events_.at(i).data());
}

const clap_event_param_gesture& OutEvents::gesture(size_t i) const
{
    return *reinterpret_cast<const clap_event_param_gesture*>(events_.at(i).data());
}

// ---- audio buses --------------------------------------------------------------------------

template <class T>
Bus<T>::Bus(uint32_t channels, uint32_t frames, T v)
    : frames_(frames), data_(channels, std::vector<T>(frames, v))
{
    // The pointer table is filled completely before buf_ takes its address, since a growing vector
    // may move. The data pointer for the other sample type stays null.
    for (auto& d : data_) ptrs_.push_back(d.data());
    buf_.channel_count = channels;
    buf_.latency = 0;
    buf_.constant_mask = 0;
    if constexpr (sizeof(T) == 4)
        buf_.data32 = ptrs_.data();
    else
        buf_.data64 = ptrs_.data();
}

template <class T>
void Bus<T>::fill(T v)
{
    for (auto& d : data_) std::fill(d.begin(), d.end(), v);
}

// Channel count and samples stay as they were; just the pointers shown to the plug-in go. Block
// copies buf() when it is built, so call this before that.
template <class T>
Bus<T>& Bus<T>::withoutBuffers()
{
    buf_.data32 = nullptr;
    buf_.data64 = nullptr;
    return *this;
}

// The member definitions live in this source file, so other files can link against these two
// sample types alone.
template class Bus<float>;
template class Bus<double>;

// ---- state streams ------------------------------------------------------------------------

OStream::OStream()
{
    s_.ctx = this;
    s_.write = write;
}

// Cuts each write to maxChunk and then to the room left before failAt. With failAt 10, maxChunk 4
// and 8 bytes stored, a write of 5 stores 2 and returns 2, and the next returns -1. Failed calls
// count in calls as well.
int64_t OStream::write(const clap_ostream* s, const void* buf, uint64_t size)
{
    auto* self = static_cast<OStream*>(s->ctx);
    ++self->calls;
    if (self->text.size() >= self->failAt) return -1;
    size_t n = size_t(std::min<uint64_t>(size, self->maxChunk));
    n = std::min(n, self->failAt - self->text.size());
    self->text.append(static_cast<const char*>(buf), n);
    return int64_t(n);
}

IStream::IStream(std::string d) : data(std::move(d))
{
    s_.ctx = this;
    s_.read = read;
}

// Ten bytes with chunk 4 arrive as 4, 4, 2 and then 0 for the end of the stream. With errorAt 6
// they arrive as 4, 2 and then -1. An errorAt beyond the data is not reached, so the stream ends
// normally.
int64_t IStream::read(const clap_istream* s, void* buf, uint64_t size)
{
    auto* self = static_cast<IStream*>(s->ctx);
    if (self->pos >= self->errorAt) return -1;
    size_t n = size_t(std::min<uint64_t>(size, self->chunk));
    n = std::min({n, self->data.size() - self->pos, self->errorAt - self->pos});
    std::memcpy(buf, self->data.data() + self->pos, n);
    self->pos += n;
    return int64_t(n);
}

// Returns once the other thread has m, so the caller can count on it being taken. The caller must
// not hold m itself, or the holder would block and this wait would not end.
HeldElsewhere::HeldElsewhere(std::mutex& m)
{
    holder_ = std::thread([this, &m] {
        std::lock_guard<std::mutex> hold(m);
        std::unique_lock<std::mutex> lock(step_);
        stage_ = 1;
        cv_.notify_all();
        cv_.wait(lock, [this] { return stage_ == 2; });
    });
    std::unique_lock<std::mutex> lock(step_);
    cv_.wait(lock, [this] { return stage_ == 1; });
}

HeldElsewhere::~HeldElsewhere()
{
    {
        std::lock_guard<std::mutex> lock(step_);
        stage_ = 2;
    }
    cv_.notify_all();
    // The join means m has been released by the time the destructor returns.
    holder_.join();
}

}  // namespace th
