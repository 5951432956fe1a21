#pragma once
// The CLAP preset-discovery factory: one provider that reports the factory presets built into
// the module (plugin/pipeline/presets.h) as one location "inside the plug-in" and, once it
// exists, the user's preset folder (plugin/pipeline/preset_library.h) as a file location, so
// that a host can list them with their names and descriptions and load them through the
// preset-load extension. Works without any plug-in instance; any thread.
#include "plugin/abi/clap_compat.h"

extern const clap_preset_discovery_factory PRESET_DISCOVERY_FACTORY;
