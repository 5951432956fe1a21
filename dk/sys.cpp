#include "dk/sys.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

namespace dk {

namespace {

// R bordered with a zero row and column for ground: row and column n hold R(n - 1, .) and
// R(., n - 1) for node n >= 1, and zeros for ground, so that the products below index by node
// without testing for ground.
void border(const Mat& R, std::vector<double>& out) {
    const std::size_t n = static_cast<std::size_t>(R.rows), w = n + 1;
    out.resize(w * w);
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(w), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        double* row = out.data() + (i + 1) * w;
        row[0] = 0.0;
        std::copy(R.d.begin() + static_cast<std::ptrdiff_t>(i * n),
                  R.d.begin() + static_cast<std::ptrdiff_t>((i + 1) * n), row + 1);
    }
}

// e1' R e2 for the incidence vectors of node pairs (a, b) and (c, d), from the bordered R with
// row length w. Ground terms are zeros, so the sum equals the one over non-ground terms alone
// (up to the sign of a zero result).
inline double quad(const double* Rb, std::size_t w, int a, int b, int c, int d) noexcept {
    const double* ra = Rb + static_cast<std::size_t>(a) * w;
    const double* rb = Rb + static_cast<std::size_t>(b) * w;
    return ((ra[c] - ra[d]) - rb[c]) + rb[d];
}

// e' R b_k: the response of pair (a, b) to input k, whose sources inject 1/r into their nodes.
double inputTerm(const Net& net, const double* Rb, std::size_t w, int a, int b, int k) noexcept {
    double s = 0.0;
    for (const Net::Src& src : net.srcs) {
        if (src.in != k || src.node == 0) continue;
        const double g = 1.0 / src.r;
        const std::size_t col = static_cast<std::size_t>(src.node);
        s += g * (Rb[static_cast<std::size_t>(a) * w + col] - Rb[static_cast<std::size_t>(b) * w + col]);
    }
    return s;
}

// Conductance g between nodes a and b (rows by node index, ground skipped).
void stamp(Mat& G, int a, int b, double g) {
    if (a == b) return;  // shorted element: carries no current, adds nothing
    if (a != 0) G.at(a - 1, a - 1) += g;
    if (b != 0) G.at(b - 1, b - 1) += g;
    if (a != 0 && b != 0) {
        G.at(a - 1, b - 1) -= g;
        G.at(b - 1, a - 1) -= g;
    }
}

}  // namespace

void Sys::clearMatrices() {
    for (Mat* m : {&A, &B, &C, &D, &E, &F, &Do, &Eo, &Fo}) m->setZero(0, 0);
}

void compileShape(const Net& net, double fs, Sys& sys, Branches& branches) {
    sys.nNodes = net.nodes;
    sys.nPorts = static_cast<int>(net.ports.size());
    sys.nOut = static_cast<int>(net.outs.size());
    sys.T = 1.0 / fs;
    for (const Net::Src& s : net.srcs)
        if (s.in + 1 > sys.nIn) sys.nIn = s.in + 1;

    branches.clear();
    for (const Net::R2& c : net.caps) branches.emplace_back(c.a, c.b);
    sys.nStates = static_cast<int>(branches.size());
    sys.gC.clear();
    for (const Net::R2& c : net.caps) sys.gC.push_back(2.0 * c.v / sys.T);
}

