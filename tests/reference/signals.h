// Deterministic test inputs for the circuit (digital units, full scale 1).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace refsig {

// Music-like clip at rate fs: kick, bass line, sustained chords and off-beat hi-hats at 120 bpm,
// through moderate, quiet, loud and rising passages (a 10 s cycle; peak below 1).
inline std::vector<float> musicClip(double fs, double seconds, double startSeconds = 0.0) {
    const long n = static_cast<long>(seconds * fs);
    const long skip = static_cast<long>(startSeconds * fs);
    std::vector<float> s(static_cast<std::size_t>(n));
    std::uint32_t seed = 1176;
    auto noise = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return double(seed) / 2147483648.0 - 1.0;
    };
    const double bass[] = {55.0, 55.0, 73.42, 82.41, 65.41, 65.41, 49.0, 61.74};
    const double chords[][3] = {{220.0, 277.18, 329.63}, {196.0, 246.94, 293.66},
                                {174.61, 220.0, 261.63}, {164.81, 207.65, 246.94},
                                {220.0, 261.63, 329.63}};
    double kickPh = 0, bassPh = 0, chordPh[3] = {0, 0, 0};
    for (long k = 0; k < skip + n; ++k) {
        const double t = std::fmod(double(k) / fs, 10.0);
        const double beatT = std::fmod(t, 0.5);
        const int beat = static_cast<int>(t / 0.5);
        const double kickF = 50.0 + 70.0 * std::exp(-beatT / 0.03);
        kickPh += 2 * M_PI * kickF / fs;
        const double kick = std::sin(kickPh) * std::exp(-beatT / 0.08);
        bassPh += 2 * M_PI * bass[beat % 8] / fs;
        const double bassV = (std::sin(bassPh) + 0.4 * std::sin(2 * bassPh) + 0.2 * std::sin(3 * bassPh)) *
                             std::exp(-beatT / 0.3);
        const int bar = static_cast<int>(t / 2.0);
        const double barT = std::fmod(t, 2.0);
        double chord = 0;
        for (int j = 0; j < 3; ++j) {
            chordPh[j] += 2 * M_PI * chords[bar % 5][j] / fs;
            chord += std::sin(chordPh[j]);
        }
        chord *= (1 - std::exp(-barT / 0.15)) / 3;
        const double hatT = std::fmod(t + 0.25, 0.5);
        const double hat = noise() * std::exp(-hatT / 0.02);
        const double level = t < 2 ? 0.3 : t < 4 ? 0.04 : t < 7 ? 0.9 : 0.2 + 0.25 * (t - 7);
        const double x = level * (0.45 * kick + 0.3 * bassV + 0.2 * chord + 0.08 * hat);
        if (k >= skip) s[static_cast<std::size_t>(k - skip)] = static_cast<float>(std::clamp(x, -1.0, 1.0));
    }
    return s;
}

// Sine of `peak` (full scale 1) at f Hz for `seconds`, then `silence` seconds of zeros.
inline std::vector<float> tone(double fs, double f, double peak, double seconds, double silence = 0.0) {
    const long n = static_cast<long>(seconds * fs), m = static_cast<long>(silence * fs);
    std::vector<float> s(static_cast<std::size_t>(n + m), 0.0f);
    for (long k = 0; k < n; ++k)
        s[static_cast<std::size_t>(k)] = static_cast<float>(peak * std::sin(2 * M_PI * f * double(k) / fs));
    return s;
}

}  // namespace refsig
