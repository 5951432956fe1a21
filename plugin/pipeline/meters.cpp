/*
 * Turns an amplifier's running peaks and sums into one reading per period and hands it to the
 * editor. takeReading empties the accumulators, publishReading stores the result in atomics and
 * queues it in the two histories, and takeHistories drains those. reserveHistories has to come
 * first, so that appending stays within capacity.
 */
#include "plugin/pipeline/meters.h"

#include <algorithm>
#include <cmath>

MeterReading takeReading(vela::Amp& a)
{
    MeterReading r;
    r.gr1 = a.grPeak[0];
    r.gr2 = a.grPeak[1];
    r.rms = a.outCount > 0 ? std::sqrt(a.outSumSq / static_cast<double>(a.outCount)) : 0.0;
    a.grPeak[0] = a.grPeak[1] = 0.0;
    a.outSumSq = 0.0;
    a.outCount = 0;
    return r;
}

void reserveHistories(Shared& s)
{
    std::lock_guard<std::mutex> lock(s.historyMutex);
    s.grHistory1.reserve(kHistoryCap + 1);
    s.grHistory2.reserve(kHistoryCap + 1);
}

void takeHistories(Shared& s, std::vector<double>& out1, std::vector<double>& out2)
{
    std::lock_guard<std::mutex> lock(s.historyMutex);
    out1.insert(out1.end(), s.grHistory1.begin(), s.grHistory1.end());
    out2.insert(out2.end(), s.grHistory2.begin(), s.grHistory2.end());
    s.grHistory1.clear();  // clear() keeps the capacity the audio thread relies on
    s.grHistory2.clear();
}

void publishReading(Shared& s, const MeterReading& r)
{
    s.grStage1.exchange(r.gr1);
    s.grStage2.exchange(r.gr2);
    s.outRms.exchange(r.rms);
    // Never wait for the editor: a busy lock only costs this publication its history entry.
    std::unique_lock<std::mutex> lock(s.historyMutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    s.grHistory1.push_back(r.gr1);
    s.grHistory2.push_back(r.gr2);
    // Reached at 601 entries: the oldest 300 go and 301 stay, so the vector keeps within the one
    // spare slot reserved beyond the cap.
    if (s.grHistory1.size() > kHistoryCap) {
        const auto drop = static_cast<std::ptrdiff_t>(kHistoryCap / 2);
        s.grHistory1.erase(s.grHistory1.begin(), s.grHistory1.begin() + drop);
        const auto drop2 = std::min<std::ptrdiff_t>(drop, std::ssize(s.grHistory2));
        s.grHistory2.erase(s.grHistory2.begin(), s.grHistory2.begin() + drop2);
    }
}

void updateLoad(Shared& s, double seconds, uint32_t frames, double sampleRate)
{
    const double blockSeconds = frames / sampleRate;
    // Exponential smoothing: 480 frames at 48 kHz last 0.01 s, so a block that took 0.002 s counts
    // as 0.2 and lifts a load of 0 to 0.02.
    s.cpuLoad.store(0.9 * s.cpuLoad.load() + 0.1 * (seconds / blockSeconds));
}

void clearMeters(Shared& s)
{
    s.cpuLoad.exchange(0.0);
    s.grStage1.exchange(0.0);
    s.grStage2.exchange(0.0);
    s.outRms.exchange(0.0);
}
