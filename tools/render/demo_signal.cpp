#include "tools/render/demo_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace render {

namespace {

constexpr double TWO_PI = 6.283185307179586;

// Deterministic white noise in [-1, 1].
struct Noise {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    double next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<double>(s >> 11) / static_cast<double>(1ull << 52) - 1.0;
    }
};

double envelope(double t, double attack, double decay) {
    if (t < 0) return 0;
    if (t < attack) return t / attack;
    return std::exp(-(t - attack) / decay);
}

// Resonance peaks of a few vowels (Hz): the tone morphs between them.
struct Vowel {
    double f1, f2, f3;
};
constexpr Vowel VOWELS[] = {{800, 1150, 2900}, {450, 800, 2830}, {400, 2000, 2550}, {350, 1700, 2700}};

double formantGain(double f, const Vowel& v) {
    auto peak = [f](double centre, double width, double gain) {
        double x = (f - centre) / width;
        return gain / (1 + x * x);
    };
    return peak(v.f1, 90, 1.0) + peak(v.f2, 120, 0.5) + peak(v.f3, 200, 0.25) + 0.02;
}

}  // namespace

std::vector<float> demoSignal(int sampleRate, double seconds) {
    const double fs = sampleRate;
    const size_t n = static_cast<size_t>(std::llround(seconds * fs));
    std::vector<double> mix(n, 0.0);
    const double beat = 0.5;  // 120 bpm
    Noise noise;

    // Drums: kick on beats 1 and 3, snare on 2 and 4, closed hi-hat on eighths.
    double hpState = 0, hpPrev = 0;
    for (size_t i = 0; i < n; ++i) {
        double t = i / fs;
        double inBeat = std::fmod(t, beat);
        int beatNo = static_cast<int>(t / beat);
        double accent = (t >= 4.0 && t < 6.0) ? 1.4 : 1.0;
        double x = 0;
        if (beatNo % 2 == 0) {  // kick
            // Pitch falls from 120 Hz to 45 Hz; the phase is the integral of that glide.
            double phase = TWO_PI * (45 * inBeat + 75 * 0.03 * (1 - std::exp(-inBeat / 0.03)));
            x += 0.9 * accent * std::sin(phase) * envelope(inBeat, 0.002, 0.22);
        } else {  // snare: noise body and a short tone
            double w = noise.next();
            x += 0.45 * accent * w * envelope(inBeat, 0.001, 0.12);
            x += 0.3 * accent * std::sin(TWO_PI * 190 * inBeat) * envelope(inBeat, 0.001, 0.06);
        }
        // Hi-hat: high-passed noise on every eighth.
        double h = noise.next();
        hpState = 0.6 * (hpState + h - hpPrev);
        hpPrev = h;
        x += 0.18 * hpState * envelope(std::fmod(t, beat / 2), 0.0005, 0.03);
        mix[i] += x;
    }

    // Bass: eighth notes on the roots of A minor, F, C and G, one chord per bar.
    const double roots[] = {55.0, 43.65, 65.41, 49.0};
    double lp = 0;
    for (size_t i = 0; i < n; ++i) {
        double t = i / fs;
        int bar = static_cast<int>(t / (4 * beat)) % 4;
        double f = roots[bar] * ((static_cast<int>(t / (beat / 2)) % 4 == 3) ? 2.0 : 1.0);
        double inNote = std::fmod(t, beat / 2);
        double saw = 2 * std::fmod(f * t, 1.0) - 1;
        lp += (1 - std::exp(-TWO_PI * 500 / fs)) * (saw - lp);
        mix[i] += 0.35 * lp * (0.35 + 0.65 * envelope(inNote, 0.004, 0.15));
    }

    // Voice: a vowel-shaped harmonic tone with vibrato, from 2 s on, swelling into a
    // loud phrase between 4 and 6 s and settling softly.
    const double melody[] = {220.0, 261.63, 246.94, 220.0, 293.66, 329.63, 293.66, 261.63,
                             246.94, 220.0, 196.0, 220.0};
    double phase = 0;
    double freq = melody[0];
    for (size_t i = 0; i < n; ++i) {
        double t = i / fs;
        if (t < 2.0) continue;
        double noteLen = 0.5;
        int note = static_cast<int>((t - 2.0) / noteLen) % 12;
        freq += (melody[note] - freq) * (1 - std::exp(-1 / (0.03 * fs)));  // glide
        double f0 = freq * (1 + 0.006 * std::sin(TWO_PI * 5.5 * t) * std::min(1.0, (t - 2.0) / 0.6));
        phase = std::fmod(phase + f0 / fs, 1.0);
        double pos = std::fmod((t - 2.0) / 1.5, 4.0);
        const Vowel& a = VOWELS[static_cast<int>(pos) % 4];
        const Vowel& b = VOWELS[(static_cast<int>(pos) + 1) % 4];
        double m = pos - std::floor(pos);
        Vowel v{a.f1 + m * (b.f1 - a.f1), a.f2 + m * (b.f2 - a.f2), a.f3 + m * (b.f3 - a.f3)};
        double y = 0;
        for (int k = 1; k * f0 < 5000; ++k) y += formantGain(k * f0, v) * std::sin(TWO_PI * k * phase) / k;
        double swell = t < 4.0 ? 0.25 + 0.2 * (t - 2.0) / 2.0 : t < 6.0 ? 0.9 : 0.9 - 0.6 * std::min(1.0, (t - 6.0) / 0.8);
        double fade = std::min({1.0, (t - 2.0) / 0.15, (seconds - t) / 0.3});
        mix[i] += 0.9 * swell * fade * y;
    }

    double peak = 0;
    for (double x : mix) peak = std::max(peak, std::fabs(x));
    const double scale = peak > 0 ? std::pow(10.0, -1.0 / 20) / peak : 0;
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(mix[i] * scale);
    return out;
}

}  // namespace render
