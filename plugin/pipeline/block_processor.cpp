#include "plugin/pipeline/block_processor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#include "plugin/pipeline/controls.h"
#include "plugin/pipeline/meters.h"

namespace {

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Processing channel c of the input into dst (n samples), widened to double.
void readInput(const BlockIo& io, uint32_t c, double* dst, uint32_t n)
{
    const uint32_t ch = io.inChannels > 1 ? c : 0;
    if (io.in32) {
        if (const float* src = io.in32[ch]) {
            for (uint32_t j = 0; j < n; ++j) dst[j] = src[j];
            return;
        }
    } else if (io.in64) {
        if (const double* src = io.in64[ch]) return void(std::memcpy(dst, src, n * sizeof(double)));
    }
    std::fill(dst, dst + n, 0.0);
}

// Output channel 1 carries channel 1 in stereo; every other output channel carries channel 0.
void writeOutput(const BlockIo& io, const double* ch0, const double* ch1, bool stereo)
{
    const uint32_t n = io.frames;
    for (uint32_t c = 0; c < io.outChannels; ++c) {
        const double* src = (stereo && c == 1) ? ch1 : ch0;
        if (io.out32) {
            if (float* dst = io.out32[c])
                for (uint32_t j = 0; j < n; ++j) dst[j] = static_cast<float>(src[j]);
        } else if (io.out64) {
            if (double* dst = io.out64[c]) std::memcpy(dst, src, n * sizeof(double));
        }
    }
}

void silenceOutput(const BlockIo& io)
{
    const uint32_t n = io.frames;
    for (uint32_t c = 0; c < io.outChannels; ++c) {
        if (io.out32) {
            if (float* dst = io.out32[c]) std::fill(dst, dst + n, 0.0f);
        } else if (io.out64) {
            if (double* dst = io.out64[c]) std::fill(dst, dst + n, 0.0);
        }
    }
}

double peakOf(const double* x, uint32_t from, uint32_t to)
{
    double m = 0.0;
    for (uint32_t j = from; j < to; ++j) m = std::max(m, std::fabs(x[j]));
    return m;
}

// The largest input the automatic reference learns: +60 dBFS. A louder finite sample teaches it
// nothing, as a non-finite one does not: one broken sample must not set the reference for good
// (it is saved with the project) and push all later input 60 dB down.
constexpr double PEAK_CAP = 1000.0;

// Largest difference between the processed channels at which they count as one again.
constexpr double RELINK_AGREEMENT = 1e-6;

// Raises `peak` to the loudest learnable sample of x[from, to).
void learnPeak(double& peak, const double* x, uint32_t from, uint32_t to)
{
    for (uint32_t j = from; j < to; ++j) {
        const double m = std::fabs(x[j]);
        if (m > peak && m <= PEAK_CAP) peak = m;  // false for NaN
    }
}

// A sample scaled to the reference. Every finite sample up to the cap has been learned, so
// only input beyond it can land outside full scale; it is held at the reference's full scale, so
// that it drives the circuit (and the dry path) no harder than the loudest input the reference
// follows, instead of up to the circuit's 30 V input limit. Non-finite samples pass unchanged:
// the amplifier reads them as silence.
double toReference(double x, double peak, double scale)
{
    if (std::fabs(x) > PEAK_CAP && std::isfinite(x)) x = std::copysign(std::max(peak, 0.01), x);
    return x * scale;
}

}  // namespace

void runCircuit(vela::Amp& a0, vela::Amp* a1, double* c0, double* c1, uint32_t from, uint32_t to)
{
    if (to <= from) return;
    const int n = static_cast<int>(to - from);
    if (a1)
        vela::processPair(a0, *a1, c0 + from, c1 + from, n);  // both channels' circuits side by side
    else
        a0.process(c0 + from, n);
}

BlockProcessor::BlockProcessor(Shared& shared, Rebuilder& rebuilder) : shared_(shared), rebuilder_(rebuilder)
{
}

// The largest sample the oversampling filters take (a thousand times full scale): the circuit
// limits its input far below that anyway, and the filters must not carry an overflow or a NaN
// into every later sample, as they would if they took whatever a host sends.
constexpr double OVERSAMPLED_INPUT_LIMIT = 1000.0;

