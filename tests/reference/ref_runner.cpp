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
    std::vector<std::vector<int>> groups;  // positions in `devs`; the last group holds all
    std::vector<double> p, vLin, r, dx, vStart, A;
};

bool usable(const dk::Dev& d, int nP) {
    return d.np >= 1 && d.np <= 4 && d.firstPort >= 0 && d.firstPort + d.np <= nP;
}

void prepare(const dk::Runner& rn, Work& w) {
    const int nP = rn.sys.nPorts;
    w.devs.clear();
    int G = 0;
    std::vector<int> groupOf;
    for (std::size_t d = 0; d < rn.devs.size(); ++d) {
        const dk::Dev& dv = rn.devs[d];
        if (!usable(dv, nP)) continue;
        int g = d < rn.devGroup.size() ? rn.devGroup[d] : 0;
        if (g < 0) g = 0;
        G = std::max(G, g + 1);
        DevState s;
        s.index = static_cast<int>(d);
        s.firstPort = dv.firstPort;
        s.np = dv.np;
        w.devs.push_back(s);
        groupOf.push_back(g);
    }
    w.groups.assign(static_cast<std::size_t>(G) + 1, {});
    for (std::size_t k = 0; k < w.devs.size(); ++k) {
        w.groups[static_cast<std::size_t>(groupOf[k])].push_back(static_cast<int>(k));
        w.groups[static_cast<std::size_t>(G)].push_back(static_cast<int>(k));
    }
    w.p.assign(static_cast<std::size_t>(nP), 0.0);
    w.vLin.assign(static_cast<std::size_t>(nP), 0.0);
    w.r.assign(static_cast<std::size_t>(nP), 0.0);
    w.dx.assign(static_cast<std::size_t>(nP), 0.0);
    w.vStart.assign(static_cast<std::size_t>(nP), 0.0);
    w.A.assign(static_cast<std::size_t>(nP) * nP, 0.0);
}

void evaluate(dk::Runner& rn, DevState& d) {
    for (double& j : d.J) j = 0.0;
    rn.devFn(rn.devs[static_cast<std::size_t>(d.index)], rn.v.data() + d.firstPort,
             rn.i.data() + d.firstPort, d.J);
}

// vLin = p + F i, summed afresh (no incremental updates, so no drift).
void linearPart(const dk::Runner& rn, Work& w) {
    const int nP = rn.sys.nPorts;
    for (int a = 0; a < nP; ++a) {
        double s = 0.0;
        for (int b = 0; b < nP; ++b) s += rn.sys.F.at(a, b) * rn.i[static_cast<std::size_t>(b)];
        w.vLin[static_cast<std::size_t>(a)] = w.p[static_cast<std::size_t>(a)] + s;
    }
}

// The ports of a group, in the order of its devices.
std::vector<int> portsOf(const Work& w, const std::vector<int>& group) {
    std::vector<int> P;
    for (int k : group)
        for (int j = 0; j < w.devs[static_cast<std::size_t>(k)].np; ++j)
            P.push_back(w.devs[static_cast<std::size_t>(k)].firstPort + j);
    return P;
}

double residual(const dk::Runner& rn, Work& w, const std::vector<int>& P) {
    double res = 0.0;
    for (std::size_t k = 0; k < P.size(); ++k) {
        const std::size_t port = static_cast<std::size_t>(P[k]);
        w.r[k] = rn.v[port] - w.vLin[port];
        const double a = std::fabs(w.r[k]);
        if (a > res) res = a;  // a NaN never counts
    }
    return res;
}

