#pragma once
// A synthesised drum-and-bass loop (174 BPM, two bars): kick, snare, hats and a sub bass, so
// the compressor sees transients, sustained low end and quiet gaps like real music. The right
// channel differs from the left (hats panned, a short echo on the snare) for stereo runs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

struct Loop {
    std::vector<float> left, right;
};

inline Loop makeLoop(double fs)
{
    const double beat = 60.0 / 174.0;
    const auto len = static_cast<size_t>(8 * beat * fs);
    Loop l;
    l.left.assign(len, 0.0f);
    l.right.assign(len, 0.0f);
    uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    };
    auto add = [&](double at, double dur, double panL, double panR, auto voice) {
        const auto start = static_cast<size_t>(at * fs);
        const auto count = static_cast<size_t>(dur * fs);
        for (size_t j = 0; j < count && start + j < len; ++j) {
            const double s = voice(j / fs);
            l.left[start + j] += static_cast<float>(s * panL);
            l.right[start + j] += static_cast<float>(s * panR);
        }
    };
    auto kick = [](double t) {
        const double ph = 2 * std::numbers::pi * (50 * t + 100 * 0.03 * (1 - std::exp(-t / 0.03)));
        return 0.9 * std::sin(ph) * std::exp(-t / 0.18);
    };
    auto snare = [&](double t) {
        return (0.5 * noise() + 0.3 * std::sin(2 * std::numbers::pi * 190 * t)) * std::exp(-t / 0.09);
    };
    double prev = 0.0;
    auto hat = [&](double t) {
        const double w = noise();
        const double hp = w - prev;  // crude high-pass
        prev = w;
        return 0.15 * hp * std::exp(-t / 0.025);
    };
    // Two-step pattern: kick on 1 and the "and" of 3, snare on 2 and 4, eighth-note hats.
    for (int bar = 0; bar < 2; ++bar) {
        const double b0 = bar * 4 * beat;
        add(b0, 0.5, 1, 1, kick);
        add(b0 + 2.5 * beat, 0.5, 1, 1, kick);
        add(b0 + 1 * beat, 0.3, 1, 1, snare);
        add(b0 + 3 * beat, 0.3, 1, 1, snare);
        add(b0 + 3 * beat + 0.09, 0.3, 0.0, 0.35, snare);  // echo on the right
        for (int e = 0; e < 8; ++e) add(b0 + e * 0.5 * beat, 0.1, 0.6, 1.0, hat);
    }
    // Sub bass: a slightly saturated 55 Hz / 41 Hz line with a slow envelope per half bar.
    for (size_t j = 0; j < len; ++j) {
        const double t = j / fs;
        const double f = std::fmod(t, 4 * beat) < 2 * beat ? 55.0 : 41.2;
        const double env = 0.5 + 0.5 * std::exp(-std::fmod(t, 2 * beat) / 0.4);
        const double s = 0.35 * env * std::tanh(1.8 * std::sin(2 * std::numbers::pi * f * t));
        l.left[j] += static_cast<float>(s);
        l.right[j] += static_cast<float>(s);
    }
    float peak = 0.0f;
    for (size_t j = 0; j < len; ++j)
        peak = std::max({peak, std::fabs(l.left[j]), std::fabs(l.right[j])});
    const float norm = 0.7f / peak;  // about -3 dBFS
    for (size_t j = 0; j < len; ++j) {
        l.left[j] *= norm;
        l.right[j] *= norm;
    }
    return l;
}
