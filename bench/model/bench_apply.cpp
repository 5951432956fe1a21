// Cost of re-applying a setting to a running stage at 48 kHz, as the amplifier does every 64
// samples while a knob glides and at once on a switch change. Counters: heap allocations and
// frees per apply (the audio thread must make none), and how many of the applies took the
// compiler's full path (a glide forces one after every 16 rank-one updates).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "model/core.h"

namespace {
std::atomic<long> g_news{0}, g_deletes{0};
}

void* operator new(std::size_t n) {
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    if (p) g_deletes.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr double kFs = 48000;

vela::Core initialised(const vela::Setting& s) {
    vela::Core c;
    c.init(kFs, vela::Parts(), s);
    return c;
}

// Runs `next(k)` -> setting for iteration k through Core::apply and reports the counters.
template <class Next>
void runApplies(benchmark::State& state, const vela::Setting& start, Next next) {
    vela::Core c = initialised(start);
    for (int k = 0; k < 40; ++k) c.apply(next(k));  // past the first full compilations
    long k = 0, full = 0;
    const long news0 = g_news.load(), deletes0 = g_deletes.load();
    for (auto _ : state) {
        c.apply(next(k++));
        full += c.compiler.updates == 0;
        benchmark::DoNotOptimize(c.runner.sys.F.d.data());
    }
    const double n = double(k ? k : 1);
    state.counters["allocs/apply"] = double(g_news.load() - news0) / n;
    state.counters["frees/apply"] = double(g_deletes.load() - deletes0) / n;
    state.counters["full%"] = 100.0 * double(full) / n;
}

// One continuous control moving by small steps, as in a glide; the others stay put.
void BM_ApplyGlide(benchmark::State& state) {
    const int control = int(state.range(0));
    vela::Setting start;
    start.input = 0.2;
    if (control == 4) start.ratio = 5;      // variable ratio: the tap moves within segment 1
    if (control == 4) start.varRatio = 0.4;
    if (control == 5) start.hpfOn = true;
    state.SetLabel(control == 0 ? "input" : control == 1 ? "output" : control == 2 ? "attack"
                   : control == 3 ? "release" : control == 4 ? "varRatio" : "hpfPos");
    runApplies(state, start, [=](long k) {
        vela::Setting s = start;
        const double d = 0.001 * double(k % 64);
        switch (control) {
        case 0: s.input += d; break;
        case 1: s.output = 0.5 + d; break;
        case 2: s.attack = 0.5 + d; break;
        case 3: s.release = 0.5 + d; break;
        case 4: s.varRatio += d; break;
        default: s.hpfPos = 0.3 + d; break;
        }
        return s;
    });
}

// A switch flipping back and forth: every apply changes connections.
void BM_ApplySwitch(benchmark::State& state) {
    const int which = int(state.range(0));
    vela::Setting start;
    start.input = 0.2;
    state.SetLabel(which == 0 ? "ratio 4:1<->8:1" : which == 1 ? "ratio 20:1<->variable"
                   : which == 2 ? "attack off<->on" : "side-chain filter off<->on");
    runApplies(state, start, [=](long k) {
        vela::Setting s = start;
        const bool odd = k % 2 != 0;
        switch (which) {
        case 0: s.ratio = odd ? 1 : 0; break;
        case 1: s.ratio = odd ? 5 : 3; s.varRatio = 0.8; break;
        case 2: s.attack = odd ? -1.0 : 0.5; break;
        default: s.hpfOn = odd; break;
        }
        return s;
    });
}

// The runner's share of every apply: re-deriving its data from an unchanged system.
void BM_RunnerReload(benchmark::State& state) {
    vela::Setting s;
    s.input = 0.2;
    vela::Core c = initialised(s);
    for (auto _ : state) {
        c.runner.reload();
        benchmark::DoNotOptimize(c.runner.sys.F.d.data());
    }
}

}  // namespace

BENCHMARK(BM_RunnerReload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyGlide)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplySwitch)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