void nodalMatrix(const Net& net, const Sys& sys, Mat& G) {
    const int N = net.nodes;
    G.setZero(N, N);
    for (const Net::R2& r : net.res) stamp(G, r.a, r.b, 1.0 / r.v);
    for (const Net::Src& s : net.srcs)
        if (s.node != 0) G.at(s.node - 1, s.node - 1) += 1.0 / s.r;
    for (const Net::VC& vc : net.vcs) {
        if (vc.a == vc.b || vc.cp == vc.cn) continue;  // no net current or no control voltage
        if (vc.a != 0) {
            if (vc.cp != 0) G.at(vc.a - 1, vc.cp - 1) += vc.g;
            if (vc.cn != 0) G.at(vc.a - 1, vc.cn - 1) -= vc.g;
        }
        if (vc.b != 0) {
            if (vc.cp != 0) G.at(vc.b - 1, vc.cp - 1) -= vc.g;
            if (vc.cn != 0) G.at(vc.b - 1, vc.cn - 1) += vc.g;
        }
    }
    for (std::size_t k = 0; k < net.caps.size(); ++k) stamp(G, net.caps[k].a, net.caps[k].b, sys.gC[k]);
    // A floating node gets a tiny conductance to ground so that G stays invertible.
    for (int k = 0; k < N; ++k)
        if (G.at(k, k) == 0.0) G.at(k, k) = 1e-12;
}

void compileHead(const Net& net, double fs, Sys& sys, Branches& branches, Mat& G) {
    compileShape(net, fs, sys, branches);
    nodalMatrix(net, sys, G);
}

void Sys::sizeMatrices() {
    const int nS = nStates, nP = nPorts, nO = nOut, nI = nIn;
    A.setZero(nS, nS);
    B.setZero(nS, nI);
    C.setZero(nS, nP);
    D.setZero(nP, nS);
    E.setZero(nP, nI);
    F.setZero(nP, nP);
    Do.setZero(nO, nS);
    Eo.setZero(nO, nI);
    Fo.setZero(nO, nP);
}

void compileTail(const Net& net, Sys& sys, const Branches& branches, const Mat& R) {
    std::vector<double> work;
    compileTail(net, sys, branches, R, work);
}

void compileTail(const Net& net, Sys& sys, const Branches& branches, const Mat& R,
                 std::vector<double>& work) {
    assert(R.rows == sys.nNodes && R.cols == sys.nNodes);
    const int nS = sys.nStates, nP = sys.nPorts, nO = sys.nOut, nI = sys.nIn;
    border(R, work);
    const double* Rb = work.data();
    const std::size_t w = static_cast<std::size_t>(R.rows) + 1;
    // Every entry is written below.
    sys.A.reshape(nS, nS);
    sys.B.reshape(nS, nI);
    sys.C.reshape(nS, nP);
    sys.D.reshape(nP, nS);
    sys.E.reshape(nP, nI);
    sys.F.reshape(nP, nP);
    sys.Do.reshape(nO, nS);
    sys.Eo.reshape(nO, nI);
    sys.Fo.reshape(nO, nP);

    // One row of the current-driven blocks: pair (a, b) against every state branch and port.
    // History and port currents leave the network at a pair's first node and re-enter at the
    // second, hence the minus signs.
    auto rowOf = [&](int a, int b, double* toStates, double* toInputs, double* toPorts) {
        for (int m = 0; m < nS; ++m)
            toStates[m] = -quad(Rb, w, a, b, branches[m].first, branches[m].second);
        for (int k = 0; k < nI; ++k) toInputs[k] = inputTerm(net, Rb, w, a, b, k);
        for (int q = 0; q < nP; ++q)
            toPorts[q] = -quad(Rb, w, a, b, net.ports[q].a, net.ports[q].b);
    };
    for (int l = 0; l < nS; ++l)
        rowOf(branches[l].first, branches[l].second, sys.A.d.data() + l * nS, sys.B.d.data() + l * nI,
              sys.C.d.data() + l * nP);
    for (int p = 0; p < nP; ++p)
        rowOf(net.ports[p].a, net.ports[p].b, sys.D.d.data() + p * nS, sys.E.d.data() + p * nI,
              sys.F.d.data() + p * nP);
    for (int o = 0; o < nO; ++o)
        rowOf(net.outs[o].a, net.outs[o].b, sys.Do.d.data() + o * nS, sys.Eo.d.data() + o * nI,
              sys.Fo.d.data() + o * nP);
}

}  // namespace dk
