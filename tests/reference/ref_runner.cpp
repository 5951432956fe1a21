#include "tests/reference/ref_runner.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ref {

namespace {

constexpr int JAC_ROW = 16;

inline void evalDev(dk::DevFn fn, const dk::Dev& dv, double* vv, double* ii, double* jac) noexcept {
    double J[16] = {};
    fn(dv, vv + dv.firstPort, ii + dv.firstPort, J);
    for (int row = 0; row < dv.np; ++row) {
        double* dst = jac + static_cast<std::size_t>(dv.firstPort + row) * JAC_ROW;
        for (int q = 0; q < dv.np; ++q) dst[q] = J[row * dv.np + q];
    }
}

}  // namespace

void csrApply(const dk::Sys::Csr& m, const double* x, double* y) noexcept {
    const int rows = m.rows();
    if (m.dense) {
        for (int r = 0; r < rows; ++r) {
            const double* row = m.denseVals.data() + static_cast<std::size_t>(r) * m.ncols;
            double acc = 0.0;
            for (int j = 0; j < m.ncols; ++j) acc += row[j] * x[j];
            y[r] = acc;
        }
        return;
    }
    for (int r = 0; r < rows; ++r) {
        double acc = 0.0;
        for (int k = m.rowPtr[r]; k < m.rowPtr[r + 1]; ++k) acc += m.vals[k] * x[m.colIdx[k]];
        y[r] = acc;
    }
}

bool solveAny(int n, double* a, double* b) noexcept {
    for (int k = 0; k < n; ++k) {
        int p = k;
        double best = std::fabs(a[k * n + k]);
        for (int r = k + 1; r < n; ++r) {
            const double mag = std::fabs(a[r * n + k]);
            if (mag > best) {
                best = mag;
                p = r;
            }
        }
        if (best < 1e-300) return false;
        double* ak = a + k * n;
        if (p != k) {
            double* ap = a + p * n;
            for (int j = k; j < n; ++j) std::swap(ak[j], ap[j]);
            std::swap(b[k], b[p]);
        }
        const double s = 1.0 / ak[k];
        for (int i = k + 1; i < n; ++i) {
            double* ai = a + i * n;
            const double m = ai[k] * s;
            if (m == 0.0) continue;
            for (int j = k + 1; j < n; ++j) ai[j] -= m * ak[j];
            b[i] -= m * b[k];
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        const double* ai = a + i * n;
        double sum = 0.0;
        for (int j = i + 1; j < n; ++j) sum += ai[j] * b[j];
        b[i] = (b[i] - sum) / ai[i];
    }
    return true;
}

void buildA(const dk::Runner& rn, int g, double* A) noexcept {
    const std::vector<int>& P = rn.groupPorts[g];
    const int m = static_cast<int>(P.size());
    const int nP = rn.sys.nPorts;
    const double* F = rn.sys.F.d.data();
    int t = 0;
    for (const dk::Runner::Blk& b : rn.blocks[g]) {
        for (int jj = 0; jj < b.np; ++jj, ++t) {
            const int col = b.firstPort + jj;
            for (int s = 0; s < m; ++s) {
                const double* Frow = F + static_cast<std::size_t>(P[s]) * nP + b.firstPort;
                double acc = 0.0;
                for (int j = 0; j < b.np; ++j)
                    acc += Frow[j] * rn.jac[static_cast<std::size_t>(b.firstPort + j) * JAC_ROW + jj];
                A[static_cast<std::size_t>(s) * m + t] = (P[s] == col ? 1.0 : 0.0) - acc;
            }
        }
    }
}

double solveGroup(dk::Runner& rn, int g, dk::DevFn fn) noexcept {
    const std::vector<int>& P = rn.groupPorts[g];
    const std::vector<int>& devIdx = rn.groupDevs[g];
    const int m = static_cast<int>(P.size());
    const int nP = rn.sys.nPorts;
    const double* Ft = rn.sys.Ft.d.data();
    std::vector<double>& v = rn.v;
    std::vector<double>& i = rn.i;
    std::vector<double>& vLin = rn.vLin;
    std::vector<double>& r = rn.r;
    std::vector<double>& dx = rn.dx;

    auto reeval = [&]() noexcept {
        for (int k = 0; k < m; ++k) rn.iSave[P[k]] = i[P[k]];
        if (fn)
            for (int d : devIdx) evalDev(fn, rn.devs[d], v.data(), i.data(), rn.jac.data());
        for (int k = 0; k < m; ++k) {
            const int port = P[k];
            const double di = i[port] - rn.iSave[port];
            if (di == 0.0) continue;
            const double* col = Ft + static_cast<std::size_t>(port) * nP;
            for (int q = 0; q < nP; ++q) vLin[q] += di * col[q];
        }
    };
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
        if (res < rn.tol) return r0;

        buildA(rn, g, rn.newtonA.data());
        for (int k = 0; k < m; ++k) dx[k] = -r[k];
        ++rn.stats.newton;
        if (!solveAny(m, rn.newtonA.data(), dx.data())) return r0;

        double smax = 0.0;
        for (int k = 0; k < m; ++k) {
            const double a = std::fabs(dx[k]);
            if (a > smax) smax = a;
        }
        const double scale = smax > rn.maxStep ? rn.maxStep / smax : 1.0;

        if (!rn.rescue) {
            for (int k = 0; k < m; ++k) v[P[k]] += scale * dx[k];
            reeval();
        } else {
            for (int k = 0; k < m; ++k) rn.vStart[k] = v[P[k]];
            double alpha = 1.0;
            for (int tries = 0; tries < 6; ++tries) {
                for (int k = 0; k < m; ++k) v[P[k]] = rn.vStart[k] + alpha * scale * dx[k];
                reeval();
                if (res > residual()) break;
                alpha *= 0.5;
            }
        }
        if (++q >= rn.maxNewton) return r0;
    }
}

