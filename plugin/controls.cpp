// Control mapping: parameter values (knob positions, hertz, millivolts) to the amplifier's
// settings and levels. Callable from any thread; every read of a parameter is a plain atomic
// load, so a caller that needs a consistent picture compares the result later.
#include "plugin/velaplugin.h"

#include <algorithm>
#include <cmath>

#include "model/amp.h"
#include "model/setting.h"

namespace {

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

// Knob 1..7 onto 0..1; the attack knob below 0.5 is the "off" position.
double attackOf(double knob) { return knob < 0.5 ? -1.0 : clamp01((knob - 1.0) / 6.0); }

// The continuous ratio on the chain of ratio taps, piecewise linear between the button ratios
// 4, 8, 12 and 20, which land on 0, 1/3, 2/3 and 1.
double varRatioOf(double e)
{
    if (e <= 4.0) return 0.0;
    if (e <= 8.0) return ((e - 4.0) / 4.0) / 3.0;
    if (e <= 12.0) return ((e - 8.0) / 4.0 + 1.0) / 3.0;
    if (e < 20.0) return ((e - 12.0) / 8.0 + 2.0) / 3.0;
    return 1.0;
}

int taperOf(double v)
{
    long t = std::lround(v);
    return t <= 0 ? 0 : (t == 1 ? 1 : 2);
}

bool attackOff(const vela::Setting& s) { return s.attack < 0.0; }

// Every field exactly (so a NaN never matches), and the attack off/on state.
bool sameSetting(const vela::Setting& a, const vela::Setting& b)
{
    return a == b && attackOff(a) == attackOff(b);
}

}  // namespace

vela::Setting Plugin::setting(int stage) const
{
    auto p = [this](int i) { return params[i].load(); };
    const bool first = stage == 0;
    vela::Setting s;
    s.input = p(first ? 0 : 11) / 10.0;
    s.output = p(first ? 1 : 14) / 10.0;
    s.attack = attackOf(p(first ? 2 : 12));
    s.release = clamp01((p(first ? 3 : 13) - 1.0) / 6.0);
    s.ratio = static_cast<int>(std::clamp(std::lround(p(4)), 0L, 5L));
    s.varRatio = varRatioOf(p(5));
    s.hpfOn = p(8) > 0.5;
    const double f = std::clamp(p(9), 20.0, 600.0);
    s.hpfPos = std::log(f / 20.0) / 3.4011973816621555;  // ln 30
    s.taper = taperOf(p(18));
    return s;
}

std::array<double, N_PARAMS> Plugin::circuitVals() const
{
    std::array<double, N_PARAMS> v{};
    for (int i = 0; i < N_PARAMS; ++i) v[i] = params[i].load();
    // Meter, dry, stack, input level, input reference and output level never change the
    // circuit that is built.
    for (int i : {6, 7, 10, 15, 16, 17}) v[i] = 0.0;
    return v;
}

bool Plugin::sameTarget(const vela::Amp* amp) const
{
    return sameSetting(amp->cores[0].setting, setting(0)) &&
           sameSetting(amp->cores[1].setting, setting(1));
}

void Plugin::applyTo(vela::Amp* amp, bool now) const
{
    if (!amp) return;
    amp->inGain = params[15].load() / 1000.0;
    amp->stage2On = params[10].load() > 0.5;
    const double x = params[7].load() / 10.0;
    // Audio-taper law through 0 and 1; the base is (17/3)^2, so the middle gives 0.15.
    amp->dryTarget = x >= 1.0   ? 1.0
                     : x <= 0.0 ? 0.0
                                : (std::pow(32.111111111111114, x) - 1.0) / 31.111111111111114;
    for (int k = 0; k < 2; ++k) {
        const vela::Setting s = setting(k);
        amp->targets[k] = s;
        // Switches go into the running core at once; the continuous fields glide there inside
        // the amplifier.
        const vela::Setting& cur = amp->cores[k].setting;
        if (cur.ratio != s.ratio || cur.hpfOn != s.hpfOn || cur.taper != s.taper ||
            attackOff(cur) != attackOff(s)) {
            vela::Setting w = cur;
            w.ratio = s.ratio;
            w.hpfOn = s.hpfOn;
            w.taper = s.taper;
            if (attackOff(cur) != attackOff(s)) w.attack = s.attack;
            amp->cores[k].apply(w);
        }
    }
    if (now) {
        amp->cores[0].apply(amp->targets[0]);
        amp->cores[1].apply(amp->targets[1]);
        amp->glideCount = 0;
        amp->dry = amp->dryTarget;
        amp->stage2Mix = amp->stage2On ? 1.0 : 0.0;
    }
}
