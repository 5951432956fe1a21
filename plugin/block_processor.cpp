#include "plugin/block_processor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#include "plugin/controls.h"
#include "plugin/meters.h"

namespace {

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Raised-cosine ramp curve at position pos of a ramp of len samples.
double rampCurve(int32_t pos, int32_t len)
{
    return pos < len ? 0.5 - 0.5 * std::cos(std::numbers::pi * pos / len) : 1.0;
}

// Processing channel c of the input into dst (n samples), as 32-bit floats.
void readInput(const BlockIo& io, uint32_t c, float* dst, uint32_t n)
{
    const uint32_t ch = io.inChannels > 1 ? c : 0;
    if (io.in32) {
        if (const float* src = io.in32[ch]) return void(std::memcpy(dst, src, n * sizeof(float)));
    } else if (io.in64) {
        if (const double* src = io.in64[ch]) {
            for (uint32_t j = 0; j < n; ++j) dst[j] = static_cast<float>(src[j]);
            return;
        }
    }
    std::fill(dst, dst + n, 0.0f);
}

// Output channel 1 carries channel 1 in stereo; every other output channel carries channel 0.
void writeOutput(const BlockIo& io, const float* ch0, const float* ch1, bool stereo)
{
    const uint32_t n = io.frames;
    for (uint32_t c = 0; c < io.outChannels; ++c) {
        const float* src = (stereo && c == 1) ? ch1 : ch0;
        if (io.out32) {
            if (float* dst = io.out32[c]) std::memcpy(dst, src, n * sizeof(float));
        } else if (io.out64) {
            if (double* dst = io.out64[c])
                for (uint32_t j = 0; j < n; ++j) dst[j] = src[j];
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

float peakOf(const float* x, uint32_t n)
{
    float m = 0.0f;
    for (uint32_t j = 0; j < n; ++j) m = std::max(m, std::fabs(x[j]));
    return m;
}

// The learned input peak stops at +60 dBFS; non-finite samples teach it nothing.
void learnPeak(double& peak, float x)
{
    const double m = std::fabs(static_cast<double>(x));
    if (std::isfinite(m) && m > peak) peak = std::min(m, 1000.0);
}

// A sample scaled to the learned peak. Only input beyond the peak's +60 dBFS cap can land
// outside full scale; it is held at full scale, so that it drives the circuit (and the dry
// path) no harder than the loudest input the reference can follow, instead of up to the
// circuit's 30 V input limit. Non-finite samples pass unchanged: the amplifier reads them as
// silence.
float toReference(float x, double scale)
{
    const double v = x * scale;
    return static_cast<float>(std::isfinite(v) ? std::clamp(v, -1.0, 1.0) : v);
}

}  // namespace

void runCircuit(vela::Amp& a0, vela::Amp* a1, float* c0, float* c1, uint32_t from, uint32_t to)
{
    if (to <= from) return;
    const int n = static_cast<int>(to - from);
    if (a1)
        vela::processPair(a0, *a1, c0 + from, c1 + from, n);  // both channels' circuits side by side
    else
        a0.process(c0 + from, n);
}

BlockProcessor::BlockProcessor(Shared& shared, Rebuilder& rebuilder)
    : shared_(shared), rebuilder_(rebuilder)
{
}

void BlockProcessor::activate(double fs, uint32_t maxFrames, std::unique_ptr<vela::Amp> reference)
{
    release();
    sampleRate = fs;
    try {
        if (reference) {
            amp[0] = std::make_unique<vela::Amp>(*reference);
            amp[1] = std::make_unique<vela::Amp>(*reference);
            referenceAmp = std::move(reference);
        }
        // CLAP allows max_frames up to 2^31 - 1; the block processing grows the buffers for the
        // rare longer block, so activation need not reserve gigabytes up front.
        const size_t frames = std::min<uint32_t>(maxFrames, SCRATCH_PRESIZE - 16) + 16;
        for (auto& s : scratch) s.assign(frames, 0.0f);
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
    rampLen = rampPos = rampDir = 0;
    stableSamples = 0;
}

void BlockProcessor::startRamp(double seconds, int32_t dir)
{
    // The nearest whole number of samples, at least one.
    rampLen = static_cast<int32_t>(std::max(1L, std::lround(seconds * sampleRate)));
    rampPos = 0;
    rampDir = dir;
}

// A restart is due when the host's sample counter jumped (backwards, or forwards by more than
// 0.2 s beyond where this block should start): the audio before and after does not belong
// together, and a circuit carrying on from the old audio would ring. Hosts without a counter
// are judged by the wall clock, where only a pause longer than 0.2 s and three blocks counts,
// since a busy machine delays blocks without any gap in the audio. An idle instance has nothing
// to restart.
bool BlockProcessor::streamInterrupted(const BlockClock& clock, uint32_t n) const
{
    if (shared_.idle.load()) return false;
    if (clock.steadyTime >= 0) {
        if (expectedSteadyTime < 0) return false;
        const int64_t ahead = clock.steadyTime - expectedSteadyTime;
        return ahead < 0 || static_cast<double>(ahead) > 0.2 * sampleRate;
    }
    if (lastProcessTime == 0) return false;
    const double gap = (clock.wallNs - lastProcessTime) * 1e-9;
    return gap > std::max(0.2, 3.0 * n / sampleRate);
}

void BlockProcessor::endCall(const BlockClock& clock, uint32_t frames, int64_t endNs)
{
    lastProcessTime = endNs;
    expectedSteadyTime = clock.steadyTime >= 0 ? clock.steadyTime + frames : -1;
}

void BlockProcessor::recoverFromThrow()
{
    if (rampDir < 0 && !switchFadePending) startRamp(0.004, +1);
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
    const bool exact = sameTarget(cur, *referenceAmp);
    applyTo(amp[0].get(), cur, !exact);
    switchFadePending = false;
    rampLen = rampPos = rampDir = 0;
    appliedParams = cur;
    if (!exact) startRamp(0.150, +1);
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
    // A pending switch applies every change when its fade-out ends.
    if (!switchFadePending) {
        // A switch changes the circuit's connections: fade out first, unless nothing is audible
        // anyway (idle) or a ramp already shapes the output.
        if (rampDir == 0 && outGainSmoothed >= 0.0 && !shared_.idle.load() &&
            switchesDiffer(cur, appliedParams)) {
            switchFadePending = true;
            startRamp(0.003, -1);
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

void BlockProcessor::process(const BlockIo& io, const BlockClock& clock)
{
    const uint32_t n = io.frames;
    const double fs = sampleRate;
    if (scratch[0].size() < n) {  // a host exceeding the activation's max_frames
        scratch[0].assign(n + 16, 0.0f);
        scratch[1].assign(n + 16, 0.0f);
    }
    const bool stereo = io.inChannels > 1 && io.outChannels > 1;

    // One picture of the parameters for the whole block. The flag is taken first: a value
    // stored after the snapshot raises it again for the next block.
    bool changed = shared_.paramsChanged.exchange(false);
    const ParamValues cur = shared_.snapshot();

    handOverAndWatch(cur, n);
    if (streamInterrupted(clock, n)) resetRequested.store(true);
    if (referenceAmp && resetRequested.exchange(false)) {
        restart(cur);
        changed = false;
    }
    if (changed) paramChanges(cur);

    const int64_t t0 = nowNs();
    float* c0 = scratch[0].data();
    float* c1 = scratch[1].data();
    readInput(io, 0, c0, n);
    readInput(io, 1, c1, n);

    bool runAmp1 = false, checkRelink = false;
    if (stereo && std::memcmp(c0, c1, n * sizeof(float)) == 0) {
        checkRelink = true;
        runAmp1 = !channelsLinked;
    } else if (stereo) {
        channelsLinked = false;
        if (amp1Stale) {
            // Amplifier 1 joins with the exact state of amplifier 0 the moment the channels differ.
            *amp[1] = *amp[0];
            amp1Stale = false;
        }
        runAmp1 = true;
    } else {
        channelsLinked = true;
        amp1Stale = true;
    }

    const float inPeak = std::max(peakOf(c0, n), peakOf(c1, n));
    if (shared_.idle.load() && inPeak >= 1e-6f) {
        shared_.idle.store(false);
        silentSamples = 0;
    }
    if (shared_.idle.load()) {
        silenceOutput(io);
        return;
    }

    // Input reference: in automatic mode the loudest input heard so far drives the circuit input
    // at the chosen input level. The way out uses the very peak the way in used, so a concurrent
    // peak reset or state load cannot unbalance the two.
    double denorm = 1.0;
    if (automaticReference(cur)) {
        if (shared_.peakResetRequested.exchange(false)) shared_.peakLevel.store(0.0);
        double peak = shared_.peakLevel.load();
        for (uint32_t j = 0; j < n; ++j) {
            // Each channel counts on its own: a NaN or infinity on one must not hide the other.
            learnPeak(peak, c0[j]);
            if (stereo) learnPeak(peak, c1[j]);
            const double scale = peak < 0.01 ? 100.0 : 1.0 / peak;
            c0[j] = toReference(c0[j], scale);
            if (stereo) c1[j] = toReference(c1[j], scale);
        }
        shared_.peakLevel.store(peak);
        denorm = std::max(0.01, peak);
    }

    vela::Amp* a1 = runAmp1 ? amp[1].get() : nullptr;
    int64_t switchAt = -1;
    if (switchFadePending) {
        // The switch takes effect at the exact sample where the fade-out reaches silence.
        const int64_t left = std::min<int64_t>(int64_t{rampLen} - rampPos, n);
        switchAt = left > 0 ? (left < n ? left : -1) : 0;
        const auto at = static_cast<uint32_t>(std::max<int64_t>(left, 0));
        runCircuit(*amp[0], a1, c0, c1, 0, at);
        if (switchAt >= 0) {
            switchFadePending = false;
            applyNow(cur);
            runCircuit(*amp[0], a1, c0, c1, at, n);
        }
    } else {
        runCircuit(*amp[0], a1, c0, c1, 0, n);
    }
    if (runAmp1 && checkRelink) {
        bool agree = true;
        for (uint32_t j = 0; j < n && agree; ++j) agree = std::fabs(c0[j] - c1[j]) <= 1e-7f;
        if (agree) {
            channelsLinked = true;
            amp1Stale = true;
        }
    }
    if (!runAmp1 && stereo) std::memcpy(c1, c0, n * sizeof(float));

    updateLoad(shared_, (nowNs() - t0) * 1e-9, n, fs);

    const float outPeak = stereo ? std::max(peakOf(c0, n), peakOf(c1, n)) : peakOf(c0, n);

    // Output level with a 20 ms one-pole, and the switch and restart ramps.
    const double k = 1.0 - std::exp(-1.0 / (0.02 * fs));
    double smoothed = outGainSmoothed < 0.0 ? outGainTarget : outGainSmoothed;
    for (uint32_t j = 0; j < n; ++j) {
        if (static_cast<int64_t>(j) == switchAt) startRamp(0.004, +1);
        smoothed += (outGainTarget - smoothed) * k;
        double g = smoothed;
        if (rampDir != 0) {
            const double r = rampCurve(rampPos, rampLen);
            if (rampPos < rampLen) ++rampPos;
            if (rampDir > 0) {
                g = r * smoothed;
                if (rampPos >= rampLen) rampDir = 0;
            } else {
                g = (1.0 - r) * smoothed;  // held at silence until the switch starts the fade-in
            }
        }
        const double gain = g * denorm;
        c0[j] = static_cast<float>(c0[j] * gain);
        if (stereo) c1[j] = static_cast<float>(c1[j] * gain);
    }
    outGainSmoothed = smoothed;

    writeOutput(io, c0, c1, stereo);

    publishMeters(n, runAmp1);

    if (inPeak < 1e-6f && outPeak < 0.0003f && !rebuilder_.workerRunning.load()) {
        silentSamples += n;
    } else {
        silentSamples = 0;
    }
    if (silentSamples >= static_cast<int64_t>(2.0 * fs) && !shared_.idle.load()) {
        shared_.idle.store(true);
        clearMeters(shared_);
    }
}
