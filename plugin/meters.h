#pragma once
// Metering published for the editor. The audio thread measures and publishes through atomics;
// the gain-reduction histories are the only shared container, guarded by historyMutex, which
// the audio thread only ever try-locks.
#include <cstdint>
#include <vector>

struct Plugin;

// Values a history vector may hold before its oldest half is dropped (no editor draining it).
constexpr std::size_t kHistoryCap = 600;

// Main thread, at activation: reserve the history vectors so that their bounded growth never
// allocates on the audio thread.
void reserveHistories(Plugin& p);

// Editor (main thread): move every queued history value into `out1`/`out2` (appended, oldest
// first) and empty the plug-in's vectors while keeping their capacity.
void takeHistories(Plugin& p, std::vector<double>& out1, std::vector<double>& out2);

// Audio thread, end of a processed block of `frames` samples: publish gain reduction, output
// RMS and history at most once per block and once per 1/60 s of audio. `amp1Ran` tells whether
// amplifier 1 processed channel 1 in this block.
void publishMeters(Plugin& p, uint32_t frames, bool amp1Ran);

// Audio thread: smoothed processing cost of a block that took `seconds` for `frames` samples.
void updateLoad(Plugin& p, double seconds, uint32_t frames);

// Audio thread, on entering idle: the published values drop to 0.
void clearMeters(Plugin& p);
