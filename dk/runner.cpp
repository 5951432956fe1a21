#include "dk/runner.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dk/solve.h"

namespace dk {

namespace {

constexpr int JAC_ROW = 16;  // jac holds 16 values per port; a device uses np of them per row

// A failed compilation leaves the counts but no matrices. Running that would read past the
// empty matrices, so it is replaced by a network of the same shape that shows 0 V everywhere.
bool complete(const Sys& s) {
    auto dims = [](const Mat& m, int r, int c) {
        return m.rows == r && m.cols == c && m.d.size() == static_cast<std::size_t>(r) * c;
    };
    auto dimsOrEmpty = [&](const Mat& m, int r, int c) {
        return (r == 0 || c == 0) ? (m.d.empty()) : dims(m, r, c);
    };
    return dimsOrEmpty(s.F, s.nPorts, s.nPorts) && dimsOrEmpty(s.Ft, s.nPorts, s.nPorts) &&
           s.portRows.rows() == s.nPorts && s.portF.rows() == s.nPorts &&
           s.stateRows.rows() == s.nStates && s.outRows.rows() == s.nOut &&
           s.gC.size() == static_cast<std::size_t>(s.nStates);
}

void zeroNetwork(Sys& s) {
    s.sizeMatrices();
    s.gC.resize(static_cast<std::size_t>(s.nStates), 0.0);
    s.finish();
}

}  // namespace

void Runner::set(const Sys& s) {
    sys = s;
    reload();
}

void Runner::reload() {
    if (!complete(sys)) zeroNetwork(sys);
    if (denseCsr) {
        sys.portRows.fin(sys.portRows.ncols, true);
        sys.portF.fin(sys.portF.ncols, true);
        sys.stateRows.fin(sys.stateRows.ncols, true);
        sys.outRows.fin(sys.outRows.ncols, true);
    }
    const std::size_t nS = static_cast<std::size_t>(sys.nStates);
    const std::size_t nP = static_cast<std::size_t>(sys.nPorts);
    const std::size_t nI = static_cast<std::size_t>(sys.nIn);

    if (x.size() != nS) x.assign(nS, 0.0);
    if (v.size() != nP) {
        v.assign(nP, 0.0);
        i.assign(nP, 0.0);
    }
    if (i.size() != nP) i.assign(nP, 0.0);

    // Groups. A device whose port range lies outside the system is left out of every group and
    // never evaluated; a negative group number counts as group 0.
    auto groupOf = [&](std::size_t d) {
        const int g = d < devGroup.size() ? devGroup[d] : 0;
        return g < 0 ? 0 : g;
    };
    auto usable = [&](const Dev& dv) {
        return dv.np >= 1 && dv.np <= 4 && dv.firstPort >= 0 &&
               static_cast<std::size_t>(dv.firstPort) + dv.np <= nP;
    };
    int G = 0;
    for (std::size_t d = 0; d < devs.size(); ++d)
        if (usable(devs[d])) G = std::max(G, groupOf(d) + 1);
    groupDevs.assign(static_cast<std::size_t>(G) + 1, {});
    groupPorts.assign(static_cast<std::size_t>(G) + 1, {});
    blocks.assign(static_cast<std::size_t>(G) + 1, {});
    for (std::size_t d = 0; d < devs.size(); ++d) {
        const Dev& dv = devs[d];
        if (!usable(dv)) continue;
        for (std::size_t g : {static_cast<std::size_t>(groupOf(d)), static_cast<std::size_t>(G)}) {
            groupDevs[g].push_back(static_cast<int>(d));
            for (int k = 0; k < dv.np; ++k) groupPorts[g].push_back(dv.firstPort + k);
            blocks[g].push_back(Blk{dv.firstPort, dv.np});
        }
    }
    // Per-group-position scratch: nPorts when every port belongs to one device, more if devices
    // overlap (the global group then lists some ports twice).
    std::size_t m = nP;
    for (const auto& P : groupPorts) m = std::max(m, P.size());

    w.assign(nS, 0.0);
    p.assign(nP, 0.0);
    ldP = static_cast<int>((nP + 3) / 4 * 4);
    vLin.assign(static_cast<std::size_t>(ldP), 0.0);  // padded for four-wide updates
    iSave.assign(nP, 0.0);
    dx.assign(m, 0.0);
    vStart.assign(m, 0.0);
    r.assign(m, 0.0);
    std::size_t mld = m * m, maxLd = 4;
    for (const auto& P : groupPorts) {
        const std::size_t ld = (P.size() + 3) / 4 * 4;
        mld = std::max(mld, P.size() * ld);
        maxLd = std::max(maxLd, ld);
    }
    newtonA.assign(mld, 0.0);
    coef.assign(2 * maxLd, 0.0);
    if (jac.size() != JAC_ROW * nP) jac.assign(JAC_ROW * nP, 0.0);
    vPrev = v;
    z.assign(nS + nI + nP, 0.0);
    fi.assign(nP, 0.0);
    rescue = false;
    buildFast();
}

// Four-row panels of a dense product; the compressed form stays in use for sparse matrices.
static void makePanels(const Sys::Csr& c, Runner::Panels& out) {
    out.rows = 0;
    out.ncols = 0;
    out.d.clear();
    if (!c.dense) return;
    const int nr = c.rows(), nc = c.ncols;
    out.rows = nr;
    out.ncols = nc;
    const int np = (nr + 3) / 4;
    out.d.assign(static_cast<std::size_t>(np) * 4 * nc, 0.0);
    for (int r = 0; r < nr; ++r)
        for (int j = 0; j < nc; ++j)
            out.d[static_cast<std::size_t>(r / 4) * 4 * nc + 4 * j + r % 4] =
                c.denseVals[static_cast<std::size_t>(r) * nc + j];
}

void Runner::buildFast() {
    makePanels(sys.portRows, portPanels);
    makePanels(sys.portF, portFPanels);
    makePanels(sys.stateRows, statePanels);
    makePanels(sys.outRows, outPanels);
    const int nP = sys.nPorts;
    ftPad.assign(static_cast<std::size_t>(nP) * ldP, 0.0);
    for (int a = 0; a < nP; ++a)
        for (int b = 0; b < nP; ++b)
            ftPad[static_cast<std::size_t>(a) * ldP + b] = sys.Ft.d[static_cast<std::size_t>(a) * nP + b];
    fastGroups.assign(groupPorts.size(), {});
    for (std::size_t g = 0; g < groupPorts.size(); ++g) {
        const std::vector<int>& P = groupPorts[g];
        FastGroup& fg = fastGroups[g];
        const int m = static_cast<int>(P.size());
        fg.m = m;
        fg.ld = (m + 3) / 4 * 4;
        fg.ok = true;
        for (const Blk& b : blocks[g]) fg.ok = fg.ok && b.np <= 2;
        if (!fg.ok || m == 0) continue;
        const std::size_t ld = static_cast<std::size_t>(fg.ld);
        fg.g0.assign(static_cast<std::size_t>(m) * ld, 0.0);
        fg.g1.assign(static_cast<std::size_t>(m) * ld, 0.0);
        fg.eye.assign(static_cast<std::size_t>(m) * ld, 0.0);
        fg.j0.assign(ld, -1);
        fg.j1.assign(ld, -1);
        int t = 0;
        for (const Blk& b : blocks[g]) {
            for (int jj = 0; jj < b.np; ++jj, ++t) {
                fg.j0[t] = b.firstPort * JAC_ROW + jj;
                if (b.np == 2) fg.j1[t] = (b.firstPort + 1) * JAC_ROW + jj;
                for (int r = 0; r < m; ++r) {
                    const double* Frow = sys.F.d.data() + static_cast<std::size_t>(P[r]) * nP;
                    fg.g0[r * ld + t] = Frow[b.firstPort];
                    if (b.np == 2) fg.g1[r * ld + t] = Frow[b.firstPort + 1];
                    fg.eye[r * ld + t] = P[r] == b.firstPort + jj ? 1.0 : 0.0;
                }
            }
        }
    }
}

namespace {

// Evaluates device d and copies its derivative rows into jac at its ports. Entries a device
// function leaves unwritten read as zero.
__attribute__((always_inline)) inline void evalDev(const Runner& rn, const Dev& dv, double* vv,
                                                   double* ii, double* jac) noexcept {
    double J[16];
    double* dst = jac + static_cast<std::size_t>(dv.firstPort) * JAC_ROW;
    if (dv.np == 1) {
        J[0] = 0.0;
        rn.devFn(dv, vv + dv.firstPort, ii + dv.firstPort, J);
        dst[0] = J[0];
    } else if (dv.np == 2) {
        J[0] = J[1] = J[2] = J[3] = 0.0;
        rn.devFn(dv, vv + dv.firstPort, ii + dv.firstPort, J);
        dst[0] = J[0];
        dst[1] = J[1];
        dst[JAC_ROW] = J[2];
        dst[JAC_ROW + 1] = J[3];
    } else {
        for (int k = 0; k < 16; ++k) J[k] = 0.0;
        rn.devFn(dv, vv + dv.firstPort, ii + dv.firstPort, J);
        for (int row = 0; row < dv.np; ++row)
            for (int q = 0; q < dv.np; ++q) dst[row * JAC_ROW + q] = J[row * dv.np + q];
    }
}

// Four doubles; loads and stores need no alignment. Only element-wise multiplies, adds and
// subtracts are used, never fused, so every lane computes exactly what the scalar loop did.
// The helpers are always inlined, so the baseline copy's note that a 32-byte vector argument would
// change the calling convention never applies.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double V4 __attribute__((vector_size(32)));

__attribute__((always_inline)) inline V4 ld4(const double* p) noexcept {
    V4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
__attribute__((always_inline)) inline void st4(double* p, V4 v) noexcept { __builtin_memcpy(p, &v, sizeof v); }
__attribute__((always_inline)) inline V4 splat(double a) noexcept { return V4{a, a, a, a}; }

// y = M x for a dense product in four-row panels: each lane sums its row over j in order. NPAN
// panels at once, so each x[j] is broadcast once and the sums stay in registers.
template <int NPAN>
__attribute__((always_inline)) inline void panelRun(const double* d, int nc, const double* x,
                                                    V4* acc) noexcept {
    for (int p = 0; p < NPAN; ++p) acc[p] = splat(0.0);
    for (int j = 0; j < nc; ++j, d += 4) {
        const V4 xj = splat(x[j]);
        for (int p = 0; p < NPAN; ++p) acc[p] += ld4(d + static_cast<std::size_t>(p) * 4 * nc) * xj;
    }
}

__attribute__((always_inline)) inline void panelApply(const Runner::Panels& pm, const double* x,
                                                      double* y) noexcept {
    const int nc = pm.ncols;
    const double* d = pm.d.data();
    const int panels = (pm.rows + 3) / 4;
    for (int p0 = 0; p0 < panels; p0 += 8) {
        V4 acc[8];
        const int np = std::min(8, panels - p0);
        const double* dp = d + static_cast<std::size_t>(p0) * 4 * nc;
        switch (np) {
            case 1: panelRun<1>(dp, nc, x, acc); break;
            case 2: panelRun<2>(dp, nc, x, acc); break;
            case 3: panelRun<3>(dp, nc, x, acc); break;
            case 4: panelRun<4>(dp, nc, x, acc); break;
            case 5: panelRun<5>(dp, nc, x, acc); break;
            case 6: panelRun<6>(dp, nc, x, acc); break;
            case 7: panelRun<7>(dp, nc, x, acc); break;
            default: panelRun<8>(dp, nc, x, acc); break;
        }
        for (int p = 0; p < np; ++p) {
            const int r = 4 * (p0 + p);
            if (r + 4 <= pm.rows) {
                st4(y + r, acc[p]);
            } else {
                for (int l = 0; r + l < pm.rows; ++l) y[r + l] = acc[p][l];
            }
        }
    }
}

__attribute__((always_inline)) inline void product(const Runner::Panels& pm, const Sys::Csr& c,
                                                   const double* x, double* y) noexcept {
    if (!pm.d.empty())
        panelApply(pm, x, y);
    else
        c.apply(x, y);
}

// Solves the m x m system a x = b whose rows are ld = 4 NV doubles apart, with exactly the
// operations of solveAny (partial pivoting, ties keep the earliest row, zero multipliers
// skipped). Row updates run over whole four-column chunks: the extra columns lie left of the
// pivot column, below the diagonal, where the elimination never reads again. MF > 0 fixes m at
// build time: the loops then unroll completely, and the pivot choice, the row exchange and the
// zero-multiplier skip are selects rather than branches, so that nothing mispredicts.
typedef long long V4i __attribute__((vector_size(32)));

template <int MF, int NV>
__attribute__((always_inline)) inline bool solvePadded(int mRun, double* __restrict a,
                                                       double* __restrict b) noexcept {
    constexpr int LD = 4 * NV;
    const int m = MF > 0 ? MF : mRun;
#pragma GCC unroll 16
    for (int k = 0; k < m; ++k) {
        int p = k;
        double best = std::fabs(a[k * LD + k]);
#pragma GCC unroll 16
        for (int r = k + 1; r < m; ++r) {
            const double mag = std::fabs(a[r * LD + k]);
            const bool larger = mag > best;  // ties keep the earliest row; NaN never wins
            p = larger ? r : p;
            best = larger ? mag : best;
        }
        if (best < 1e-300) return false;
        double* ak = a + k * LD;
        double* ap = a + p * LD;  // exchanging a row with itself changes nothing
#pragma GCC unroll 8
        for (int c = k / 4; c < NV; ++c) {
            const V4 t = ld4(ak + 4 * c);
            st4(ak + 4 * c, ld4(ap + 4 * c));
            st4(ap + 4 * c, t);
        }
        const double tb = b[k];
        b[k] = b[p];
        b[p] = tb;
        const double s = 1.0 / ak[k];
        const int c0 = (k + 1) / 4;  // first chunk holding a column right of the pivot
#pragma GCC unroll 16
        for (int i = k + 1; i < m; ++i) {
            double* ai = a + i * LD;
            const double mu = ai[k] * s;
            const V4 mv = splat(mu);
            const V4i skip = mv == splat(0.0);  // a zero multiplier leaves the row; NaN does not
#pragma GCC unroll 8
            for (int c = c0; c < NV; ++c) {
                const V4 old = ld4(ai + 4 * c);
                st4(ai + 4 * c, skip ? old : old - mv * ld4(ak + 4 * c));
            }
            const double bi = b[i];
            const double bn = bi - mu * b[k];
            b[i] = mu == 0.0 ? bi : bn;
        }
    }
#pragma GCC unroll 16
    for (int i = m - 1; i >= 0; --i) {
        const double* ai = a + i * LD;
        double sum = 0.0;
#pragma GCC unroll 16
        for (int j = i + 1; j < m; ++j) sum += ai[j] * b[j];
        b[i] = (b[i] - sum) / ai[i];
    }
    return true;
}

__attribute__((always_inline)) inline bool solveFast(int m, int ld, double* a, double* b) noexcept {
    switch (ld) {
        case 4: return solvePadded<0, 1>(m, a, b);
        case 8: return solvePadded<0, 2>(m, a, b);
        case 12: return solvePadded<0, 3>(m, a, b);
        case 16: return solvePadded<0, 4>(m, a, b);
        case 20: return solvePadded<0, 5>(m, a, b);
        case 24: return solvePadded<0, 6>(m, a, b);
        case 28: return solvePadded<0, 7>(m, a, b);
        case 32: return solvePadded<0, 8>(m, a, b);
        default: return false;  // never: wider groups take the general path
    }
}

// Newton matrix I - F[P,P] Jg with rows ld apart: entry (s, t) = eye - (F[P_s][f] J[f][jj] +
// F[P_s][f+1] J[f+1][jj]), the same two products summed in the same order as buildA.
template <int MF>
__attribute__((always_inline)) inline void assemble(const Runner::FastGroup& fg, const double* jac,
                                                    double* coef, double* A) noexcept {
    const int m = MF > 0 ? MF : fg.m;
    const int ld = MF > 0 ? (MF + 3) / 4 * 4 : fg.ld;
    double* c0 = coef;
    double* c1 = coef + ld;
#pragma GCC unroll 16
    for (int t = 0; t < ld; ++t) {
        c0[t] = fg.j0[t] >= 0 ? jac[fg.j0[t]] : 0.0;
        c1[t] = fg.j1[t] >= 0 ? jac[fg.j1[t]] : 0.0;
    }
    const double* g0 = fg.g0.data();
    const double* g1 = fg.g1.data();
    const double* e = fg.eye.data();
#pragma GCC unroll 16
    for (int s = 0; s < m; ++s, g0 += ld, g1 += ld, e += ld, A += ld)
#pragma GCC unroll 8
        for (int t = 0; t < ld; t += 4)
            st4(A + t, ld4(e + t) - (ld4(g0 + t) * ld4(c0 + t) + ld4(g1 + t) * ld4(c1 + t)));
}

// vLin += di * (column of F) over all ports, padding included (ldP a multiple of 4).
__attribute__((always_inline)) inline void addColumn(double* vLin, const double* col, double di,
                                                     int ldP) noexcept {
    const V4 dv = splat(di);
    for (int q = 0; q < ldP; q += 4) st4(vLin + q, ld4(vLin + q) + dv * ld4(col + q));
}

// MF > 0: the group has exactly MF ports and the fast assembly applies; 0: any group.
template <int MF>
__attribute__((always_inline)) inline double solveGroupT(Runner& rn, int g) noexcept {
    // The damped mode belongs to the global and rescue phases; the sized copies leave it out.
    if (MF > 0 && rn.rescue) return rn.solveGroup(g);
    const std::vector<int>& P = rn.groupPorts[g];
    const std::vector<int>& devIdx = rn.groupDevs[g];
    const Runner::FastGroup& fg = rn.fastGroups[g];
    const int m = MF > 0 ? MF : static_cast<int>(P.size());
    const int ldP = rn.ldP;
    const double* Ft = rn.ftPad.data();
    const int* Pp = P.data();
    double* v = rn.v.data();
    double* cur = rn.i.data();
    double* vLin = rn.vLin.data();
    double* iSave = rn.iSave.data();
    double* r = rn.r.data();
    double* dx = rn.dx.data();
    double* jac = rn.jac.data();

    // Re-evaluates the group's devices and keeps vLin = p + F i by adding, for each changed
    // current, its change times the matching column of F (a contiguous row of Ft).
    auto reeval = [&]() __attribute__((always_inline)) {
#pragma GCC unroll 16
        for (int k = 0; k < m; ++k) iSave[Pp[k]] = cur[Pp[k]];
        if (rn.devFn)
            for (int d : devIdx) evalDev(rn, rn.devs[d], v, cur, jac);
        for (int k = 0; k < m; ++k) {
            const int port = Pp[k];
            const double di = cur[port] - iSave[port];
            if (di == 0.0) continue;
            addColumn(vLin, Ft + static_cast<std::size_t>(port) * ldP, di, ldP);
        }
    };
    // Largest |v - vLin| over the group; NaN entries never count.
    auto residual = [&]() __attribute__((always_inline)) {
        double res = 0.0;
#pragma GCC unroll 16
        for (int k = 0; k < m; ++k) {
            r[k] = v[Pp[k]] - vLin[Pp[k]];
            const double a = std::fabs(r[k]);
            res = a > res ? a : res;
        }
        return res;
    };

    double r0 = 0.0;
    for (int q = 0;;) {
        const double res = residual();
        if (q == 0) r0 = res;
        if (res >= 1e30) return res;
        if (res < rn.tol) return r0;

        // Newton: (I - F[P,P] Jg) dx = -r.
#pragma GCC unroll 16
        for (int k = 0; k < m; ++k) dx[k] = -r[k];
        ++rn.stats.newton;
        bool ok;
        if (MF > 0) {
            assemble<MF>(fg, jac, rn.coef.data(), rn.newtonA.data());
            ok = solvePadded<MF, (MF + 3) / 4>(MF, rn.newtonA.data(), dx);
        } else if (fg.ok && fg.ld <= 32) {
            assemble<0>(fg, jac, rn.coef.data(), rn.newtonA.data());
            ok = solveFast(m, fg.ld, rn.newtonA.data(), dx);
        } else {
            rn.buildA(g, rn.newtonA.data());
            ok = solveAny(m, rn.newtonA.data(), dx);
        }
        if (!ok) return r0;

        double smax = 0.0;
#pragma GCC unroll 16
        for (int k = 0; k < m; ++k) {
            const double a = std::fabs(dx[k]);
            smax = a > smax ? a : smax;
        }
        const double scale = smax > rn.maxStep ? rn.maxStep / smax : 1.0;

        if (MF > 0 || !rn.rescue) {
#pragma GCC unroll 16
            for (int k = 0; k < m; ++k) v[Pp[k]] += scale * dx[k];
            reeval();
        } else {
            double* vStart = rn.vStart.data();
            for (int k = 0; k < m; ++k) vStart[k] = v[Pp[k]];
            double alpha = 1.0;
            for (int tries = 0; tries < 6; ++tries) {
                for (int k = 0; k < m; ++k) v[Pp[k]] = vStart[k] + alpha * scale * dx[k];
                reeval();
                if (res > residual()) break;
                alpha *= 0.5;
            }
        }
        if (++q >= rn.maxNewton) return r0;
    }
}

// A group of the sweep, with its size fixed at build time when it is small.
__attribute__((always_inline)) inline double solveSized(Runner& rn, int g) noexcept {
#ifdef KESTREL_GENERIC_KERNELS
    return solveGroupT<0>(rn, g);
#else
    const Runner::FastGroup& fg = rn.fastGroups[g];
    if (!fg.ok) return solveGroupT<0>(rn, g);
    switch (fg.m) {
        case 1: return solveGroupT<1>(rn, g);
        case 2: return solveGroupT<2>(rn, g);
        case 3: return solveGroupT<3>(rn, g);
        case 4: return solveGroupT<4>(rn, g);
        case 5: return solveGroupT<5>(rn, g);
        case 6: return solveGroupT<6>(rn, g);
        case 7: return solveGroupT<7>(rn, g);
        case 8: return solveGroupT<8>(rn, g);
        case 9: return solveGroupT<9>(rn, g);
        case 10: return solveGroupT<10>(rn, g);
        case 11: return solveGroupT<11>(rn, g);
        case 12: return solveGroupT<12>(rn, g);
        default: return solveGroupT<0>(rn, g);
    }
#endif
}

// Evaluates every device, then vLin = p + F i.
__attribute__((always_inline)) inline void evalAll(Runner& rn, int G) noexcept {
    const int nP = rn.sys.nPorts;
    if (rn.devFn && G >= 0)
        for (int d : rn.groupDevs[G]) evalDev(rn, rn.devs[d], rn.v.data(), rn.i.data(), rn.jac.data());
    product(rn.portFPanels, rn.sys.portF, rn.i.data(), rn.fi.data());
    for (int k = 0; k < nP; ++k) rn.vLin[k] = rn.p[k] + rn.fi[k];
}

// The whole sample, compiled once per instruction set and picked at load time: the AVX2 copy
// runs the four-wide loops in one instruction each, the baseline copy in two. Both give the
// same results. Fuzzing builds (KESTREL_GENERIC_KERNELS) compile one baseline copy with the
// any-size group solve only, which cuts this file's compile time several times over: the sized
// copies differ from the generic one only in compile-time constants, and the normal build checks
// them against the reference path.
// ThreadSanitizer builds compile one copy too: the resolver that picks a copy runs while the
// loader relocates the program, before the sanitizer's runtime is up, and crashes there.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DK_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define DK_TSAN 1
#endif
#if defined(KESTREL_GENERIC_KERNELS) || defined(DK_TSAN)
#define DK_CLONES
#else
#define DK_CLONES __attribute__((target_clones("avx2", "default")))
#endif
DK_CLONES void stepImpl(Runner& rn, const double* u, double* y) noexcept {
    const Sys& sys = rn.sys;
    const int nS = sys.nStates, nI = sys.nIn, nP = sys.nPorts;
    const int G = static_cast<int>(rn.groupDevs.size()) - 1;
    double* zz = rn.z.data();
    double* v = rn.v.data();
    double* vPrev = rn.vPrev.data();
    ++rn.stats.steps;

    // p = D x + E u.
    std::copy(rn.x.begin(), rn.x.end(), zz);
    std::copy(u, u + nI, zz + nS);
    product(rn.portPanels, sys.portRows, zz, rn.p.data());

    // Predict by linear extrapolation from the last two solutions.
    for (int k = 0; k < nP; ++k) {
        const double old = v[k];
        v[k] = 2.0 * old - vPrev[k];
        vPrev[k] = old;
    }

    evalAll(rn, G);

    bool solved = false;
    // Group phase: sweep until no group needs a Newton step.
    for (int sweep = 0; sweep < rn.maxSweeps && !solved; ++sweep) {
        double worst = 0.0;
        for (int g = 0; g < G; ++g) {
            const double rg = solveSized(rn, g);
            if (rg > worst) worst = rg;
        }
        solved = worst < rn.tol;
    }
    // Global phase: all devices at once.
    if (!solved && G >= 0) {
        ++rn.stats.globalSamples;
        rn.rescue = rn.globalSearch;
        for (int k = 0; k < rn.maxGlobal && !solved; ++k) solved = solveGroupT<0>(rn, G) < rn.tol;
        rn.rescue = false;
    }
    // Rescue phase: damped, from the previous sample's solution rather than the extrapolation.
    if (!solved && G >= 0) {
        ++rn.stats.rescueSamples;
        std::copy(rn.vPrev.begin(), rn.vPrev.end(), rn.v.begin());
        evalAll(rn, G);
        const int saveNewton = rn.maxNewton;
        const double saveStep = rn.maxStep;
        rn.rescue = true;
        rn.maxNewton = 60;
        rn.maxStep = 10.0;
        for (int k = 0; k < 4 && !solved; ++k) solved = solveGroupT<0>(rn, G) < rn.tol;
        if (!solved) ++rn.stats.unconverged;
        rn.maxNewton = saveNewton;
        rn.maxStep = saveStep;
        rn.rescue = false;
    }

    // w = A x + B u + C i, y = Do x + Eo u + Fo i.
    std::copy(rn.i.begin(), rn.i.end(), zz + nS + nI);
    product(rn.statePanels, sys.stateRows, zz, rn.w.data());
    product(rn.outPanels, sys.outRows, zz, y);

    // Trapezoidal history update of every capacitor.
    double* x = rn.x.data();
    const double* w = rn.w.data();
    const double* gC = sys.gC.data();
    for (int k = 0; k < nS; ++k) x[k] = -(2.0 * gC[k] * w[k] + x[k]);
}

DK_CLONES double solveGroupImpl(Runner& rn, int g) noexcept {
    return solveGroupT<0>(rn, g);
}

}  // namespace

void Runner::buildA(int g, double* A) const noexcept {
    const std::vector<int>& P = groupPorts[g];
    const int m = static_cast<int>(P.size());
    const int nP = sys.nPorts;
    const double* F = sys.F.d.data();
    // Column t belongs to port f + jj of block (f, kk); the group's device derivatives form a
    // block-diagonal Jg, so (F[P,P] Jg)(s, t) sums over that block's ports only.
    int t = 0;
    for (const Blk& b : blocks[g]) {
        for (int jj = 0; jj < b.np; ++jj, ++t) {
            const int col = b.firstPort + jj;
            for (int s = 0; s < m; ++s) {
                const double* Frow = F + static_cast<std::size_t>(P[s]) * nP + b.firstPort;
                double acc = 0.0;
                for (int j = 0; j < b.np; ++j)
                    acc += Frow[j] * jac[static_cast<std::size_t>(b.firstPort + j) * JAC_ROW + jj];
                A[static_cast<std::size_t>(s) * m + t] = (P[s] == col ? 1.0 : 0.0) - acc;
            }
        }
    }
}

double Runner::solveGroup(int g) noexcept { return solveGroupImpl(*this, g); }

void Runner::step(const double* u, double* y) noexcept { stepImpl(*this, u, y); }

}  // namespace dk
