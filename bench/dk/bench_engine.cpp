// Engine cost on a synthetic circuit of the amplifier's size: 74 nodes, 27 capacitors, 30 ports
// (15 two-port junction devices), three inputs (signal and two rails).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>

#include "dk/compiler.h"
#include "dk/net.h"
#include "dk/runner.h"

namespace {

// Two junctions (base-emitter, base-collector) with a weak transport term between them, each
// exponential continued linearly above 40 thermal voltages.
long g_evals = 0;  // device evaluations, for the per-step effort counter (single-threaded)

// Works as the runner's device callback: v holds the two port voltages, i receives the port
// currents, and J their derivatives row by row, so J[1] is the change of i[0] with v[1]. The
// derivatives have to match the currents, so a change to one formula needs the same change in the
// other.
void junctionPair(const dk::Dev&, const double* v, double* i, double* J) {
    ++g_evals;
    constexpr double IS = 1e-14, VT = 0.02585, LIM = 40.0, ALPHA = 0.05;
    double e[2], de[2];
    for (int k = 0; k < 2; ++k) {
        const double a = v[k] / VT;
        // Both branches give the same current and slope at the limit, 40 * 0.02585 = 1.034 V, so
        // the solver sees no jump there. Above it the exponential stays at exp(40), which keeps a
        // large trial voltage from overflowing it.
        if (a > LIM) {
            const double x = std::exp(LIM);
            e[k] = IS * (x * (1 + a - LIM) - 1);
            de[k] = IS * x / VT;
        } else {
            const double x = std::exp(a);
            e[k] = IS * (x - 1);
            de[k] = IS * x / VT;
        }
    }
    i[0] = e[0] - ALPHA * e[1];
    i[1] = e[1] - ALPHA * e[0];
    J[0] = de[0];
    J[1] = -ALPHA * de[1];
    J[2] = -ALPHA * de[0];
    J[3] = de[1];
}

// The devices name their ports by the numbers that net handed out, so the two belong together.
struct Synth {
    dk::Net net;
    std::vector<dk::Dev> devs;
};

// The fixed seed gives each benchmark in a build the same circuit. All random values come from one
// generator, so an added or moved draw changes every value after it.
Synth makeSynth() {
    Synth s;
    std::mt19937 rng(1176);
    std::uniform_real_distribution<double> u(0, 1);
    // Spreads values evenly per decade: a draw of 0.5 between 1e3 and 1e5 gives 1e4.
    auto logU = [&](double lo, double hi) { return lo * std::pow(hi / lo, u(rng)); };
    auto nd = [](int k) {
        std::string name = k == 0 ? "0" : "n";
        if (k) name += std::to_string(k);
        return name;
    };
    const int N = 74;
    dk::Net& net = s.net;
    net.srcs.push_back({net.n(nd(1)), 600.0, 0});
    net.srcs.push_back({net.n(nd(2)), 10.0, 1});
    net.srcs.push_back({net.n(nd(3)), 10.0, 2});
    // This chain links all 74 nodes, so none is left floating whatever the random parts below
    // connect.
    for (int k = 2; k <= N; ++k) net.r(nd(k), nd(k - 1), logU(1e3, 1e5));
    for (int k = 3; k <= N; k += 3) net.r(nd(k), "0", 10e3);
    std::uniform_int_distribution<int> pick(1, N);
    for (int k = 0; k < 20; ++k) net.r(nd(pick(rng)), nd(pick(rng)), logU(1e3, 1e6));
    // Every third capacitor, 9 of the 27, goes to node 0; the others join two drawn nodes.
    for (int k = 0; k < 27; ++k) net.c(nd(pick(rng)), k % 3 ? nd(pick(rng)) : "0", logU(1e-9, 1e-5));
    for (int d = 0; d < 15; ++d) {
        // Devices sit four nodes apart and use three each, n5 to n7 first and n61 to n63 last, so
        // no two share a node.
        const int b = 5 + 4 * d;
        // The device stores just its first port and a count of two, so both ports must be created
        // back to back, in the order junctionPair reads them.
        const int p = net.port(nd(b), nd(b + 1));  // base-emitter
        net.port(nd(b), nd(b + 2));                // base-collector
        s.devs.push_back(dk::Dev{0, p, 2, nullptr});
    }
    net.out(nd(N), "0");
    return s;
}

void BM_RunnerStep(benchmark::State& state) {
    Synth s = makeSynth();
    dk::Compiler comp;
    dk::Runner run;
    run.devs = s.devs;
    run.devFn = junctionPair;
    run.settings.globalSearch = true;
    run.set(comp.compile(s.net, 48000));
    double u[3] = {0, 15, -15}, y[1];
    long n = 0;
    // 4800 steps are 100 whole periods of 1 kHz, so the sine below starts at zero phase.
    for (int k = 0; k < 4800; ++k, ++n) {  // settle the rails
        run.step(u, y);
    }
    const double amp = state.range(0) / 1000.0;
    // Cleared after settling, so the counters cover the timed steps alone.
    g_evals = 0;
    run.stats = {};
    for (auto _ : state) {
        u[0] = amp * std::sin(2 * M_PI * 1000.0 * n / 48000.0);
        ++n;
        run.step(u, y);
        benchmark::DoNotOptimize(y[0]);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["evals_per_step"] = static_cast<double>(g_evals) / static_cast<double>(state.iterations());
    double res = 0;
    for (std::size_t k = 0; k < run.state.v.size(); ++k) res = std::fmax(res, std::fabs(run.state.v[k] - run.work.vLin[k]));
    state.counters["last_residual"] = res;
    const double steps = static_cast<double>(run.stats.steps);
    state.counters["newton_per_step"] = static_cast<double>(run.stats.newton) / steps;
    state.counters["global_share"] = static_cast<double>(run.stats.globalSamples) / steps;
    state.counters["rescue_share"] = static_cast<double>(run.stats.rescueSamples) / steps;
    // Inverting the rate turns steps per second into seconds per step.
    state.counters["ns_per_step"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RunnerStep)->Arg(10)->Arg(1000)->Arg(5000)->ArgName("mV");

// One changed resistor per compilation, as a gliding potentiometer produces.
void compileBench(benchmark::State& state, int mode) {
    Synth s = makeSynth();
    dk::Compiler comp;
    if (mode == 1) comp.maxUpdates = 0;  // every compilation inverts afresh
    // Gives the timed compilations an earlier result to update from.
    comp.compile(s.net, 48000);
    double r = 1e4;
    for (auto _ : state) {
        // Switching between two values makes the resistor differ from the previous compilation on
        // every pass.
        r = r == 1e4 ? 2.2e4 : 1e4;
        s.net.res[10].v = r;
        if (mode == 0) comp.updates = 0;  // stay on the rank-one path
        dk::Sys sys = comp.compile(s.net, 48000);
        benchmark::DoNotOptimize(sys.A.d.data());
    }
}
void BM_CompileIncremental(benchmark::State& state) { compileBench(state, 0); }
void BM_CompileFull(benchmark::State& state) { compileBench(state, 1); }
void BM_CompileGlide(benchmark::State& state) { compileBench(state, 2); }  // 16 rank-one, then full
BENCHMARK(BM_CompileIncremental)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileGlide)->Unit(benchmark::kMicrosecond);

// Installing a recompiled system: done every 64 samples while a control glides.
void BM_RunnerSet(benchmark::State& state) {
    Synth s = makeSynth();
    dk::Compiler comp;
    dk::Runner run;
    run.devs = s.devs;
    run.devFn = junctionPair;
    const dk::Sys sys = comp.compile(s.net, 48000);
    // Installed once beforehand, so the loop times repeated installation and not the first one.
    run.set(sys);
    for (auto _ : state) {
        run.set(sys);
        benchmark::DoNotOptimize(run.state.x.data());
    }
}
BENCHMARK(BM_RunnerSet)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {


}  // namespace
