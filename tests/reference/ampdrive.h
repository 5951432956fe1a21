// Drives a vela::Amp sample by sample exactly as vela::Amp::process does, but with the circuit
// step supplied by the caller and the output kept in volts (double): the same amplifier glue
// around either the fast runner or the reference one.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "model/amp.h"
#include "tests/reference/ref_runner.h"

namespace refamp {

// Circuit step of one core: the production runner, or the judge.
inline double stepFast(vela::Core& c, double in) { return c.step(in); }
struct StepRef {
    ref::Settings settings;
    ref::Stats stats;
    double operator()(vela::Core& c, double in) {
        const double u[3] = {in, c.parts.vPos, c.parts.vNeg};
        double y = 0;
        ref::step(c.runner, u, &y, settings, stats);
        return y;
    }
};

inline bool glide(double& value, double target, double G) {
    if (value == target || std::isnan(target)) return false;
    const double d = target - value;
    if (std::fabs(d) <= 1e-4 || std::isnan(d))
        value = target;
    else
        value += d * G;
    return true;
}

inline void controlUpdate(vela::Amp& a) {
    const double G = 1.0 - std::exp(-64 / (0.015 * a.fs));
    for (int k = 0; k < 2; ++k) {
        vela::Core& core = a.cores[static_cast<std::size_t>(k)];
        const vela::Setting& T = a.targets[static_cast<std::size_t>(k)];
        vela::Setting W = core.setting;
        bool changed = false;
        changed |= glide(W.input, T.input, G);
        changed |= glide(W.output, T.output, G);
        changed |= glide(W.release, T.release, G);
        if (!std::isnan(T.attack) && W.attack != T.attack) {
            if (T.attack < 0 || W.attack < 0)
                W.attack = T.attack;
            else
                glide(W.attack, T.attack, G);
            changed = true;
        }
        changed |= glide(W.varRatio, T.varRatio, G);
        changed |= glide(W.hpfPos, T.hpfPos, G);
        if (!changed) continue;
        const vela::Setting& C = core.setting;
        const bool structural = W.ratio != C.ratio || W.hpfOn != C.hpfOn || W.taper != C.taper ||
                                (W.attack < 0) != (C.attack < 0);
        core.apply(W);
        if (structural) a.restGr[k] = core.fetConductance();
    }
}

// One input sample x (digital units) through the amplifier; returns the output in volts.
template <class StepFn>
double sample(vela::Amp& a, float x, StepFn&& stepCore) {
    const double step = 1.0 / (0.02 * a.fs);
    const double dryCoef = 1.0 - std::exp(-step);
    double u = 0.0;
    if (std::fabs(x) <= FLT_MAX) {
        u = std::clamp(static_cast<double>(x) * a.inGain, -30.0, 30.0);
        if (std::isnan(u)) u = 0.0;
    }
    if (a.glideCount + 1 > 63) {
        a.glideCount = 0;
        controlUpdate(a);
    } else {
        ++a.glideCount;
    }
    double y = stepCore(a.cores[0], u);
    a.grPeak[0] = std::max(a.grPeak[0], a.gainReduction(0));
    const double T = a.stage2On ? 1.0 : 0.0;
    if (T > a.stage2Mix) a.stage2Mix = std::min(a.stage2Mix + step, T);
    if (T < a.stage2Mix) a.stage2Mix = std::max(a.stage2Mix - step, T);
    if (a.stage2Mix > 0) {
        const double y2 = stepCore(a.cores[1], y);
        a.grPeak[1] = std::max(a.grPeak[1], a.gainReduction(1));
        const double w = a.stage2Mix * a.stage2Mix * (3.0 - 2.0 * a.stage2Mix);
        y = y + w * (y2 - y);
    }
    a.dry = a.dry + (a.dryTarget - a.dry) * dryCoef;
    double out = a.dry * u + y;
    if (std::fabs(out) < 300.0) {
        if (a.recoverHold > 0) --a.recoverHold;
    } else if (a.recoverHold > 0) {
        out = 0.0;
        --a.recoverHold;
    } else {
        for (std::size_t k = 0; k < 2; ++k) {
            const vela::Setting s = a.cores[k].setting;
            a.cores[k] = a.cores[k + 2];
            a.cores[k].apply(s);
        }
        a.recoverHold = static_cast<int>(0.1 * a.fs) - 1;
        out = 0.0;
    }
    a.outSumSq += out * out;
    ++a.outCount;
    return out;
}

}  // namespace refamp
