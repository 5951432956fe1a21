#include "model/oversampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vela {
namespace {

// The filters are designed once for the hardest host rate, 44.1 kHz, in normalised
// frequency: every higher rate only widens the transition bands relative to the audio band.
constexpr double kPassband = 20000.0 / 44100.0;  // audio band kept (fraction of the host rate)
// Rejection the design aims at (dB): 100 dB is needed, and Kaiser's length and beta formulas
// are estimates, so they are given 5 dB to spare.
constexpr double kAttenuation = 105.0;

// Modified Bessel function of the first kind, order 0, by its power series (the Kaiser
// window's shape; converges quickly for the betas used here).
double besselI0(double x) {
    const double q = 0.25 * x * x;
    double sum = 1, term = 1;
    for (int k = 1; k < 500 && term > 1e-17 * sum; ++k) {
        term *= q / (double(k) * k);
        sum += term;
    }
    return sum;
}

// Sum over the folded pairs of one phase: s[0] is the newest sample, and the tap at
// centre offset ±(2j+1) weighs s[K-1-j] and s[K+j].
double folded(const double* c, int K, const double* s) noexcept {
    double acc = 0;
    for (int j = 0; j < K; ++j)
        acc += c[j] * (s[K - 1 - j] + s[K + j]);
    return acc;
}

} // namespace

void HalfBand::design(double width, double attenuationDb) {
    // Kaiser: order (A - 7.95) / (2.285 * 2 pi * width), beta 0.1102 (A - 8.7) for A > 50.
    // A half-band's outermost taps, at offsets ±2K, fall on zeros of the sinc, so a window of
    // order 4K leaves 4K-1 taps that matter.
    const double order = (attenuationDb - 7.95) / (14.357 * width);
    const int K = std::max(1, static_cast<int>(std::ceil(order / 4)));
    const double beta = 0.1102 * (attenuationDb - 8.7);
    const double halfWidth = 2.0 * K;
    taps.assign(K, 0.0);
    for (int j = 0; j < K; ++j) {
        const double d = 2 * j + 1;
        const double r = d / halfWidth;
        const double window = besselI0(beta * std::sqrt(1 - r * r)) / besselI0(beta);
        // Ideal half-band: sin(pi d / 2) / (pi d), with alternating signs on odd offsets.
        const double ideal = ((j % 2) == 0 ? 1.0 : -1.0) / (std::numbers::pi * d);
        taps[j] = ideal * window;
    }
    upRing.assign(4 * K, 0.0);
    evenRing.assign(4 * K, 0.0);
    oddRing.assign(4 * K, 0.0);
    reset();
}

void HalfBand::reset() noexcept {
    std::fill(upRing.begin(), upRing.end(), 0.0);
    std::fill(evenRing.begin(), evenRing.end(), 0.0);
    std::fill(oddRing.begin(), oddRing.end(), 0.0);
    upPos = 0;
    downPos = 0;
}

void HalfBand::up(double x, double* out) noexcept {
    const int K = static_cast<int>(taps.size());
    const int N = 2 * K;
    upPos = (upPos == 0 ? N : upPos) - 1;
    upRing[upPos] = upRing[upPos + N] = x;
    const double* s = upRing.data() + upPos;
    // The zeros stuffed between samples halve the level; the centre tap (1/2) doubled is 1.
    out[0] = 2.0 * folded(taps.data(), K, s);
    out[1] = s[K - 1];
}

double HalfBand::down(double even, double odd) noexcept {
    const int K = static_cast<int>(taps.size());
    const int N = 2 * K;
    downPos = (downPos == 0 ? N : downPos) - 1;
    evenRing[downPos] = evenRing[downPos + N] = even;
    oddRing[downPos] = oddRing[downPos + N] = odd;
    const double* e = evenRing.data() + downPos;
    const double* o = oddRing.data() + downPos;
    // Keeping the even outputs, the taps fall on even inputs and the centre on the odd input
    // K pairs back; keeping the odd outputs, the other way round and K-1 pairs back.
    if (downPhase == 0) return folded(taps.data(), K, e) + 0.5 * o[K];
    return folded(taps.data(), K, o) + 0.5 * e[K - 1];
}

void Oversampler::prepare(int factor) {
    if (factor != 1 && factor != 2 && factor != 4)
        throw std::invalid_argument("oversampling factor must be 1, 2 or 4");
    n = factor;
    outer = HalfBand();
    inner = HalfBand();
    if (n >= 2) {
        // At twice the host rate: pass to the audio band's edge, stop from its mirror in the
        // host rate's half, where the images of the audio band begin.
        outer.design(0.5 - kPassband, kAttenuation);
    }
    if (n == 4) {
        // At four times the host rate only what folds onto the audio band must go: from twice
        // the host rate less the audio band up. The band between is the outer stage's.
        inner.design(0.5 - kPassband / 2, kAttenuation);
        // The inner round trip delays by an odd number of 4x samples, half a 2x sample too
        // many for a whole host sample; the outer stage keeping its odd outputs takes it back.
        outer.downPhase = 1;
    }
}

int Oversampler::latency() const {
    if (n == 2) return outer.delay();
    if (n == 4) return outer.delay() + (inner.delay() - 1) / 2;
    return 0;
}

int Oversampler::latencyOf(int factor) {
    Oversampler o;
    o.prepare(factor);
    return o.latency();
}

void Oversampler::reset() noexcept {
    outer.reset();
    inner.reset();
}

void Oversampler::up(double x, double* out) noexcept {
    if (n == 2) {
        outer.up(x, out);
    } else if (n == 4) {
        double mid[2];
        outer.up(x, mid);
        inner.up(mid[0], out);
        inner.up(mid[1], out + 2);
    } else {
        out[0] = x;
    }
}

double Oversampler::down(const double* in) noexcept {
    if (n == 2) return outer.down(in[0], in[1]);
    if (n == 4) {
        const double a = inner.down(in[0], in[1]);
        const double b = inner.down(in[2], in[3]);
        return outer.down(a, b);
    }
    return in[0];
}

} // namespace vela
