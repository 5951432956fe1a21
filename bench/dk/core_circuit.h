// The real stage-1 circuit, settled at 48 kHz, shared by the core benchmark and the profile driver.
#pragma once

#include <cmath>

#include "model/core.h"

namespace dkbench {

constexpr double kFs = 48000;

// Settled stage-1 core at the default setting with input 0.5 (about 10 dB of reduction at 1 V).
inline vela::Core settledCore() {
    vela::Setting s;
    s.input = 0.5;
    vela::Core c;
    c.init(kFs, vela::Parts(), s);
    c.settleFast(12, 0.3, nullptr);
    return c;
}

// 1 kHz sine of the given peak (V): 48 samples per period, so any block of 4800 repeats seamlessly.
inline double sineAt(double peak, long k) { return peak * std::sin(2 * M_PI * 1000.0 * double(k % 48) / kFs); }

}  // namespace dkbench