// Runs the amplifiers at `factor` times the host rate: each channel is interpolated, processed
// at the high rate and decimated back in place.
void BlockProcessor::runAmps(vela::Amp* a1, double* c0, double* c1, uint32_t from, uint32_t to)
{
    if (factor == 1) return runCircuit(*amp[0], a1, c0, c1, from, to);
    if (to <= from) return;
    const uint32_t n = to - from;
    const auto f = static_cast<uint32_t>(factor);
    double* const ch[2] = {c0 + from, c1 + from};
    const int channels = a1 ? 2 : 1;
    for (int c = 0; c < channels; ++c) {
        double* h = high[c].data();
        for (uint32_t j = 0; j < n; ++j) {
            double x = ch[c][j];
            if (!(std::fabs(x) <= OVERSAMPLED_INPUT_LIMIT))
                x = std::isnan(x) ? 0.0 : std::copysign(OVERSAMPLED_INPUT_LIMIT, x);
            over[c].up(x, h + j * f);
        }
    }
    runCircuit(*amp[0], a1, high[0].data(), high[1].data(), 0, n * f);
    for (int c = 0; c < channels; ++c) {
        const double* h = high[c].data();
        for (uint32_t j = 0; j < n; ++j) ch[c][j] = over[c].down(h + j * f);
    }
}

// The passing input, delayed as the circuit's output is, so that the bypass and its fades line
// up with the circuit they take over from.
void BlockProcessor::delayInput(uint32_t n)
{
    if (latency == 0) return;
    for (int c = 0; c < 2; ++c) {
        const double* in = scratch[c].data();
        double* ring = thruLine[c].data();
        double* out = thruDelayed[c].data();
        int32_t pos = thruPos;
        for (uint32_t j = 0; j < n; ++j) {
            out[j] = ring[pos];
            ring[pos] = in[j];
            if (++pos == latency) pos = 0;
        }
    }
    thruPos = static_cast<int32_t>((thruPos + n) % static_cast<uint32_t>(latency));
}

void BlockProcessor::sizeBuffers(uint32_t frames)
{
    for (int c = 0; c < 2; ++c) {
        scratch[c].assign(frames, 0.0);
        high[c].assign(factor > 1 ? frames * static_cast<uint32_t>(factor) : 0, 0.0);
        thruDelayed[c].assign(latency > 0 ? frames : 0, 0.0);
    }
}

void BlockProcessor::activate(double fs, uint32_t maxFrames, std::unique_ptr<vela::Amp> reference,
                              int oversampling)
{
    release();
    sampleRate = fs;
    try {
        for (auto& o : over) o.prepare(oversampling);
        factor = oversampling;
        latency = over[0].latency();
        for (auto& line : thruLine) line.assign(static_cast<size_t>(latency), 0.0);
        thruPos = 0;
        if (reference) {
            amp[0] = std::make_unique<vela::Amp>(*reference);
            amp[1] = std::make_unique<vela::Amp>(*reference);
            amp[1]->channel = 1;
            referenceAmp = std::move(reference);
        }
        // CLAP allows max_frames up to 2^31 - 1; the block processing grows the buffers for the
        // rare longer block, so activation need not reserve gigabytes up front.
        sizeBuffers(std::min<uint32_t>(maxFrames, SCRATCH_PRESIZE - 16) + 16);
        reserveHistories(shared_);  // the audio thread's bounded history growth never allocates
    } catch (...) {
        release();
        throw;
    }
    shared_.paramsChanged.store(true);
    shared_.idle.store(false);
    channelsLinked = true;
    amp1Stale = true;
    silentSamples = 0;
    resetRequested.store(true);
    lastProcessTime = 0;
    expectedSteadyTime = -1;
}

void BlockProcessor::release()
{
    amp[0].reset();
    amp[1].reset();
    referenceAmp.reset();
}

void BlockProcessor::forgetRebuild()
{
    switchFadePending = false;
    ramp.stop();
    stableSamples = 0;
}

// A restart is due when the host paused: the wall clock shows no call for longer than 0.2 s and
// three blocks, so the audio before and after does not belong together, and a circuit carrying
// on from the old audio would ring. Blocks that arrive on time never restart, whatever the
// host's steady_time says: many hosts pass a project position there (it stands still while the
// transport is stopped and jumps when it loops or relocates), and the audio it comes with is
// continuous all the same. A late block whose counter ran on by exactly the previous block's
// frames is no gap either: a busy machine or an offline bounce behind a slow plug-in delays
// blocks without losing audio. An idle instance has nothing to restart.
bool BlockProcessor::streamInterrupted(const BlockClock& clock, uint32_t n) const
{
    if (shared_.idle.load() || lastProcessTime == 0) return false;
    const double gap = static_cast<double>(clock.wallNs - lastProcessTime) * 1e-9;
    if (gap <= std::max(0.2, 3.0 * n / sampleRate)) return false;
    return clock.steadyTime < 0 || clock.steadyTime != expectedSteadyTime;
}

