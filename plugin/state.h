#pragma once
// The saved state: ASCII lines "key=value\n", keys 0..18 for the parameters and 999 for the
// learned input peak, written and read in the C locale whatever the process locale is.

#include <clap/ext/state.h>
#include <clap/plugin.h>

extern const clap_plugin_state EXT_STATE;

// Maximum accepted size of a state text in bytes.
inline constexpr size_t STATE_MAX_BYTES = 65536;

// Writes the state text; false when the stream refuses bytes. Main thread.
bool st_save(const clap_plugin* plugin, const clap_ostream* stream);
// Reads and applies a state text; false (instance unchanged) for a text over 65536 bytes or a
// read error. Main thread.
bool st_load(const clap_plugin* plugin, const clap_istream* stream);
