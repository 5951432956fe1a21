#include "model/amp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace vela {
namespace {

constexpr double kInLimit = 30.0;     // largest circuit input (V)
constexpr double kRunaway = 300.0;    // output level taken as numerical runaway (V)
constexpr int kGlidePeriod = 64;      // samples between control updates

// Moves `value` one glide step towards `target`; true when they differed.
// A target that is not a number is ignored: it would poison the netlist.
bool glide(double& value, double target, double G) {
    if (value == target || std::isnan(target)) return false;
    const double d = target - value;
    if (std::fabs(d) <= 1e-4 || std::isnan(d))
        value = target;
    else
        value += d * G;
    return true;
}

} // namespace

double Amp::gainReduction(int k) const {
    const double R = parts.rAtten;
    const double g = cores[static_cast<std::size_t>(k)].fetConductance();
    return 20.0 * std::log10((g * R + 1.0) / (R * restGr[k] + 1.0));
}

// Every 64 samples each stage's setting moves towards its target by a 15 ms
// exponential glide; resistor-only changes recompile incrementally.
void Amp::controlUpdate() {
    const double G = 1.0 - std::exp(-kGlidePeriod / (0.015 * fs));
    ++controlUpdates;
    for (int k = 0; k < 2; ++k) {
        Core& core = cores[static_cast<std::size_t>(k)];
        const Setting& T = targets[static_cast<std::size_t>(k)];
        Setting W = core.setting;
        bool changed = false;
        changed |= glide(W.input, T.input, G);
        changed |= glide(W.output, T.output, G);
        changed |= glide(W.release, T.release, G);
        if (!std::isnan(T.attack) && W.attack != T.attack) {
            if (T.attack < 0 || W.attack < 0)
                W.attack = T.attack;  // attack off is a switch, never smoothed
            else
                glide(W.attack, T.attack, G);
            changed = true;
        }
        changed |= glide(W.varRatio, T.varRatio, G);
        changed |= glide(W.hpfPos, T.hpfPos, G);
        if (!changed) continue;
        const Setting& C = core.setting;
        const bool structural = W.ratio != C.ratio || W.hpfOn != C.hpfOn || W.taper != C.taper ||
                                (W.attack < 0) != (C.attack < 0);
        const long turn = controlUpdates + 2 * channel + k;
        core.apply(W, turn % 4 != 0);
        if (structural) restGr[k] = core.fetConductance();
    }
}

