/*
 * Turns what the amplifiers accumulate while processing into the figures the editor shows.
 * publishMeters counts samples until a period is full, then reads and clears the accumulators,
 * stores the results in atomics and appends to the histories. takeHistories drains those under the
 * same mutex.
 */
#include "plugin/meters.h"

#include <algorithm>
#include <cmath>

#include "model/amp.h"
#include "plugin/velaplugin.h"

namespace {

struct Reading {
    double gr1 = 0.0, gr2 = 0.0, rms = 0.0;
};

// Reads and clears the per-period accumulators of one amplifier.
Reading take(vela::Amp& a)
{
    Reading r;
    r.gr1 = a.grPeak[0];
    r.gr2 = a.grPeak[1];
    // Root of the mean square over the period; a period without samples reads 0 instead of
    // dividing by zero.
    r.rms = a.outCount > 0 ? std::sqrt(a.outSumSq / static_cast<double>(a.outCount)) : 0.0;
    a.grPeak[0] = a.grPeak[1] = 0.0;
    a.outSumSq = 0.0;
    a.outCount = 0;
    return r;
}

}  // namespace

void reserveHistories(Plugin& p)
{
    std::lock_guard<std::mutex> lock(p.historyMutex);
    // One above the cap, because publishMeters appends first and trims afterwards, so the size
    // briefly reaches 601.
    p.grHistory1.reserve(kHistoryCap + 1);
    p.grHistory2.reserve(kHistoryCap + 1);
}

void takeHistories(Plugin& p, std::vector<double>& out1, std::vector<double>& out2)
{
    std::lock_guard<std::mutex> lock(p.historyMutex);
    out1.insert(out1.end(), p.grHistory1.begin(), p.grHistory1.end());
    out2.insert(out2.end(), p.grHistory2.begin(), p.grHistory2.end());
    p.grHistory1.clear();  // clear() keeps the capacity the audio thread relies on
    p.grHistory2.clear();
}

void publishMeters(Plugin& p, uint32_t frames, bool amp1Ran)
{
    p.meterCount += static_cast<int32_t>(frames);
    // At 48000 Hz a period is 800 samples: with blocks of 512 the first returns here, the second
    // reaches 1024 and publishes. The surplus 224 is not carried over.
    if (static_cast<double>(p.meterCount) < p.sampleRate / 60.0) return;
    p.meterCount = 0;
    Reading r = take(*p.amp[0]);
    if (amp1Ran) {
        const Reading r1 = take(*p.amp[1]);
        // Two channels share one meter, so the larger reading of each pair is shown.
        r.gr1 = std::max(r.gr1, r1.gr1);
        r.gr2 = std::max(r.gr2, r1.gr2);
        r.rms = std::max(r.rms, r1.rms);
    }
    p.grStage1.exchange(r.gr1);
    p.grStage2.exchange(r.gr2);
    p.outRms.exchange(r.rms);
    // Never wait for the editor: a busy lock only costs this publication its history entry.
    std::unique_lock<std::mutex> lock(p.historyMutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    p.grHistory1.push_back(r.gr1);
    p.grHistory2.push_back(r.gr2);
    // At 601 entries the oldest 300 go and 301 stay, so trimming is needed only once in about 300
    // publications.
    if (p.grHistory1.size() > kHistoryCap) {
        const auto drop = static_cast<std::ptrdiff_t>(kHistoryCap / 2);
        p.grHistory1.erase(p.grHistory1.begin(), p.grHistory1.begin() + drop);
        const auto drop2 = std::min<std::ptrdiff_t>(drop, std::ssize(p.grHistory2));
        p.grHistory2.erase(p.grHistory2.begin(), p.grHistory2.begin() + drop2);
    }
}

void updateLoad(Plugin& p, double seconds, uint32_t frames)
{
    const double blockSeconds = frames / p.sampleRate;
    // A moving average in which each block weighs a tenth: from 0, blocks using half their
    // duration give 0.05, then 0.095.
    p.cpuLoad.store(0.9 * p.cpuLoad.load() + 0.1 * (seconds / blockSeconds));
}

void clearMeters(Plugin& p)
{
    // Only the atomics are reset; history entries stay queued for the editor.
    p.cpuLoad.exchange(0.0);
    p.grStage1.exchange(0.0);
    p.grStage2.exchange(0.0);
    p.outRms.exchange(0.0);
}
