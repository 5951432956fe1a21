#pragma once
// Metering published for the editor. The audio thread measures and publishes through the
// atomics of Shared; the gain-reduction histories are the only shared container, guarded by
// historyMutex, which the audio thread only ever try-locks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/amp.h"
#include "plugin/pipeline/shared.h"

// Values a history vector may hold before its oldest half is dropped (no editor draining it).
constexpr std::size_t kHistoryCap = 600;

// One publication's worth of readings.
struct MeterReading {
    double gr1 = 0.0, gr2 = 0.0, rms = 0.0;  // gain reduction per stage (dB), output RMS (V)
};

// Reads and clears an amplifier's per-period accumulators. Audio thread.
MeterReading takeReading(vela::Amp& a);

// Main thread, at activation: reserve the history vectors so that their bounded growth never
// allocates on the audio thread.
void reserveHistories(Shared& s);

// Editor (main thread): move every queued history value into `out1`/`out2` (appended, oldest
// first) and empty the shared vectors while keeping their capacity.
void takeHistories(Shared& s, std::vector<double>& out1, std::vector<double>& out2);

// Audio thread: publish one reading to the scalar meters and, unless the editor holds the
// lock right now, to the histories.
void publishReading(Shared& s, const MeterReading& r);

// Audio thread: smoothed processing cost of a block that took `seconds` for `frames` samples.
void updateLoad(Shared& s, double seconds, uint32_t frames, double sampleRate);

// Audio thread, on entering idle: the published values drop to 0.
void clearMeters(Shared& s);
