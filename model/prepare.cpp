#include "model/prepare.h"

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
    for (std::size_t k = 0; k < 2; ++k) {
        a->cores[k].init(fs, a->parts, a->targets[k]);
        settleStage(*a, static_cast<int>(k), coarseSeconds, fineSeconds, cancel);
    }
    a->ready = true;
    return a;
}

}  // namespace vela