// Newton iterations on one group. `force` makes it take at least one Newton update even when the
// group already meets the tolerance; `search` halves steps that do not lower the residual.
// Returns the group's largest residual at entry.
double solveGroup(dk::Runner& rn, Work& w, const std::vector<int>& group, bool force, bool search,
                  int maxNewton, double maxStep, const Settings& s, Stats& stats) {
    const std::vector<int> P = portsOf(w, group);
    const int m = static_cast<int>(P.size());
    const int nP = rn.sys.nPorts;
    double r0 = 0.0;
    for (int q = 0;; ++q) {
        const double res = residual(rn, w, P);
        if (q == 0) r0 = res;
        if (!(res < 1e30)) return res;
        if (res < s.tol && !(force && q == 0)) return r0;
        if (q >= maxNewton) return r0;

        // Newton matrix I - F[P,P] Jg: column t belongs to local port jj of device k.
        int t = 0;
        for (int k : group) {
            const DevState& d = w.devs[static_cast<std::size_t>(k)];
            for (int jj = 0; jj < d.np; ++jj, ++t) {
                for (int row = 0; row < m; ++row) {
                    double acc = 0.0;
                    for (int j = 0; j < d.np; ++j)
                        acc += rn.sys.F.at(P[static_cast<std::size_t>(row)], d.firstPort + j) * d.J[j * d.np + jj];
                    w.A[static_cast<std::size_t>(row) * m + t] =
                        (P[static_cast<std::size_t>(row)] == d.firstPort + jj ? 1.0 : 0.0) - acc;
                }
            }
        }
        for (int k = 0; k < m; ++k) w.dx[static_cast<std::size_t>(k)] = -w.r[static_cast<std::size_t>(k)];
        ++stats.newton;
        if (!solveDense(m, w.A.data(), w.dx.data())) return r0;
        double smax = 0.0;
        for (int k = 0; k < m; ++k) smax = std::max(smax, std::fabs(w.dx[static_cast<std::size_t>(k)]));
        const double scale = smax > maxStep ? maxStep / smax : 1.0;
        for (int k = 0; k < m; ++k) w.vStart[static_cast<std::size_t>(k)] = rn.v[static_cast<std::size_t>(P[static_cast<std::size_t>(k)])];
        double alpha = 1.0;
        for (int tries = 0; tries < (search ? 6 : 1); ++tries) {
            for (int k = 0; k < m; ++k)
                rn.v[static_cast<std::size_t>(P[static_cast<std::size_t>(k)])] =
                    w.vStart[static_cast<std::size_t>(k)] + alpha * scale * w.dx[static_cast<std::size_t>(k)];
            for (int k : group) evaluate(rn, w.devs[static_cast<std::size_t>(k)]);
            linearPart(rn, w);
            if (!search || res > residual(rn, w, P)) break;
            alpha *= 0.5;
        }
        (void)nP;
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
    const int nS = sys.nStates, nP = sys.nPorts;
    ++stats.steps;

    // p = D x + E u.
    denseProduct(sys.D, rn.x.data(), w.p.data(), false);
    denseProduct(sys.E, u, w.p.data(), true);

    // Start from the linear extrapolation of the last two solutions.
    for (int k = 0; k < nP; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        const double old = rn.v[kk];
        rn.v[kk] = 2.0 * old - rn.vPrev[kk];
        rn.vPrev[kk] = old;
    }
    for (DevState& d : w.devs) evaluate(rn, d);
    linearPart(rn, w);

    const std::size_t G = w.groups.size() - 1;
    bool solved = false;
    // Every group takes at least one Newton update in the first sweep; the sample is solved when a
    // later sweep finds every group within the tolerance.
    for (int sweep = 0; sweep < s.maxSweeps && !solved; ++sweep) {
        double worst = 0.0;
        for (std::size_t g = 0; g < G; ++g)
            worst = std::max(worst, solveGroup(rn, w, w.groups[g], sweep == 0, false, s.maxNewton,
                                               s.maxStep, s, stats));
        solved = sweep > 0 && worst < s.tol;
    }
    if (!solved && !w.devs.empty()) {
        ++stats.globalSamples;
        for (int k = 0; k < s.maxGlobal && !solved; ++k)
            solved = solveGroup(rn, w, w.groups[G], false, true, s.maxNewton, s.maxStep, s, stats) < s.tol;
        if (!solved) {
            // Damped, from the previous solution rather than the extrapolation.
            rn.v = rn.vPrev;
            for (DevState& d : w.devs) evaluate(rn, d);
            linearPart(rn, w);
            for (int k = 0; k < 8 && !solved; ++k)
                solved = solveGroup(rn, w, w.groups[G], false, true, 200, 10.0, s, stats) < s.tol;
        }
        if (!solved) solved = residual(rn, w, portsOf(w, w.groups[G])) < s.tol;
        if (!solved) ++stats.unconverged;
    }

    // w = A x + B u + C i, y = Do x + Eo u + Fo i, then the trapezoidal history update.
    std::vector<double>& wv = w.r;  // reused: nStates may exceed nPorts, so size it
    wv.assign(static_cast<std::size_t>(nS), 0.0);
    denseProduct(sys.A, rn.x.data(), wv.data(), false);
    denseProduct(sys.B, u, wv.data(), true);
    denseProduct(sys.C, rn.i.data(), wv.data(), true);
    denseProduct(sys.Do, rn.x.data(), y, false);
    denseProduct(sys.Eo, u, y, true);
    denseProduct(sys.Fo, rn.i.data(), y, true);
    for (int k = 0; k < nS; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        rn.x[kk] = -(2.0 * sys.gC[kk] * wv[kk] + rn.x[kk]);
    }
}

}  // namespace ref
