#include "tests/reference/ref_runner.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace ref {

namespace {

// A device the judge evaluates: where its ports are and its latest derivative matrix.
struct DevState {
    int index = 0;      // into rn.devs
    int firstPort = 0;
    int np = 0;
    double J[16] = {};  // np x np, row-major
};

// Everything the judge derives from the circuit for one step.
struct Work {
    std::vector<DevState> devs;
    std::vector<double> p, vLin, r, dx, vStart, A;
};

bool usable(const dk::Dev& d, int nP) {
    return d.np >= 1 && d.np <= 4 && d.firstPort >= 0 && d.firstPort + d.np <= nP;
}

void prepare(const dk::Runner& rn, Work& w) {
    const std::size_t nP = static_cast<std::size_t>(rn.sys.nPorts);
    w.devs.clear();
    for (std::size_t d = 0; d < rn.devs.size(); ++d) {
        const dk::Dev& dv = rn.devs[d];
        if (!usable(dv, rn.sys.nPorts)) continue;
        DevState s;
        s.index = static_cast<int>(d);
        s.firstPort = dv.firstPort;
        s.np = dv.np;
        w.devs.push_back(s);
    }
    for (auto* v : {&w.p, &w.vLin, &w.r, &w.dx, &w.vStart}) v->assign(nP, 0.0);
    w.A.assign(nP * nP, 0.0);
}

void evaluate(dk::Runner& rn, DevState& d) {
    for (double& j : d.J) j = 0.0;
    rn.devFn(rn.devs[static_cast<std::size_t>(d.index)], rn.state.v.data() + d.firstPort,
             rn.state.i.data() + d.firstPort, d.J);
}

// vLin = p + F i, summed afresh (no incremental updates, so no drift).
void linearPart(const dk::Runner& rn, Work& w) {
    const int nP = rn.sys.nPorts;
    for (int a = 0; a < nP; ++a) {
        double s = 0.0;
        for (int b = 0; b < nP; ++b) s += rn.sys.F.at(a, b) * rn.state.i[static_cast<std::size_t>(b)];
        w.vLin[static_cast<std::size_t>(a)] = w.p[static_cast<std::size_t>(a)] + s;
    }
}

double residual(const dk::Runner& rn, Work& w) {
    double res = 0.0;
    for (std::size_t k = 0; k < w.r.size(); ++k) {
        w.r[k] = rn.state.v[k] - w.vLin[k];
        const double a = std::fabs(w.r[k]);
        if (a > res) res = a;  // a NaN never counts
    }
    return res;
}

// Newton iterations on every port. `force` makes it take at least one update even when the
// circuit already meets the tolerance; `search` halves steps that do not lower the residual.
// Returns whether the tolerance is met.
bool solve(dk::Runner& rn, Work& w, bool force, bool search, int maxNewton, double maxStep,
           const Settings& s, Stats& stats) {
    const int m = rn.sys.nPorts;
    for (int q = 0;; ++q) {
        const double res = residual(rn, w);
        if (!(res < 1e30)) return false;
        if (res < s.tol && !(force && q == 0)) return true;
        if (q >= maxNewton) return false;

        // Newton matrix I - F J: column t = f + jj belongs to local port jj of the device at f.
        std::fill(w.A.begin(), w.A.end(), 0.0);
        for (int k = 0; k < m; ++k) w.A[static_cast<std::size_t>(k) * m + k] = 1.0;
        for (const DevState& d : w.devs)
            for (int jj = 0; jj < d.np; ++jj)
                for (int row = 0; row < m; ++row) {
                    double acc = 0.0;
                    for (int j = 0; j < d.np; ++j) acc += rn.sys.F.at(row, d.firstPort + j) * d.J[j * d.np + jj];
                    w.A[static_cast<std::size_t>(row) * m + d.firstPort + jj] -= acc;
                }
        for (int k = 0; k < m; ++k) w.dx[static_cast<std::size_t>(k)] = -w.r[static_cast<std::size_t>(k)];
        ++stats.newton;
        if (!solveDense(m, w.A.data(), w.dx.data())) return false;
        double smax = 0.0;
        for (int k = 0; k < m; ++k) smax = std::max(smax, std::fabs(w.dx[static_cast<std::size_t>(k)]));
        const double scale = smax > maxStep ? maxStep / smax : 1.0;
        w.vStart.assign(rn.state.v.begin(), rn.state.v.end());
        double alpha = 1.0;
        for (int tries = 0; tries < (search ? 6 : 1); ++tries) {
            for (int k = 0; k < m; ++k)
                rn.state.v[static_cast<std::size_t>(k)] =
                    w.vStart[static_cast<std::size_t>(k)] + alpha * scale * w.dx[static_cast<std::size_t>(k)];
            for (DevState& d : w.devs) evaluate(rn, d);
            linearPart(rn, w);
            if (!search || res > residual(rn, w)) break;
            alpha *= 0.5;
        }
    }
}

void denseProduct(const dk::Mat& M, const double* x, double* y, bool accumulate) {
    for (int r = 0; r < M.rows; ++r) {
        double s = 0.0;
        for (int c = 0; c < M.cols; ++c) s += M.at(r, c) * x[c];
        y[r] = accumulate ? y[r] + s : s;
    }
}

}  // namespace

