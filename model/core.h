#pragma once
// One simulated copy of the hardware: netlist, compiled system and solver state.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dk/compiler.h"
#include "dk/dev.h"
#include "dk/net.h"
#include "dk/runner.h"
#include "model/device_plan.h"
#include "model/netlist.h"
#include "model/parts.h"
#include "model/setting.h"

namespace vela {

struct Core {
    double fs = 96000;           // sample rate the system is compiled for (Hz)
    Parts parts;                 // values the netlist is built from
    Setting setting;             // setting last applied
    dk::Net net;                 // netlist of the last application
    dk::Runner runner;           // per-sample solver with its compiled system
    Parts devParts;              // what the device parameter pointers address
    double clampLevel = 0;       // soft clamp level
    int fetPort = 0;             // FET gate-source port
    dk::Compiler compiler;       // reuses work between compiles
    std::vector<std::int64_t> paramOffsets;  // byte offset of each device's record in devParts; -1: clampLevel
    NodeIndex nodeAt{};          // index in `net` of each circuit node (writeNet's numbering)
    std::map<std::string, int> spareNames;  // entries for the circuit nodes `net` does not name,
                                            // kept so that a switch renames without allocating
    DevPlan plan;                // the devices laid out for the runner's list evaluation

    Core() = default;
    // Copies re-point every device parameter into the copy's own devParts/clampLevel.
    Core(const Core& o);
    Core& operator=(const Core& o);
    ~Core() = default;

    // Rewrites the netlist for s, recompiles (incrementally when only resistor
    // values changed) and installs the system in the runner, keeping its state.
    // After init (and in copies of an initialised core) it works in storage
    // reserved for the largest setting: it allocates nothing itself, so the
    // audio thread may call it while a control moves or a switch flips.
    // `mayDefer`: a full recompilation that is only due may wait (dk::Compiler).
    // Returns true when it recompiled in full.
    bool apply(const Setting& s, bool mayDefer = false);
    // First-time set-up for a sample rate: build, compile, seed resting voltages.
    void init(double fs, const Parts& parts, const Setting& s);
    // Brings the circuit to rest: two coarse runs at 6 kHz with shrunk output
    // capacitors (coarseSeconds in total), then fineSeconds at the real rate.
    // `cancel` (may be null) is polled every 2048 steps; a cancelled settle
    // still ends with the true parts, rate and setting applied.
    void settleFast(double coarseSeconds, double fineSeconds,
                    const std::atomic<bool>* cancel = nullptr);
    // Every named node's voltage (V) at the present state.
    std::map<std::string, double> volts() const;

    // FET drain-source conductance at zero drain voltage (S) at the present
    // gate-source port voltage; what the gain-reduction readout uses.
    double fetConductance() const;

    // One sample with the supplies at their nominal values; returns the output (V at t1).
    double step(double in);
    // One sample of two cores side by side (dk::Runner::stepPair): ya and yb as step() gives.
    static void stepPair(Core& a, Core& b, double inA, double inB, double& ya, double& yb);

private:
    void repoint();
    void reserve();
    void seed(const std::map<std::string, double>& nodeVolts);
    void run(long steps, const std::atomic<bool>* cancel);
};

} // namespace vela
