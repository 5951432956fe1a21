#pragma once
// What more than one thread of an instance touches, grouped by who writes and who reads it.
// Every field is a lock-free atomic except the two gain-reduction histories, which sit behind
// historyMutex; the audio thread only ever try-locks that.
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "plugin/pipeline/param_id.h"

// One consistent copy of every parameter value, indexed by id.
using ParamValues = std::array<double, N_PARAMS>;

struct Shared {
    // Parameter values by id. Written, clamped to the table, by host events (audio thread, or
    // the main thread inside flush), by the editor and by the state loader; read by the audio
    // thread once per block and by the rebuild worker. paramsChanged tells the audio thread to
    // look again.
    std::atomic<double> params[N_PARAMS];
    std::atomic<bool> paramsChanged{true};

    // The input peak learned by the automatic input reference (state key 999): the audio thread
    // learns it, the editor asks to forget it, the state saves and restores it.
    std::atomic<double> peakLevel{0};
    std::atomic<bool> peakResetRequested{false};

    // Published for the editor: the audio thread writes (activation clears idle), the editor
    // tick reads.
    std::atomic<double> cpuLoad{0};   // processing time / real time
    std::atomic<double> grStage1{0};  // gain reduction of stage 1 (dB)
    std::atomic<double> grStage2{0};  // gain reduction of stage 2 (dB)
    std::atomic<double> outRms{0};    // RMS circuit output (V)
    std::atomic<bool> idle{false};    // processing suspended on silent input
    std::mutex historyMutex;          // guards the histories (audio thread: try-lock only)
    std::vector<double> grHistory1;   // stage-1 GR values not yet taken by the editor (dB)
    std::vector<double> grHistory2;   // the same for stage 2

    Shared();  // parameters at their defaults
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    double param(param::Id id) const { return params[id].load(); }
    // Every parameter, each read with one atomic load. Any thread.
    ParamValues snapshot() const;
    // Stores v, clamped to the row's range, and raises paramsChanged. id must be a valid id.
    void setParam(int id, double v);
};

static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
