#pragma once
#include <vector>

namespace render {

// A short mono test piece for people without a file at hand: four bars at 120 bpm of
// drums and bass, joined by a sung-vowel-like tone that swells to a loud phrase and
// falls back, so that a compressor has both attacks and releases to show.
// Deterministic; peaks at -1 dBFS.
std::vector<float> demoSignal(int sampleRate, double seconds = 8.0);

}  // namespace render