void BlockProcessor::endCall(const BlockClock& clock, uint32_t frames, int64_t endNs)
{
    lastProcessTime = endNs;
    expectedSteadyTime = clock.steadyTime >= 0 ? clock.steadyTime + frames : -1;
}

void BlockProcessor::recoverFromThrow()
{
    if (ramp.dir < 0 && !switchFadePending) ramp.start(FADE_IN_SECONDS, sampleRate, +1);
}

// Adopts a finished rebuild, or asks for one once the circuit values have rested for half a
// second while the reference does not match them, so a knob being turned starts no build.
void BlockProcessor::handOverAndWatch(const ParamValues& cur, uint32_t n)
{
    if (AmpNode* node = rebuilder_.takeBuilt()) {
        if (circuitVals(cur) == node->vals) std::swap(node->held, referenceAmp);
        // Either the old reference or a build that the controls have overtaken; both are freed
        // on the main thread.
        rebuilder_.retireBuilt(node);
        return;
    }
    if (!referenceAmp || !rebuilder_.idleCycle()) return;
    if (sameTarget(cur, *referenceAmp)) return;
    const ParamValues cv = circuitVals(cur);
    if (cv != watchedVals) {
        watchedVals = cv;
        stableSamples = 0;
        return;
    }
    stableSamples += n;
    if (stableSamples >= static_cast<int64_t>(0.5 * sampleRate)) {
        stableSamples = 0;
        rebuilder_.request();
    }
}

// Copies the reference into amplifier 0 and starts the stream afresh: no ramps, no pending
// switch, channels linked, output gain without smoothing. A reference that is not set exactly as
// the parameters ask is switched over at once and faded in over 150 ms.
void BlockProcessor::restart(const ParamValues& cur)
{
    *amp[0] = *referenceAmp;
    for (auto& o : over) o.reset();
    const bool exact = sameTarget(cur, *referenceAmp);
    applyTo(amp[0].get(), cur, !exact);
    switchFadePending = false;
    ramp.stop();
    appliedParams = cur;
    if (!exact) ramp.start(RESTART_FADE_SECONDS, sampleRate, +1, latency);
    bypass = cur[param::Bypass] > 0.5 ? BypassMode::On : BypassMode::Off;
    thru.stop();
    silentSamples = 0;
    channelsLinked = true;
    amp1Stale = true;
    shared_.idle.store(false);
    outGainTarget = outputGain(cur);
    outGainSmoothed = -1.0;
}

// Pushes the parameters into the live amplifiers; amplifier 1 only when it is in use (a stale
// one is copied from amplifier 0 before it runs again).
void BlockProcessor::applyNow(const ParamValues& cur)
{
    appliedParams = cur;
    applyTo(amp[0].get(), cur, false);
    if (!amp1Stale) applyTo(amp[1].get(), cur, false);
}

void BlockProcessor::paramChanges(const ParamValues& cur)
{
    // A bypassed circuit rests; the restart that ends the bypass applies everything.
    const bool resting = bypass == BypassMode::On || bypass == BypassMode::FadingIn;
    // A pending switch applies every change when its fade-out ends.
    if (!switchFadePending && !resting) {
        // A switch changes the circuit's connections: fade out first, unless nothing is audible
        // anyway (idle) or a ramp already shapes the output.
        if (!ramp.running() && outGainSmoothed >= 0.0 && !shared_.idle.load() && bypass == BypassMode::Off &&
            switchesDiffer(cur, appliedParams)) {
            switchFadePending = true;
            ramp.start(FADE_OUT_SECONDS, sampleRate, -1);
        } else {
            applyNow(cur);
        }
    }
    outGainTarget = outputGain(cur);
    silentSamples = 0;
}

// Values are published at most once per block and once per 1/60 s of audio.
void BlockProcessor::publishMeters(uint32_t n, bool amp1Ran)
{
    meterCount += static_cast<int32_t>(n);
    if (static_cast<double>(meterCount) < sampleRate / 60.0) return;
    meterCount = 0;
    MeterReading r = takeReading(*amp[0]);
    if (amp1Ran) {
        const MeterReading r1 = takeReading(*amp[1]);
        r.gr1 = std::max(r.gr1, r1.gr1);
        r.gr2 = std::max(r.gr2, r1.gr2);
        r.rms = std::max(r.rms, r1.rms);
    }
    publishReading(shared_, r);
}

