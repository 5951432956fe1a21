#pragma once
// Builds a settled amplifier the way the plug-in prepares one: each stage
// initialised for the rate with its target setting, settled, snapshotted,
// and its rest conductance taken.

#include <memory>

#include "model/amp.h"

namespace testamp {

inline std::unique_ptr<vela::Amp> settledAmp(double fs, const vela::Setting& s1, const vela::Setting& s2,
                                             double coarse = 12, double fine = 0.3) {
    auto a = std::make_unique<vela::Amp>();
    a->fs = fs;
    a->targets[0] = s1;
    a->targets[1] = s2;
    for (int k = 0; k < 2; ++k) {
        vela::Core& c = a->cores[static_cast<size_t>(k)];
        c.init(fs, a->parts, a->targets[static_cast<size_t>(k)]);
        c.settleFast(coarse, fine, nullptr);
        a->cores[static_cast<size_t>(k) + 2] = c;
        a->restGr[k] = c.fetConductance();
    }
    a->ready = true;
    return a;
}

} // namespace testamp
