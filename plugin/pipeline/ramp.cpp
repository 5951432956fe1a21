/*
 * Produces a fade's gain sample by sample: start or reverse sets length, position and direction,
 * then each next call returns the current gain and advances.
 */
#include "plugin/pipeline/ramp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

int32_t Ramp::samples(double seconds, double fs)
{
    return static_cast<int32_t>(std::max(1L, std::lround(seconds * fs)));
}

void Ramp::start(double seconds, double fs, int32_t direction, int32_t holdSamples)
{
    len = samples(seconds, fs);
    pos = 0;
    dir = direction;
    hold = direction > 0 ? std::max(holdSamples, 0) : 0;
}

void Ramp::reverse(double seconds, double fs, int32_t direction)
{
    const double done = len > 0 ? static_cast<double>(pos) / len : 1.0;
    // Mirrors the position: a fade-out turned round at 36 of 144 samples continues as a fade-in at
    // 144 of 192, with equal gain.
    const double at = dir == 0 ? 0.0 : 1.0 - done;
    len = samples(seconds, fs);
    pos = static_cast<int32_t>(std::lround(at * len));  // a fade-in still holding is at 0
    hold = 0;
    dir = direction;
}

double Ramp::next()
{
    if (dir == 0) return 1.0;
    if (hold > 0) {
        --hold;
        return 0.0;
    }
    const double r = pos < len ? 0.5 - 0.5 * std::cos(std::numbers::pi * pos / len) : 1.0;
    if (pos < len) ++pos;
    if (dir > 0) {
        // The last sample still returns its own r; the following call gives 1.
        if (pos >= len) dir = 0;
        return r;
    }
    return 1.0 - r;  // held at silence until turned round or stopped
}