// Starts or turns around the bypass fades at the start of a block.
void BlockProcessor::bypassTransitions(bool want)
{
    switch (bypass) {
    case BypassMode::Off:
        if (!want) return;
        bypass = BypassMode::FadingOut;
        // A fade-out already under way (a switch's) carries on; a fade-in turns around.
        if (ramp.dir > 0)
            ramp.reverse(FADE_OUT_SECONDS, sampleRate, -1);
        else if (ramp.dir == 0)
            ramp.start(FADE_OUT_SECONDS, sampleRate, -1);
        return;
    case BypassMode::FadingOut:
        if (want) return;
        bypass = BypassMode::Off;
        // A switch waiting for the fade-out still needs it; otherwise the circuit fades back in.
        if (!switchFadePending) ramp.reverse(FADE_IN_SECONDS, sampleRate, +1);
        return;
    case BypassMode::On:
        if (want) return;
        bypass = BypassMode::FadingIn;
        if (thru.dir > 0)
            thru.reverse(FADE_OUT_SECONDS, sampleRate, -1);
        else
            thru.start(FADE_OUT_SECONDS, sampleRate, -1);
        return;
    case BypassMode::FadingIn:
        if (!want) return;
        bypass = BypassMode::On;
        thru.reverse(FADE_IN_SECONDS, sampleRate, +1);
        return;
    }
}

// The input passes over samples [from, to) of the scratch buffers, which hold it as read (as
// late as the circuit's output when oversampling), shaped only by the through ramp: at rest the
// samples are not changed, except that a sample that is not a finite number passes as silence,
// as it does into the circuit (a host must never get NaN or infinity back from a bypassed
// plug-in).
void BlockProcessor::thruRange(uint32_t from, uint32_t to, bool stereo)
{
    double* c0 = scratch[0].data();
    double* c1 = scratch[1].data();
    if (latency > 0) {
        std::copy(thruDelayed[0].data() + from, thruDelayed[0].data() + to, c0 + from);
        std::copy(thruDelayed[1].data() + from, thruDelayed[1].data() + to, c1 + from);
    }
    for (uint32_t j = from; j < to; ++j) {
        if (!std::isfinite(c0[j])) c0[j] = 0.0;
        if (stereo && !std::isfinite(c1[j])) c1[j] = 0.0;
    }
    // A fade-out holds at silence until the circuit takes over.
    for (uint32_t j = from; j < to && thru.running(); ++j) {
        const double g = thru.next();
        c0[j] *= g;
        if (stereo) c1[j] *= g;
    }
}

