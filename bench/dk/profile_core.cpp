// Profile driver for callgrind: settles the stage-1 core uninstrumented, then steps a 1 kHz sine
// of each level for the given number of steps with instrumentation on.
//   valgrind --tool=callgrind --instr-atstart=no dk_core_profile [steps]
#include <cstdio>
#include <cstdlib>

#include <valgrind/callgrind.h>

#include "bench/dk/core_circuit.h"

int main(int argc, char** argv) {
    const long steps = argc > 1 ? std::atol(argv[1]) : 4800;
    const vela::Core rest = dkbench::settledCore();
    const auto& s = rest.runner.sys;
    std::printf("nodes %d states %d ports %d in %d out %d groups %zu\n", s.nNodes, s.nStates,
                s.nPorts, s.nIn, s.nOut, rest.runner.groupPorts.size());
    for (const auto& P : rest.runner.groupPorts) std::printf(" %zu", P.size());
    std::printf("\nportRows nnz %zu dense %d, portF nnz %zu dense %d, stateRows nnz %zu dense %d, outRows nnz %zu\n",
                s.portRows.vals.size(), s.portRows.dense, s.portF.vals.size(), s.portF.dense,
                s.stateRows.vals.size(), s.stateRows.dense, s.outRows.vals.size());
    double sum = 0;
    for (double peak : {0.01, 1.0, 3.0}) {
        vela::Core c = rest;
        long k = 0;
        for (; k < 4800; ++k) c.step(dkbench::sineAt(peak, k));
        c.runner.stats = {};
        CALLGRIND_START_INSTRUMENTATION;
        for (long j = 0; j < steps; ++j, ++k) sum += c.step(dkbench::sineAt(peak, k));
        CALLGRIND_STOP_INSTRUMENTATION;
        std::printf("peak %.2f V: newton/step %.3f\n", peak, double(c.runner.stats.newton) / double(steps));
    }
    std::printf("checksum %.17g\n", sum);
    return 0;
}
