#include "model/amp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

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
        core.apply(W);
        if (structural) restGr[k] = core.fetConductance();
    }
}

void Amp::process(float* buf, int n) {
    if (!ready) {
        for (int i = 0; i < n; ++i) buf[i] = 0.0f;
        return;
    }
    const double step = 1.0 / (0.02 * fs);  // 20 ms ramps
    const double dryCoef = 1.0 - std::exp(-step);
    for (int i = 0; i < n; ++i) {
        const float x = buf[i];
        double u = 0.0;
        if (std::fabs(x) <= FLT_MAX) {
            u = std::clamp(static_cast<double>(x) * inGain, -kInLimit, kInLimit);
            if (std::isnan(u)) u = 0.0;
        }

        if (glideCount + 1 > kGlidePeriod - 1) {
            glideCount = 0;
            controlUpdate();
        } else {
            ++glideCount;
        }

        double y = cores[0].step(u);
        grPeak[0] = std::max(grPeak[0], gainReduction(0));

        const double T = stage2On ? 1.0 : 0.0;
        if (T > stage2Mix) stage2Mix = std::min(stage2Mix + step, T);
        if (T < stage2Mix) stage2Mix = std::max(stage2Mix - step, T);
        if (stage2Mix > 0) {
            const double y2 = cores[1].step(y);
            grPeak[1] = std::max(grPeak[1], gainReduction(1));
            const double w = stage2Mix * stage2Mix * (3.0 - 2.0 * stage2Mix);
            y = y + w * (y2 - y);
        }

        dry = dry + (dryTarget - dry) * dryCoef;
        double out = dry * u + y;

        // Runaway guard: mute, restore both stages from their settled
        // snapshots (keeping their present settings), then hold for 0.1 s.
        if (std::fabs(out) < kRunaway) {
            if (recoverHold > 0) --recoverHold;
        } else if (recoverHold > 0) {
            out = 0.0;
            --recoverHold;
        } else {
            for (std::size_t k = 0; k < 2; ++k) {
                const Setting s = cores[k].setting;
                cores[k] = cores[k + 2];
                cores[k].apply(s);
            }
            recoverHold = static_cast<int>(0.1 * fs) - 1;
            out = 0.0;
        }

        outSumSq += out * out;
        ++outCount;
        const double o = out / inGain;
        buf[i] = std::fabs(o) <= FLT_MAX ? static_cast<float>(o) : 0.0f;  // also drops NaN
    }
}

} // namespace vela
