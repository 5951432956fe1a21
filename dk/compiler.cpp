#include "dk/compiler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace dk {

namespace {

template <class T, class Eq>
bool sameList(const std::vector<T>& x, const std::vector<T>& y, Eq eq) {
    if (x.size() != y.size()) return false;
    for (std::size_t k = 0; k < x.size(); ++k)
        if (!eq(x[k], y[k])) return false;
    return true;
}

// Sherman-Morrison: inverse of (G + delta * e e') from inv = G^-1, with e the incidence vector
// of (a, b): inv' = inv - f q s' with q = inv e, s' = e' inv and f = delta / (1 + delta e' q),
// which is written to fOut. Returns false when the update is ill-conditioned (inv is then
// unusable).
bool rankOne(Mat& inv, int a, int b, double delta, std::vector<double>& q, std::vector<double>& s,
             double& fOut) {
    const int n = inv.rows;
    q.assign(static_cast<std::size_t>(n), 0.0);
    s.assign(static_cast<std::size_t>(n), 0.0);
    if (a != 0 || b != 0) {
        for (int k = 0; k < n; ++k) {
            double qk = 0.0, sk = 0.0;
            if (a != 0) {
                qk += inv.at(k, a - 1);
                sk += inv.at(a - 1, k);
            }
            if (b != 0) {
                qk -= inv.at(k, b - 1);
                sk -= inv.at(b - 1, k);
            }
            q[k] = qk;
            s[k] = sk;
        }
    }
    double J = 0.0;
    if (a != 0) J += q[a - 1];
    if (b != 0) J -= q[b - 1];
    const double den = 1.0 + J * delta;
    if (!(std::fabs(den) > 1e-9)) return false;
    const double f = delta / den;
    fOut = f;
    for (int k = 0; k < n; ++k) {
        const double c = q[k] * f;
        if (c == 0.0) continue;
        double* row = inv.d.data() + static_cast<std::size_t>(k) * n;
        for (int j = 0; j < n; ++j) row[j] -= c * s[j];
    }
    return true;
}

// The elements of `from` without its node names, into storage `to` already holds.
void copyElements(Net& to, const Net& from) {
    to.nodes = from.nodes;
    to.res = from.res;
    to.caps = from.caps;
    to.srcs = from.srcs;
    to.ports = from.ports;
    to.outs = from.outs;
    to.vcs = from.vcs;
}

// The nine matrices of `from` into `to`, reusing to's storage.
void copyMatrices(Sys& to, const Sys& from) {
    to.A = from.A;
    to.B = from.B;
    to.C = from.C;
    to.D = from.D;
    to.E = from.E;
    to.F = from.F;
    to.Do = from.Do;
    to.Eo = from.Eo;
    to.Fo = from.Fo;
}

}  // namespace

bool Compiler::sameTopo(const Net& x, const Net& y) {
    if (x.nodes != y.nodes) return false;
    auto nodes2 = [](const auto& p, const auto& q) { return p.a == q.a && p.b == q.b; };
    return sameList(x.res, y.res, nodes2) &&
           sameList(x.caps, y.caps,
                    [](const Net::R2& p, const Net::R2& q) {
                        return p.a == q.a && p.b == q.b && p.v == q.v;
                    }) &&
           sameList(x.srcs, y.srcs,
                    [](const Net::Src& p, const Net::Src& q) {
                        return p.node == q.node && p.r == q.r && p.in == q.in;
                    }) &&
           sameList(x.ports, y.ports, nodes2) && sameList(x.outs, y.outs, nodes2) &&
           sameList(x.vcs, y.vcs, [](const Net::VC& p, const Net::VC& q) {
               return p.a == q.a && p.b == q.b && p.cp == q.cp && p.cn == q.cn && p.g == q.g;
           });
}

// A moving potentiometer changes only resistor values. Each such change is a rank-one change of
// the nodal matrix, so the cached inverse is corrected in N^2 per resistor instead of inverting
// in N^3. Rounding accumulates with every correction, hence the bounds on changes per call and
// on calls between full inversions, and the refusal of small resistances (large conductance
// changes) and near-singular updates.
bool Compiler::updateInverse(const Net& net) {
    int changed = 0;
    for (std::size_t k = 0; k < net.res.size(); ++k) changed += !(net.res[k].v == last.res[k].v);
    if (changed > maxChanged) return false;
    for (std::size_t k = 0; k < net.res.size(); ++k) {
        Net::R2& old = last.res[k];
        const double Ro = old.v, Rn = net.res[k].v;
        if (Rn == Ro) continue;
        // Also refuses NaN: it would poison the cached inverse for every later update.
        if (!(Ro >= 10.0 && Rn >= 10.0)) return false;
        double f = 0.0;
        if (!rankOne(inv, old.a, old.b, 1.0 / Rn - 1.0 / Ro, q, s, f)) return false;
        updateMatrices(net, f);
        old.v = Rn;
    }
    return true;
}

