#pragma once
// Runs a nonlinear per-sample process at 2x or 4x the host rate: half-band FIR stages that
// interpolate each host sample into `factor` samples and decimate them back to one.

#include <vector>

namespace vela {

// One 2x stage: a linear-phase half-band low-pass of 4K-1 taps, run polyphase. Every other
// tap of a half-band is zero except the centre one (1/2), so each output takes the K folded
// pairs of one phase plus, on the way down, one centre sample of the other phase.
struct HalfBand {
    std::vector<double> taps;      // h at centre offsets ±1, ±3, ±5, ... (K values, gain-1 filter)
    std::vector<double> upRing;    // up path: last 2K low-rate inputs, stored twice (mirrored ring)
    std::vector<double> evenRing;  // down path: last 2K even-phase high-rate inputs, mirrored
    std::vector<double> oddRing;   // down path: last 2K odd-phase high-rate inputs, mirrored
    int upPos = 0;                 // newest entry of upRing
    int downPos = 0;               // newest entry of evenRing and oddRing
    int downPhase = 0;             // high-rate phase the down path keeps: 0 even, 1 odd

    // Kaiser-windowed half-band for a transition band `width` wide (fraction of this stage's
    // high rate, centred on a quarter of it) and `attenuationDb` of stopband rejection (dB).
    void design(double width, double attenuationDb);
    // Group delay of the filter (high-rate samples): 2K-1.
    int delay() const { return 2 * static_cast<int>(taps.size()) - 1; }
    // Clears both paths' history.
    void reset() noexcept;
    // One low-rate sample in, out[0] and out[1] at the high rate (gain 2 undoes the zeros).
    void up(double x, double* out) noexcept;
    // High-rate samples `even` then `odd` in, one low-rate sample out.
    double down(double even, double odd) noexcept;
};

struct Oversampler {
    int n = 1;         // oversampling factor: 1, 2 or 4
    HalfBand outer;    // host rate <-> 2x; 2x and 4x only
    HalfBand inner;    // 2x <-> 4x; 4x only, shorter for its relatively wider transition band

    // Designs the filters for factor 1, 2 or 4 (throws std::invalid_argument otherwise) and
    // clears the history. Allocates; the filters are the same at every host rate.
    void prepare(int factor);
    // Oversampling factor (high-rate samples per host sample).
    int factor() const { return n; }
    // Delay of up() followed by down() (host samples, a whole number; 0 at factor 1).
    int latency() const;
    // The same for a factor not prepared (1, 2 or 4; throws otherwise). Allocates.
    static int latencyOf(int factor);
    // Clears the history, as after prepare.
    void reset() noexcept;
    // One host sample in, `factor` high-rate samples into out[0 .. factor-1].
    void up(double x, double* out) noexcept;
    // `factor` high-rate samples in, one host sample out.
    double down(const double* in) noexcept;
};

} // namespace vela
