#pragma once
// Control mapping: parameter values (knob positions, hertz, millivolts) to the amplifier's
// settings and levels, and which parameters call for which kind of change. Pure functions of
// one parameter snapshot, so a caller gets a consistent picture. Any thread.
//
// How each parameter reaches the sound:
//  - continuous circuit controls (knobs, attack while it stays on): applyTo sets the targets and
//    the running amplifier glides towards them; the reference is rebuilt once they rest;
//  - switches (ratio, side-chain filter on/off, pot taper): the block processing fades out,
//    applyTo switches the cores, and it fades back in; the reference is rebuilt;
//  - attack crossing off/on: switched in the cores at once by applyTo, without a fade;
//  - dry, stack, input level: amplifier levels set by applyTo, no rebuild;
//  - input reference, output level and bypass: handled by the block processing; meter: editor
//    only.
#include "model/amp.h"
#include "model/setting.h"
#include "plugin/pipeline/shared.h"

// The setting of stage 0 (the classic stage) or, for any other value, stage 1 (the stacked one).
vela::Setting setting(const ParamValues& p, int stage);

// The parameters that determine a circuit build; the others read 0, so two builds with equal
// circuit values are interchangeable.
ParamValues circuitVals(const ParamValues& p);

// True when amp's two live cores run exactly setting(p, 0) and setting(p, 1).
bool sameTarget(const ParamValues& p, const vela::Amp& amp);

// A switch (ratio, side-chain filter on/off, pot taper) differs between a and b: changing one
// rewires the circuit, which the block processing hides behind a fade.
bool switchesDiffer(const ParamValues& a, const ParamValues& b);

// Pushes p into amp (null: nothing): levels and targets always, switches into the running
// cores at once; with `now`, the continuous controls too, so that nothing glides.
void applyTo(vela::Amp* amp, const ParamValues& p, bool now);

// Linear gain of the output-level parameter.
double outputGain(const ParamValues& p);

// The input is scaled to the loudest input heard so far ("Peak of your playing").
bool automaticReference(const ParamValues& p);
