#include "dk/runner.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>

#include "dk/kernels.h"

namespace dk {

const Kernels& kernelsBase() noexcept;
#if defined(__x86_64__)
const Kernels& kernelsAvx2() noexcept;
const Kernels& kernelsAvx512() noexcept;
#endif

const Kernels& kernelsFor(Isa isa) noexcept {
#if defined(__x86_64__)
    static const bool avx512 = runs(Isa::avx512), avx2 = runs(Isa::avx2);
    if (isa == Isa::avx512 && avx512) return kernelsAvx512();
    if (isa != Isa::base && avx2) return kernelsAvx2();
#endif
    (void)isa;
    return kernelsBase();
}

namespace {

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

int roundUp(int n, int to) { return (n + to - 1) / to * to; }

// Sizes v to n entries, zero-filled when its size changes; keeps it (and its storage) otherwise.
template <class V>
void sized(V& v, std::size_t n) {
    if (v.size() != n) v.assign(n, 0);
}

// Block rows [M1 M2 ...] stacked (each block row's matrices with the rows it gives) as panels of
// `width` rows; a matrix without entries (no columns, or a failed compilation) reads as zeros.
struct BlockRow {
    int rows;
    std::initializer_list<const Mat*> blocks;
};
void makePanels(Runner::Panels& out, int width, std::initializer_list<BlockRow> blockRows) {
    int nc = 0, rows = 0;
    for (const Mat* b : blockRows.begin()->blocks) nc += b->cols;
    for (const BlockRow& br : blockRows) rows += br.rows;
    const std::size_t size = static_cast<std::size_t>(roundUp(rows, width)) * static_cast<std::size_t>(nc);
    // The same shape again (a control moved): every entry the blocks cover is written below, and
    // the padding rows of the last panel are still zero.
    if (out.rows != rows || out.ncols != nc || out.width != width || out.d.size() != size) out.d.assign(size, 0.0);
    out.rows = rows;
    out.ncols = nc;
    out.width = width;
    int r0 = 0;
    for (const BlockRow& br : blockRows) {
        int c0 = 0;
        for (const Mat* b : br.blocks) {
            const bool has = !b->d.empty();
            for (int r = 0; r < br.rows; ++r) {
                const int R = r0 + r;
                double* row = out.d.data() + static_cast<std::size_t>(R / width) * width * nc + R % width;
                for (int j = 0; j < b->cols; ++j) row[static_cast<std::size_t>(width) * (c0 + j)] = has ? b->at(r, j) : 0.0;
            }
            c0 += b->cols;
        }
        r0 += br.rows;
    }
}

}  // namespace

bool Runner::set(const Sys& s) {
    sys = s;
    return reload();
}

bool Runner::reload() {
    const bool fits = sys.nPorts <= kMaxPorts;
    if (!fits) {
        // Keep the states, inputs and outputs; without ports the network is linear, and empty
        // matrices make it show 0 V.
        sys.nPorts = 0;
        sys.clearMatrices();
    }
    if (!complete(sys)) zeroNetwork(sys);
    Work& w = work;
    w.kern = &kernelsFor(settings.isa);
    const int nS = sys.nStates, nP = sys.nPorts, nI = sys.nIn, nO = sys.nOut;
    const std::size_t uS = static_cast<std::size_t>(nS), uP = static_cast<std::size_t>(nP);

    State& st = state;
    sized(st.x, uS);
    if (st.v.size() != uP) {
        st.v.assign(uP, 0.0);
        st.i.assign(uP, 0.0);
        w.factored = false;
    }
    sized(st.i, uP);
    // The prediction extrapolates from the last two solutions; a new shape has only one.
    if (st.vPrev.size() != uP) st.vPrev = st.v;
    // The devices' last derivatives stay: the next sample predicts currents from them.
    sized(st.devJ, devs.size() * kJacobianStride);

    const int ld = roundUp(nP, 16);
    if (ld != w.ld) w.factored = false;
    w.ld = ld;
    const std::size_t uL = static_cast<std::size_t>(ld);
    makePanels(w.portPanels, w.kern->width, {{nP, {&sys.D, &sys.E, &sys.F}}});
    // The outputs share the states' pass over [x; u; i]: their rows follow the states' rows.
    makePanels(w.statePanels, w.kern->width, {{nS, {&sys.A, &sys.B, &sys.C}}, {nO, {&sys.Do, &sys.Eo, &sys.Fo}}});
    // The rows keep the order of the last inversion's pivots while the port count stays.
    if (w.rowOrder.size() != uP) {
        w.rowOrder.resize(uP);
        w.rowOf.resize(uP);
        w.rowScratch.resize(uP);
        for (int k = 0; k < nP; ++k) w.rowOrder[static_cast<std::size_t>(k)] = w.rowOf[static_cast<std::size_t>(k)] = k;
    }
    sized(w.fCols, uP * uL);
    sized(w.fCols32, uP * uL);
    for (int q = 0; q < nP; ++q)
        for (int k = 0; k < nP; ++k) {
            const std::size_t e = static_cast<std::size_t>(q) * uL + static_cast<std::size_t>(k);
            w.fCols[e] = sys.F.at(w.rowOrder[static_cast<std::size_t>(k)], q);
            w.fCols32[e] = static_cast<float>(w.fCols[e]);
        }

    // Devices: a device whose port range lies outside the system is left out and never
    // evaluated. The rest are evaluated in order of kind (stable), and each port records its
    // device for the Newton matrix.
    auto usable = [&](const Dev& dv) {
        return dv.np >= 1 && dv.np <= 4 && dv.firstPort >= 0 && static_cast<std::size_t>(dv.firstPort) + dv.np <= uP;
    };
    w.order.clear();
    for (std::size_t d = 0; d < devs.size(); ++d)
        if (usable(devs[d])) w.order.push_back(static_cast<int>(d));
    // Insertion sort (stable, and unlike std::stable_sort it takes no buffer: a reload of the same
    // circuit on the audio thread allocates nothing).
    auto kindOf = [&](int d) { return devs[static_cast<std::size_t>(d)].kind; };
    for (std::size_t k = 1; k < w.order.size(); ++k)
        for (std::size_t j = k; j > 0 && kindOf(w.order[j]) < kindOf(w.order[j - 1]); --j) std::swap(w.order[j], w.order[j - 1]);
    w.portFirst.assign(uP, 0);
    w.portLocal.assign(uP, 0);
    w.portDev.assign(uP, -1);
    w.onePort.clear();
    w.twoPort.clear();
    w.otherPorts = false;
    for (int d : w.order) {
        const Dev& dv = devs[static_cast<std::size_t>(d)];
        for (int k = 0; k < dv.np; ++k) {
            const std::size_t t = static_cast<std::size_t>(dv.firstPort + k);
            w.portFirst[t] = dv.firstPort;
            w.portLocal[t] = k;
            w.portDev[t] = d;
        }
        if (dv.np > 2) {
            w.otherPorts = true;
            continue;
        }
        std::vector<int>& list = dv.np == 1 ? w.onePort : w.twoPort;
        list.push_back(dv.firstPort);
        list.push_back(d * kJacobianStride);
    }

    sized(w.jFormed, devs.size() * kJacobianStride);
    // A new system (a control moved, or another circuit): the next inverse is formed in full.
    w.refreshes = settings.maxRefreshes;
    sized(w.lowRank, 2 * static_cast<std::size_t>(kMaxLowRank) * uL);
    sized(w.moved, devs.size());
    sized(w.inv32, uP * uL);
    sized(w.inv64, uP * uL);
    sized(w.a64, uP * uL);
    sized(w.a32, uP * uL);
    sized(w.pivots, uP);
    sized(w.free64, uL);
    sized(w.free32, uL);
    for (auto* vec : {&w.v, &w.vPrev, &w.i, &w.vLin, &w.r, &w.dv, &w.vStart, &w.iOld, &w.di}) sized(*vec, uL);
    for (auto* vec : {&w.r32, &w.dv32}) sized(*vec, uL);
    sized(w.z, uS + static_cast<std::size_t>(nI) + uP);
    sized(w.w, static_cast<std::size_t>(roundUp(nS + nO, 16)));
    return fits;
}

void Runner::step(const double* u, double* y) noexcept { work.kern->step(*this, u, y); }

bool Runner::canPair(const Runner& a, const Runner& b) noexcept {
    const Sys &s = a.sys, &t = b.sys;
    if (a.work.kern != b.work.kern || a.devFn != b.devFn || a.devsFn != b.devsFn || a.limitFn != b.limitFn ||
        (a.devPlan == nullptr) != (b.devPlan == nullptr) ||
        s.nStates != t.nStates || s.nIn != t.nIn || s.nOut != t.nOut || s.nPorts != t.nPorts ||
        a.work.order != b.work.order || a.devs.size() != b.devs.size() || a.settings.maxChord != b.settings.maxChord)
        return false;
    for (std::size_t d = 0; d < a.devs.size(); ++d) {
        const Dev &p = a.devs[d], &q = b.devs[d];
        if (p.kind != q.kind || p.firstPort != q.firstPort || p.np != q.np) return false;
    }
    return true;
}

void Runner::stepPair(Runner& a, Runner& b, const double* ua, const double* ub, double* ya,
                      double* yb) noexcept {
    if (!canPair(a, b)) {
        a.step(ua, ya);
        b.step(ub, yb);
        return;
    }
    a.work.kern->stepPair(a, b, ua, ub, ya, yb);
}

void Runner::newtonMatrix(double* A) const {
    const int n = sys.nPorts;
    const std::size_t ld = static_cast<std::size_t>(work.ld);
    AlignedVector<double> a(static_cast<std::size_t>(n) * ld);
    work.kern->assemble(*this, a.data());
    for (int t = 0; t < n; ++t)
        for (int k = 0; k < n; ++k)
            A[static_cast<std::size_t>(work.rowOrder[static_cast<std::size_t>(k)]) * n + t] = a[static_cast<std::size_t>(t) * ld + k];
}

}  // namespace dk
