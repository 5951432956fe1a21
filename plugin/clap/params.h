#pragma once
// The CLAP params extension: parameter info, current values and the conversions between values
// and text. The table itself is plugin/pipeline/param_table.h.
#include <cstdint>

#include <clap/ext/params.h>
#include <clap/plugin.h>

#include "plugin/abi/clap_compat.h"

extern const clap_plugin_params EXT_PARAMS;

// Params extension entries. All may be called from the main thread; par_flush (plugin/clap/events.h)
// also from the audio thread when the host is not processing.
uint32_t par_count(const clap_plugin* plugin);
bool par_info(const clap_plugin* plugin, uint32_t index, clap_param_info* info);
bool par_value(const clap_plugin* plugin, clap_id id, double* out);
bool par_v2t(const clap_plugin* plugin, clap_id id, double value, char* buffer, uint32_t size);
bool par_t2v(const clap_plugin* plugin, clap_id id, const char* text, double* out);
