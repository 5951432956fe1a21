#include "model/core.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "dk/nodevolts.h"
#include "model/devices.h"
#include "model/netlist.h"

namespace vela {
namespace {

// Resting voltages the circuit starts from. Only a starting guess: several
// nodes settle far from these (N28, F, the output stage).
struct Seed {
    const char* node;
    double v;
};
constexpr Seed kSeeds[] = {
    {"V30", 30.3}, {"O4", 11.5},  {"A", 28.6},   {"OUT", 13.4},
    {"VN", -10},   {"F", 1.15},   {"Bq", 29.1},  {"P28", 27.8},
    {"P26", 25.8}, {"E3", 1.2},   {"E7", 29.7},  {"K12", 15.1},
    {"B2", 1.02},  {"E3n", 1.1},  {"D7", 14.06}, {"B12", 4.55},
    {"C2", 1.76},  {"N28", 27},   {"E9", 12.77}, {"E12", 4.03},
    {"E2", 0.51},  {"B5", 4.98},  {"Fb", 6.4},   {"E13", 14.54},
    {"C3", 11.98}, {"E5", 4.54},  {"e8", 13.47}, {"J64", 1.5},
    {"B14", 3.51}, {"K14", 17.25}, {"E15", 16.72}, {"PP", 1.17},
    {"E14", 2.9},  {"e9", 13.35},
};

constexpr double kCoarseFs = 6000;     // rate of the coarse settling runs (Hz)
constexpr double kCoarseCapDiv = 50;   // shrink of cPreOut and cOut while coarse settling
// The coarse runs only bring the circuit near rest for the fine run to finish: they solve each
// sample to a looser residual (V) than audio needs, and accept a sample that needs no update.
constexpr double kCoarseTol = 1e-5;
constexpr long kCancelPoll = 2048;     // steps between reads of the cancel flag

} // namespace

Core::Core(const Core& o)
    : fs(o.fs), parts(o.parts), setting(o.setting), net(o.net), runner(o.runner),
      devParts(o.devParts), clampLevel(o.clampLevel), fetPort(o.fetPort),
      compiler(o.compiler), paramOffsets(o.paramOffsets), nodeAt(o.nodeAt),
      spareNames(o.spareNames), plan(o.plan) {
    repoint();
    reserve();
}

Core& Core::operator=(const Core& o) {
    if (this == &o) return *this;
    fs = o.fs;
    parts = o.parts;
    setting = o.setting;
    net = o.net;
    runner = o.runner;
    devParts = o.devParts;
    clampLevel = o.clampLevel;
    fetPort = o.fetPort;
    compiler = o.compiler;
    paramOffsets = o.paramOffsets;
    nodeAt = o.nodeAt;
    spareNames = o.spareNames;
    plan = o.plan;
    repoint();
    reserve();
    return *this;
}

// Copies hold only what their source used; apply() needs room for any setting.
void Core::reserve() {
    const dk::NetSize most = netCapacity();
    net.reserve(most);
    compiler.reserve(most);
    reserveNames(net.names, spareNames);
}

void Core::repoint() {
    const std::size_t n = std::min(runner.devs.size(), paramOffsets.size());
    for (std::size_t k = 0; k < n; ++k) {
        const std::int64_t off = paramOffsets[k];
        runner.devs[k].params = off < 0
            ? static_cast<const void*>(&clampLevel)
            : static_cast<const void*>(reinterpret_cast<const char*>(&devParts) + off);
    }
    runner.devPlan = &plan;
}

bool Core::apply(const Setting& s, bool mayDefer) {
    setting = s;
    devParts = parts;
    clampLevel = parts.inClip;
    NodeIndex at;
    fetPort = writeNet({net, at, runner.devs, devParts, clampLevel}, parts, s);
    if (at != nodeAt) {  // a switch moved nodes: the names follow
        nameNodes(net.names, spareNames, at);
        nodeAt = at;
    }
    const char* base = reinterpret_cast<const char*>(&devParts);
    paramOffsets.resize(runner.devs.size());
    for (std::size_t k = 0; k < runner.devs.size(); ++k)
        paramOffsets[k] = runner.devs[k].kind == kClamp
            ? -1 : static_cast<const char*>(runner.devs[k].params) - base;
    runner.devFn = devFn;
    runner.devsFn = devsFnFor(runner.settings.isa);
    const bool full = compiler.compileInto(net, fs, runner.sys, mayDefer);
    runner.reload();
    buildPlan(plan, runner.devs.data(), runner.work.order.data(), static_cast<int>(runner.work.order.size()));
    runner.devPlan = &plan;
    return full;
}

void Core::init(double rate, const Parts& p, const Setting& s) {
    fs = rate;
    parts = p;
    runner = dk::Runner();
    runner.settings.globalSearch = true;
    // The junction limits leave steps within two junction scales alone: smaller steps need not
    // be shown to them.
    runner.settings.limitFrom = 2.0 * kSmallestJunctionScale;
    runner.limitFn = devLimit;
    apply(s);
    reserve();
    std::map<std::string, double> m;
    for (const Seed& sd : kSeeds) m[sd.node] = sd.v;
    seed(m);
}

// Places every capacitor at rest at the given node voltages (nodes not in the
// map at 0 V) and starts the port voltages there.
void Core::seed(const std::map<std::string, double>& nodeVolts) {
    std::vector<double> nv(static_cast<std::size_t>(net.nodes) + 1, 0.0);
    for (const auto& [name, idx] : net.names) {
        auto it = nodeVolts.find(name);
        if (it != nodeVolts.end()) nv[static_cast<std::size_t>(idx)] = it->second;
    }
    dk::Runner::State& st = runner.state;
    for (std::size_t k = 0; k < net.caps.size() && k < st.x.size(); ++k) {
        const auto& c = net.caps[k];
        st.x[k] = -(2.0 * c.v * fs) * (nv[static_cast<std::size_t>(c.a)] - nv[static_cast<std::size_t>(c.b)]);
    }
    for (std::size_t k = 0; k < net.ports.size() && k < st.v.size(); ++k) {
        const auto& p = net.ports[k];
        st.v[k] = nv[static_cast<std::size_t>(p.a)] - nv[static_cast<std::size_t>(p.b)];
    }
    st.vPrev = st.v;
}

double Core::step(double in) {
    const double u[3] = {in, parts.vPos, parts.vNeg};
    double y = 0;
    runner.step(u, &y);
    return y;
}

void Core::stepPair(Core& a, Core& b, double inA, double inB, double& ya, double& yb) {
    const double ua[3] = {inA, a.parts.vPos, a.parts.vNeg};
    const double ub[3] = {inB, b.parts.vPos, b.parts.vNeg};
    dk::Runner::stepPair(a.runner, b.runner, ua, ub, &ya, &yb);
}

void Core::run(long steps, const std::atomic<bool>* cancel) {
    for (long j = 0; j < steps; ++j) {
        if (j % kCancelPoll == 0 && cancel && cancel->load(std::memory_order_relaxed)) return;
        step(0.0);
    }
}

void Core::settleFast(double coarseSeconds, double fineSeconds, const std::atomic<bool>* cancel) {
    const double realFs = fs;
    const Parts realParts = parts;
    fs = kCoarseFs;
    parts.cPreOut /= kCoarseCapDiv;
    parts.cOut /= kCoarseCapDiv;
    apply(setting);
    dk::Runner::Settings& rs = runner.settings;
    const double realTol = rs.tol;
    rs.tol = std::max(realTol, kCoarseTol);
    rs.updateEverySample = false;

    const long n = static_cast<long>(coarseSeconds * 0.5 * kCoarseFs);
    run(n, cancel);

    // The release network charges through megohms for seconds; place it at
    // its rest voltage: the rectifier leakage flowing from Q18 through the
    // release pot and resistor.
    std::map<std::string, double> m = volts();
    const double p = std::clamp(setting.release, 0.0, 1.0);
    const double rTop = std::max(1.0, (1.0 - p) * parts.potRelease);
    const double rBot = std::max(1.0, p * parts.potRelease);
    const double rLow = parts.rRelease * rBot / (parts.rRelease + rBot);
    const double leak = 2.0 * (parts.diodeRect.isRev < 0 ? parts.diodeRect.is : parts.diodeRect.isRev);
    const double q18 = m["Q18"];
    for (const char* node : {"B", "G1", "H", "a1", "K19"}) m[node] = q18 - (rTop + rLow) * leak;
    m["rw"] = q18 - rLow * leak;
    seed(m);

    run(n, cancel);

    m = volts();
    fs = realFs;
    parts = realParts;
    rs.tol = realTol;
    rs.updateEverySample = true;
    apply(setting);
    seed(m);

    run(static_cast<long>(fineSeconds * fs), cancel);
}

std::map<std::string, double> Core::volts() const {
    const std::vector<double> u = {0.0, parts.vPos, parts.vNeg};
    const std::vector<double> nv = dk::nodeVoltages(net, fs, runner.state.x, u, runner.state.i);
    std::map<std::string, double> out;
    for (const auto& [name, idx] : net.names)
        out[name] = static_cast<std::size_t>(idx) < nv.size() ? nv[static_cast<std::size_t>(idx)] : 0.0;
    return out;
}

double Core::fetConductance() const {
    if (fetPort < 0 || static_cast<std::size_t>(fetPort) >= runner.state.v.size()) return 0.0;
    const Fet& f = devParts.fet;
    const double vov = runner.state.v[static_cast<std::size_t>(fetPort)] - f.vto;
    return vov > 0 ? 2.0 * f.idss / (f.vto * f.vto) * vov : 0.0;
}

} // namespace vela
