#pragma once
// Preparing a runnable amplifier: initialising both stages for a sample rate and settling them
// from power-on. This costs seconds of CPU, so the plug-in does it on a worker (or once per
// sample rate at activation), never on the audio thread.
#include <atomic>
#include <memory>

#include "model/amp.h"
#include "model/setting.h"

namespace vela {

// Settles stage k of `a` from its present state (coarseSeconds at a low rate with the output
// capacitors shrunk, then fineSeconds at the real rate), then keeps the pristine copy the
// runaway guard restores and the rest conductance the gain-reduction readout is measured
// against. `cancel` (may be null) is polled during the settle.
void settleStage(Amp& a, int k, double coarseSeconds, double fineSeconds,
                 const std::atomic<bool>* cancel);

// A ready amplifier for fs whose stages run s1 and s2, both settled from power-on. A cancelled
// settle still returns a consistent (but not settled) amplifier; the caller checks `cancel`.
std::unique_ptr<Amp> prepareAmp(double fs, const Setting& s1, const Setting& s2,
                                double coarseSeconds, double fineSeconds,
                                const std::atomic<bool>* cancel = nullptr);

}  // namespace vela
