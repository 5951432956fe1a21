// Per-sample solver of a compiled circuit: Newton's method on all device port voltages at once.
#pragma once

#include <cstdint>
#include <vector>

#include "dk/aligned.h"
#include "dk/dev.h"
#include "dk/isa.h"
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

// One circuit's devices for a list evaluation: devs[order[k]] for k < n, with v and i indexed by
// port and J holding kJacobianStride values per device index (device d's at J + kJacobianStride d).
struct DevList {
    const Dev* devs;
    const int* order;  // device indices; devices of one kind stand next to each other
    int n;
    const double* v;
    double* i;
    double* J;
    const void* plan;  // the owner's Runner::devPlan
};
// Optional: evaluates every device of `count` circuits in one call, each exactly as DevFn would
// (the same values to the bit), so that a model can put devices of one kind in vector lanes, also
// across circuits. Every one of a device's np x np derivatives is written.
using DevsFn = void (*)(const DevList* lists, int count);

struct Kernels;  // the per-sample arithmetic for one instruction set (dk/kernels.h)

// The most ports a runner solves: its kernels are instantiated for Newton matrices of up to this
// size (in steps of 16 rows). A larger system is refused when it is installed.
inline constexpr int kMaxPorts = 64;
// The most ports whose devices one low-rank correction of the reused inverse covers.
inline constexpr int kMaxLowRank = 16;

// Per sample, with p = D x + E u, the network requires v = p + F i(v) at the device ports. The
// runner solves that for all ports at once by Newton's method on r(v) = v - p - F i(v), whose
// Jacobian is the Newton matrix I - F J (J: every device's derivative block).
//
// How a sample stays cheap: the runner keeps the inverse of the Newton matrix from the last time it
// was formed, in single precision, and reuses it across updates and samples (a chord iteration).
// The iteration still converges to the double-precision solution of v = p + F i(v), because every
// residual is evaluated in double with the true device currents; only the step direction is
// approximate (iterative refinement). When the updates stop shrinking the residual fast enough, the
// inverse is formed again at the present point, or, when only a few devices' derivatives moved
// since it was formed, corrected for those devices by a low-rank update (the way a stage's
// transient usually moves the circuit: some junctions at a time). A sample starts from the linear
// extrapolation of the last two solutions, with the device currents moved along their tangents (or
// from the last solution, when that came nearer the sample before: content near half the rate), and
// takes at least one update with the devices evaluated: accepting a prediction without one lets
// rounding settle into idle tones. Samples the reused inverse cannot solve go on to plain Newton (a
// fresh double-precision inverse for every update), then to a damped rescue from the previous
// sample's solution.
struct Runner {
    // What the owner sets before set()/reload(); read-only to the solver.
    struct Settings {
        // Convergence threshold on the largest residual, V. At 10 uV the amplifier's output
        // stays more than 105 dB below its level from the exact solution (solving every port at
        // once leaves no error between parts of the circuit solved apart).
        double tol = 1e-5;
        // After an evaluated update, a sample also counts as solved when the next update would
        // move no port by this share of tol (in volts): that update is then taken along the
        // devices' tangents, without evaluating them again.
        double stepShare = 0.01;
        int maxChord = 12;          // updates with the reused inverse per sample
        int maxNewton = 12;         // updates per solve of the Newton and rescue phases
        int maxGlobal = 4;          // solves of the Newton phase
        double maxStep = 30.0;      // largest update on any port voltage outside the rescue, V
        bool globalSearch = false;  // line search in the Newton phase
        bool updateEverySample = true;  // an update even when the prediction meets tol (see above)
        // A chord update must shrink the residual at least this much (after the sample's first,
        // whose starting residual is only the tangents'), or at the ratio it reached the
        // residual must meet tol within chordPatience more updates (and maxChord); otherwise
        // the inverse is formed afresh.
        double chordRatio = 0.1;
        double chordPatience = 4.0;
        // An update that meets tol must have shrunk the residual this much, or the inverse is
        // formed afresh and the sample takes one more update (see the chord phase).
        double acceptRatio = 0.3;
        // Steps on a device's ports below this (V) are not shown to the device limits. The owner
        // sets it from its devices: junction limits leave steps within two junction scales alone.
        double limitFrom = 0.05;
        // An inverse due to be formed again is instead corrected for the devices whose
        // derivatives moved since it was formed (a low-rank update, a fraction of an inversion's
        // cost) when those devices have at most refreshPorts ports (at most kMaxLowRank). A
        // device has moved when some derivative changed by more than refreshChange of its
        // block's largest; when that counts too many ports, refreshCoarse is tried instead (the
        // devices below it keep their older derivatives in the inverse: the chord updates still
        // converge to the true solution). At most maxRefreshes corrections follow one inversion.
        int refreshPorts = 12;
        double refreshChange = 0.02;
        double refreshCoarse = 0.1;
        int maxRefreshes = 8;
        Isa isa = bestIsa();        // instruction set of the arithmetic (at most what runs here)
    };

    // How one solve iterates.
    struct Limits {
        int maxNewton = 12;       // updates
        double maxStep = 30.0;    // largest update on any port voltage, V
        bool lineSearch = false;  // halve an update (up to 6 times) until the residual drops
    };

    // What the solver carries from one sample to the next.
    struct State {
        std::vector<double> x;      // history currents, per state
        std::vector<double> v;      // port voltages, per port
        std::vector<double> i;      // port currents at the last device evaluation, per port
        std::vector<double> vPrev;  // port voltages of the previous sample's solution
        std::vector<double> devJ;   // kJacobianStride per device: its latest derivatives, np x np
        bool linearPrediction = true;  // the next sample extrapolates (else starts from v)
    };

