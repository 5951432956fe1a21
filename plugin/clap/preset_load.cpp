#include "plugin/clap/preset_load.h"

#include <cerrno>

#include "plugin/clap/instance.h"
#include "plugin/pipeline/presets.h"
#include "plugin/clap/state.h"

const clap_plugin_preset_load EXT_PRESET_LOAD = {preset_from_location};

bool preset_from_location(const clap_plugin* plugin, uint32_t location_kind, const char* location,
                          const char* load_key)
{
    ON_MAIN_THREAD(fromClap(plugin));
    Plugin* p = fromClap(plugin);
    const clap_host_preset_load* host = p->hostPresetLoad;
    // The presets live inside the plug-in; a file location is none of ours.
    const PresetInfo preset = location_kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN && load_key
        ? findFactoryPreset(load_key)
        : PresetInfo{};
    if (preset.key.empty()) {
        if (host)
            host->on_error(p->host, location_kind, location, load_key, ENOENT, "no such Kestrel preset");
        return false;
    }
    applyStateText(p, preset.text, LoadScope::Preset);
    if (host) host->loaded(p->host, location_kind, location, load_key);
    return true;
}
