#pragma once
// The complete schematic of the limiting amplifier as a dk::Net, for one Setting.

#include <array>
#include <map>
#include <string>
#include <vector>

#include "dk/dev.h"
#include "dk/net.h"
#include "model/devices.h"
#include "model/parts.h"
#include "model/setting.h"

namespace vela {

// Result of buildInto, a netlist with its devices built from scratch (off the
// audio thread: tests, tools, checks). The device parameter pointers point into
// this record's own `parts` / `clampLevel`, so a Built is never copied.
struct Built {
    dk::Net net;
    std::vector<dk::Dev> devs;  // 17 nonlinear devices, in creation order
    Parts parts;                // copy the device parameters point into
    double clampLevel = 0;      // soft clamp level (copy of inClip)
    int fetPort = 0;            // FET gate-source port

    Built() = default;
    Built(const Built&) = delete;
    Built& operator=(const Built&) = delete;
};

// The input network (the source's own resistance and the series resistor into the shunt
// capacitor ahead of the input buffer) is not part of the netlist: the buffer draws no current,
// so it is computed on its own ahead of the circuit (model/input_network.h). The netlist keeps
// the source and the series resistor, through which no current flows.
inline constexpr double kInSourceOhms = 1.0;  // the input source's own resistance
// The input network's time constant (s).
inline double inputNetworkTau(const Parts& p) { return (kInSourceOhms + p.rInSeries) * p.cInShunt; }

// Writes the netlist for `s` into the empty `out`; values come from `parts`,
// device parameter pointers from out.parts / out.clampLevel.
void buildInto(Built& out, const Parts& parts, const Setting& s);

// ---- writing a netlist in place ---------------------------------------------
// The audio thread re-applies settings while controls move; there the netlist is
// rewritten into the storage of the previous one, nodes numbered by a fixed table
// instead of a string-keyed map, and nothing is allocated.

// Ground and the 76 named nodes of the circuit.
inline constexpr int kNodeCount = 77;

// Index of each circuit node in one netlist, by position in the node table:
// 0 for ground, -1 for a node that netlist never names (the sliding taps
// outside the variable ratio).
using NodeIndex = std::array<int, kNodeCount>;

// Where writeNet puts a circuit. The lists are overwritten in place; device
// parameter pointers point into devParts and at clamp.
struct NetSink {
    dk::Net& net;
    NodeIndex& at;
    std::vector<dk::Dev>& devs;
    const Parts& devParts;
    const double& clamp;
};

// Writes the netlist for `s` (values from `parts`) over out's lists, in the
// same order and with the same node numbering as buildInto, except that
// net.names is left alone (see nameNodes). Allocates nothing when the lists
// have room for netCapacity(). Returns the FET's gate-source port.
int writeNet(const NetSink& out, const Parts& parts, const Setting& s);

// The most nodes and elements any setting gives.
dk::NetSize netCapacity();

// Brings `names` to the numbering `at`: every node the netlist names gets its
// index, the others move to `spare`. Map entries move between the two maps
// instead of being made, so once every circuit node has an entry in either
// map, renaming allocates nothing.
void nameNodes(std::map<std::string, int>& names, std::map<std::string, int>& spare, const NodeIndex& at);
// Gives every circuit node an entry in `names` or `spare` (adding the missing
// ones to `spare`), so that nameNodes on the pair never allocates.
void reserveNames(std::map<std::string, int>& names, std::map<std::string, int>& spare);

} // namespace vela