void step(dk::Runner& rn, const double* u, double* y, dk::DevFn fn) noexcept {
    const int nS = rn.sys.nStates, nI = rn.sys.nIn, nP = rn.sys.nPorts;
    const int G = static_cast<int>(rn.groupDevs.size()) - 1;
    double* zz = rn.z.data();
    ++rn.stats.steps;

    std::copy(rn.x.begin(), rn.x.end(), zz);
    std::copy(u, u + nI, zz + nS);
    csrApply(rn.sys.portRows, zz, rn.p.data());

    for (int k = 0; k < nP; ++k) {
        const double old = rn.v[k];
        rn.v[k] = 2.0 * old - rn.vPrev[k];
        rn.vPrev[k] = old;
    }

    auto evalAll = [&]() noexcept {
        if (fn && G >= 0)
            for (int d : rn.groupDevs[G]) evalDev(fn, rn.devs[d], rn.v.data(), rn.i.data(), rn.jac.data());
        csrApply(rn.sys.portF, rn.i.data(), rn.fi.data());
        for (int k = 0; k < nP; ++k) rn.vLin[k] = rn.p[k] + rn.fi[k];
    };
    evalAll();

    bool solved = false;
    for (int sweep = 0; sweep < rn.maxSweeps && !solved; ++sweep) {
        double worst = 0.0;
        for (int g = 0; g < G; ++g) {
            const double rg = solveGroup(rn, g, fn);
            if (rg > worst) worst = rg;
        }
        solved = worst < rn.tol;
    }
    if (!solved && G >= 0) {
        ++rn.stats.globalSamples;
        rn.rescue = rn.globalSearch;
        for (int k = 0; k < rn.maxGlobal && !solved; ++k) solved = solveGroup(rn, G, fn) < rn.tol;
        rn.rescue = false;
    }
    if (!solved && G >= 0) {
        ++rn.stats.rescueSamples;
        std::copy(rn.vPrev.begin(), rn.vPrev.end(), rn.v.begin());
        evalAll();
        const int saveNewton = rn.maxNewton;
        const double saveStep = rn.maxStep;
        rn.rescue = true;
        rn.maxNewton = 60;
        rn.maxStep = 10.0;
        for (int k = 0; k < 4 && !solved; ++k) solved = solveGroup(rn, G, fn) < rn.tol;
        if (!solved) ++rn.stats.unconverged;
        rn.maxNewton = saveNewton;
        rn.maxStep = saveStep;
        rn.rescue = false;
    }

    std::copy(rn.i.begin(), rn.i.end(), zz + nS + nI);
    csrApply(rn.sys.stateRows, zz, rn.w.data());
    csrApply(rn.sys.outRows, zz, y);
    for (int k = 0; k < nS; ++k) rn.x[k] = -(2.0 * rn.sys.gC[k] * rn.w[k] + rn.x[k]);
}

}  // namespace ref
