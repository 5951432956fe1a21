/*
 * Loads one preset into a running instance at the host's request. Both kinds of location end in
 * the same PresetRef, whose empty name marks failure; only a named one reaches applyState, then
 * the editor, and finally the host's loaded callback.
 */
#include "plugin/clap/preset_load.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include "plugin/clap/instance.h"
#include "plugin/clap/state.h"
#include "plugin/pipeline/preset_library.h"
#include "plugin/pipeline/state_text.h"

const clap_plugin_preset_load EXT_PRESET_LOAD = {preset_from_location};

bool preset_from_location(const clap_plugin* plugin, uint32_t location_kind, const char* location,
                          const char* load_key)
{
    ON_MAIN_THREAD(fromClap(plugin));
    Plugin* p = fromClap(plugin);
    const clap_host_preset_load* host = p->hostPresetLoad;
    PresetRef preset;
    std::string error = "no such Kestrel preset";
    // Stands for an unknown factory key and for a kind or argument that fits neither branch.
    int32_t err = ENOENT;
    if (location_kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN && load_key) {
        preset = findFactoryPresetRef(load_key);
    } else if (location_kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE && location) {
        // One preset per file: any load key names it.
        errno = 0;
        if (!readPresetFile(location, preset, error)) {
            err = errno ? errno : EINVAL;
            // Drops anything a failed read may have filled in, so the name test below catches it.
            preset = PresetRef{};
        }
    }
    if (preset.name.empty()) {
        if (host) host->on_error(p->host, location_kind, location, load_key, err, error.c_str());
        return false;
    }
    StateText st;
    // The other fields of st can keep their defaults, since the Preset scope ignores them.
    std::copy(preset.values, preset.values + N_PARAMS, st.params);
    applyState(p, st, LoadScope::Preset);
    {
        std::lock_guard<std::recursive_mutex> lk(p->editor.guiMutex);
        // Moved only now, after its values were copied. The lock ends before the host is called.
        p->editor.preset = std::move(preset);
    }
    if (host) host->loaded(p->host, location_kind, location, load_key);
    return true;
}
