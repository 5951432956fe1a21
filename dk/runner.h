// Per-sample solver of a compiled circuit: grouped Newton iterations on the device port voltages.
#pragma once

#include <cstdint>
#include <vector>

#include "dk/dev.h"
#include "dk/sys.h"

namespace dk {

// Evaluates one device: v holds its np port voltages (V), i receives its np port currents (A,
// into the device at each port's first node), J receives the np x np derivatives di_r/dv_q
// row-major (S; the buffer holds kJacobianStride values). Must be side-effect free and must not block.
using DevFn = void (*)(const Dev& dev, const double* v, double* i, double* J);

// Optional: given a device's port voltages before a Newton update (vOld) and the proposed ones
// (vNew), moves vNew to where the device's equations can be trusted to linearise, e.g. limits how
// far an exponential junction is driven into conduction in one step. A fixed point of the
// iteration is never moved (vNew == vOld stays). Must be side-effect free.
using DevLimitFn = void (*)(const Dev& dev, const double* vOld, double* vNew);

// Optional: evaluates the devices devs[which[k]], k < n, each exactly as DevFn would, with v and
// i indexed by port and J holding kJacobianStride values per device index (device d's at
// J + kJacobianStride d). Every one
// of a device's np x np derivatives is written. One call per group instead of one per device.
using DevsFn = void (*)(const Dev* devs, const int* which, int n, const double* v, double* i,
                        double* J);

struct Kernels;  // the per-sample arithmetic for one instruction set (dk/kernels.h)

// Per sample, with p = D x + E u, the network requires v = p + F i(v). The runner solves that by
// Newton's method group by group (each group's ports only), then over all devices at once, and
// as a last resort damped from the previous sample's solution. Nothing allocates in step().
//
// How the group phase stays cheap: each group keeps the LU factors of its Newton matrix
// I - F[P,P] J from the last time they were formed and reuses them across iterations and samples
// (a chord iteration). The iteration still converges to the exact solution of v = p + F i(v),
// because every residual is evaluated with the true device currents; only the step direction is
// approximate. When an iteration fails to shrink the residual fast enough the factors are formed
// again at the present point, which makes it full Newton. Every group takes at least one update
// on every sample: accepting a prediction without one lets rounding settle into idle tones.
// A later step small enough that the devices' curvature over it stays far below the tolerance
// (typically the last of a solve, where a high-gain node leaves a residual of millivolts behind a
// step of a microvolt) moves the currents along the devices' tangents instead of evaluating them
// again; the residual is still checked after it.
struct Runner {
    // Solver effort counters, for tuning and benchmarks; step() only adds to them.
    struct Stats {
        long steps = 0;          // samples stepped
        long newton = 0;         // Newton (or chord) updates in any phase
        long factors = 0;        // Newton matrices formed and factored
        long tangents = 0;       // small last steps taken on the devices' tangents (no evaluation)
        long globalSamples = 0;  // samples that reached the global phase
        long rescueSamples = 0;  // samples that reached the rescue phase
        long unconverged = 0;    // samples left unconverged after the rescue phase
    };

    // How one group solve may iterate.
    struct Limits {
        int maxNewton = 12;      // updates per solve
        double maxStep = 30.0;   // largest step on any port voltage, V
        bool lineSearch = false; // halve a step (up to 6 times) until the residual drops
        bool chord = true;       // reuse the group's factors while they converge fast enough
        bool tangent = false;    // take a step of negligible curvature on the devices' tangents
    };

    // A dense matrix in four-row panels, for products: entry (4p + l, j) at p * 4 * ncols + 4 j + l.
    struct Panels {
        int rows = 0;
        int ncols = 0;
        std::vector<double> d;
    };

    // One group of devices solved together: its ports P, its devices, and the LU factors of its
    // Newton matrix I - F[P,P] J. Its m x m matrices are stored by columns, `ld` (m rounded up
    // to 4) apart, so that the updates of the elimination and of the solves run down contiguous
    // columns four rows at a time.
    struct Group;
    using GroupFn = double (*)(Runner& rn, Group& g, const Limits& lim, bool force) noexcept;
    using PairFn = void (*)(Runner* const* rns, Group* const* gs, const Limits& lim, bool force,
                            double* entry) noexcept;
    struct Group {
        int m = 0;                 // ports in the group
        int ld = 0;                // row stride of its m x m matrices
        std::vector<int> ports;    // P: its devices' port ranges, concatenated in device order
        std::vector<int> devs;     // device indices
        std::vector<int> devPos;   // position in P of each device's first port
        bool simple = true;        // every device has one or two ports (the fast assembly applies)
        bool consecutive = true;   // the ports are P[0], P[0] + 1, ... (contiguous in v and i)
        // Newton matrix entry (s, t) = eye - (g0 J[j0[t]] + g1 J[j1[t]]): column t is local port
        // jj of a device with first port f, g0 = F[P_s][f], g1 = F[P_s][f + 1], and j0, j1 index
        // that device's derivatives di_f/dv_(f+jj) and di_(f+1)/dv_(f+jj) in devJ (-1: none).
        // j0 and j1 have ld entries (padding columns -1).
        std::vector<double> g0, g1, eye;
        std::vector<int> j0, j1;
        std::vector<int> rowOf;    // position in P of the first port of the device at each position
        std::vector<double> fpp;   // F[P_s][P_t]: how the group's own currents move its vLin
        std::vector<double> lu;    // factors: L (unit diagonal, below), U (on and above)
        std::vector<int> perm;     // row of the Newton matrix at each factor row
        // Row of the Newton matrix that each row of g0, g1 and eye (and so of the assembled
        // matrix) holds: the pivot order of the last factorisation, so that the next one finds its
        // pivots in place. pivots: factor()'s own exchanges, relative to that order.
        std::vector<int> rowOrder, pivots;
        std::vector<double> invDiag;  // 1 / U[k][k]
        bool factored = false;     // lu holds factors of a recent Newton matrix
        GroupFn solve = nullptr;   // the solver for this group's size and instruction set
        PairFn solvePair = nullptr;  // the same for two circuits side by side
    };

