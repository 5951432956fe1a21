#pragma once
// The CLAP tail extension: how long the output can go on sounding after the input stops.
#include <cstdint>

#include <clap/plugin.h>

#include "plugin/clap_compat.h"
#include "plugin/shared.h"

extern const clap_plugin_tail EXT_TAIL;

// Tail length in samples at sample rate fs for the parameters p. Any thread.
uint32_t tailSamples(const ParamValues& p, double fs);

// Tail extension entry. Main or audio thread.
uint32_t tail_get(const clap_plugin* plugin);
