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
    const int nS = s.nStates, nP = s.nPorts, nO = s.nOut, nI = s.nIn;
    s.A = Mat(nS, nS);
    s.B = Mat(nS, nI);
    s.C = Mat(nS, nP);
    s.D = Mat(nP, nS);
    s.E = Mat(nP, nI);
    s.F = Mat(nP, nP);
    s.Do = Mat(nO, nS);
    s.Eo = Mat(nO, nI);
    s.Fo = Mat(nO, nP);
    s.gC.resize(static_cast<std::size_t>(nS), 0.0);
    s.finish();
}

}  // namespace

void Runner::set(const Sys& s) {
    sys = s;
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
    vLin.assign(nP, 0.0);
    iSave.assign(nP, 0.0);
    dx.assign(m, 0.0);
    vStart.assign(m, 0.0);
    r.assign(m, 0.0);
    newtonA.assign(m * m, 0.0);
    if (jac.size() != JAC_ROW * nP) jac.assign(JAC_ROW * nP, 0.0);
    vPrev = v;
    z.assign(nS + nI + nP, 0.0);
    fi.assign(nP, 0.0);
    rescue = false;
}

namespace {

// Evaluates device d and copies its derivative rows into jac at its ports.
inline void evalDev(const Runner& rn, const Dev& dv, double* vv, double* ii, double* jac) noexcept {
    double J[16] = {};
    rn.devFn(dv, vv + dv.firstPort, ii + dv.firstPort, J);
    for (int row = 0; row < dv.np; ++row) {
        double* dst = jac + static_cast<std::size_t>(dv.firstPort + row) * JAC_ROW;
        for (int q = 0; q < dv.np; ++q) dst[q] = J[row * dv.np + q];
    }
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

double Runner::solveGroup(int g) noexcept {
    const std::vector<int>& P = groupPorts[g];
    const std::vector<int>& devIdx = groupDevs[g];
    const int m = static_cast<int>(P.size());
    const int nP = sys.nPorts;
    const double* Ft = sys.Ft.d.data();

    // Re-evaluates the group's devices and keeps vLin = p + F i by adding, for each changed
    // current, its change times the matching column of F (a contiguous row of Ft).
    auto reeval = [&]() noexcept {
        for (int k = 0; k < m; ++k) iSave[P[k]] = i[P[k]];
        if (devFn)
            for (int d : devIdx) evalDev(*this, devs[d], v.data(), i.data(), jac.data());
        for (int k = 0; k < m; ++k) {
            const int port = P[k];
            const double di = i[port] - iSave[port];
            if (di == 0.0) continue;
            const double* col = Ft + static_cast<std::size_t>(port) * nP;
            for (int q = 0; q < nP; ++q) vLin[q] += di * col[q];
        }
    };
    // Largest |v - vLin| over the group; NaN entries never count.
    auto residual = [&]() noexcept {
        double res = 0.0;
        for (int k = 0; k < m; ++k) {
            r[k] = v[P[k]] - vLin[P[k]];
            const double a = std::fabs(r[k]);
            if (a > res) res = a;
        }
        return res;
    };

    double r0 = 0.0;
    for (int q = 0;;) {
        const double res = residual();
        if (q == 0) r0 = res;
        if (res >= 1e30) return res;
        if (res < tol) return r0;

        // Newton: (I - F[P,P] Jg) dx = -r.
        buildA(g, newtonA.data());
        for (int k = 0; k < m; ++k) dx[k] = -r[k];
        ++stats.newton;
        if (!solveAny(m, newtonA.data(), dx.data())) return r0;

        double smax = 0.0;
        for (int k = 0; k < m; ++k) {
            const double a = std::fabs(dx[k]);
            if (a > smax) smax = a;
        }
        const double scale = smax > maxStep ? maxStep / smax : 1.0;

        if (!rescue) {
            for (int k = 0; k < m; ++k) v[P[k]] += scale * dx[k];
            reeval();
        } else {
            for (int k = 0; k < m; ++k) vStart[k] = v[P[k]];
            double alpha = 1.0;
            for (int tries = 0; tries < 6; ++tries) {
                for (int k = 0; k < m; ++k) v[P[k]] = vStart[k] + alpha * scale * dx[k];
                reeval();
                if (res > residual()) break;
                alpha *= 0.5;
            }
        }
        if (++q >= maxNewton) return r0;
    }
}

void Runner::step(const double* u, double* y) noexcept {
    const int nS = sys.nStates, nI = sys.nIn, nP = sys.nPorts;
    const int G = static_cast<int>(groupDevs.size()) - 1;
    double* zz = z.data();
    ++stats.steps;

    // p = D x + E u.
    std::copy(x.begin(), x.end(), zz);
    std::copy(u, u + nI, zz + nS);
    sys.portRows.apply(zz, p.data());

    // Predict by linear extrapolation from the last two solutions.
    for (int k = 0; k < nP; ++k) {
        const double old = v[k];
        v[k] = 2.0 * old - vPrev[k];
        vPrev[k] = old;
    }

    auto evalAll = [&]() noexcept {
        if (devFn && G >= 0)
            for (int d : groupDevs[G]) evalDev(*this, devs[d], v.data(), i.data(), jac.data());
        sys.portF.apply(i.data(), fi.data());
        for (int k = 0; k < nP; ++k) vLin[k] = p[k] + fi[k];
    };
    evalAll();

    bool solved = false;
    // Group phase: sweep until no group needs a Newton step.
    for (int sweep = 0; sweep < maxSweeps && !solved; ++sweep) {
        double worst = 0.0;
        for (int g = 0; g < G; ++g) {
            const double rg = solveGroup(g);
            if (rg > worst) worst = rg;
        }
        solved = worst < tol;
    }
    // Global phase: all devices at once.
    if (!solved && G >= 0) {
        ++stats.globalSamples;
        rescue = globalSearch;
        for (int k = 0; k < maxGlobal && !solved; ++k) solved = solveGroup(G) < tol;
        rescue = false;
    }
    // Rescue phase: damped, from the previous sample's solution rather than the extrapolation.
    if (!solved && G >= 0) {
        ++stats.rescueSamples;
        std::copy(vPrev.begin(), vPrev.end(), v.begin());
        evalAll();
        const int saveNewton = maxNewton;
        const double saveStep = maxStep;
        rescue = true;
        maxNewton = 60;
        maxStep = 10.0;
        for (int k = 0; k < 4 && !solved; ++k) solved = solveGroup(G) < tol;
        if (!solved) ++stats.unconverged;
        maxNewton = saveNewton;
        maxStep = saveStep;
        rescue = false;
    }

    // w = A x + B u + C i, y = Do x + Eo u + Fo i.
    std::copy(i.begin(), i.end(), zz + nS + nI);
    sys.stateRows.apply(zz, w.data());
    sys.outRows.apply(zz, y);

    // Trapezoidal history update of every capacitor.
    for (int k = 0; k < nS; ++k) x[k] = -(2.0 * sys.gC[k] * w[k] + x[k]);
}

}  // namespace dk
