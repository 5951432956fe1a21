#pragma once
// The saved state: ASCII lines "key=value\n", keys 0..19 for the parameters and 999 for the
// learned input peak, written and read in the C locale whatever the process locale is. Key 19
// (bypass) is the newest: a text without it loads as not bypassed, and readers that predate it
// skip it like any unknown key. Key 1000 holds the editor's width in pixels. Lines without "="
// (a preset's name and description) are skipped.

#include <string_view>

#include <clap/ext/state.h>
#include <clap/plugin.h>

struct Plugin;

extern const clap_plugin_state EXT_STATE;

// Maximum accepted size of a state text in bytes.
inline constexpr size_t STATE_MAX_BYTES = 65536;

// Writes the state text; false when the stream refuses bytes. Main thread.
bool st_save(const clap_plugin* plugin, const clap_ostream* stream);
// Reads and applies a state text; false (instance unchanged) for a text over 65536 bytes or a
// read error. Main thread.
bool st_load(const clap_plugin* plugin, const clap_istream* stream);

// What a loaded text replaces.
enum class LoadScope {
    Whole,   // a saved state: everything
    Preset,  // a preset: the sound; bypass, meter, learned peak and editor size stay
};

// Applies a state text (see above) and asks a host that caches parameter values to read them
// again when any changed. Parameters the text lacks take their defaults. Main thread.
void applyStateText(Plugin* p, std::string_view text, LoadScope scope);
