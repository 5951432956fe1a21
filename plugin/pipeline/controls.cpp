#include "plugin/pipeline/controls.h"

#include "model/pots.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace param;

using vela::clamp01;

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
    const long t = std::lround(v);
    return t <= 0 ? 0 : (t == 1 ? 1 : 2);
}

bool attackOff(const vela::Setting& s) { return s.attack < 0.0; }

// Every field exactly (so a NaN never matches), and the attack off/on state.
bool sameSetting(const vela::Setting& a, const vela::Setting& b)
{
    return a == b && attackOff(a) == attackOff(b);
}

// The dry knob is an audio-taper pot too: its middle gives 0.15.
double dryOf(double knob) { return vela::logTaper(knob / 10.0, vela::LOG_15_BASE); }

}  // namespace

vela::Setting setting(const ParamValues& p, int stage)
{
    const bool first = stage == 0;
    vela::Setting s;
    s.input = p[first ? Input : Thru] / 10.0;
    s.output = p[first ? Output : Output2] / 10.0;
    s.attack = attackOf(p[first ? Attack : Attack2]);
    s.release = clamp01((p[first ? Release : Release2] - 1.0) / 6.0);
    s.ratio = static_cast<int>(std::clamp(std::lround(p[Ratio]), 0L, 5L));
    s.varRatio = varRatioOf(p[VarRatio]);
    s.hpfOn = p[HpfOn] > 0.5;
    const double f = std::clamp(p[HpfFreq], 20.0, 600.0);
    s.hpfPos = std::log(f / 20.0) / 3.4011973816621555;  // ln 30
    s.taper = taperOf(p[Taper]);
    return s;
}

ParamValues circuitVals(const ParamValues& p)
{
    ParamValues v = p;
    for (Id i : {Meter, Dry, Stack, InputLevel, InputReference, OutputLevel, Bypass}) v[i] = 0.0;
    return v;
}

bool sameTarget(const ParamValues& p, const vela::Amp& amp)
{
    return sameSetting(amp.cores[0].setting, setting(p, 0)) &&
        sameSetting(amp.cores[1].setting, setting(p, 1));
}

bool switchesDiffer(const ParamValues& a, const ParamValues& b)
{
    return a[Ratio] != b[Ratio] || a[HpfOn] != b[HpfOn] || a[Taper] != b[Taper];
}

void applyTo(vela::Amp* amp, const ParamValues& p, bool now)
{
    if (!amp) return;
    amp->inGain = p[InputLevel] / 1000.0;
    amp->stage2On = p[Stack] > 0.5;
    amp->dryTarget = dryOf(p[Dry]);
    for (int k = 0; k < 2; ++k) {
        const vela::Setting s = setting(p, k);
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

double outputGain(const ParamValues& p) { return std::pow(10.0, p[OutputLevel] / 20.0); }

bool automaticReference(const ParamValues& p) { return p[InputReference] < 0.5; }
