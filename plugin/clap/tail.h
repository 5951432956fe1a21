#pragma once
// The CLAP tail extension: how long the output can go on sounding after the input stops.
#include <cstdint>

#include <clap/plugin.h>

#include "plugin/abi/clap_compat.h"

extern const clap_plugin_tail EXT_TAIL;

// Tail length in samples at sample rate fs: the longest the output of any setting can go on
// sounding, up to the moment the instance goes idle. Any thread.
uint32_t tailSamples(double fs);

// Tail extension entry. Main or audio thread.
uint32_t tail_get(const clap_plugin* plugin);
