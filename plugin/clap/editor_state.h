#pragma once
// The editor's state inside an instance. Everything here belongs to the editor, which runs on
// the host's main thread (gui extension calls and the 33 ms timer tick) under guiMutex, except
// the event queue: the editor fills it and process (audio thread) or flush drains it, both under
// eventMutex. Lock order: guiMutex before eventMutex.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "plugin/clap/gui_events.h"
#include "plugin/pipeline/ab_slots.h"
#include "plugin/pipeline/preset_library.h"
#include "plugin/pipeline/state_text.h"

struct _XDisplay;  // Xlib's display connection
namespace velagui {
struct Gui;
}

struct EditorState {
    std::unique_ptr<velagui::Gui> gui;  // the editor model, null while closed
    _XDisplay* display = nullptr;       // the editor's own display connection, kept until destroy
    uint32_t timerId = UINT32_MAX;      // host timer of the editor tick; all ones: none
    std::recursive_mutex guiMutex;      // guards the editor model and window
    std::mutex eventMutex;              // guards guiEvents
    GuiEventQueue guiEvents;            // editor events waiting for the host
    double editorWidth = 1200;          // editor size in pixels, kept in the saved state
    double editorHeight = 0;
    std::string statusTail;    // status-line change detection
    int32_t statusRepeat = 0;  // editor ticks since the status text was replaced
    std::string statusText;    // status line shown by the editor
    AbSlots ab;                // the A/B comparison, saved with the state
    PresetRef preset;          // the preset last loaded (empty name: none), for the panel

    EditorState();
    ~EditorState();  // out of line: the editor model is complete only in the .cpp
    EditorState(const EditorState&) = delete;
    EditorState& operator=(const EditorState&) = delete;
};