    // Solver effort counters, for tuning and benchmarks; step() only adds to them.
    struct Stats {
        long steps = 0;          // samples stepped
        long newton = 0;         // updates in any phase
        long factors = 0;        // Newton matrices formed and inverted
        long refreshes = 0;      // inverses corrected for the devices that moved
        long globalSamples = 0;  // samples that reached the Newton phase
        long rescueSamples = 0;  // samples that reached the rescue phase
        long unconverged = 0;    // samples left unconverged after the rescue phase
    };

    // A dense matrix in panels of `width` rows, for products: entry (width p + l, j) at
    // (p ncols + j) width + l. Rows past `rows` are zero.
    struct Panels {
        int rows = 0;
        int ncols = 0;
        int width = 0;
        AlignedVector<double> d;
    };

    // Derived by set()/reload() from the system, the devices and the settings, and the step's
    // scratch. Port vectors are padded with zeros to `ld` entries.
    struct Work {
        const Kernels* kern = nullptr;  // arithmetic for settings.isa
        int ld = 0;                     // ports rounded up to 16 (whole vectors of any width)
        Panels portPanels;              // [D E F] over [x; u; i]: vLin = p + F i
        Panels statePanels;             // [A B C; Do Eo Fo] over [x; u; i]: states, then outputs
        // The order in which the Newton matrix's rows are assembled, so that its inversion finds
        // its pivots on the diagonal (the pivot order of the last inversion): row k holds the
        // equation of port rowOrder[k]; rowOf is the inverse map.
        std::vector<int> rowOrder, rowOf, rowScratch;
        AlignedVector<double> fCols;    // F by columns, ld apart, rows in rowOrder
        AlignedVector<float> fCols32;   // the same in single precision, for the corrections
        // Per port t: the first port of its device and its place there (for the Newton matrix's
        // column t: e_t - sum over j of F[:, f + j] J_d[j][t - f]).
        std::vector<int> portFirst, portLocal, portDev;
        std::vector<int> order;         // device evaluation order: usable devices, by kind
        // The devices the prediction moves along their tangents, as (first port, offset in devJ)
        // pairs, by port count; `otherPorts`: some device has three or four ports.
        std::vector<int> onePort, twoPort;
        bool otherPorts = false;
        // Inverse of the row-ordered Newton matrix, by columns ld apart: single precision for
        // the chord updates, double for the Newton phase; `factored`: inv32 holds a recent one.
        AlignedVector<float> inv32;
        AlignedVector<double> inv64;
        bool factored = false;
        // The device derivatives inv32 was formed or corrected at (kJacobianStride per device),
        // and the corrections since it was last formed.
        AlignedVector<double> jFormed;
        int refreshes = 0;
        double growth = 1.0;            // the corrections' growth of its rounding errors
        AlignedVector<float> lowRank;   // the correction's scratch: 2 kMaxLowRank columns, ld apart
        std::vector<double> moved;      // the correction's scratch: per device, its change
        AlignedVector<double> a64;      // the Newton matrix being inverted, by columns
        AlignedVector<float> a32;
        std::vector<int> pivots;        // pivot row of each column of the last inversion
        AlignedVector<double> free64;   // the inversions' scratch
        AlignedVector<float> free32;
        // Vectors of the step, ld entries each (z: nStates + nIn + nPorts; w: states, outputs).
        AlignedVector<double> v, vPrev, i, vLin, r, dv, vStart, iOld, di, z, w;
        AlignedVector<float> r32, dv32;
    };

    Sys sys;                       // own copy of the compiled system
    std::vector<Dev> devs;         // the devices, in device order
    DevFn devFn = nullptr;         // evaluates one device
    DevsFn devsFn = nullptr;       // optional: evaluates every device at once, as devFn does
    DevLimitFn limitFn = nullptr;  // optional step limiting of a device's port voltages
    // Optional owner data for devsFn about these devices (e.g. their constants laid out for vector
    // lanes); the runner only passes it on. The owner keeps it in step with `devs`.
    const void* devPlan = nullptr;
    Settings settings;
    State state;
    Stats stats;                   // effort counters; never read by the solver, reset by the owner
    Work work;

    // Installs a compiled system (allocates). Keeps x when the state count is unchanged, v and i
    // when the port count is unchanged, so a same-shape recompilation continues seamlessly.
    // Returns false for a system of more than kMaxPorts ports, which then runs as a network
    // that shows 0 V everywhere (as does a system a failed compilation left without matrices).
    bool set(const Sys& s);
    // Re-derives the solver's data after the owner changed `sys`, the devices or the settings in
    // place. Allocates nothing when the counts and the devices are as at the last set()/reload().
    // Returns false as set() does.
    bool reload();
    // One sample: u holds nIn inputs (V), y receives nOut outputs (V). Allocation-free.
    void step(const double* u, double* y) noexcept;
    // One sample of two circuits of the same structure side by side (the channels of a stereo
    // pair): each gets exactly what step() would give it, in less time than two steps. Circuits
    // that cannot pair (canPair) are stepped one after the other.
    static void stepPair(Runner& a, Runner& b, const double* ua, const double* ub, double* ya,
                         double* yb) noexcept;
    // Same counts, devices, arithmetic and settings: stepPair runs them side by side.
    static bool canPair(const Runner& a, const Runner& b) noexcept;
    // The Newton matrix I - F J at the latest device derivatives, nPorts x nPorts row-major, as
    // the solver assembles it (for tests; allocates).
    void newtonMatrix(double* A) const;
};

}  // namespace dk
