// Temporary stand-in until the editor lands: no editor, so the gui and timer-support
// extensions are not offered.
#include "plugin/gui_ext.h"

const clap_plugin_gui EXT_GUI = {};
const clap_plugin_timer_support EXT_TIMER = {};

void gui_teardown(Plugin*) {}

bool gui_available() { return false; }
