#pragma once
// The complete schematic of the limiting amplifier as a dk::Net, for one Setting.

#include <vector>

#include "dk/dev.h"
#include "dk/net.h"
#include "model/parts.h"
#include "model/setting.h"

namespace vela {

// Device model codes understood by devFn.
enum DevKind { kBjt = 0, kDiode = 1, kFet = 2, kClamp = 3 };

// Result of buildInto. The device parameter pointers point into this record's
// own `parts` / `clampLevel`, so a Built is never copied: the core moves the
// contents out and re-points the devices.
struct Built {
    dk::Net net;
    std::vector<dk::Dev> devs;  // 17 nonlinear devices, in creation order
    std::vector<int> groups;    // solver group per device
    Parts parts;                // copy the device parameters point into
    double clampLevel = 0;      // soft clamp level (copy of inClip)
    int fetPort = 0;            // FET gate-source port

    Built() = default;
    Built(const Built&) = delete;
    Built& operator=(const Built&) = delete;
};

// Pot taper of the input and output pots: wiper fraction for rotation x.
double taper(double x, int kind);

// Writes the netlist for `s` into the empty `out`; values come from `parts`,
// device parameter pointers from out.parts / out.clampLevel.
void buildInto(Built& out, const Parts& parts, const Setting& s);

} // namespace vela
