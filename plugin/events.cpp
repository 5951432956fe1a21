/*
 * Carries parameter changes both ways between host and editor. Host events go straight into the
 * atomic parameters. Editor changes are stored there too and also queued in guiEvents, which
 * emit_gui drains to the host in order. eventMutex guards that queue and gestureParam, the
 * parameter whose gesture is open, negative when there is none.
 */
#include "plugin/events.h"

#include <clap/ext/params.h>

#include "plugin/params.h"
#include "plugin/velaplugin.h"

namespace {

// The caller must hold eventMutex. Kind 0 is a value, 1 a gesture begin and 2 a gesture end; value
// is ignored for the last two.
void queue(Plugin* p, int param, double value, int kind)
{
    p->guiEvents.push_back(Plugin::GuiEv{param, value, kind});
}

}  // namespace

void apply_events(Plugin* p, const clap_input_events* in)
{
    if (!in) return;
    const uint32_t n = in->size(in);
    for (uint32_t k = 0; k < n; ++k) {
        const clap_event_header* h = in->get(in, k);
        if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE)
            continue;
        if (h->size < sizeof(clap_event_param_value)) continue;  // truncated record
        const auto* ev = reinterpret_cast<const clap_event_param_value*>(h);
        // Guards the array index below; ids are row indices, so 19 and above are skipped.
        if (ev->param_id >= N_PARAMS) continue;
        p->params[ev->param_id].exchange(clampParam(int(ev->param_id), ev->value));
        p->paramsChanged.store(true);
    }
}

void emit_gui(Plugin* p, const clap_output_events* out)
{
    // The one blocking lock on the audio thread: every holder (this function, the editor's
    // queue operations) keeps it only for a few queue operations, never across a host call
    // other than try_push.
    std::lock_guard<std::mutex> lock(p->eventMutex);
    if (p->guiEvents.empty()) return;
    if (!out) {
        // With nowhere to send them the events are dropped; the parameters already hold the new
        // values.
        p->guiEvents.clear();
        return;
    }
    while (!p->guiEvents.empty()) {
        // Copied, because pop_front destroys the element.
        const Plugin::GuiEv e = p->guiEvents.front();
        p->guiEvents.pop_front();
        if (e.kind == 0) {
            clap_event_param_value ev{};
            ev.header.size = sizeof ev;
            ev.header.time = 0;
            ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
            ev.header.type = CLAP_EVENT_PARAM_VALUE;
            ev.header.flags = 0;
            ev.param_id = clap_id(e.param);
            ev.cookie = nullptr;
            // In CLAP, -1 is the wildcard: the value applies to the whole parameter, not to one
            // note, port, channel or key.
            ev.note_id = -1;
            ev.port_index = -1;
            ev.channel = -1;
            ev.key = -1;
            ev.value = e.value;
            out->try_push(out, &ev.header);  // a full host queue loses the event
        } else {
            clap_event_param_gesture ev{};
            ev.header.size = sizeof ev;
            ev.header.time = 0;
            ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
            ev.header.type = e.kind == 1 ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                         : CLAP_EVENT_PARAM_GESTURE_END;
            ev.header.flags = 0;
            ev.param_id = clap_id(e.param);
            out->try_push(out, &ev.header);
        }
    }
}

void par_flush(const clap_plugin* plugin, const clap_input_events* in,
               const clap_output_events* out)
{
    Plugin* p = fromClap(plugin);
    // Host values are stored without being queued, so they are not echoed back by emit_gui.
    apply_events(p, in);
    emit_gui(p, out);
}

bool editor_set_param(Plugin* p, int i, double v)
{
    if (i < 0 || i >= N_PARAMS) return false;
    v = clampParam(i, v);
    // Compared after clamping, so dragging on past the end of a range queues nothing more.
    if (v == p->params[i].load()) return false;
    p->params[i].exchange(v);
    p->paramsChanged.store(true);
    {
        std::lock_guard<std::mutex> lock(p->eventMutex);
        if (p->gestureParam == i) {
            queue(p, i, v, 0);
        } else {
            // A click or wheel step outside a drag still reaches the host as a whole gesture.
            queue(p, i, 0, 1);
            queue(p, i, v, 0);
            queue(p, i, 0, 2);
        }
    }
    // Called with the mutex released: a host that flushed from inside the request would reach
    // emit_gui, which locks the same non-recursive mutex.
    request_flush(p);
    return true;
}

void editor_gesture(Plugin* p, int i, bool begin)
{
    if (i < 0 || i >= N_PARAMS) return;
    {
        std::lock_guard<std::mutex> lock(p->eventMutex);
        if (begin) {
            // Closes a gesture left open, keeping begins and ends paired. Begin 3, begin 7, end 3
            // queues begin 3, end 3, begin 7; the late end 3 is then ignored below.
            if (p->gestureParam >= 0) queue(p, p->gestureParam, 0, 2);
            p->gestureParam = i;
            queue(p, i, 0, 1);
        } else {
            if (i != p->gestureParam) return;
            p->gestureParam = -1;
            queue(p, i, 0, 2);
        }
    }
    request_flush(p);
}

void editor_close_gesture(Plugin* p)
{
    {
        std::lock_guard<std::mutex> lock(p->eventMutex);
        // With no gesture open there is nothing to queue, and the host is not asked to flush.
        if (p->gestureParam < 0) return;
        queue(p, p->gestureParam, 0, 2);
        p->gestureParam = -1;
    }
    request_flush(p);
}

void request_flush(Plugin* p)
{
    const clap_host* h = p->host;
    if (!h || !h->get_extension) return;
    auto* hp = static_cast<const clap_host_params*>(h->get_extension(h, CLAP_EXT_PARAMS));
    if (hp && hp->request_flush) hp->request_flush(h);
}
