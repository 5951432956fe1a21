#pragma once
// The block processor: everything the audio thread does with the audio of one `process` call,
// and every field that only the audio thread touches (the main thread touches them only while
// the host guarantees that no block runs: activation, deactivation, destruction). It knows no
// host API: the shell hands it plain channel pointers and the host's sample clock, so the
// pipeline runs without a host.
//
// Order of one block: adopt a finished rebuild or watch for the need of one; restart the live
// amplifiers when asked or after a gap in the stream; apply parameter changes (switches behind a
// 3 ms fade-out and a 4 ms fade-in); copy the input; link identical channels; scale to the input
// reference; run the circuit; output level and ramps; write the outputs; meters; silence watch.
// Nothing here blocks, frees an amplifier or allocates (except growing the buffers for a block
// longer than the host announced).
//
// Samples travel in double from the input bus to the output bus; 32-bit buses are widened on
// the way in and narrowed on the way out. The host's bypass swaps the circuit's output for the
// input behind the same fades as a switch (3 ms out, 4 ms in): while bypassed the circuit does
// not run, and it restarts from the settled reference when the bypass ends, so it never resumes
// from the moment it stopped.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/amp.h"
#include "model/oversampler.h"
#include "plugin/pipeline/ramp.h"
#include "plugin/pipeline/rebuilder.h"
#include "plugin/pipeline/shared.h"

// The audio of one block: the first input bus and the first output bus, each with at least one
// channel. A bus carries 32-bit channels when its 32-bit pointer is set, else 64-bit ones; a
// missing input channel reads as silence, a missing output channel is skipped.
struct BlockIo {
    uint32_t frames = 0;
    uint32_t inChannels = 0;
    const float* const* in32 = nullptr;
    const double* const* in64 = nullptr;
    uint32_t outChannels = 0;
    float* const* out32 = nullptr;
    double* const* out64 = nullptr;
};

// When a block happens. The wall clock decides whether the host paused the stream; the host's
// steady time only tells a paused stream from a late block that carries on where the last
// one ended.
struct BlockClock {
    int64_t steadyTime = -1;  // the host's sample counter at the block's first sample; -1 none
    int64_t wallNs = 0;       // steady-clock time at the start of the call (ns)
};

// Input and output silent this long and the instance goes idle: nothing runs until the input
// moves again, and process tells the host that it may stop calling.
inline constexpr double IDLE_SECONDS = 2.0;
inline constexpr double SILENT_INPUT = 1e-6;     // input below this is silence (full scale 1)
inline constexpr double SILENT_OUTPUT = 0.0003;  // so is the circuit's output below this, its noise floor

// Largest scratch size set up at activation; longer blocks grow the buffers as they come.
inline constexpr uint32_t SCRATCH_PRESIZE = 8192 + 16;

// Runs the live amplifiers over samples [from, to): a0 on channel 0 and, when a1 is given, a1 on
// channel 1, in place, at the amplifiers' own rate. The only place where the circuit runs.
void runCircuit(vela::Amp& a0, vela::Amp* a1, double* c0, double* c1, uint32_t from, uint32_t to);

// Where the host's bypass stands. Off and On are at rest; FadingOut fades the circuit's output
// to silence before the input passes, FadingIn fades the passing input out before the circuit
// restarts and fades in.
enum class BypassMode : uint8_t { Off, FadingOut, On, FadingIn };

