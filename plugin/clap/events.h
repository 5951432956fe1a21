#pragma once
// Parameter events in both directions: host automation into the parameter values, and the
// editor's gestures, queued in the editor's event queue, out to the host at the next process or
// flush.
#include <clap/events.h>
#include <clap/plugin.h>

struct Plugin;

// Stores the host's parameter-value events (clamped; NaN becomes the maximum). Other event types
// and unknown ids are ignored. in may be null. Audio thread, or main thread inside flush.
void apply_events(Plugin* p, const clap_input_events* in);

// Sends every queued editor event to out in queue order and empties the queue; with a null out
// the queued events are dropped. Never waits: a queue the editor is filling at that instant is
// left alone, and the editor's request for a flush, which follows its queueing, brings the next
// chance. Audio thread, or main thread inside flush.
void emit_gui(Plugin* p, const clap_output_events* out);

// The params extension's flush: apply_events, then emit_gui. Main thread, or audio thread when
// the host is not processing.
void par_flush(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);

// Editor side of the queue (main thread; the editor holds guiMutex, which comes before
// eventMutex). Each asks the host for a flush after releasing eventMutex when it queued
// something.
//
// A value set from the editor: clamps v, and when it differs from the current value stores it,
// marks the parameters changed and queues it (wrapped in its own begin/end unless a gesture on
// i is open). Returns true when the value changed.
bool editor_set_param(Plugin* p, int i, double v);
// Gesture begin (closing any open one first) or end (ignored unless i is the open one).
void editor_gesture(Plugin* p, int i, bool begin);
// The editor is going away: ends the open gesture, if any.
void editor_close_gesture(Plugin* p);
