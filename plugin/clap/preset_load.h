#pragma once
// The CLAP preset-load extension: a host loads a preset it found through preset discovery
// (plugin/clap/preset_discovery.h) into an instance: a factory preset built into the module or
// a user's preset file.
#include <cstdint>

#include <clap/plugin.h>

#include "plugin/abi/clap_compat.h"

extern const clap_plugin_preset_load EXT_PRESET_LOAD;

// Loads the factory preset whose load key is load_key (location kind "inside the plug-in") or
// the preset file at location (kind "file"); the panel then names it. Tells the host through
// its preset-load extension either way. False, with the instance unchanged, for anything else.
// Main thread.
bool preset_from_location(const clap_plugin* plugin, uint32_t location_kind, const char* location,
                          const char* load_key);
