#include "dk/nodevolts.h"

#include <algorithm>
#include <cstddef>

#include "dk/mat.h"
#include "dk/sys.h"

namespace dk {

std::vector<double> nodeVoltages(const Net& net, double fs, const std::vector<double>& x,
                                 const std::vector<double>& u, const std::vector<double>& i) {
    // One extra output per node, after the circuit's own: states, inputs and ports keep the
    // numbering of the runner's system, so its vectors apply unchanged.
    Net probe = net;
    const int own = static_cast<int>(probe.outs.size());
    for (int n = 1; n <= probe.nodes; ++n) probe.outs.push_back(Net::Out{n, 0});

    Sys sys{};
    Branches branches;
    Mat G;
    compileHead(probe, fs, sys, branches, G);
    std::vector<double> volts(static_cast<std::size_t>(probe.nodes) + 1, 0.0);
    Mat R = G;
    if (!invert(R)) return volts;  // no system to read: all nodes report 0 V
    compileTail(probe, sys, branches, R);

    // Vectors shorter than the system count as zero-padded.
    const int nS = std::min<int>(sys.nStates, static_cast<int>(x.size()));
    const int nI = std::min<int>(sys.nIn, static_cast<int>(u.size()));
    const int nP = std::min<int>(sys.nPorts, static_cast<int>(i.size()));
    for (int n = 1; n <= probe.nodes; ++n) {
        const int o = own + n - 1;
        double s = 0.0;
        for (int l = 0; l < nS; ++l) s += sys.Do.at(o, l) * x[l];
        for (int k = 0; k < nI; ++k) s += sys.Eo.at(o, k) * u[k];
        for (int p = 0; p < nP; ++p) s += sys.Fo.at(o, p) * i[p];
        volts[n] = s;
    }
    return volts;
}

}  // namespace dk