// The circuit over samples [from, to) of the scratch buffers: input reference, the amplifiers,
// output level and the switch and restart ramps.
BlockProcessor::WetResult BlockProcessor::wetRange(const ParamValues& cur, uint32_t from, uint32_t to,
                                                   bool stereo, int64_t t0)
{
    const uint32_t n = to - from;
    const double fs = sampleRate;
    double* c0 = scratch[0].data();
    double* c1 = scratch[1].data();

    bool runAmp1 = false, checkRelink = false;
    if (stereo && std::memcmp(c0 + from, c1 + from, n * sizeof(double)) == 0) {
        checkRelink = true;
        runAmp1 = !channelsLinked;
    } else if (stereo) {
        channelsLinked = false;
        if (amp1Stale) {
            // Amplifier 1 joins with the exact state of amplifier 0 the moment the channels differ.
            *amp[1] = *amp[0];
            amp[1]->channel = 1;  // its periodic recompilations take other turns than amplifier 0's
            over[1] = over[0];    // equal sizes: copied in place
            amp1Stale = false;
        }
        runAmp1 = true;
    } else {
        channelsLinked = true;
        amp1Stale = true;
    }

    // Input reference: in automatic mode the loudest input heard so far, this block included,
    // drives the circuit input at the chosen input level. The whole block is learned before any
    // sample is scaled: every sample is divided by the very peak its output is multiplied back
    // by, so samples ahead of a new peak are not boosted by the step. That peak is also read
    // once, so a concurrent peak reset or state load cannot unbalance the two.
    double denorm = 1.0;
    if (automaticReference(cur)) {
        if (shared_.peakResetRequested.exchange(false)) shared_.peakLevel.store(0.0);
        double peak = shared_.peakLevel.load();
        // Each channel counts on its own: a NaN or infinity on one must not hide the other.
        learnPeak(peak, c0, from, to);
        if (stereo) learnPeak(peak, c1, from, to);
        shared_.peakLevel.store(peak);
        const double scale = peak < 0.01 ? 100.0 : 1.0 / peak;
        for (uint32_t j = from; j < to; ++j) c0[j] = toReference(c0[j], peak, scale);
        if (stereo)
            for (uint32_t j = from; j < to; ++j) c1[j] = toReference(c1[j], peak, scale);
        denorm = std::max(0.01, peak);
    }

    vela::Amp* a1 = runAmp1 ? amp[1].get() : nullptr;
    int64_t switchAt = -1;
    if (switchFadePending && bypass == BypassMode::Off) {
        // The switch takes effect at the exact sample where the fade-out reaches silence.
        const int64_t left = std::min<int64_t>(ramp.left(), n);
        switchAt = left > 0 ? (left < n ? left : -1) : 0;
        const auto at = from + static_cast<uint32_t>(std::max<int64_t>(left, 0));
        runAmps(a1, c0, c1, from, at);
        if (switchAt >= 0) {
            switchFadePending = false;
            applyNow(cur);
            runAmps(a1, c0, c1, at, to);
        }
    } else {
        runAmps(a1, c0, c1, from, to);
    }
    if (runAmp1 && checkRelink) {
        // Two circuits fed the same input agree to about 3e-7 once their states have met (each
        // sample's solve stops within its tolerance, by its own path): relinking at 1e-6
        // (-120 dBFS) drops amplifier 1 with a step no one can hear.
        bool agree = true;
        for (uint32_t j = from; j < to && agree; ++j) agree = std::fabs(c0[j] - c1[j]) <= RELINK_AGREEMENT;
        if (agree) {
            channelsLinked = true;
            amp1Stale = true;
        }
    }
    if (!runAmp1 && stereo) std::memcpy(c1 + from, c0 + from, n * sizeof(double));

    updateLoad(shared_, (nowNs() - t0) * 1e-9, n, fs);
    // The silence watch looks at the circuit's own output, before the output level.
    const double outPeak =
        stereo ? std::max(peakOf(c0, from, to), peakOf(c1, from, to)) : peakOf(c0, from, to);

    // Output level with a 20 ms one-pole, and the switch and restart ramps.
    const double k = 1.0 - std::exp(-1.0 / (0.02 * fs));
    double smoothed = outGainSmoothed < 0.0 ? outGainTarget : outGainSmoothed;
    for (uint32_t j = from; j < to; ++j) {
        if (static_cast<int64_t>(j - from) == switchAt) ramp.start(FADE_IN_SECONDS, fs, +1, latency);
        smoothed += (outGainTarget - smoothed) * k;
        // A fade-out holds at silence until the switch starts the fade-in.
        const double gain = ramp.next() * smoothed * denorm;
        c0[j] *= gain;
        if (stereo) c1[j] *= gain;
    }
    outGainSmoothed = smoothed;
    return {runAmp1, outPeak};
}

// Adopts a finished rebuild, restarts when asked or after a pause, and applies what changed.
void BlockProcessor::controlChanges(const ParamValues& cur, bool changed, const BlockClock& clock, uint32_t n)
{
    handOverAndWatch(cur, n);
    if (streamInterrupted(clock, n)) resetRequested.store(true);
    if (referenceAmp && resetRequested.exchange(false)) {
        restart(cur);
        changed = false;
    }
    if (changed) paramChanges(cur);
}

// Input moving leaves idle; while idle, the block is silence and nothing runs. True if idle.
bool BlockProcessor::idleBlock(const BlockIo& io, double inPeak, bool wantBypass)
{
    if (shared_.idle.load() && inPeak >= SILENT_INPUT) {
        shared_.idle.store(false);
        silentSamples = 0;
    }
    if (!shared_.idle.load()) return false;
    // Nothing is audible: the bypass changes without fades. Leaving it restarts the circuit,
    // which was stopped when the bypass began.
    if (wantBypass && bypass != BypassMode::On) {
        bypass = BypassMode::On;
        thru.stop();
    } else if (!wantBypass && bypass != BypassMode::Off) {
        bypass = BypassMode::Off;
        resetRequested.store(true);
    }
    silenceOutput(io);
    return true;
}

