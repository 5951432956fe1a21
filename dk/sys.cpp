#include "dk/sys.h"

#include <cassert>
#include <cstddef>

namespace dk {

namespace {

// Adds the stored (non-zero) entries of row `row` of m to csr, at columns offset + j.
void pushRow(Sys::Csr& csr, const Mat& m, int row, int offset) {
    if (m.rows <= row) return;
    const double* src = m.d.data() + static_cast<std::size_t>(row) * m.cols;
    for (int j = 0; j < m.cols; ++j) {
        if (src[j] != 0.0) {  // NaN is stored
            csr.colIdx.push_back(offset + j);
            csr.vals.push_back(src[j]);
        }
    }
}

void resetCsr(Sys::Csr& csr) {
    csr.rowPtr.assign(1, 0);
    csr.colIdx.clear();
    csr.vals.clear();
    csr.dense = false;
    csr.denseVals.clear();
}

// Room for a rows x cols matrix with every entry stored, in compressed and in dense form.
void roomFor(Sys::Csr& csr, int rows, int cols) {
    const std::size_t n = rows > 0 && cols > 0 ? static_cast<std::size_t>(rows) * cols : 0;
    csr.rowPtr.reserve(static_cast<std::size_t>(rows > 0 ? rows : 0) + 1);
    csr.colIdx.reserve(n);
    csr.vals.reserve(n);
    csr.denseVals.reserve(n);
}

void endRow(Sys::Csr& csr) { csr.rowPtr.push_back(static_cast<int>(csr.vals.size())); }

// e1' R e2 for the incidence vectors of node pairs (a, b) and (c, d); node 0 (ground) has no row.
double quad(const Mat& R, int a, int b, int c, int d) noexcept {
    double s = 0.0;
    if (a != 0) {
        if (c != 0) s += R.at(a - 1, c - 1);
        if (d != 0) s -= R.at(a - 1, d - 1);
    }
    if (b != 0) {
        if (c != 0) s -= R.at(b - 1, c - 1);
        if (d != 0) s += R.at(b - 1, d - 1);
    }
    return s;
}

// e' R b_k: the response of pair (a, b) to input k, whose sources inject 1/r into their nodes.
double inputTerm(const Net& net, const Mat& R, int a, int b, int k) noexcept {
    double s = 0.0;
    for (const Net::Src& src : net.srcs) {
        if (src.in != k || src.node == 0) continue;
        const double g = 1.0 / src.r;
        double t = 0.0;
        if (a != 0) t += R.at(a - 1, src.node - 1);
        if (b != 0) t -= R.at(b - 1, src.node - 1);
        s += g * t;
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

void Sys::Csr::fin(int nc, bool allowDense) {
    ncols = nc;
    const int nr = rows();
    const long long nnz = static_cast<long long>(vals.size());
    if (ncols > 7 && allowDense && nr > 0 && 10 * nnz >= 6LL * nr * ncols) {
        dense = true;
        denseVals.assign(static_cast<std::size_t>(nr) * ncols, 0.0);
        for (int r = 0; r < nr; ++r)
            for (int e = rowPtr[r]; e < rowPtr[r + 1]; ++e)
                denseVals[static_cast<std::size_t>(r) * ncols + colIdx[e]] = vals[e];
    } else {
        dense = false;
        denseVals.clear();
    }
}

void Sys::Csr::apply(const double* x, double* y) const noexcept {
    const int nr = rows();
    if (dense) {
        // Four rows at a time: four independent sums instead of one long dependency chain.
        // Each row's sum still runs over j in order, so results match the compressed form.
        const double* m = denseVals.data();
        const std::size_t nc = static_cast<std::size_t>(ncols);
        int r = 0;
        for (; r + 4 <= nr; r += 4) {
            const double* r0 = m + r * nc;
            const double* r1 = r0 + nc;
            const double* r2 = r1 + nc;
            const double* r3 = r2 + nc;
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            for (std::size_t j = 0; j < nc; ++j) {
                const double xj = x[j];
                s0 += r0[j] * xj;
                s1 += r1[j] * xj;
                s2 += r2[j] * xj;
                s3 += r3[j] * xj;
            }
            y[r] = s0;
            y[r + 1] = s1;
            y[r + 2] = s2;
            y[r + 3] = s3;
        }
        for (; r < nr; ++r) {
            const double* row = m + r * nc;
            double s = 0.0;
            for (std::size_t j = 0; j < nc; ++j) s += row[j] * x[j];
            y[r] = s;
        }
        return;
    }
    const int* rp = rowPtr.data();
    const int* ci = colIdx.data();
    const double* va = vals.data();
    for (int r = 0; r < nr; ++r) {
        double s = 0.0;
        for (int e = rp[r]; e < rp[r + 1]; ++e) s += va[e] * x[ci[e]];
        y[r] = s;
    }
}

void Sys::reserve() {
    const int wide = nStates + nIn + nPorts;
    roomFor(portRows, nPorts, nStates + nIn);
    roomFor(portF, nPorts, nPorts);
    roomFor(stateRows, nStates, wide);
    roomFor(outRows, nOut, wide);
}

void Sys::clearMatrices() {
    for (Mat* m : {&A, &B, &C, &D, &E, &F, &Do, &Eo, &Fo, &Ft}) m->setZero(0, 0);
    for (Csr* c : {&portRows, &portF, &stateRows, &outRows}) {
        c->rowPtr.clear();
        c->colIdx.clear();
        c->vals.clear();
        c->ncols = 0;
        c->dense = false;
        c->denseVals.clear();
    }
}

void Sys::finish() {
    reserve();
    Ft.setZero(F.cols, F.rows);
    for (int r = 0; r < F.rows; ++r)
        for (int c = 0; c < F.cols; ++c) Ft.at(c, r) = F.at(r, c);

    resetCsr(portRows);
    for (int p = 0; p < nPorts; ++p) {
        pushRow(portRows, D, p, 0);
        pushRow(portRows, E, p, nStates);
        endRow(portRows);
    }
    portRows.fin(nStates + nIn, false);

    resetCsr(portF);
    for (int p = 0; p < nPorts; ++p) {
        pushRow(portF, F, p, 0);
        endRow(portF);
    }
    portF.fin(nPorts, false);

    const int wide = nStates + nIn + nPorts;
    resetCsr(stateRows);
    for (int l = 0; l < nStates; ++l) {
        pushRow(stateRows, A, l, 0);
        pushRow(stateRows, B, l, nStates);
        pushRow(stateRows, C, l, nStates + nIn);
        endRow(stateRows);
    }
    stateRows.fin(wide, false);

    resetCsr(outRows);
    for (int o = 0; o < nOut; ++o) {
        pushRow(outRows, Do, o, 0);
        pushRow(outRows, Eo, o, nStates);
        pushRow(outRows, Fo, o, nStates + nIn);
        endRow(outRows);
    }
    outRows.fin(wide, false);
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
    assert(R.rows == sys.nNodes && R.cols == sys.nNodes);
    const int nS = sys.nStates, nP = sys.nPorts, nO = sys.nOut, nI = sys.nIn;
    sys.sizeMatrices();

    // History and port currents leave the network at a pair's first node and re-enter at the
    // second, hence the minus signs on every current-driven column.
    for (int l = 0; l < nS; ++l) {
        const auto [a, b] = branches[l];
        for (int m = 0; m < nS; ++m)
            sys.A.at(l, m) = -quad(R, a, b, branches[m].first, branches[m].second);
        for (int k = 0; k < nI; ++k) sys.B.at(l, k) = inputTerm(net, R, a, b, k);
        for (int q = 0; q < nP; ++q)
            sys.C.at(l, q) = -quad(R, a, b, net.ports[q].a, net.ports[q].b);
    }
    for (int p = 0; p < nP; ++p) {
        const int a = net.ports[p].a, b = net.ports[p].b;
        for (int m = 0; m < nS; ++m)
            sys.D.at(p, m) = -quad(R, a, b, branches[m].first, branches[m].second);
        for (int k = 0; k < nI; ++k) sys.E.at(p, k) = inputTerm(net, R, a, b, k);
        for (int q = 0; q < nP; ++q)
            sys.F.at(p, q) = -quad(R, a, b, net.ports[q].a, net.ports[q].b);
    }
    for (int o = 0; o < nO; ++o) {
        const int a = net.outs[o].a, b = net.outs[o].b;
        for (int m = 0; m < nS; ++m)
            sys.Do.at(o, m) = -quad(R, a, b, branches[m].first, branches[m].second);
        for (int k = 0; k < nI; ++k) sys.Eo.at(o, k) = inputTerm(net, R, a, b, k);
        for (int q = 0; q < nP; ++q)
            sys.Fo.at(o, q) = -quad(R, a, b, net.ports[q].a, net.ports[q].b);
    }
    sys.finish();
}

}  // namespace dk
