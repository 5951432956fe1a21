// Profile driver for callgrind: settles the stage-1 core uninstrumented, then steps a 1 kHz sine
// of each level for the given number of steps with instrumentation on. Before that, an
// uninstrumented pass with a counting device function reports the work per step: device
// evaluations by kind, exponentials, and Newton iterations per step.
//   valgrind --tool=callgrind --instr-atstart=no dk_core_profile [steps]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <valgrind/callgrind.h>

#include "bench/dk/core_circuit.h"
#include "model/device_equations.h"
#include "model/devices.h"

namespace {

long gEvals[4];       // device evaluations by kind
long gExps;           // exponentials the evaluations needed
std::vector<long> gDevEvals;  // per device
const dk::Dev* gDevBase = nullptr;

void countingDevFn(const dk::Dev& dev, const double* v, double* i, double* J) {
    if (dev.kind >= vela::kBjt && dev.kind <= vela::kClamp) ++gEvals[dev.kind];
    const std::size_t d = static_cast<std::size_t>(&dev - gDevBase);
    if (d < gDevEvals.size()) ++gDevEvals[d];
    switch (dev.kind) {
        case vela::kBjt: gExps += 2; break;  // both junctions (below the exponent limit)
        case vela::kDiode:
        case vela::kFet: gExps += 1; break;
        case vela::kClamp: {                 // the clamp's soft-plus needs exp only near its level
            const double lvl = *static_cast<const double*>(dev.params);
            gExps += ((v[0] - lvl) / vela::kClampW >= -40) + ((-v[0] - lvl) / vela::kClampW >= -40);
            break;
        }
        default: break;
    }
    vela::devFn(dev, v, i, J);
}

void countWork(const vela::Core& rest, double peak, long steps) {
    vela::Core c = rest;
    long k = 0;
    for (; k < 4800; ++k) c.step(dkbench::sineAt(peak, k));
    dk::Runner& rn = c.runner;
    rn.devFn = countingDevFn;
    rn.devsFn = nullptr;  // every evaluation through the counter
    gDevBase = rn.devs.data();
    gDevEvals.assign(rn.devs.size(), 0);
    for (long& e : gEvals) e = 0;
    gExps = 0;
    rn.stats = {};
    for (long j = 0; j < steps; ++j, ++k) c.step(dkbench::sineAt(peak, k));
    const double s = double(steps);
    std::printf("peak %.2f V: per step %.2f Newton iterations, %.2f device evaluations "
                "(bjt %.2f diode %.2f fet %.2f clamp %.2f), %.2f exp; global phase %.2f %%\n",
                peak, double(rn.stats.newton) / s,
                double(gEvals[0] + gEvals[1] + gEvals[2] + gEvals[3]) / s, double(gEvals[0]) / s,
                double(gEvals[1]) / s, double(gEvals[2]) / s, double(gEvals[3]) / s,
                double(gExps) / s, 100.0 * double(rn.stats.globalSamples) / s);
    std::printf("  inversions per step %.3f, corrections per step %.3f\n", double(rn.stats.factors) / s,
                double(rn.stats.refreshes) / s);
}

}  // namespace

int main(int argc, char** argv) {
    const long steps = argc > 1 ? std::atol(argv[1]) : 4800;
    const vela::Core rest = dkbench::settledCore();
    const auto& s = rest.runner.sys;
    std::printf("nodes %d states %d ports %d in %d out %d devices %zu\n", s.nNodes, s.nStates,
                s.nPorts, s.nIn, s.nOut, rest.runner.devs.size());
    for (double peak : {0.01, 0.3, 1.0, 3.0}) countWork(rest, peak, 4800);
    double sum = 0;
    for (double peak : {0.01, 1.0, 3.0}) {
        vela::Core c = rest;
        long k = 0;
        for (; k < 4800; ++k) c.step(dkbench::sineAt(peak, k));
        c.runner.stats = {};
        CALLGRIND_START_INSTRUMENTATION;
        for (long j = 0; j < steps; ++j, ++k) sum += c.step(dkbench::sineAt(peak, k));
        CALLGRIND_STOP_INSTRUMENTATION;
        const dk::Runner::Stats& st = c.runner.stats;
        const double n = double(steps);
        std::printf("peak %.2f V: newton/step %.3f factors %.3f refreshes %.3f\n", peak, double(st.newton) / n,
                    double(st.factors) / n, double(st.refreshes) / n);
    }
    std::printf("checksum %.17g\n", sum);
    return 0;
}
