// The module's CLAP face: the exported entry, the plug-in factory, the descriptor and the
// preset-discovery factory next to them.
// Nothing here has state; every instance is self-contained.
#include <cstring>

#include <clap/entry.h>
// The factory header moved in CLAP 1.2; older header sets have only the old path.
#if __has_include(<clap/factory/plugin-factory.h>)
#include <clap/factory/plugin-factory.h>
#else
#include <clap/plugin-factory.h>
#endif
#include <clap/plugin-features.h>
#include <clap/plugin.h>

#include "plugin/clap/plugin_id.h"
#include "plugin/clap/preset_discovery.h"
#include "plugin/clap/velaplugin.h"

namespace {

const char* FEATURES[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_COMPRESSOR,
                          CLAP_PLUGIN_FEATURE_LIMITER, CLAP_PLUGIN_FEATURE_STEREO, nullptr};

const clap_plugin_descriptor DESC = {
    {1, 2, 2},
    PLUGIN_ID,
    "Kestrel (after UREI 1176LN)",
    "Orvane",
    "",
    "",
    "",
    "1.5",
    "FET limiting amplifier after the UREI 1176LN schematic (every transistor and the FET "
    "computed): input, output, attack, release, ratio 4/8/12/20 and all buttons; extensions "
    "after Origin Effects Cali76: variable ratio, dry blend, sidechain high-pass, second stage",
    FEATURES,
};

uint32_t fac_count(const clap_plugin_factory*) { return 1; }

const clap_plugin_descriptor* fac_desc(const clap_plugin_factory*, uint32_t index)
{
    return index == 0 ? &DESC : nullptr;
}

// Main thread.
const clap_plugin* create(const clap_plugin_factory*, const clap_host* host, const char* plugin_id)
{
    if (!plugin_id || std::strcmp(plugin_id, PLUGIN_ID) != 0) return nullptr;
    try {
        return &pl_create(host, &DESC)->plugin;
    } catch (...) {
        return nullptr;
    }
}

const clap_plugin_factory FACTORY = {fac_count, fac_desc, create};

bool vela_entry_init(const char*) { return true; }

void vela_entry_deinit() {}

const void* vela_entry_factory(const char* factory_id)
{
    if (!factory_id) return nullptr;
    if (std::strcmp(factory_id, CLAP_PLUGIN_FACTORY_ID) == 0) return &FACTORY;
    if (std::strcmp(factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0 ||
        std::strcmp(factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0)
        return &PRESET_DISCOVERY_FACTORY;
    return nullptr;
}

}  // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry clap_entry = {
    {1, 2, 10},
    vela_entry_init,
    vela_entry_deinit,
    vela_entry_factory,
};
