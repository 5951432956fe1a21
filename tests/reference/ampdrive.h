// Drives a vela::Amp sample by sample through its own per-sample glue (vela::Amp::processWith),
// with the circuit step supplied by the caller: the same amplifier around either the fast runner
// or the reference one.
#pragma once

#include "model/amp.h"
#include "tests/reference/ref_runner.h"

namespace refamp {

// Circuit step of one core: the production runner, or the judge.
inline double stepFast(void*, vela::Core& c, double in) { return c.step(in); }
struct StepRef {
    ref::Settings settings;
    ref::Stats stats;
    static double step(void* self, vela::Core& c, double in) {
        StepRef& s = *static_cast<StepRef*>(self);
        const double u[3] = {in, c.parts.vPos, c.parts.vNeg};
        double y = 0;
        ref::step(c.runner, u, &y, s.settings, s.stats);
        return y;
    }
};

// One input sample x (digital units) through the amplifier; returns the output (digital units,
// in double precision).
inline double sample(vela::Amp& a, float x, vela::Amp::CoreStepFn step, void* context = nullptr) {
    double b = x;
    a.processWith(&b, 1, step, context);
    return b;
}
inline double sample(vela::Amp& a, float x, StepRef& ref) { return sample(a, x, &StepRef::step, &ref); }

}  // namespace refamp
