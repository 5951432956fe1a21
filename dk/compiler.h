// Compiles netlists into systems, keeping the nodal inverse for cheap resistor-only changes.
#pragma once

#include <vector>

#include "dk/mat.h"
#include "dk/net.h"
#include "dk/sys.h"

namespace dk {

struct Compiler {
    Net last;             // elements of the last successful compilation (resistors kept current;
                          // node names are not kept: reusing the inverse never needs them)
    Mat inv;              // inverse of the nodal matrix of `last`
    Sys made;             // the nine matrices compiled from `last` (only those are kept current)
    double fs = 0.0;      // sample rate of `last`, Hz
    bool valid = false;   // last, inv and fs may be reused
    int updates = 0;      // incremental compilations since the last full inversion
    int maxUpdates = 16;  // incremental compilations after which a full inversion is due
    int lateUpdates = 16; // how many more a caller may put a due inversion off by (see compileInto)
    int maxChanged = 12;  // most changed resistors one incremental compilation handles

    // Working storage, kept so that compiling again allocates nothing.
    Branches branches;         // state branches of the netlist being compiled
    std::vector<double> work;  // inversion
    std::vector<double> tail;  // the tail's bordered inverse
    std::vector<double> q, s;  // rank-one update: column and row of the inverse
    std::vector<double> terms; // and the matrices' row and column terms

    // Compiles net at sample rate fs (Hz). A singular nodal matrix yields a system with only the
    // counts, T and gC filled (all matrices empty) and empties the cache.
    Sys compile(const Net& net, double fs);
    // The same, written over sys in place: reuses its storage, and allocates nothing once this
    // compiler and sys have held a netlist and system at least as large (see reserve). With
    // `mayDefer`, a full inversion that is only due (not needed: the same topology, few enough
    // changes) waits, for at most lateUpdates more compilations, so that a caller can keep two
    // of them out of one audio block. Returns true when it inverted the nodal matrix in full.
    bool compileInto(const Net& net, double fs, Sys& sys, bool mayDefer = false);
    // Room for netlists up to `most`, so that compileInto allocates nothing for them.
    void reserve(const NetSize& most);
    // True when x and y differ at most in resistor values (so they may share a nodal inverse).
    static bool sameTopo(const Net& x, const Net& y);

private:
    bool updateInverse(const Net& net);
    void updateMatrices(const Net& net, double f);
};

}  // namespace dk
