#include "dk/runner.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "dk/kernels.h"

namespace dk {

namespace {


// The three phases of a sample, each with its own iteration limits.
//  - group phase: sweeps over the groups, chord iterations, no line search;
//  - global phase: all devices at once, plain Newton, line search when the owner asks;
//  - rescue phase: all devices, restarted from the previous sample's solution, damped.
constexpr int kRescueNewton = 60;     // updates per rescue solve
constexpr double kRescueStep = 10.0;  // largest rescue step on a port voltage, V
constexpr int kRescueSolves = 4;      // rescue solves before the sample is given up
// Predicted changes below this (V) cannot carry a junction far into conduction (the limits leave
// steps within two junction scales alone, and the smallest scale here is 25.9 mV); a device with
// a port predicted to move further is shown to the device limits before anything is evaluated.
constexpr double kPredictLimitFrom = 0.05;

// A failed compilation leaves the counts but no matrices. Running that would read past the
// empty matrices, so it is replaced by a network of the same shape that shows 0 V everywhere.
bool complete(const Sys& s) {
    auto dims = [](const Mat& m, int r, int c) {
        return m.rows == r && m.cols == c && m.d.size() == static_cast<std::size_t>(r) * c;
    };
    auto dimsOrEmpty = [&](const Mat& m, int r, int c) {
        return (r == 0 || c == 0) ? m.d.empty() : dims(m, r, c);
    };
    return dimsOrEmpty(s.A, s.nStates, s.nStates) && dimsOrEmpty(s.B, s.nStates, s.nIn) &&
           dimsOrEmpty(s.C, s.nStates, s.nPorts) && dimsOrEmpty(s.D, s.nPorts, s.nStates) &&
           dimsOrEmpty(s.E, s.nPorts, s.nIn) && dimsOrEmpty(s.F, s.nPorts, s.nPorts) &&
           dimsOrEmpty(s.Do, s.nOut, s.nStates) && dimsOrEmpty(s.Eo, s.nOut, s.nIn) &&
           dimsOrEmpty(s.Fo, s.nOut, s.nPorts) && s.gC.size() == static_cast<std::size_t>(s.nStates);
}

void zeroNetwork(Sys& s) {
    s.sizeMatrices();
    s.gC.resize(static_cast<std::size_t>(s.nStates), 0.0);
}

// Block rows [M1 M2 ...] stacked (each block row's matrices with the rows it gives) as four-row
// panels; a matrix without entries (no columns, or a failed compilation) reads as zeros.
struct BlockRow {
    int rows;
    std::initializer_list<const Mat*> blocks;
};
void makePanels(Runner::Panels& out, std::initializer_list<BlockRow> blockRows) {
    int nc = 0, rows = 0;
    for (const Mat* b : blockRows.begin()->blocks) nc += b->cols;
    for (const BlockRow& br : blockRows) rows += br.rows;
    const int np = (rows + 3) / 4;
    const std::size_t size = static_cast<std::size_t>(np) * 4 * nc;
    // The same shape again (a control moved): every entry the blocks cover is written below, and
    // the padding rows of the last panel are still zero.
    if (out.rows != rows || out.ncols != nc || out.d.size() != size) out.d.assign(size, 0.0);
    out.rows = rows;
    out.ncols = nc;
    int r0 = 0;
    for (const BlockRow& br : blockRows) {
        int c0 = 0;
        for (const Mat* b : br.blocks) {
            const bool has = !b->d.empty();
            for (int r = 0; r < br.rows; ++r) {
                const int R = r0 + r;
                double* row = out.d.data() + static_cast<std::size_t>(R / 4) * 4 * nc + R % 4;
                for (int j = 0; j < b->cols; ++j) row[4 * (c0 + j)] = has ? b->at(r, j) : 0.0;
            }
            c0 += b->cols;
        }
        r0 += br.rows;
    }
}

int roundUp4(int n) { return (n + 3) / 4 * 4; }

// A 64-bit digest of the panels' shapes and every bit of their entries: equal for equal
// matrices, and different ones collide with odds of about 2^-64. The entries are mixed in four
// independent streams (splitmix64 steps), so that the processor overlaps their long multiply
// chains; the streams are mixed into one at the end.
std::uint64_t mix(std::uint64_t h, std::uint64_t word) noexcept {
    std::uint64_t m = h + word + 0x9e3779b97f4a7c15ull;
    m = (m ^ (m >> 30)) * 0xbf58476d1ce4e5b9ull;
    m = (m ^ (m >> 27)) * 0x94d049bb133111ebull;
    return m ^ (m >> 31);
}
std::uint64_t hashOf(std::initializer_list<const Runner::Panels*> panels) {
    std::uint64_t h[4] = {0x9e3779b97f4a7c15ull, 0x3c6ef372fe94f82aull, 0xdaa66d2c7ddf743full,
                          0x78dde6e5fd29f054ull};
    for (const Runner::Panels* pm : panels) {
        h[0] = mix(h[0], static_cast<std::uint64_t>(pm->rows));
        h[1] = mix(h[1], static_cast<std::uint64_t>(pm->ncols));
        h[2] = mix(h[2], static_cast<std::uint64_t>(pm->d.size()));
        const double* d = pm->d.data();
        const std::size_t n = pm->d.size();
        std::size_t k = 0;
        for (; k + 4 <= n; k += 4)
            for (int s = 0; s < 4; ++s) h[s] = mix(h[s], std::bit_cast<std::uint64_t>(d[k + static_cast<std::size_t>(s)]));
        for (; k < n; ++k) h[3] = mix(h[3], std::bit_cast<std::uint64_t>(d[k]));
    }
    return mix(mix(mix(h[0], h[1]), h[2]), h[3]);
}

}  // namespace

Runner::GroupFn Kernels::forGroup(int m, bool simple, bool consecutive) const noexcept {
    if (!simple || !consecutive) return groupAny;
    switch (m) {
        case 1: return group1;
        case 8: return group8;
        case 10: return group10;
        case 11: return group11;
        default: return groupAny;
    }
}

Runner::PairFn Kernels::forPair(int m, bool simple, bool consecutive) const noexcept {
    if (!simple || !consecutive) return pairAny;
    switch (m) {
        case 1: return pair1;
        case 8: return pair8;
        case 10: return pair10;
        case 11: return pair11;
        default: return pairAny;
    }
}

const Kernels& kernelsForThisMachine() noexcept {
    static const Kernels* const k = [] {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return &kernelsAvx2();
#endif
        return &kernelsBase();
    }();
    return *k;
}

void Runner::set(const Sys& s) {
    sys = s;
    reload();
}

void Runner::reload() {
    if (!complete(sys)) zeroNetwork(sys);
    derive();
}

void Runner::derive() {
    kern = &kernelsForThisMachine();
    const int nS = sys.nStates, nP = sys.nPorts, nI = sys.nIn, nO = sys.nOut;
    const std::size_t uS = static_cast<std::size_t>(nS), uP = static_cast<std::size_t>(nP);

    if (x.size() != uS) x.assign(uS, 0.0);
    if (v.size() != uP) {
        v.assign(uP, 0.0);
        i.assign(uP, 0.0);
    }
    if (i.size() != uP) i.assign(uP, 0.0);
    // The prediction extrapolates from the last two solutions; a new shape has only one.
    if (vPrev.size() != uP) vPrev = v;

    ldP = roundUp4(nP);
    makePanels(portPanels, {{nP, {&sys.D, &sys.E, &sys.F}}});
    // The outputs share the states' pass over [x; u; i]: their rows follow the states' rows.
    makePanels(statePanels, {{nS, {&sys.A, &sys.B, &sys.C}}, {nO, {&sys.Do, &sys.Eo, &sys.Fo}}});
    matrixHash = hashOf({&portPanels, &statePanels});
    // Entries past nP in each row stay zero.
    if (ftPad.size() != uP * static_cast<std::size_t>(ldP)) ftPad.assign(uP * static_cast<std::size_t>(ldP), 0.0);
    for (int a = 0; a < nP; ++a)
        for (int b = 0; b < nP; ++b) ftPad[static_cast<std::size_t>(a) * ldP + b] = sys.F.at(b, a);
    // The devices' last derivatives stay: the next sample predicts currents from them and forms
    // its first Newton matrices with them.
    if (devJ.size() != devs.size() * kJacobianStride) devJ.assign(devs.size() * kJacobianStride, 0.0);
    // Work vectors every step overwrites (vLin's padding past nP stays zero).
    if (z.size() != uS + static_cast<std::size_t>(nI) + uP) z.assign(uS + static_cast<std::size_t>(nI) + uP, 0.0);
    if (vLin.size() != static_cast<std::size_t>(ldP)) vLin.assign(static_cast<std::size_t>(ldP), 0.0);
    if (w.size() != uS + static_cast<std::size_t>(nO)) w.assign(uS + static_cast<std::size_t>(nO), 0.0);

    // Groups. A device whose port range lies outside the system is left out of every group and
    // never evaluated; a negative group number counts as group 0. Inner lists are refilled, not
    // replaced, so that a reload of the same circuit keeps their storage.
    auto groupOf = [&](std::size_t d) {
        const int g = d < devGroup.size() ? devGroup[d] : 0;
        return g < 0 ? 0 : g;
    };
    auto usable = [&](const Dev& dv) {
        return dv.np >= 1 && dv.np <= 4 && dv.firstPort >= 0 &&
               static_cast<std::size_t>(dv.firstPort) + dv.np <= uP;
    };
    int G = 0;
    for (std::size_t d = 0; d < devs.size(); ++d)
        if (usable(devs[d])) G = std::max(G, groupOf(d) + 1);
    const std::size_t nG = static_cast<std::size_t>(G) + 1;
    if (groupPorts.size() != nG) groupPorts.resize(nG);
    if (groups.size() != nG) groups.resize(nG);
    for (std::size_t g = 0; g < nG; ++g) {
        groupPorts[g].clear();
        groups[g].devs.clear();
        groups[g].devPos.clear();
        groups[g].simple = true;
    }
    for (std::size_t d = 0; d < devs.size(); ++d) {
        const Dev& dv = devs[d];
        if (!usable(dv)) continue;
        for (std::size_t g : {static_cast<std::size_t>(groupOf(d)), static_cast<std::size_t>(G)}) {
            groups[g].devs.push_back(static_cast<int>(d));
            groups[g].devPos.push_back(static_cast<int>(groupPorts[g].size()));
            groups[g].simple = groups[g].simple && dv.np <= 2;
            for (int k = 0; k < dv.np; ++k) groupPorts[g].push_back(dv.firstPort + k);
        }
    }
    int maxLd = 4;
    for (std::size_t g = 0; g < nG; ++g) {
        Group& gr = groups[g];
        gr.ports = groupPorts[g];
        gr.m = static_cast<int>(gr.ports.size());
        gr.ld = std::max(4, roundUp4(gr.m));
        maxLd = std::max(maxLd, gr.ld);
        const std::size_t ld = static_cast<std::size_t>(gr.ld), sq = ld * ld;
        gr.g0.assign(sq, 0.0);
        gr.g1.assign(sq, 0.0);
        gr.eye.assign(sq, 0.0);
        gr.fpp.assign(sq, 0.0);
        gr.lu.assign(sq, 0.0);
        gr.j0.assign(ld, -1);
        gr.j1.assign(ld, -1);
        gr.rowOf.assign(ld, 0);
        gr.perm.assign(ld, 0);
        gr.pivots.assign(ld, 0);
        gr.rowOrder.resize(ld);
        for (std::size_t k = 0; k < ld; ++k) gr.rowOrder[k] = static_cast<int>(k);
        gr.invDiag.assign(ld, 0.0);
        gr.factored = false;
        gr.consecutive = true;
        for (std::size_t k = 1; k < gr.ports.size(); ++k)
            gr.consecutive = gr.consecutive && gr.ports[k] == gr.ports[0] + static_cast<int>(k);
        gr.solve = kern->forGroup(gr.m, gr.simple, gr.consecutive);
        gr.solvePair = kern->forPair(gr.m, gr.simple, gr.consecutive);
        for (std::size_t t = 0; t < gr.ports.size(); ++t)
            for (std::size_t s = 0; s < gr.ports.size(); ++s)
                gr.fpp[t * ld + s] = sys.F.at(gr.ports[s], gr.ports[t]);
        if (!gr.simple) continue;
        std::size_t t = 0;
        for (int d : gr.devs) {
            const Dev& dv = devs[static_cast<std::size_t>(d)];
            for (int jj = 0; jj < dv.np; ++jj, ++t) {
                const int f = dv.firstPort;
                gr.rowOf[t] = static_cast<int>(t) - jj;
                gr.j0[t] = d * kJacobianStride + jj;                        // di_f / dv_(f+jj)
                if (dv.np == 2) gr.j1[t] = d * kJacobianStride + 2 + jj;    // di_(f+1) / dv_(f+jj)
                for (std::size_t s = 0; s < gr.ports.size(); ++s) {
                    gr.g0[t * ld + s] = sys.F.at(gr.ports[s], f);
                    if (dv.np == 2) gr.g1[t * ld + s] = sys.F.at(gr.ports[s], f + 1);
                    gr.eye[t * ld + s] = gr.ports[s] == f + jj ? 1.0 : 0.0;
                }
            }
        }
    }
    scratch.assign(static_cast<std::size_t>(8 * maxLd), 0.0);
    onePort.clear();
    twoPort.clear();
    otherPorts = false;
    for (int d : groups.back().devs) {
        const Dev& dv = devs[static_cast<std::size_t>(d)];
        if (dv.np > 2) {
            otherPorts = true;
            continue;
        }
        std::vector<int>& list = dv.np == 1 ? onePort : twoPort;
        list.push_back(dv.firstPort);
        list.push_back(d * kJacobianStride);
    }
}

namespace {

// Evaluates every device, then vLin = p + F i.
void evaluateAll(Runner& rn) noexcept {
    if (rn.devFn && !rn.groups.empty()) rn.evaluate(rn.groups.back());
    std::copy(rn.i.begin(), rn.i.end(), rn.z.begin() + rn.sys.nStates + rn.sys.nIn);
    rn.kern->product(rn.portPanels, rn.z.data(), rn.vLin.data());
}

// How each phase iterates. The group phase reuses factors (chord steps); it takes tangent steps
// only where every group evaluates its devices on every sample: without that, a group could end
// a sample on the tangents of an evaluation samples old.
Runner::Limits groupLimits(const Runner& rn) noexcept {
    return {.maxNewton = rn.maxNewton, .maxStep = rn.maxStep, .lineSearch = false, .chord = true,
            .tangent = rn.updateEveryGroup};
}
Runner::Limits globalLimits(const Runner& rn) noexcept {
    return {.maxNewton = rn.maxNewton, .maxStep = rn.maxStep, .lineSearch = rn.globalSearch, .chord = false,
            .tangent = false};
}
constexpr Runner::Limits kRescueLimits{.maxNewton = kRescueNewton, .maxStep = kRescueStep, .lineSearch = true,
                                       .chord = false, .tangent = false};

// The group phase of L circuits of the same structure side by side (L = 2: a stereo pair):
// sweeps over the groups until a sweep finds every group of each circuit within the tolerance,
// and says which circuits got there. The first sweep updates every group even when it already
// is (see the note on the runner). Each circuit counts as solved on its own terms, exactly as
// it would alone: a solved circuit's groups are within the tolerance, so later sweeps for the
// other leave it untouched.
template <int L>
void groupPhase(Runner* const* rns, bool* solved) noexcept {
    Runner& a = *rns[0];
    const int G = static_cast<int>(a.groups.size()) - 1;
    for (int l = 0; l < L; ++l) solved[l] = G == 0;
    bool all = G == 0;
    const Runner::Limits lim = groupLimits(a);
    for (int sweep = 0; sweep < a.maxSweeps && !all; ++sweep) {
        const bool force = sweep == 0 && a.updateEveryGroup;
        double worst[L] = {};
        for (int g = 0; g < G; ++g) {
            double entry[L];
            if constexpr (L == 1) {
                Runner::Group& gr = a.groups[static_cast<std::size_t>(g)];
                entry[0] = gr.solve(a, gr, lim, force);
            } else {
                Runner::Group* gs[L];
                for (int l = 0; l < L; ++l) gs[l] = &rns[l]->groups[static_cast<std::size_t>(g)];
                gs[0]->solvePair(rns, gs, lim, force, entry);
            }
            for (int l = 0; l < L; ++l) worst[l] = entry[l] > worst[l] ? entry[l] : worst[l];
        }
        all = true;
        for (int l = 0; l < L; ++l) {
            if ((sweep > 0 || !a.updateEveryGroup) && worst[l] < rns[l]->tol) solved[l] = true;
            all = all && solved[l];
        }
    }
}

// All devices at once, plain Newton (optionally line-searched).
bool globalPhase(Runner& rn, int G) noexcept {
    ++rn.stats.globalSamples;
    const Runner::Limits lim = globalLimits(rn);
    Runner::Group& all = rn.groups[static_cast<std::size_t>(G)];
    for (int k = 0; k < rn.maxGlobal; ++k)
        if (all.solve(rn, all, lim, false) < rn.tol) return true;
    return false;
}

// Damped, from the previous sample's solution rather than the extrapolation.
bool rescuePhase(Runner& rn, int G) noexcept {
    ++rn.stats.rescueSamples;
    std::copy(rn.vPrev.begin(), rn.vPrev.end(), rn.v.begin());
    evaluateAll(rn);
    Runner::Group& all = rn.groups[static_cast<std::size_t>(G)];
    for (int k = 0; k < kRescueSolves; ++k)
        if (all.solve(rn, all, kRescueLimits, false) < rn.tol) return true;
    ++rn.stats.unconverged;
    return false;
}

// The phases after the group phase, for a circuit it left unsolved.
void finishPhases(Runner& rn, bool solved) noexcept {
    const int G = static_cast<int>(rn.groups.size()) - 1;
    if (!solved && !globalPhase(rn, G)) rescuePhase(rn, G);
}

}  // namespace

void Runner::evaluate(const Group& g) noexcept {
    if (devsFn) {
        devsFn(devs.data(), g.devs.data(), static_cast<int>(g.devs.size()), v.data(), i.data(), devJ.data());
        return;
    }
    for (int d : g.devs) {
        const Dev& dv = devs[static_cast<std::size_t>(d)];
        double* J = devJ.data() + static_cast<std::size_t>(d) * kJacobianStride;
        J[0] = J[1] = J[2] = J[3] = 0.0;  // entries a device leaves read as 0
        for (int k = 4; k < dv.np * dv.np; ++k) J[k] = 0.0;
        devFn(dv, v.data() + dv.firstPort, i.data() + dv.firstPort, J);
    }
}

void Runner::loadInputs(const double* u) noexcept {
    const int nS = sys.nStates, nI = sys.nIn;
    ++stats.steps;
    std::copy(x.begin(), x.end(), z.begin());
    std::copy(u, u + nI, z.begin() + nS);
}

void Runner::predict() noexcept {
    // Predict by linear extrapolation from the last two solutions. A device whose ports are
    // predicted to move far is shown to the device limits first, as a Newton step from the last
    // solution would be.
    const double biggest = kern->extrapolate(v.data(), vPrev.data(), sys.nPorts);
    const bool limit = limitFn && biggest > kPredictLimitFrom;

    // vLin at the prediction. The devices' currents there are taken from their tangents at the
    // last solution (where they were last evaluated) rather than evaluated: the first sweep
    // evaluates every device anyway, and only after it can the sample count as solved.
    // The limits only move a device's own ports, so they all go first; then each device's
    // currents move along its tangent, one- and two-port devices from lists made in derive().
    if (limit)
        for (int d : groups.back().devs) {
            const Dev& dv = devs[static_cast<std::size_t>(d)];
            const std::size_t f = static_cast<std::size_t>(dv.firstPort);
            for (int q = 0; q < dv.np; ++q)
                if (std::fabs(v[f + q] - vPrev[f + q]) > kPredictLimitFrom) {
                    limitFn(dv, vPrev.data() + f, v.data() + f);
                    break;
                }
        }
    const double* vn = v.data();
    const double* vp = vPrev.data();
    const double* Jb = devJ.data();
    double* cur = i.data();
    for (std::size_t k = 0; k < twoPort.size(); k += 2) {
        const std::size_t f = static_cast<std::size_t>(twoPort[k]);
        const double* J = Jb + twoPort[k + 1];
        const double d0 = vn[f] - vp[f], d1 = vn[f + 1] - vp[f + 1];
        cur[f] += J[0] * d0 + J[1] * d1;
        cur[f + 1] += J[2] * d0 + J[3] * d1;
    }
    for (std::size_t k = 0; k < onePort.size(); k += 2) {
        const std::size_t f = static_cast<std::size_t>(onePort[k]);
        cur[f] += Jb[onePort[k + 1]] * (vn[f] - vp[f]);
    }
    if (!otherPorts) return;
    for (int d : groups.back().devs) {  // devices of three or four ports
        const Dev& dv = devs[static_cast<std::size_t>(d)];
        if (dv.np <= 2) continue;
        const double* J = Jb + static_cast<std::size_t>(d) * kJacobianStride;
        const std::size_t f = static_cast<std::size_t>(dv.firstPort);
        double dv0[4];
        for (int q = 0; q < dv.np; ++q) dv0[q] = vn[f + q] - vp[f + q];
        for (int r = 0; r < dv.np; ++r) {
            double di = 0.0;
            for (int q = 0; q < dv.np; ++q) di += J[r * dv.np + q] * dv0[q];
            cur[f + r] += di;
        }
    }
}

void Runner::loadCurrents() noexcept {
    std::copy(i.begin(), i.end(), z.begin() + sys.nStates + sys.nIn);
}

void Runner::updateHistory() noexcept {
    // Trapezoidal history update of every capacitor.
    for (int k = 0; k < sys.nStates; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        x[kk] = -(2.0 * sys.gC[kk] * w[kk] + x[kk]);
    }
}

// The prediction, then vLin = D x + E u + F i at it.
void Runner::beginStep(const double* u) noexcept {
    loadInputs(u);
    predict();
    loadCurrents();
    kern->product(portPanels, z.data(), vLin.data());
}

// [w; y] = [A B C; Do Eo Fo] [x; u; i], then the history update.
void Runner::finishStep(double* y) noexcept {
    loadCurrents();
    kern->product(statePanels, z.data(), w.data());
    std::copy(w.begin() + sys.nStates, w.end(), y);
    updateHistory();
}

void Runner::step(const double* u, double* y) noexcept {
    beginStep(u);
    if (devFn) {
        Runner* rns[1] = {this};
        bool solved[1];
        groupPhase<1>(rns, solved);
        finishPhases(*this, solved[0]);
    }
    finishStep(y);
}

bool Runner::canPair(const Runner& a, const Runner& b) noexcept {
    return a.kern == b.kern && a.groupPorts == b.groupPorts && a.devFn == b.devFn && a.devFn &&
           a.devsFn == b.devsFn &&
           a.sys.nStates == b.sys.nStates && a.sys.nIn == b.sys.nIn && a.sys.nOut == b.sys.nOut &&
           a.maxSweeps == b.maxSweeps && a.maxNewton == b.maxNewton && a.maxStep == b.maxStep &&
           a.updateEveryGroup == b.updateEveryGroup;
}

void Runner::stepPair(Runner& a, Runner& b, const double* ua, const double* ub, double* ya,
                      double* yb) noexcept {
    if (!canPair(a, b)) {
        a.step(ua, ya);
        b.step(ub, yb);
        return;
    }
    // Circuits compiled alike (the channels of a stereo pair at one setting) share every product:
    // each matrix is read once for both.
    const bool alike = sameMatrices(a, b);
    if (alike) {
        a.loadInputs(ua);
        b.loadInputs(ub);
        a.predict();
        b.predict();
        a.loadCurrents();
        b.loadCurrents();
        a.kern->product2(a.portPanels, a.z.data(), b.z.data(), a.vLin.data(), b.vLin.data());
    } else {
        a.beginStep(ua);
        b.beginStep(ub);
    }
    Runner* rns[2] = {&a, &b};
    bool solved[2];
    groupPhase<2>(rns, solved);
    for (int l = 0; l < 2; ++l) finishPhases(*rns[l], solved[l]);
    if (alike) {
        a.loadCurrents();
        b.loadCurrents();
        a.kern->product2(a.statePanels, a.z.data(), b.z.data(), a.w.data(), b.w.data());
        std::copy(a.w.begin() + a.sys.nStates, a.w.end(), ya);
        std::copy(b.w.begin() + b.sys.nStates, b.w.end(), yb);
        a.updateHistory();
        b.updateHistory();
    } else {
        a.finishStep(ya);
        b.finishStep(yb);
    }
}

bool Runner::sameMatrices(const Runner& a, const Runner& b) noexcept {
    return a.matrixHash == b.matrixHash && a.portPanels.rows == b.portPanels.rows &&
           a.portPanels.ncols == b.portPanels.ncols && a.statePanels.rows == b.statePanels.rows &&
           a.statePanels.ncols == b.statePanels.ncols &&
           a.sys.nStates == b.sys.nStates;
}

void Runner::newtonMatrix(int g, double* A) const {
    const Group& gr = groups[static_cast<std::size_t>(g)];
    const int m = gr.m;
    std::vector<double> a(static_cast<std::size_t>(gr.ld) * static_cast<std::size_t>(gr.ld));
    kern->assemble(*this, gr, a.data());
    for (int t = 0; t < m; ++t)
        for (int r = 0; r < m; ++r)
            A[static_cast<std::size_t>(gr.rowOrder[static_cast<std::size_t>(r)]) * m + t] =
                a[static_cast<std::size_t>(t) * gr.ld + r];
}

}  // namespace dk
