#pragma once
// The CLAP gui and timer-support extensions of the editor.

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

struct Plugin;

extern const clap_plugin_gui EXT_GUI;
extern const clap_plugin_timer_support EXT_TIMER;

// Tears down the editor of an instance being destroyed (window, surfaces, model, display).
// Main thread.
void gui_teardown(Plugin* p);

// Whether this build has an editor; without one the gui and timer extensions are not offered.
bool gui_available();
