#include "plugin/amp_prep.h"

#include <algorithm>
#include <map>
#include <utility>

#include "model/amp.h"
#include "plugin/fpmode.h"
#include "plugin/velaplugin.h"

std::mutex g_protoM;

namespace {

// Settles stage k of `a` from its present state, then takes the pristine snapshot the runaway
// guard restores and the rest conductance the gain-reduction readout is measured against.
void settleStage(vela::Amp& a, int k, double fineSeconds, const std::atomic<bool>* cancel)
{
    a.cores[k].settleFast(12.0, fineSeconds, cancel);
    a.cores[k + 2] = a.cores[k];
    a.restGr[k] = a.cores[k].fetConductance();
}

std::unique_ptr<vela::Amp> build(double sampleRate, int variant, const std::atomic<bool>* cancel)
{
    auto a = std::make_unique<vela::Amp>();
    a->fs = sampleRate;
    for (int k = 0; k < 2; ++k) {
        a->cores[k].init(sampleRate, a->parts, a->targets[k]);
        settleStage(*a, k, 0.3, cancel);
    }
    a->ready = true;
    a->variant = variant;
    return a;
}

}  // namespace

std::unique_ptr<vela::Amp> newAmp(double sampleRate, int variant, const std::atomic<bool>* cancel)
{
    // Entries are added and never removed; they live until the module is unloaded.
    static std::map<std::pair<double, int>, std::unique_ptr<vela::Amp>> cache;
    const std::pair<double, int> key{sampleRate, variant};
    {
        std::lock_guard<std::mutex> lock(g_protoM);
        auto it = cache.find(key);
        if (it != cache.end() && it->second) return std::make_unique<vela::Amp>(*it->second);
    }
    // Built without the lock: builds of different sample rates run in parallel, and concurrent
    // first builds of one key are allowed (the first to arrive becomes the prototype).
    std::unique_ptr<vela::Amp> fresh = build(sampleRate, variant, cancel);
    if (cancel && cancel->load()) return nullptr;
    std::unique_ptr<vela::Amp> copy;
    {
        std::lock_guard<std::mutex> lock(g_protoM);
        std::unique_ptr<vela::Amp>& slot = cache[key];
        if (!slot) slot = std::move(fresh);
        copy = std::make_unique<vela::Amp>(*slot);
    }
    return copy;  // `fresh`, if another build won, is destroyed here without the lock
}

void rebuildWorker(Plugin* p, double sampleRate, int variant)
{
    FlushDenormals ftz;
    auto giveUp = [p] {
        p->rebuildPending = false;
        p->workerRunning = false;
    };
    try {
        std::unique_ptr<vela::Amp> amp = newAmp(sampleRate, variant, &p->cancelBuild);
        if (!amp) return giveUp();
        const auto vals = p->circuitVals();
        p->applyTo(amp.get(), true);
        for (int k = 0; k < 2; ++k) settleStage(*amp, k, 1.5, &p->cancelBuild);
        if (p->cancelBuild.load()) return giveUp();
        auto* node = new AmpNode;
        node->held = std::move(amp);
        node->vals = vals;
        // Stays "pending" and "running" until the audio thread takes the node.
        delete p->builtNode.exchange(node);
    } catch (...) {
        giveUp();
    }
}

void retireNode(Plugin& p, AmpNode* node)
{
    AmpNode* head = p.retiredNodes.load();
    do {
        node->next = head;
    } while (!p.retiredNodes.compare_exchange_weak(head, node));
}

void handOverAndWatch(Plugin& p, uint32_t frames)
{
    if (AmpNode* node = p.builtNode.exchange(nullptr)) {
        const auto cv = p.circuitVals();
        if (cv == node->vals) std::swap(node->held, p.referenceAmp);
        // Either the old reference or a build that the controls have overtaken; both are freed
        // on the main thread.
        retireNode(p, node);
        p.rebuildPending = false;
        p.workerRunning = false;
        ask_main(&p);
        return;
    }
    if (!p.referenceAmp || p.workerRunning.load() || p.rebuildPending.load()) return;
    if (p.sameTarget(p.referenceAmp.get())) return;
    const auto cv = p.circuitVals();
    if (cv != p.watchedVals) {
        p.watchedVals = cv;
        p.stableSamples = 0;
        return;
    }
    p.stableSamples += frames;
    if (p.stableSamples >= static_cast<int64_t>(0.5 * p.sampleRate)) {
        p.stableSamples = 0;
        p.rebuildPending = true;
        p.rebuildRequested = true;
        ask_main(&p);
    }
}
