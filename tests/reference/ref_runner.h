// The judge of the production solver: a plain, slow, tightly converged Newton solve of the same
// discretised circuit over all its ports at once. It reads only the circuit's compiled matrices
// (dk::Sys, dense), its devices and device function, and the state every solver carries between
// samples (history currents x, port voltages v and currents i, the previous solution vPrev).
// Everything else (Newton matrices, elimination, products) is its own, so it shares no solver
// code with dk::Runner. Test-only; never in the module.
#pragma once

#include "dk/runner.h"

namespace ref {

// Convergence settings of the judge. With a residual bound of 1e-9 V and at least one Newton
// update on every sample, each sample is the exact solution of the discretised circuit to far
// below anything audible.
struct Settings {
    double tol = 1e-9;     // largest port residual |v - (p + F i)| accepted, V
    int maxNewton = 30;    // Newton iterations per solve
    int maxGlobal = 8;     // line-searched solves after the first, before the damped rescue
    double maxStep = 30.0; // largest Newton step on a port voltage, V
};

// What the judge did, summed over the steps it made.
struct Stats {
    long steps = 0;
    long newton = 0;
    long globalSamples = 0;
    long unconverged = 0;  // samples whose final residual stayed above tol
};

// One sample of the circuit held by rn (its sys, devs, devFn and state x, v, i, vPrev): u holds
// nIn inputs, y receives nOut outputs. Updates x, v, i and vPrev as the production step does.
void step(dk::Runner& rn, const double* u, double* y, const Settings& s, Stats& stats);

// Elimination with partial pivoting, in place; false when a pivot magnitude is below 1e-300.
bool solveDense(int n, double* a, double* b);

}  // namespace ref
