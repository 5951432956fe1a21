// Runner cost on the real stage-1 circuit at 48 kHz: ns per step for a 1 kHz sine at several
// levels (10 mV barely touches the side chain, 3 V compresses hard). Silence (0 mV) is the
// floor of the solver: every sample converges in the one update it takes, so what remains is the
// fixed cost of a step. Counters: updates, inversions and corrections of the inverse per step;
// the label names the instruction set (KESTREL_ISA=avx2 or base in the environment narrows it).
#include <benchmark/benchmark.h>

#include "bench/dk/core_circuit.h"
#include "dk/isa.h"

namespace {

const vela::Core& restingCore() {
    static const vela::Core c = dkbench::settledCore();
    return c;
}

void BM_CoreStep(benchmark::State& state) {
    vela::Core c = restingCore();
    const double peak = double(state.range(0)) * 1e-3;
    long k = 0;
    for (; k < 48000; ++k) c.step(dkbench::sineAt(peak, k));  // 1 s into compression first
    c.runner.stats = {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.step(dkbench::sineAt(peak, k)));
        ++k;
    }
    const auto& st = c.runner.stats;
    state.counters["newton/step"] = double(st.newton) / double(st.steps ? st.steps : 1);
    state.counters["factors/step"] = double(st.factors) / double(st.steps ? st.steps : 1);
    state.counters["refreshes/step"] = double(st.refreshes) / double(st.steps ? st.steps : 1);
    state.counters["global%"] = 100.0 * double(st.globalSamples) / double(st.steps ? st.steps : 1);
    state.SetLabel(dk::isaName(c.runner.settings.isa));
}
BENCHMARK(BM_CoreStep)->Arg(0)->Arg(10)->Arg(300)->Arg(1000)->Arg(3000)->ArgName("mV");



// Two copies of the circuit with different signals (the channels of a stereo pair), stepped side
// by side or one after the other: ns per sample of the pair.
void BM_CorePair(benchmark::State& state) {
    vela::Core a = restingCore(), b = restingCore();
    const bool sideBySide = state.range(0) != 0;
    long k = 0;
    for (; k < 48000; ++k) {
        a.step(dkbench::sineAt(1.0, k));
        b.step(dkbench::sineAt(0.3, k + 7));
    }
    for (auto _ : state) {
        double ya, yb;
        if (sideBySide) {
            vela::Core::stepPair(a, b, dkbench::sineAt(1.0, k), dkbench::sineAt(0.3, k + 7), ya, yb);
        } else {
            ya = a.step(dkbench::sineAt(1.0, k));
            yb = b.step(dkbench::sineAt(0.3, k + 7));
        }
        benchmark::DoNotOptimize(ya + yb);
        ++k;
    }
}
BENCHMARK(BM_CorePair)->Arg(0)->Arg(1)->ArgName("sideBySide");
}  // namespace
