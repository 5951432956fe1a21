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

    // Sets the nine system matrices to zeros at the sizes given by nStates, nPorts, nOut and nIn.
    void sizeMatrices();
    // Empties the nine matrices, keeping their storage: what a compilation that failed leaves.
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
// Given R = inverse of G, fills the nine system matrices.
void compileTail(const Net& net, Sys& sys, const Branches& branches, const Mat& R);
// The same with caller-owned working storage ((nNodes + 1)^2 values), so that compiling again at
// the same size allocates nothing.
void compileTail(const Net& net, Sys& sys, const Branches& branches, const Mat& R,
                 std::vector<double>& work);

}  // namespace dk