// Every entry of the nine matrices is a bilinear form e_r' R e_c of the nodal inverse between two
// node pairs (a state branch, port or output for the row; a state branch or port for the column,
// or an input's sources), so the rank-one change of R moves each matrix by a rank-one term too:
//   e_r' R' e_c = e_r' R e_c - f (e_r' q) (s' e_c).
// With alpha_r = e_r' q and beta_c = s' e_c the blocks over state branches and ports, which hold
// -e_r' R e_c, gain f alpha beta'; the input blocks, which hold +e_r' R b_k, lose f alpha gamma'.
// N^2 work per matrix instead of recompiling every entry from the inverse.
void Compiler::updateMatrices(const Net& net, double f) {
    auto at = [](const std::vector<double>& x, int node) { return node == 0 ? 0.0 : x[static_cast<std::size_t>(node - 1)]; };
    const int nS = made.A.rows, nP = made.F.rows, nO = made.Fo.rows, nI = made.B.cols;
    terms.resize(static_cast<std::size_t>(2 * (nS + nP) + nO + nI));
    double* alpha = terms.data();
    double* beta = alpha + nS + nP + nO;
    double* gamma = beta + nS + nP;
    for (int m = 0; m < nS; ++m) alpha[m] = at(q, branches[static_cast<std::size_t>(m)].first) - at(q, branches[static_cast<std::size_t>(m)].second);
    for (int p = 0; p < nP; ++p) alpha[nS + p] = at(q, net.ports[static_cast<std::size_t>(p)].a) - at(q, net.ports[static_cast<std::size_t>(p)].b);
    for (int o = 0; o < nO; ++o) alpha[nS + nP + o] = at(q, net.outs[static_cast<std::size_t>(o)].a) - at(q, net.outs[static_cast<std::size_t>(o)].b);
    for (int m = 0; m < nS; ++m) beta[m] = at(s, branches[static_cast<std::size_t>(m)].first) - at(s, branches[static_cast<std::size_t>(m)].second);
    for (int p = 0; p < nP; ++p) beta[nS + p] = at(s, net.ports[static_cast<std::size_t>(p)].a) - at(s, net.ports[static_cast<std::size_t>(p)].b);
    for (int k = 0; k < nI; ++k) gamma[k] = 0.0;
    for (const Net::Src& src : net.srcs)
        if (src.in < nI && src.node != 0) gamma[src.in] += at(s, src.node) / src.r;
    // Rows a (alpha offset) of the block triple (toStates, toInputs, toPorts).
    auto rows = [&](const double* a, int n, Mat& toStates, Mat& toInputs, Mat& toPorts) {
        for (int r = 0; r < n; ++r) {
            const double fa = f * a[r];
            if (fa == 0.0) continue;
            double* ms = toStates.d.data() + static_cast<std::size_t>(r) * nS;
            for (int m = 0; m < nS; ++m) ms[m] += fa * beta[m];
            double* mi = toInputs.d.data() + static_cast<std::size_t>(r) * nI;
            for (int k = 0; k < nI; ++k) mi[k] -= fa * gamma[k];
            double* mp = toPorts.d.data() + static_cast<std::size_t>(r) * nP;
            for (int p = 0; p < nP; ++p) mp[p] += fa * beta[nS + p];
        }
    };
    rows(alpha, nS, made.A, made.B, made.C);
    rows(alpha + nS, nP, made.D, made.E, made.F);
    rows(alpha + nS + nP, nO, made.Do, made.Eo, made.Fo);
}

Sys Compiler::compile(const Net& net, double rate) {
    Sys sys{};
    compileInto(net, rate, sys);
    return sys;
}

bool Compiler::compileInto(const Net& net, double rate, Sys& sys, bool mayDefer) {
    sys.nIn = 0;  // accumulated by the head
    compileShape(net, rate, sys, branches);
    // An abandoned incremental attempt may have changed inv and values in last; the full
    // compilation below overwrites both.
    const int most = mayDefer ? maxUpdates + lateUpdates : maxUpdates;
    if (valid && rate == fs && updates < most && sameTopo(last, net) && updateInverse(net)) {
        ++updates;
        copyMatrices(sys, made);
        return false;
    }
    nodalMatrix(net, sys, inv);  // inverted in place
    if (!invert(inv, work)) {
        valid = false;
        sys.clearMatrices();
        return true;
    }
    copyElements(last, net);
    valid = true;
    updates = 0;
    fs = rate;
    compileTail(net, sys, branches, inv, tail);
    copyMatrices(made, sys);
    return true;
}

void Compiler::reserve(const NetSize& most) {
    last.reserve(most);
    const std::size_t n = static_cast<std::size_t>(most.nodes > 0 ? most.nodes : 0);
    inv.d.reserve(n * n);
    work.reserve(n * n);
    tail.reserve((n + 1) * (n + 1));
    // The matrices kept current, at their largest shape (inputs are at most one per source).
    const int nS = most.caps, nP = most.ports, nO = most.outs, nI = most.srcs;
    auto room = [](Mat& m, int r, int c) { m.d.reserve(static_cast<std::size_t>(r > 0 && c > 0 ? r * c : 0)); };
    room(made.A, nS, nS);
    room(made.B, nS, nI);
    room(made.C, nS, nP);
    room(made.D, nP, nS);
    room(made.E, nP, nI);
    room(made.F, nP, nP);
    room(made.Do, nO, nS);
    room(made.Eo, nO, nI);
    room(made.Fo, nO, nP);
    q.reserve(n);
    s.reserve(n);
    terms.reserve(static_cast<std::size_t>(2 * (std::max(most.caps, 0) + std::max(most.ports, 0)) +
                                           std::max(most.outs, 0) + std::max(most.srcs, 0)));
    branches.reserve(static_cast<std::size_t>(most.caps > 0 ? most.caps : 0));
}

}  // namespace dk
