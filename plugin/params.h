#pragma once
// The parameter table and the CLAP params extension (value queries and value/text conversion).
// The row index of PD is the CLAP parameter id.

#include <cstdint>

#include <clap/plugin.h>
#include <clap/ext/params.h>

#include "plugin/clap_compat.h"

inline constexpr int N_PARAMS = 19;

struct ParamDesc {
    const char* name;
    double min, max, def;
    const char* const* labels;  // null for a continuous parameter
    int32_t nLabels;            // 0 when labels is null
};

extern const char* const N_RATIO[6];
extern const char* const N_METER[4];
extern const char* const N_ONOFF[2];
extern const char* const N_REF[2];
extern const char* const N_TAP[3];

extern const ParamDesc PD[N_PARAMS];

// Clamps v into the range of parameter id (0..18); NaN becomes the maximum.
double clampParam(int id, double v);

extern const clap_plugin_params EXT_PARAMS;

// Params extension entries. All may be called from the main thread; par_flush also from the
// audio thread when the host is not processing.
uint32_t par_count(const clap_plugin* plugin);
bool par_info(const clap_plugin* plugin, uint32_t index, clap_param_info* info);
bool par_value(const clap_plugin* plugin, clap_id id, double* out);
bool par_v2t(const clap_plugin* plugin, clap_id id, double value, char* buffer, uint32_t size);
bool par_t2v(const clap_plugin* plugin, clap_id id, const char* text, double* out);
