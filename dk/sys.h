// Compiled discrete-time system of a circuit (trapezoidal companion models, nodal analysis).
#pragma once

#include <utility>
#include <vector>

#include "dk/mat.h"
#include "dk/net.h"

namespace dk {

// With x the capacitor history currents, u the inputs and i the device port currents:
//   state-branch voltages  w = A x + B u + C i
//   port voltages          v = D x + E u + F i
//   outputs                y = Do x + Eo u + Fo i
struct Sys {
    // Matrix in compressed-row form, optionally with a dense copy used instead.
    struct Csr {
        std::vector<int> rowPtr;        // rows + 1 entries
        std::vector<int> colIdx;        // column of each stored entry
        std::vector<double> vals;       // value of each stored entry (exact zeros are not stored)
        int ncols = 0;
        bool dense = false;             // products use denseVals
        std::vector<double> denseVals;  // rows x ncols row-major, only when dense

        int rows() const noexcept { return rowPtr.empty() ? 0 : static_cast<int>(rowPtr.size()) - 1; }
        // Records ncols; switches to dense form when allowed, ncols > 7 and at least 60 % filled.
        void fin(int ncols, bool allowDense);
        // y = M x over all rows; x has ncols entries, y one per row.
        void apply(const double* x, double* y) const noexcept;
    };

    int nNodes = 0;
    int nStates = 0;
    int nPorts = 0;
    int nIn = 0;
    int nOut = 0;
    double T = 0.0;  // sample period, s
    Mat A;           // nStates x nStates: state-branch voltages from history currents
    Mat B;           // nStates x nIn: state-branch voltages from inputs
    Mat C;           // nStates x nPorts: state-branch voltages from port currents
    Mat D;           // nPorts x nStates: port voltages from history currents
    Mat E;           // nPorts x nIn: port voltages from inputs
    Mat F;           // nPorts x nPorts: port voltages from port currents
    Mat Do;          // nOut x nStates: outputs from history currents
    Mat Eo;          // nOut x nIn: outputs from inputs
    Mat Fo;          // nOut x nPorts: outputs from port currents
    std::vector<double> gC;  // companion conductance 2C/T per capacitor, S
    Mat Ft;          // transpose of F: a column of F is contiguous
    Csr portRows;    // [D E] over [x; u]
    Csr portF;       // F over i
    Csr stateRows;   // [A B C] over [x; u; i]
    Csr outRows;     // [Do Eo Fo] over [x; u; i]

    // Builds Ft and the four compressed-row matrices from the dense ones, reusing their storage.
    void finish();
    // Sets the nine system matrices to zeros at the sizes given by nStates, nPorts, nOut and nIn.
    void sizeMatrices();
    // Room in the compressed rows for every entry of the present shape, so that recompiling a
    // system of this shape allocates nothing whatever its pattern of zeros.
    void reserve();
    // Empties the nine matrices, Ft and the compressed rows, keeping their storage: what a
    // compilation that failed leaves.
    void clearMatrices();
};

// State branches: the (a, b) node pairs of the capacitors, in state order.
using Branches = std::vector<std::pair<int, int>>;

// Fills counts, T, gC, the state branches and the nodal matrix G of net at sample rate fs (Hz).
// sys must be value-initialised (nIn is accumulated).
void compileHead(const Net& net, double fs, Sys& sys, Branches& branches, Mat& G);
// compileHead without the nodal matrix: counts, T, gC and the state branches.
void compileShape(const Net& net, double fs, Sys& sys, Branches& branches);
// The rest of compileHead: the nodal matrix G of net, given the gC that compileShape filled.
void nodalMatrix(const Net& net, const Sys& sys, Mat& G);
// Given R = inverse of G, fills the nine system matrices and calls sys.finish().
void compileTail(const Net& net, Sys& sys, const Branches& branches, const Mat& R);
// The same with caller-owned working storage ((nNodes + 1)^2 values), so that compiling again at
// the same size allocates nothing.
void compileTail(const Net& net, Sys& sys, const Branches& branches, const Mat& R,
                 std::vector<double>& work);

}  // namespace dk
