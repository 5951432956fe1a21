// Per-sample solver of a compiled circuit: grouped Newton iterations on the device port voltages.
#pragma once

#include <vector>

#include "dk/dev.h"
#include "dk/sys.h"

namespace dk {

// Evaluates one device: v holds its np port voltages (V), i receives its np port currents (A,
// into the device at each port's first node), J receives the np x np derivatives di_r/dv_q
// row-major (S; the buffer holds 16 values). Must be side-effect free and must not block.
using DevFn = void (*)(const Dev& dev, const double* v, double* i, double* J);

// Per sample, with p = D x + E u, the network requires v = p + F i(v). The runner solves that by
// Newton's method group by group (each group's ports only), then over all devices at once, and
// as a last resort damped from the previous sample's solution. Nothing allocates in step().
struct Runner {
    // Solver effort counters, for tuning and benchmarks; step() only adds to them.
    struct Stats {
        long steps = 0;          // samples stepped
        long newton = 0;         // Newton iterations (linear solves) in any phase
        long globalSamples = 0;  // samples that reached the global phase
        long rescueSamples = 0;  // samples that reached the rescue phase
        long unconverged = 0;    // samples left unconverged after the rescue phase
    };

    // One device's share of a group: its port range.
    struct Blk {
        int firstPort = 0;
        int np = 0;
    };

    Sys sys;                       // own copy of the compiled system
    std::vector<double> x;         // history currents, per state
    std::vector<double> v;         // port voltages, per port
    std::vector<double> i;         // port currents of the last device evaluation, per port
    std::vector<double> w;         // state-branch voltages of the current sample
    std::vector<double> p;         // D x + E u of the current sample
    std::vector<double> jac;       // 16 per port: row r of a device's derivatives at firstPort + r
    std::vector<double> newtonA;   // Newton matrix of the group being solved
    std::vector<double> dx;        // Newton right-hand side, then step, per group position
    std::vector<double> r;         // residual of the group being solved, per group position
    std::vector<double> vLin;      // p + F i for the current i (padded to ldP entries)
    std::vector<double> iSave;     // port currents before the latest device evaluation
    std::vector<double> vPrev;     // port voltages of the previous sample's solution
    std::vector<double> vStart;    // port voltages at the start of a line search
    bool rescue = false;           // damped (line-search) mode, set only inside step()
    std::vector<Dev> devs;         // the devices, in device order
    DevFn devFn = nullptr;         // evaluates one device
    int maxNewton = 12;            // Newton iterations per solveGroup call
    int maxGlobal = 4;             // solveGroup calls on the all-devices group in the global phase
    int maxSweeps = 6;             // sweeps over the groups in the group phase
    double tol = 1e-5;             // convergence threshold on the largest residual, V
    double maxStep = 30.0;         // largest Newton step on any port voltage, V
    bool denseCsr = true;          // let set() switch dense-enough compressed rows to dense form
    bool globalSearch = false;     // line search in the global phase
    std::vector<std::vector<int>> groupDevs;   // device indices per group; the last is all devices
    std::vector<std::vector<int>> groupPorts;  // port indices per group
    std::vector<int> devGroup;     // group number of each device (input from the owner)
    std::vector<double> z;         // [x; u; i]
    std::vector<double> fi;        // F i
    std::vector<std::vector<Blk>> blocks;      // devices of each group as port ranges
    Stats stats;                   // effort counters; never read by the solver, reset by the owner

    // Layouts derived by set() for the vectorised step (constant until the next set()). They
    // change how loops run, never the arithmetic: every product sums in the same order.
    struct FastGroup {
        int m = 0;                 // ports in the group
        int ld = 0;                // row length of its Newton matrix, m rounded up to 4
        bool ok = false;           // every device has one or two ports: the fast assembly applies
        std::vector<double> g0;    // m x ld: F[P_s][f] of column t's device (first port f)
        std::vector<double> g1;    // m x ld: F[P_s][f + 1] (0 for a one-port device)
        std::vector<double> eye;   // m x ld: 1 where P_s is column t's port
        std::vector<int> j0, j1;   // per column: the two derivative entries in jac (-1: none)
    };
    // A dense product in four-row panels: entry (4p + l, j) at p * 4 * ncols + 4 j + l.
    struct Panels {
        int rows = 0;
        int ncols = 0;
        std::vector<double> d;
    };
    std::vector<FastGroup> fastGroups;  // per group, as groupPorts
    Panels portPanels, portFPanels, statePanels, outPanels;  // empty: use the compressed rows
    std::vector<double> coef;      // 2 x the widest ld: derivative coefficients per column
    int ldP = 0;                   // nPorts rounded up to 4; vLin has ldP entries
    std::vector<double> ftPad;     // Ft with rows ldP apart, zero-padded

    // Installs a compiled system (allocates). Keeps x when the state count is unchanged, v and i
    // when the port count is unchanged, so a same-shape recompilation continues seamlessly.
    void set(const Sys& s);
    // Re-derives everything from `sys` after its owner changed it in place (same as set(sys)).
    void reload();
    // One sample: u holds nIn inputs (V), y receives nOut outputs (V). Allocation-free.
    void step(const double* u, double* y) noexcept;
    // Newton iterations on group g; returns the group's largest residual (V) at entry.
    double solveGroup(int g) noexcept;
    // Writes group g's Newton matrix I - F[P,P] Jg (m x m, m = its port count) into A.
    void buildA(int g, double* A) const noexcept;

private:
    void buildFast();  // fills fastGroups and the panels from sys and the groups
};

}  // namespace dk