    Sys sys;                       // own copy of the compiled system
    std::vector<double> x;         // history currents, per state
    std::vector<double> v;         // port voltages, per port
    std::vector<double> i;         // port currents of the last device evaluation, per port
    std::vector<double> vPrev;     // port voltages of the previous sample's solution
    std::vector<Dev> devs;         // the devices, in device order
    std::vector<int> devGroup;     // group number of each device (input from the owner)
    DevFn devFn = nullptr;         // evaluates one device
    DevsFn devsFn = nullptr;       // optional: evaluates a group's devices at once, as devFn does
    DevLimitFn limitFn = nullptr;  // optional step limiting of a device's port voltages
    // Convergence threshold on the largest residual, V. At 3 uV the amplifier's output stays about
    // 100 dB below its level from the exact solution (1e-5 V lets it rise to -89 dB).
    double tol = 3e-6;
    int maxSweeps = 12;            // sweeps over the groups in the group phase
    int maxGlobal = 4;             // solves of the all-devices group in the global phase
    int maxNewton = 12;            // updates per group solve in the group and global phases
    double maxStep = 30.0;         // largest Newton step on any port voltage in those phases, V
    bool globalSearch = false;     // line search in the global phase
    bool updateEveryGroup = true;  // each group takes an update on every sample (see above)
    Stats stats;                   // effort counters; never read by the solver, reset by the owner

    // Derived by set()/reload(); constant until the next one.
    std::vector<std::vector<int>> groupPorts;  // port indices per group; the last is all devices
    std::vector<Group> groups;                 // solver data per group, as groupPorts

    // Installs a compiled system (allocates). Keeps x when the state count is unchanged, v and i
    // when the port count is unchanged, so a same-shape recompilation continues seamlessly.
    void set(const Sys& s);
    // Re-derives the solver's data after the owner changed `sys` in place. Allocates nothing when
    // the counts, the devices and their groups are as at the last set()/reload().
    void reload();
    // One sample: u holds nIn inputs (V), y receives nOut outputs (V). Allocation-free.
    void step(const double* u, double* y) noexcept;
    // One sample of two circuits of the same structure side by side (the channels of a stereo
    // pair): each gets exactly what step() would give it, in less time than two steps. Circuits
    // that cannot pair (canPair) are stepped one after the other.
    static void stepPair(Runner& a, Runner& b, const double* ua, const double* ub, double* ya,
                         double* yb) noexcept;
    // Same groups, ports, kernels and iteration settings: stepPair runs them side by side.
    static bool canPair(const Runner& a, const Runner& b) noexcept;
    // The same compiled matrices (by matrixHash and shape): stepPair reads them once for both.
    static bool sameMatrices(const Runner& a, const Runner& b) noexcept;
    // Evaluates group g's devices at the present v: currents into i, derivatives into devJ.
    void evaluate(const Group& g) noexcept;
    // Group g's Newton matrix I - F[P,P] J at the latest device evaluation, m x m row-major, as
    // the group solvers assemble it (for tests; allocates).
    void newtonMatrix(int g, double* A) const;

    // Derived data and scratch of the step.
    int ldP = 0;                   // nPorts rounded up to 4
    Panels portPanels;             // [D E F] over [x; u; i]: vLin = p + F i in one pass
    Panels statePanels;            // [A B C; Do Eo Fo] over [x; u; i]: states, then outputs
    std::uint64_t matrixHash = 0;  // digest of the two panel matrices (equal for equal ones)
    std::vector<double> ftPad;     // F transposed, rows ldP apart: column p of F is contiguous
    std::vector<double> devJ;      // kJacobianStride per device: its latest derivatives, np x np
    std::vector<double> z;         // [x; u; i]
    std::vector<double> vLin;      // p + F i for the current i (ldP entries)
    std::vector<double> w;         // state-branch voltages of the current sample, then the outputs
    std::vector<double> scratch;   // per-group-position work arrays of the group solves
    // The devices the prediction moves along their tangents, as (first port, offset in devJ)
    // pairs, by port count; `otherPorts`: some device has three or four ports.
    std::vector<int> onePort, twoPort;
    bool otherPorts = false;
    const Kernels* kern = nullptr; // arithmetic for this machine's instruction set

private:
    void derive();
    void beginStep(const double* u) noexcept;  // the prediction and vLin at it
    void finishStep(double* y) noexcept;       // outputs and the history update
    void loadInputs(const double* u) noexcept; // z = [x; u]
    void predict() noexcept;                   // v and i at the prediction
    void loadCurrents() noexcept;              // z = [x; u; i]
    void updateHistory() noexcept;             // x from w
};

}  // namespace dk
