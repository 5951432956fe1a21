/*
 * Moves parameter changes between the host and the shared parameter values. Host events are
 * checked and stored directly; editor changes are stored at once and also queued, then turned into
 * CLAP events when a process or flush offers an output list. The editor side waits for eventMutex,
 * while emit_gui only tries it. Flush requests go out after the mutex is released, so a flush the
 * host runs in response can take it.
 */
#include "plugin/clap/events.h"

#include <clap/ext/params.h>

#include "plugin/clap/instance.h"
#include "plugin/pipeline/param_table.h"

namespace {

// Asks the host for a params flush, through the extension looked up at init.
void request_flush(Plugin* p)
{
    if (p->hostParams && p->hostParams->request_flush) p->hostParams->request_flush(p->host);
}

void send(const GuiEv& e, const clap_output_events* out)
{
    if (e.kind == GuiEv::Value) {
        clap_event_param_value ev{};
        ev.header.size = sizeof ev;
        ev.header.time = 0;
        ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        ev.header.type = CLAP_EVENT_PARAM_VALUE;
        ev.header.flags = 0;
        ev.param_id = clap_id(e.param);
        ev.cookie = nullptr;
        // -1 is CLAP's wildcard: the value applies to the whole parameter, not to one note, port,
        // channel or key.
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
        ev.header.type =
            e.kind == GuiEv::Begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
        ev.header.flags = 0;
        ev.param_id = clap_id(e.param);
        out->try_push(out, &ev.header);
    }
}

}  // namespace

void apply_events(Plugin* p, const clap_input_events* in)
{
    if (!in) return;
    const uint32_t n = in->size(in);
    for (uint32_t k = 0; k < n; ++k) {
        const clap_event_header* h = in->get(in, k);
        if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE) continue;
        if (h->size < sizeof(clap_event_param_value)) continue;  // truncated record
        const auto* ev = reinterpret_cast<const clap_event_param_value*>(h);
        // param_id is unsigned, so this one comparison rules out every bad index before the cast
        // to int.
        if (ev->param_id >= N_PARAMS) continue;
        p->shared.setParam(int(ev->param_id), ev->value);
    }
}

void emit_gui(Plugin* p, const clap_output_events* out)
{
    EditorState& ed = p->editor;
    std::unique_lock<std::mutex> lock(ed.eventMutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (ed.guiEvents.empty()) return;
    if (!out) return ed.guiEvents.clear();
    ed.guiEvents.drain([out](const GuiEv& e) { send(e, out); });
}

void par_flush(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out)
{
    Plugin* p = fromClap(plugin);
    apply_events(p, in);
    emit_gui(p, out);
}

bool editor_set_param(Plugin* p, int i, double v)
{
    if (i < 0 || i >= N_PARAMS) return false;
    v = clampParam(i, v);
    // Compared after clamping: if the maximum were 10 and already stored, a request for 12 becomes
    // 10 and queues nothing.
    if (v == p->shared.params[i].load()) return false;
    p->shared.setParam(i, v);
    bool queued;
    {
        std::lock_guard<std::mutex> lock(p->editor.eventMutex);
        queued = p->editor.guiEvents.value(i, v);
    }
    // A full queue leaves queued false, yet the value is stored and the result is still true.
    if (queued) request_flush(p);
    return true;
}

void editor_gesture(Plugin* p, int i, bool begin)
{
    if (i < 0 || i >= N_PARAMS) return;
    bool queued;
    {
        std::lock_guard<std::mutex> lock(p->editor.eventMutex);
        // A begin can report true for the previous gesture's end alone, when no room is left for
        // the new one.
        queued = begin ? p->editor.guiEvents.begin(i) : p->editor.guiEvents.end(i);
    }
    if (queued) request_flush(p);
}

void editor_close_gesture(Plugin* p)
{
    bool queued;
    {
        std::lock_guard<std::mutex> lock(p->editor.eventMutex);
        queued = p->editor.guiEvents.close();
    }
    if (queued) request_flush(p);
}
