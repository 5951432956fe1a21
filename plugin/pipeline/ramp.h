#pragma once
// A raised-cosine fade over a whole number of samples, the one shape of every fade the block
// processing applies: a switch change, the host's bypass, a restart. At position p of a ramp of
// length L the curve is r = 0.5 - 0.5 cos(pi p / L), and 1 from L on. A fade-in multiplies by r
// and ends at L; a fade-out multiplies by 1 - r and then holds at silence until it is turned
// round or stopped.
#include <cstdint>

// Fade times (s).
inline constexpr double FADE_OUT_SECONDS = 0.003;      // before a switch, into the bypass
inline constexpr double FADE_IN_SECONDS = 0.004;       // after a switch, out of the bypass
inline constexpr double RESTART_FADE_SECONDS = 0.150;  // a restart onto a reference set otherwise

struct Ramp {
    int32_t len = 0;  // samples of the whole ramp
    int32_t pos = 0;  // samples already done
    int32_t dir = 0;  // -1 fading out, +1 fading in, 0 none
    int32_t hold = 0;  // samples of silence before a fade-in begins

    // The nearest whole number of samples to `seconds` at fs, at least one.
    static int32_t samples(double seconds, double fs);

    // A fade-in may first hold at silence for `holdSamples`: a circuit behind a delay (the
    // oversampling filters) shows a change that many samples after it was made.
    void start(double seconds, double fs, int32_t direction, int32_t holdSamples = 0);
    // Turns a running ramp round at the level it has reached: the new ramp of `seconds` in
    // `direction` starts where the old one left the gain, so nothing jumps (the curve is
    // symmetric: 1 - r(x) = r(1 - x)). A ramp at rest turns round from full level.
    void reverse(double seconds, double fs, int32_t direction);
    void stop() { len = pos = dir = hold = 0; }

    bool running() const { return dir != 0; }
    // Samples until a fade-out reaches silence (or a fade-in its full level).
    int32_t left() const { return hold + len - pos; }
    // The gain of the current sample (1 at rest); then one sample on.
    double next();
};
