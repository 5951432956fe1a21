#include "dk/compiler.h"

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
// of (a, b). Returns false when the update is ill-conditioned (inv is then unusable).
bool rankOne(Mat& inv, int a, int b, double delta, std::vector<double>& q, std::vector<double>& s) {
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
        if (!rankOne(inv, old.a, old.b, 1.0 / Rn - 1.0 / Ro, q, s)) return false;
        old.v = Rn;
    }
    return true;
}

Sys Compiler::compile(const Net& net, double rate) {
    Sys sys{};
    compileInto(net, rate, sys);
    return sys;
}

void Compiler::compileInto(const Net& net, double rate, Sys& sys) {
    sys.nIn = 0;  // accumulated by the head
    compileShape(net, rate, sys, branches);
    // An abandoned incremental attempt may have changed inv and values in last; the full
    // compilation below overwrites both.
    if (valid && rate == fs && updates < maxUpdates && sameTopo(last, net) && updateInverse(net)) {
        ++updates;
        compileTail(net, sys, branches, inv, tail);
        return;
    }
    nodalMatrix(net, sys, inv);  // inverted in place
    if (!invert(inv, work)) {
        valid = false;
        sys.clearMatrices();
        return;
    }
    copyElements(last, net);
    valid = true;
    updates = 0;
    fs = rate;
    compileTail(net, sys, branches, inv, tail);
}

void Compiler::reserve(const NetSize& most) {
    last.reserve(most);
    const std::size_t n = static_cast<std::size_t>(most.nodes > 0 ? most.nodes : 0);
    inv.d.reserve(n * n);
    work.reserve(n * n);
    tail.reserve((n + 1) * (n + 1));
    q.reserve(n);
    s.reserve(n);
    branches.reserve(static_cast<std::size_t>(most.caps > 0 ? most.caps : 0));
}

}  // namespace dk