namespace {

// How the glue takes a circuit sample: the cores' own runners (two side by side when they can),
// or a function a test supplies.
struct RunnerStep {
    static constexpr bool kPairs = true;
    double operator()(Core& c, double u) const { return c.step(u); }
};
struct FunctionStep {
    static constexpr bool kPairs = false;
    Amp::CoreStepFn fn;
    void* context;
    double operator()(Core& c, double u) const { return fn(context, c, u); }
};

// The per-sample glue of one or two amplifiers (L lanes) around their circuits: input volts,
// control glides, each stage's input network and circuit, the stage-2 cross-fade, the dry
// blend, the runaway guard and the statistics. Two amplifiers that run circuits of the same
// structure (the channels of a stereo instance) have their cores stepped side by side; each gets
// exactly what it would get alone.
template <int L, class Sample, class Step = RunnerStep>
void processLanes(Amp* const* amps, Sample* const* bufs, int n, const Step& stepCore = Step{}) {
    for (int l = 0; l < L; ++l)
        if (!amps[l]->ready) {
            for (int i = 0; i < n; ++i) bufs[l][i] = 0;
        }
    const double step = 1.0 / (0.02 * amps[0]->fs);  // 20 ms ramps
    const double dryCoef = 1.0 - std::exp(-step);
    for (int i = 0; i < n; ++i) {
        double u[L] = {}, y[L] = {};  // read only for lanes that are ready
        for (int l = 0; l < L; ++l) {
            Amp& a = *amps[l];
            if (!a.ready) continue;
            const Sample x = bufs[l][i];
            u[l] = 0.0;
            if (std::fabs(x) <= std::numeric_limits<Sample>::max()) {
                u[l] = std::clamp(static_cast<double>(x) * a.inGain, -kInLimit, kInLimit);
                if (std::isnan(u[l])) u[l] = 0.0;
            }
            if (a.glideCount + 1 > kGlidePeriod - 1) {
                a.glideCount = 0;
                a.controlUpdate();
            } else {
                ++a.glideCount;
            }
        }
        double f[L] = {};  // stage 1's input after its input network
        for (int l = 0; l < L; ++l)
            if (amps[l]->ready) f[l] = amps[l]->inNet[0].step(u[l]);
        if (L == 2 && Step::kPairs && amps[0]->ready && amps[1]->ready)
            Core::stepPair(amps[0]->cores[0], amps[L - 1]->cores[0], f[0], f[L - 1], y[0], y[L - 1]);
        else
            for (int l = 0; l < L; ++l)
                if (amps[l]->ready) y[l] = stepCore(amps[l]->cores[0], f[l]);

        bool runs2[L];
        for (int l = 0; l < L; ++l) {
            Amp& a = *amps[l];
            runs2[l] = false;
            if (!a.ready) continue;
            a.grPeak[0] = std::max(a.grPeak[0], a.gainReduction(0));
            const double T = a.stage2On ? 1.0 : 0.0;
            if (T > a.stage2Mix) a.stage2Mix = std::min(a.stage2Mix + step, T);
            if (T < a.stage2Mix) a.stage2Mix = std::max(a.stage2Mix - step, T);
            runs2[l] = a.stage2Mix > 0;
            // Stage 2's input network follows stage 1 even while stage 2 is out, so that it
            // holds the present signal when stage 2 fades in.
            f[l] = a.inNet[1].step(y[l]);
        }
        double y2[L] = {};
        if (L == 2 && Step::kPairs && runs2[0] && runs2[L - 1])
            Core::stepPair(amps[0]->cores[1], amps[L - 1]->cores[1], f[0], f[L - 1], y2[0], y2[L - 1]);
        else
            for (int l = 0; l < L; ++l)
                if (runs2[l]) y2[l] = stepCore(amps[l]->cores[1], f[l]);

        for (int l = 0; l < L; ++l) {
            Amp& a = *amps[l];
            if (!a.ready) continue;
            double yl = y[l];
            if (runs2[l]) {
                a.grPeak[1] = std::max(a.grPeak[1], a.gainReduction(1));
                const double w = a.stage2Mix * a.stage2Mix * (3.0 - 2.0 * a.stage2Mix);
                yl = yl + w * (y2[l] - yl);
            }

            a.dry = a.dry + (a.dryTarget - a.dry) * dryCoef;
            double out = a.dry * u[l] + yl;

            // Runaway guard: mute, restore both stages from their settled
            // snapshots (keeping their present settings), then hold for 0.1 s.
            if (std::fabs(out) < kRunaway) {
                if (a.recoverHold > 0) --a.recoverHold;
            } else if (a.recoverHold > 0) {
                out = 0.0;
                --a.recoverHold;
            } else {
                for (std::size_t k = 0; k < 2; ++k) {
                    const Setting s = a.cores[k].setting;
                    a.cores[k] = a.cores[k + 2];
                    a.cores[k].apply(s);
                }
                a.recoverHold = static_cast<int>(0.1 * a.fs) - 1;
                out = 0.0;
            }

            a.outSumSq += out * out;
            ++a.outCount;
            // An output that does not fit the sample type is written as 0 (so is NaN).
            const double o = out / a.inGain;
            bufs[l][i] = std::fabs(o) <= std::numeric_limits<Sample>::max() ? static_cast<Sample>(o) : 0;
        }
    }
}

} // namespace

void Amp::process(float* buf, int n) {
    Amp* amps[1] = {this};
    float* bufs[1] = {buf};
    processLanes<1>(amps, bufs, n);
}

void Amp::process(double* buf, int n) {
    Amp* amps[1] = {this};
    double* bufs[1] = {buf};
    processLanes<1>(amps, bufs, n);
}

void Amp::processWith(double* buf, int n, CoreStepFn step, void* context) {
    Amp* amps[1] = {this};
    double* bufs[1] = {buf};
    processLanes<1>(amps, bufs, n, FunctionStep{step, context});
}

void processPair(Amp& a, Amp& b, float* bufA, float* bufB, int n) {
    Amp* amps[2] = {&a, &b};
    float* bufs[2] = {bufA, bufB};
    processLanes<2>(amps, bufs, n);
}

void processPair(Amp& a, Amp& b, double* bufA, double* bufB, int n) {
    Amp* amps[2] = {&a, &b};
    double* bufs[2] = {bufA, bufB};
    processLanes<2>(amps, bufs, n);
}

} // namespace vela
