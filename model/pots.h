#pragma once
// The amplifier's pots: a rotation from 0 to 1, and the laws of its audio-taper pots (the
// wiper's fraction of the track for a rotation). The netlist, the control mapping and the
// editor all use them, so they live here once.
#include <cmath>

namespace vela {

// A rotation held to 0..1 (NaN passes, for the caller to catch).
inline double clamp01(double x) { return x <= 0 ? 0.0 : (x >= 1 ? 1.0 : x); }

inline constexpr double LOG_15_BASE = 32.111111111111114;  // (17/3)^2: 15 % at mid-rotation
inline constexpr double LOG_10_BASE = 81.0;                // 10 % at mid-rotation

// A logarithmic law through 0 and 1: (base^x - 1) / (base - 1); x is held to 0..1.
inline double logTaper(double x, double base)
{
    if (x <= 0 || x >= 1) return clamp01(x);
    return (std::pow(base, x) - 1.0) / (base - 1.0);
}

// The input and output pots' law: kind 0 log 15 %, 1 log 10 %, 2 linear; x is held to 0..1.
inline double taper(double x, int kind)
{
    if (kind == 2) return clamp01(x);
    return logTaper(x, kind == 1 ? LOG_10_BASE : LOG_15_BASE);
}

}  // namespace vela