bool solveDense(int n, double* a, double* b) {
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
        if (p != k) {
            for (int j = 0; j < n; ++j) std::swap(a[k * n + j], a[p * n + j]);
            std::swap(b[k], b[p]);
        }
        for (int r = k + 1; r < n; ++r) {
            const double f = a[r * n + k] / a[k * n + k];
            if (f == 0.0) continue;
            for (int j = k + 1; j < n; ++j) a[r * n + j] -= f * a[k * n + j];
            b[r] -= f * b[k];
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        double s = b[k];
        for (int j = k + 1; j < n; ++j) s -= a[k * n + j] * b[j];
        b[k] = s / a[k * n + k];
    }
    return true;
}

void step(dk::Runner& rn, const double* u, double* y, const Settings& s, Stats& stats) {
    thread_local Work w;
    prepare(rn, w);
    const dk::Sys& sys = rn.sys;
    dk::Runner::State& st = rn.state;
    const int nS = sys.nStates, nP = sys.nPorts;
    ++stats.steps;

    // p = D x + E u.
    denseProduct(sys.D, st.x.data(), w.p.data(), false);
    denseProduct(sys.E, u, w.p.data(), true);

    // Start from the linear extrapolation of the last two solutions.
    for (int k = 0; k < nP; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        const double old = st.v[kk];
        st.v[kk] = 2.0 * old - st.vPrev[kk];
        st.vPrev[kk] = old;
    }
    for (DevState& d : w.devs) evaluate(rn, d);
    linearPart(rn, w);

    if (!w.devs.empty()) {
        bool solved = solve(rn, w, true, false, s.maxNewton, s.maxStep, s, stats);
        if (!solved) {
            ++stats.globalSamples;
            for (int k = 0; k < s.maxGlobal && !solved; ++k)
                solved = solve(rn, w, false, true, s.maxNewton, s.maxStep, s, stats);
        }
        if (!solved) {
            // Damped, from the previous solution rather than the extrapolation.
            st.v = st.vPrev;
            for (DevState& d : w.devs) evaluate(rn, d);
            linearPart(rn, w);
            for (int k = 0; k < 8 && !solved; ++k) solved = solve(rn, w, false, true, 200, 10.0, s, stats);
        }
        if (!solved) ++stats.unconverged;
    }

    // w = A x + B u + C i, y = Do x + Eo u + Fo i, then the trapezoidal history update.
    std::vector<double>& wv = w.r;  // reused: nStates may exceed nPorts, so size it
    wv.assign(static_cast<std::size_t>(nS), 0.0);
    denseProduct(sys.A, st.x.data(), wv.data(), false);
    denseProduct(sys.B, u, wv.data(), true);
    denseProduct(sys.C, st.i.data(), wv.data(), true);
    denseProduct(sys.Do, st.x.data(), y, false);
    denseProduct(sys.Eo, u, y, true);
    denseProduct(sys.Fo, st.i.data(), y, true);
    for (int k = 0; k < nS; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        st.x[kk] = -(2.0 * sys.gC[kk] * wv[kk] + st.x[kk]);
    }
}

}  // namespace ref
