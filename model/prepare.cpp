#include "model/prepare.h"

#include "model/netlist.h"

namespace vela {

void settleStage(Amp& a, int k, double coarseSeconds, double fineSeconds,
                 const std::atomic<bool>* cancel)
{
    const auto i = static_cast<std::size_t>(k);
    a.cores[i].settleFast(coarseSeconds, fineSeconds, cancel);
    a.cores[i + 2] = a.cores[i];
    a.restGr[k] = a.cores[i].fetConductance();
}

std::unique_ptr<Amp> prepareAmp(double fs, const Setting& s1, const Setting& s2,
                                double coarseSeconds, double fineSeconds,
                                const std::atomic<bool>* cancel)
{
    auto a = std::make_unique<Amp>();
    a->fs = fs;
    a->targets[0] = s1;
    a->targets[1] = s2;
    a->inNet[0] = InputNetwork::design(fs, inputNetworkTau(a->parts));
    a->inNet[1] = a->inNet[0];
    a->cores[0].init(fs, a->parts, a->targets[0]);
    settleStage(*a, 0, coarseSeconds, fineSeconds, cancel);
    // Settling is deterministic: a second stage set like the first settles to the very same
    // state, so it is copied instead of settled again (half the cost of a new amplifier).
    if (s2 == s1) {
        a->cores[1] = a->cores[0];
        a->cores[3] = a->cores[2];
        a->restGr[1] = a->restGr[0];
    } else {
        a->cores[1].init(fs, a->parts, a->targets[1]);
        settleStage(*a, 1, coarseSeconds, fineSeconds, cancel);
    }
    a->ready = true;
    return a;
}

}  // namespace vela
