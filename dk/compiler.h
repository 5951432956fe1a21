// Compiles netlists into systems, keeping the nodal inverse for cheap resistor-only changes.
#pragma once

#include "dk/mat.h"
#include "dk/net.h"
#include "dk/sys.h"

namespace dk {

struct Compiler {
    Net last;             // netlist of the last successful compilation (resistors kept current)
    Mat inv;              // inverse of the nodal matrix of `last`
    double fs = 0.0;      // sample rate of `last`, Hz
    bool valid = false;   // last, inv and fs may be reused
    int updates = 0;      // incremental compilations since the last full inversion
    int maxUpdates = 16;  // incremental compilations allowed before a full inversion is forced
    int maxChanged = 12;  // most changed resistors one incremental compilation handles

    // Compiles net at sample rate fs (Hz). A singular nodal matrix yields a system with only the
    // counts, T and gC filled (all matrices empty) and empties the cache.
    Sys compile(const Net& net, double fs);
    // True when x and y differ at most in resistor values (so they may share a nodal inverse).
    static bool sameTopo(const Net& x, const Net& y);
};

}  // namespace dk
