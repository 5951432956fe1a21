#pragma once
// The parameter table: name, range, default and, for switch-like parameters, the labels of
// their positions. The row index is the parameter id (plugin/pipeline/param_id.h). Every writer of a
// parameter value clamps it to its row's range with clampParam.
#include <cstdint>

#include "plugin/pipeline/param_id.h"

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

// Clamps v into the range of parameter id (a valid id); NaN becomes the maximum.
double clampParam(int id, double v);
