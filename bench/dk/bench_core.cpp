// Runner cost on the real stage-1 circuit at 48 kHz: ns per step for a 1 kHz sine at several
// levels (10 mV barely touches the side chain, 3 V compresses hard). Counter: Newton iterations
// per step.
#include <benchmark/benchmark.h>

#include "bench/dk/core_circuit.h"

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
    state.counters["global%"] = 100.0 * double(st.globalSamples) / double(st.steps ? st.steps : 1);
}
BENCHMARK(BM_CoreStep)->Arg(10)->Arg(300)->Arg(1000)->Arg(3000)->ArgName("mV");

}  // namespace
