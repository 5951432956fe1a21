#pragma once
// The saved state, in the text form of plugin/pipeline/state_text.h: the parameters, the
// learned input peak, the editor's width and the A/B comparison. Key 19 (bypass) is newer than
// the others: a text without it loads as not bypassed, and readers that predate it skip it like
// any unknown key; the same holds for the comparison's keys.

#include <string_view>

#include <clap/ext/state.h>
#include <clap/plugin.h>

struct Plugin;
struct StateText;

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
// The same for a text already parsed.
void applyState(Plugin* p, const StateText& st, LoadScope scope);
