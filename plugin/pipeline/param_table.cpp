#include "plugin/pipeline/param_table.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

const char* const N_RATIO[6] = {"4:1", "8:1", "12:1", "20:1", "All buttons", "Variable (Cali76)"};
const char* const N_METER[4] = {"GR", "+8", "+4", "Off"};
const char* const N_ONOFF[2] = {"Off", "On"};
const char* const N_REF[2] = {"Peak of your playing (auto)", "0 dBFS (fixed, before this version)"};
const char* const N_TAP[3] = {"Log 15 %", "Log 10 %", "Linear"};

// Rows in id order; the ids in the comments are checked against param::Id below.
const ParamDesc PD[N_PARAMS] = {
    {"Input", 0, 10, 2, nullptr, 0},                               // Input
    {"Output", 0, 10, 9, nullptr, 0},                              // Output
    {"Attack (0 = off, 1 slow ... 7 fast)", 0, 7, 4, nullptr, 0},  // Attack
    {"Release (1 slow ... 7 fast)", 1, 7, 4, nullptr, 0},          // Release
    {"Ratio", 0, 5, 0, N_RATIO, 6},                                // Ratio
    {"Variable ratio (Cali76)", 4, 20, 8, nullptr, 0},             // VarRatio
    {"Meter", 0, 3, 0, N_METER, 4},                                // Meter
    {"Dry (Cali76)", 0, 10, 0, nullptr, 0},                        // Dry
    {"Sidechain HPF (Cali76 Bass)", 0, 1, 0, N_ONOFF, 2},          // HpfOn
    {"Sidechain HPF frequency (Hz)", 20, 600, 100, nullptr, 0},    // HpfFreq
    {"Stack (second stage, Cali76)", 0, 1, 0, N_ONOFF, 2},         // Stack
    {"Thru (stage 2 input)", 0, 10, 5, nullptr, 0},                // Thru
    {"Attack 2", 0, 7, 4, nullptr, 0},                             // Attack2
    {"Release 2", 1, 7, 4, nullptr, 0},                            // Release2
    {"Output 2", 0, 10, 5, nullptr, 0},                            // Output2
    {"Input level (mV peak)", 10, 10000, 3000, nullptr, 0},        // InputLevel
    {"Input reference", 0, 1, 0, N_REF, 2},                        // InputReference
    {"Output level (dB)", -36, 24, 0, nullptr, 0},                 // OutputLevel
    {"Pot taper (input, output)", 0, 2, 0, N_TAP, 3},              // Taper
    {"Bypass", 0, 1, 0, N_ONOFF, 2},                               // Bypass
};
static_assert(param::Bypass == N_PARAMS - 1 && param::Ratio == 4 && param::InputReference == 16,
              "the table's rows follow the ids");

double clampParam(int id, double v)
{
    const ParamDesc& d = PD[id];
    if (std::isnan(v)) return d.max;
    // Denormals become an exact zero whatever the floating-point mode: the audio thread compares
    // with denormals-are-zero on, where a tiny negative value would pass a minimum of 0 and be
    // stored below it.
    if (std::fabs(v) < DBL_MIN) return std::clamp(0.0, d.min, d.max);
    return v < d.min ? d.min : (v > d.max ? d.max : v);
}
