#pragma once
// Tests and benchmarks build their amplifiers with the plug-in's own factory; this name stays
// for the files that still use it.
#include <memory>

#include "model/prepare.h"

namespace testamp {

inline std::unique_ptr<vela::Amp> settledAmp(double fs, const vela::Setting& s1, const vela::Setting& s2,
                                             double coarse = 12, double fine = 0.3) {
    return vela::prepareAmp(fs, s1, s2, coarse, fine);
}

} // namespace testamp
