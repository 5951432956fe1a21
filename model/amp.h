#pragma once
// One runnable amplifier for one audio channel: two circuit cores in series,
// pristine snapshots of both, and the per-sample glue around them.

#include <array>
#include <cstdint>

#include "model/core.h"
#include "model/input_network.h"
#include "model/parts.h"
#include "model/setting.h"

namespace vela {

struct Amp {
    double fs = 48000;              // sample rate (Hz)
    Parts parts;                    // values the cores were initialised from
    std::array<Core, 4> cores;      // 0 stage 1, 1 stage 2, 2/3 pristine copies of 0/1
    std::array<Setting, 2> targets; // what the controls ask for, per stage
    std::array<InputNetwork, 2> inNet;  // each stage's input network, ahead of its core
    bool ready = false;             // both stages settled; until then process outputs silence
    int glideCount = 0;             // samples towards the next control update
    bool stage2On = false;          // second stage switched in
    double inGain = 1.0;            // circuit volts per unit of digital sample
    double dryTarget = 0;           // requested dry amount
    double dry = 0;                 // smoothed dry amount
    double stage2Mix = 0;           // stage-2 cross-fade, 0 stage 1 only .. 1 stage 2
    double restGr[2] = {0, 0};      // per stage, FET channel conductance at rest (S)
    double grPeak[2] = {0, 0};      // per stage, largest gain reduction (dB) since reset
    double outSumSq = 0;            // sum of squared output volts since reset
    std::int64_t outCount = 0;      // samples in outSumSq
    int recoverHold = 0;            // samples left in the post-recovery hold
    int channel = 0;                // which channel of an instance this amplifier runs (0 or 1)
    long controlUpdates = 0;        // controlUpdate calls so far

    // Processes n samples of one channel in place (real-time safe except for
    // the netlist rebuild of a gliding control, once per 64 samples).
    void process(float* buf, int n);
    // The same for samples in double precision, which then never pass through float.
    void process(double* buf, int n);

    // A stage's circuit solved for one sample by something other than its core's runner (a
    // test's reference solver): returns the stage's output (V) for input `in` (V).
    using CoreStepFn = double (*)(void* context, Core& core, double in);
    // process() with every circuit sample taken by `step` instead of the cores' runners; the
    // glue around the circuits is the same.
    void processWith(double* buf, int n, CoreStepFn step, void* context);

    // Gain reduction (dB, positive for reduction) of stage k's core at its present state.
    double gainReduction(int k) const;

    // Every 64 samples: moves each stage's setting one glide step towards its target.
    // A moving control recompiles incrementally; the full recompilation due after a number of
    // those waits for its core's turn (one in four updates, by stage and `channel`), so that
    // the cores of a stereo instance never recompile in full in the same update.
    void controlUpdate();
};

// Processes the two channels of a stereo instance, n samples each, in place: the same as
// a.process(bufA, n) and b.process(bufB, n), with their circuits stepped side by side.
void processPair(Amp& a, Amp& b, float* bufA, float* bufB, int n);
void processPair(Amp& a, Amp& b, double* bufA, double* bufB, int n);

} // namespace vela
