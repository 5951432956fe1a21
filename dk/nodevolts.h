// Node voltages of a running circuit from its history currents, inputs and port currents.
#pragma once

#include <vector>

#include "dk/net.h"

namespace dk {

// Returns net.nodes + 1 voltages (V), entry 0 is ground. net and fs as compiled for the runner
// whose state x (history currents), u (inputs) and i (port currents) are given; missing entries
// count as zero. Compiles the circuit afresh: not for the audio thread.
std::vector<double> nodeVoltages(const Net& net, double fs, const std::vector<double>& x,
                                 const std::vector<double>& u, const std::vector<double>& i);

}  // namespace dk
