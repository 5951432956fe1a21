#pragma once
// The CLAP preset-load extension: a host loads one of the factory presets it found through
// preset discovery (plugin/clap/preset_discovery.h) into an instance.
#include <cstdint>

#include <clap/plugin.h>

#include "plugin/abi/clap_compat.h"

extern const clap_plugin_preset_load EXT_PRESET_LOAD;

// Loads the factory preset whose load key is load_key (location kind "inside the plug-in");
// tells the host through its preset-load extension either way. False for anything else.
// Main thread.
bool preset_from_location(const clap_plugin* plugin, uint32_t location_kind, const char* location,
                          const char* load_key);