struct BlockProcessor {
    double sampleRate = 48000;                // of the current activation (Hz)
    int factor = 1;                           // oversampling: the circuit runs at factor x sampleRate
    int32_t latency = 0;                      // the oversampling filters' delay (host samples)
    vela::Oversampler over[2];                // per channel, between the host rate and the circuit's
    std::vector<double> high[2];              // per channel, a block at the circuit's rate
    std::vector<double> thruLine[2];          // per channel, the input's last `latency` samples
    std::vector<double> thruDelayed[2];       // per channel, this block's input `latency` samples late
    int32_t thruPos = 0;                      // oldest sample of the thruLine rings
    std::unique_ptr<vela::Amp> amp[2];        // live amplifiers, 0 left, 1 right
    std::unique_ptr<vela::Amp> referenceAmp;  // settled at the current circuit values
    ParamValues appliedParams{};              // values last pushed into the live amps
    bool switchFadePending = false;           // a switch change waits for its fade-out
    Ramp ramp;                                // the circuit's switch and restart fades
    ParamValues watchedVals{};                // circuit values watched for stability
    int64_t stableSamples = 0;                // samples watchedVals stayed unchanged
    int32_t meterCount = 0;                   // samples since the last meter publication
    std::vector<double> scratch[2];           // per-channel work buffers
    BypassMode bypass = BypassMode::Off;      // the host's bypass, with its fades
    Ramp thru;                                // the passing input's fades
    double outGainTarget = 1.0;               // linear output level
    double outGainSmoothed = -1.0;            // negative: next block starts at the target
    bool channelsLinked = true;               // identical channels, only amp[0] runs
    bool amp1Stale = true;                    // amp[1] must be copied before it runs
    int64_t silentSamples = 0;                // consecutive silent samples
    std::atomic<bool> resetRequested{true};   // restart the live amps at the next block
    int64_t lastProcessTime = 0;              // wall clock (ns) after the last call; 0 none
    int64_t expectedSteadyTime = -1;          // host's sample counter due next; -1 unknown

    BlockProcessor(Shared& shared, Rebuilder& rebuilder);
    BlockProcessor(const BlockProcessor&) = delete;
    BlockProcessor& operator=(const BlockProcessor&) = delete;

    // Main thread, no block running. Takes `reference` as the reference amplifier for
    // fs x oversampling (1, 2 or 4), copies it into both live amplifiers and starts the stream
    // afresh at the next block. Throws on allocation failure, leaving no amplifier.
    void activate(double fs, uint32_t maxFrames, std::unique_ptr<vela::Amp> reference, int oversampling = 1);
    // Main thread, no block running: destroys every amplifier.
    void release();
    // Main thread, no block running: no ramp, no pending switch, the rest counter at 0.
    void forgetRebuild();

    bool ready() const { return amp[0] != nullptr; }

    // Audio thread: one block of at least one frame; ready() must hold.
    void process(const BlockIo& io, const BlockClock& clock);
    // Audio thread, at the end of every call (also when nothing was processed): remembers when
    // and where the stream stood, for the next call's gap test.
    void endCall(const BlockClock& clock, uint32_t frames, int64_t endNs);
    // Audio thread, after a block threw: a switch applied before its fade-in began would
    // otherwise hold the output at silence for good.
    void recoverFromThrow();

    // The instance has gone idle: input and output silent for the idle timeout, nothing runs
    // until the input moves again. Audio thread.
    bool sleeping() const { return shared_.idle.load(); }

  private:
    void sizeBuffers(uint32_t frames);
    void runAmps(vela::Amp* a1, double* c0, double* c1, uint32_t from, uint32_t to);
    void delayInput(uint32_t n);
    bool streamInterrupted(const BlockClock& clock, uint32_t n) const;
    void handOverAndWatch(const ParamValues& cur, uint32_t n);
    void restart(const ParamValues& cur);
    void paramChanges(const ParamValues& cur);
    void applyNow(const ParamValues& cur);
    void bypassTransitions(bool want);
    struct WetResult {
        bool amp1Ran = false;  // amplifier 1 ran too (for the meters)
        double outPeak = 0;    // peak of the circuit's output, before the output level
    };
    WetResult wetRange(const ParamValues& cur, uint32_t from, uint32_t to, bool stereo, int64_t t0);
    // Which samples of a block the circuit made and which the passing input.
    struct Ranges {
        uint32_t wetFrom = 0, wetTo = 0, thruFrom = 0, thruTo = 0;
        WetResult wet;
    };
    void controlChanges(const ParamValues& cur, bool changed, const BlockClock& clock, uint32_t n);
    bool idleBlock(const BlockIo& io, double inPeak, bool wantBypass);
    Ranges circuitOrInput(const ParamValues& cur, uint32_t n, bool stereo, int64_t t0);
    void watchSilence(double inPeak, const Ranges& r, uint32_t n, bool stereo);
    void thruRange(uint32_t from, uint32_t to, bool stereo);
    void publishMeters(uint32_t n, bool amp1Ran);

    Shared& shared_;
    Rebuilder& rebuilder_;
};