// The circuit and the passing input over the block, as the bypass stands. At most one hand-over
// per block: [0, at) in the old mode, [at, n) in the new one.
BlockProcessor::Ranges BlockProcessor::circuitOrInput(const ParamValues& cur, uint32_t n, bool stereo,
                                                      int64_t t0)
{
    Ranges r;
    switch (bypass) {
    case BypassMode::Off:
        r.wetTo = n;
        r.wet = wetRange(cur, 0, n, stereo, t0);
        break;
    case BypassMode::On:
        r.thruTo = n;
        thruRange(0, n, stereo);
        break;
    case BypassMode::FadingOut: {
        const auto at = static_cast<uint32_t>(std::clamp<int64_t>(ramp.left(), 0, n));
        r.wetTo = at;
        r.wet = wetRange(cur, 0, at, stereo, t0);
        if (at < n) {
            // The circuit's output is silent: a switch waiting for this moment is applied, so
            // the stopped circuit matches the parameters, and the input fades in.
            if (switchFadePending) {
                switchFadePending = false;
                applyNow(cur);
            }
            ramp.dir = 0;
            bypass = BypassMode::On;
            thru.start(FADE_IN_SECONDS, sampleRate, +1);
            r.thruFrom = at;
            r.thruTo = n;
            thruRange(at, n, stereo);
            clearMeters(shared_);
        }
        break;
    }
    case BypassMode::FadingIn: {
        const auto at = static_cast<uint32_t>(std::clamp<int64_t>(thru.left(), 0, n));
        r.thruTo = at;
        thruRange(0, at, stereo);
        if (at < n) {
            // The input is silent: the circuit starts afresh from the settled reference.
            restart(cur);
            if (!ramp.running()) ramp.start(FADE_IN_SECONDS, sampleRate, +1, latency);
            r.wetFrom = at;
            r.wetTo = n;
            r.wet = wetRange(cur, at, n, stereo, nowNs());
        }
        break;
    }
    }
    return r;
}

// Input and output silent for the idle timeout, with no rebuild running: the instance idles.
void BlockProcessor::watchSilence(double inPeak, const Ranges& r, uint32_t n, bool stereo)
{
    const double* c0 = scratch[0].data();
    const double* c1 = scratch[1].data();
    double outPeak = r.wet.outPeak;
    if (r.thruTo > r.thruFrom) {
        outPeak = std::max(outPeak, peakOf(c0, r.thruFrom, r.thruTo));
        if (stereo) outPeak = std::max(outPeak, peakOf(c1, r.thruFrom, r.thruTo));
    }
    if (inPeak < SILENT_INPUT && outPeak < SILENT_OUTPUT && !rebuilder_.workerRunning.load()) {
        silentSamples += n;
    } else {
        silentSamples = 0;
    }
    if (silentSamples >= static_cast<int64_t>(IDLE_SECONDS * sampleRate) && !shared_.idle.load()) {
        shared_.idle.store(true);
        clearMeters(shared_);
    }
}

void BlockProcessor::process(const BlockIo& io, const BlockClock& clock)
{
    const uint32_t n = io.frames;
    if (scratch[0].size() < n) sizeBuffers(n + 16);  // a host exceeding the activation's max_frames
    const bool stereo = io.inChannels > 1 && io.outChannels > 1;

    // One picture of the parameters for the whole block. The flag is taken first: a value
    // stored after the snapshot raises it again for the next block.
    const bool changed = shared_.paramsChanged.exchange(false);
    const ParamValues cur = shared_.snapshot();
    controlChanges(cur, changed, clock, n);

    const int64_t t0 = nowNs();
    double* c0 = scratch[0].data();
    double* c1 = scratch[1].data();
    readInput(io, 0, c0, n);
    readInput(io, 1, c1, n);
    delayInput(n);
    const double inPeak = std::max(peakOf(c0, 0, n), peakOf(c1, 0, n));
    const bool wantBypass = cur[param::Bypass] > 0.5;
    if (idleBlock(io, inPeak, wantBypass)) return;

    bypassTransitions(wantBypass);
    const Ranges r = circuitOrInput(cur, n, stereo, t0);
    writeOutput(io, c0, c1, stereo);
    if (r.wetTo > r.wetFrom) publishMeters(r.wetTo - r.wetFrom, r.wet.amp1Ran);
    watchSilence(inPeak, r, n, stereo);
}
