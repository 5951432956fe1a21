// Block processing: everything the audio thread does in one `process` call.
//
// Order of one block: host events in and editor gestures out; adopt a finished rebuild; restart
// the live amplifiers when asked; apply parameter changes (switches behind a 3 ms fade-out and
// a 4 ms fade-in); copy and map the input; link identical channels; scale to the input
// reference; run the circuit; output level and ramps; write the outputs; meters; silence watch.
// Nothing here blocks, allocates in the steady state or frees an amplifier.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#include "model/amp.h"
#include "plugin/amp_prep.h"
#include "plugin/events.h"
#include "plugin/fpmode.h"
#include "plugin/meters.h"
#include "plugin/ports.h"
#include "plugin/velaplugin.h"

namespace {

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A ramp of t seconds: the nearest whole number of samples, at least one.
int32_t rampSamples(double seconds, double fs)
{
    return static_cast<int32_t>(std::max(1L, std::lround(seconds * fs)));
}

// Raised-cosine ramp curve at position pos of a ramp of len samples.
double rampCurve(int32_t pos, int32_t len)
{
    return pos < len ? 0.5 - 0.5 * std::cos(std::numbers::pi * pos / len) : 1.0;
}

void startRamp(Plugin& p, double seconds, int32_t dir)
{
    p.rampLen = rampSamples(seconds, p.sampleRate);
    p.rampPos = 0;
    p.rampDir = dir;
}

// A bus with no channels is treated as absent, whatever its buffer pointers say.
bool usableBus(const clap_audio_buffer_t* buses, uint32_t count)
{
    return buses && count > 0 && buses[0].channel_count > 0;
}

void copyParams(Plugin& p)
{
    for (int i = 0; i < N_PARAMS; ++i) p.appliedParams[i] = p.params[i].load();
}

bool switchesDiffer(const Plugin& p)
{
    for (int i : {4, 8, 18})
        if (p.params[i].load() != p.appliedParams[i]) return true;
    return false;
}

// Pushes the parameters into the live amplifiers; amplifier 1 only when it is in use (a stale
// one is copied from amplifier 0 before it runs again).
void applyNow(Plugin& p)
{
    copyParams(p);
    p.applyTo(p.amp[0].get(), false);
    if (!p.amp1Stale) p.applyTo(p.amp[1].get(), false);
}

// Processing channel c of the first input bus, 32-bit, into dst (n samples).
void readInput(const clap_audio_buffer_t& in, uint32_t c, float* dst, uint32_t n)
{
    const uint32_t ch = in.channel_count > 1 ? c : 0;
    if (in.data32) {
        if (const float* src = in.data32[ch]) return void(std::memcpy(dst, src, n * sizeof(float)));
    } else if (in.data64) {
        if (const double* src = in.data64[ch]) {
            for (uint32_t j = 0; j < n; ++j) dst[j] = static_cast<float>(src[j]);
            return;
        }
    }
    std::fill(dst, dst + n, 0.0f);
}

void writeOutput(const clap_audio_buffer_t& out, const float* ch0, const float* ch1, bool stereo,
                 uint32_t n)
{
    for (uint32_t c = 0; c < out.channel_count; ++c) {
        const float* src = (stereo && c == 1) ? ch1 : ch0;
        if (out.data32) {
            if (float* dst = out.data32[c]) std::memcpy(dst, src, n * sizeof(float));
        } else if (out.data64) {
            if (double* dst = out.data64[c])
                for (uint32_t j = 0; j < n; ++j) dst[j] = src[j];
        }
    }
}

void silenceOutput(const clap_audio_buffer_t& out, uint32_t n)
{
    for (uint32_t c = 0; c < out.channel_count; ++c) {
        if (out.data32) {
            if (float* dst = out.data32[c]) std::fill(dst, dst + n, 0.0f);
        } else if (out.data64) {
            if (double* dst = out.data64[c]) std::fill(dst, dst + n, 0.0);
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

// Copies the reference into amplifier 0 and starts the stream afresh: no ramps, no pending
// switch, channels linked, output gain without smoothing. A reference that is not set exactly as
// the parameters ask is switched over at once and faded in over 150 ms.
void restart(Plugin& p)
{
    *p.amp[0] = *p.referenceAmp;
    const bool exact = p.sameTarget(p.referenceAmp.get());
    p.applyTo(p.amp[0].get(), !exact);
    p.paramsChanged = false;
    p.switchFadePending = false;
    p.rampLen = p.rampPos = p.rampDir = 0;
    copyParams(p);
    if (!exact) startRamp(p, 0.150, +1);
    p.silentSamples = 0;
    p.channelsLinked = true;
    p.amp1Stale = true;
    p.idle = false;
    p.outGainTarget = std::pow(10.0, p.params[17].load() / 20.0);
    p.outGainSmoothed = -1.0;
}

void paramChanges(Plugin& p)
{
    if (!p.paramsChanged.exchange(false)) return;
    if (!p.switchFadePending) {
        // A switch changes the circuit's connections: fade out first, unless nothing is audible
        // anyway (idle) or a ramp already shapes the output.
        if (p.rampDir == 0 && p.outGainSmoothed >= 0.0 && !p.idle && switchesDiffer(p)) {
            p.switchFadePending = true;
            startRamp(p, 0.003, -1);
        } else {
            applyNow(p);
        }
    }
    p.outGainTarget = std::pow(10.0, p.params[17].load() / 20.0);
    p.silentSamples = 0;
}

// Runs the live amplifiers over samples [from, to).
void runCircuit(Plugin& p, float* c0, float* c1, bool runAmp1, uint32_t from, uint32_t to)
{
    if (to <= from) return;
    p.amp[0]->process(c0 + from, static_cast<int>(to - from));
    if (runAmp1) p.amp[1]->process(c1 + from, static_cast<int>(to - from));
}

}  // namespace

static void pl_process_impl(Plugin* self, const clap_process* process)
{
    Plugin& p = *self;
    apply_events(self, process->in_events);
    emit_gui(self, process->out_events);

    if (!p.amp[0] || !usableBus(process->audio_inputs, process->audio_inputs_count) ||
        !usableBus(process->audio_outputs, process->audio_outputs_count)) {
        zeroOut(process);
        return;
    }
    const uint32_t n = process->frames_count;
    if (n == 0) return;
    const clap_audio_buffer_t& in = process->audio_inputs[0];
    const clap_audio_buffer_t& out = process->audio_outputs[0];
    const double fs = p.sampleRate;

    if (p.scratch[0].size() < n) {  // a host exceeding the activation's max_frames
        p.scratch[0].assign(n + 16, 0.0f);
        p.scratch[1].assign(n + 16, 0.0f);
    }
    const bool stereo = in.channel_count > 1 && out.channel_count > 1;

    handOverAndWatch(p, n);

    if (p.lastProcessTime != 0 && !p.idle) {
        const double gap = (nowNs() - p.lastProcessTime) * 1e-9;
        if (gap > std::max(0.2, 3.0 * n / fs)) p.resetRequested = true;
    }
    if (p.referenceAmp && p.resetRequested.exchange(false)) restart(p);

    paramChanges(p);

    const int64_t t0 = nowNs();
    float* c0 = p.scratch[0].data();
    float* c1 = p.scratch[1].data();
    readInput(in, 0, c0, n);
    readInput(in, 1, c1, n);

    bool runAmp1 = false, checkRelink = false;
    if (stereo && std::memcmp(c0, c1, n * sizeof(float)) == 0) {
        checkRelink = true;
        runAmp1 = !p.channelsLinked;
    } else if (stereo) {
        p.channelsLinked = false;
        if (p.amp1Stale) {
            // Amplifier 1 joins with the exact state of amplifier 0 the moment the channels differ.
            *p.amp[1] = *p.amp[0];
            p.amp1Stale = false;
        }
        runAmp1 = true;
    } else {
        p.channelsLinked = true;
        p.amp1Stale = true;
    }

    const float inPeak = std::max(peakOf(c0, n), peakOf(c1, n));
    if (p.idle && inPeak >= 1e-6f) {
        p.idle = false;
        p.silentSamples = 0;
    }
    if (p.idle) {
        silenceOutput(out, n);
        return;
    }

    // Input reference: in automatic mode the loudest input heard so far drives the circuit input
    // at the chosen input level. The way out uses the very peak the way in used, so a concurrent
    // peak reset or state load cannot unbalance the two.
    double denorm = 1.0;
    if (p.params[16].load() < 0.5) {
        if (p.peakResetRequested.exchange(false)) p.peakLevel = 0.0;
        double peak = p.peakLevel.load();
        for (uint32_t j = 0; j < n; ++j) {
            // Each channel counts on its own: a NaN or infinity on one must not hide the other.
            learnPeak(peak, c0[j]);
            if (stereo) learnPeak(peak, c1[j]);
            const double scale = peak < 0.01 ? 100.0 : 1.0 / peak;
            c0[j] = toReference(c0[j], scale);
            if (stereo) c1[j] = toReference(c1[j], scale);
        }
        p.peakLevel = peak;
        denorm = std::max(0.01, peak);
    }

    int64_t switchAt = -1;
    if (p.switchFadePending) {
        const int64_t left = std::min<int64_t>(int64_t{p.rampLen} - p.rampPos, n);
        if (left > 0) {
            runCircuit(p, c0, c1, runAmp1, 0, static_cast<uint32_t>(left));
            if (left < n) {
                switchAt = left;
                p.switchFadePending = false;
                applyNow(p);
                runCircuit(p, c0, c1, runAmp1, static_cast<uint32_t>(left), n);
            }
        } else {
            switchAt = 0;
            p.switchFadePending = false;
            applyNow(p);
            runCircuit(p, c0, c1, runAmp1, 0, n);
        }
    } else {
        runCircuit(p, c0, c1, runAmp1, 0, n);
    }
    if (runAmp1 && checkRelink) {
        bool agree = true;
        for (uint32_t j = 0; j < n && agree; ++j) agree = std::fabs(c0[j] - c1[j]) <= 1e-7f;
        if (agree) {
            p.channelsLinked = true;
            p.amp1Stale = true;
        }
    }
    if (!runAmp1 && stereo) std::memcpy(c1, c0, n * sizeof(float));

    updateLoad(p, (nowNs() - t0) * 1e-9, n);

    const float outPeak = stereo ? std::max(peakOf(c0, n), peakOf(c1, n)) : peakOf(c0, n);

    // Output level with a 20 ms one-pole, and the switch and restart ramps.
    const double k = 1.0 - std::exp(-1.0 / (0.02 * fs));
    double smoothed = p.outGainSmoothed < 0.0 ? p.outGainTarget : p.outGainSmoothed;
    for (uint32_t j = 0; j < n; ++j) {
        if (static_cast<int64_t>(j) == switchAt) startRamp(p, 0.004, +1);
        smoothed += (p.outGainTarget - smoothed) * k;
        double g = smoothed;
        if (p.rampDir != 0) {
            const double r = rampCurve(p.rampPos, p.rampLen);
            if (p.rampPos < p.rampLen) ++p.rampPos;
            if (p.rampDir > 0) {
                g = r * smoothed;
                if (p.rampPos >= p.rampLen) p.rampDir = 0;
            } else {
                g = (1.0 - r) * smoothed;  // held at silence until the switch starts the fade-in
            }
        }
        const double gain = g * denorm;
        c0[j] = static_cast<float>(c0[j] * gain);
        if (stereo) c1[j] = static_cast<float>(c1[j] * gain);
    }
    p.outGainSmoothed = smoothed;

    writeOutput(out, c0, c1, stereo, n);

    publishMeters(p, n, runAmp1);

    if (inPeak < 1e-6f && outPeak < 0.0003f && !p.workerRunning.load()) {
        p.silentSamples += n;
    } else {
        p.silentSamples = 0;
    }
    if (p.silentSamples >= static_cast<int64_t>(2.0 * fs) && !p.idle) {
        p.idle = true;
        clearMeters(p);
    }
}

clap_process_status pl_process(const clap_plugin* plugin, const clap_process* process)
{
    Plugin* p = fromClap(plugin);
    FlushDenormals ftz;
    try {
        pl_process_impl(p, process);
    } catch (...) {
        zeroOut(process);
        // A block that applied a pending switch may have thrown before its fade-in began; without
        // this the held fade-out would keep the output silent for good.
        if (p->rampDir < 0 && !p->switchFadePending) startRamp(*p, 0.004, +1);
    }
    p->lastProcessTime = nowNs();
    return CLAP_PROCESS_CONTINUE;
}
