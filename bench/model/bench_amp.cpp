// Amplifier cost at 48 kHz on a 1 kHz sine that draws about 10 dB of
// gain reduction from stage 1, with stage 1 alone and with both stages, and
// the cost of settling a core. Counters: realtime factor (seconds of audio per
// CPU second), Newton iterations per sample, and the share of samples that
// needed the solver's global or rescue phase.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "model/amp.h"
#include "model/prepare.h"

namespace {

constexpr double kFs = 48000;
constexpr int kBlock = 4800;     // 100 periods of 1 kHz: the block repeats seamlessly
constexpr double kPeak = 1.58;   // V at the circuit input: about 10 dB of reduction at input 0.2

const vela::Amp& restingAmp() {
    static const std::unique_ptr<vela::Amp> a = [] {
        vela::Setting s;
        s.input = 0.2;
        return vela::prepareAmp(kFs, s, vela::Setting(), 12, 0.3);
    }();
    return *a;
}

void runAmp(benchmark::State& state, bool both) {
    auto amp = std::make_unique<vela::Amp>(restingAmp());
    if (both) {
        amp->stage2On = true;
        amp->stage2Mix = 1.0;
    }
    std::vector<float> src(kBlock), buf(kBlock);
    for (int k = 0; k < kBlock; ++k) src[size_t(k)] = float(kPeak * std::sin(2 * M_PI * 1000.0 * k / kFs));
    for (int k = 0; k < 15; ++k) {  // 1.5 s into compression before measuring
        buf = src;
        amp->process(buf.data(), kBlock);
    }
    for (auto& c : amp->cores) c.runner.stats = {};
    double grSum = 0;
    long blocks = 0;
    for (auto _ : state) {
        std::memcpy(buf.data(), src.data(), sizeof(float) * kBlock);
        amp->process(buf.data(), kBlock);
        benchmark::DoNotOptimize(buf.data());
        grSum += amp->gainReduction(0);
        ++blocks;
    }
    const double audio = double(blocks) * kBlock / kFs;
    state.counters["realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
    state.counters["gr1_dB"] = grSum / double(blocks);
    for (int k = 0; k < (both ? 2 : 1); ++k) {
        const auto& st = amp->cores[size_t(k)].runner.stats;
        const double steps = double(st.steps ? st.steps : 1);
        std::string s = "s";  // built in steps: GCC 12 warns wrongly about "s" + std::string
        s += std::to_string(k + 1);
        s += '_';
        state.counters[s + "newton/smp"] = double(st.newton) / steps;
        state.counters[s + "global%"] = 100.0 * double(st.globalSamples) / steps;
        state.counters[s + "rescue%"] = 100.0 * double(st.rescueSamples) / steps;
        state.counters[s + "unconv%"] = 100.0 * double(st.unconverged) / steps;
    }
    if (both) state.counters["gr2_dB"] = amp->gainReduction(1);
}

void BM_AmpStage1(benchmark::State& state) { runAmp(state, false); }
void BM_AmpBothStages(benchmark::State& state) { runAmp(state, true); }

// init + settleFast(12, 0.3) of one core at 48 kHz: what each stage of a new amplifier costs.
void BM_CoreSettle(benchmark::State& state) {
    vela::Setting s;
    s.input = 0.2;
    for (auto _ : state) {
        vela::Core c;
        c.init(kFs, vela::Parts(), s);
        c.settleFast(12, 0.3, nullptr);
        benchmark::DoNotOptimize(c.runner.state.v.data());
    }
}

// A gliding control: one incremental re-application of a stage.
void BM_CoreApplyInput(benchmark::State& state) {
    vela::Core c = restingAmp().cores[0];
    vela::Setting s = c.setting;
    int k = 0;
    for (auto _ : state) {
        s.input = 0.2 + 0.01 * (k++ % 8);
        c.apply(s);
    }
}

} // namespace

BENCHMARK(BM_AmpStage1)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_AmpBothStages)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_CoreSettle)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CoreApplyInput)->Unit(benchmark::kMicrosecond);
