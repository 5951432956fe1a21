/*
 * Builds settled amplifiers on a worker thread and passes them between threads through atomic
 * pointers. A request raises two flags; startIfRequested consumes one and launches run, which
 * posts its result in builtNode. A posted result leaves rebuildPending and workerRunning set until
 * retireBuilt or join clears them, so no second worker starts meanwhile.
 */
#include "plugin/pipeline/rebuilder.h"

#include <utility>

#include "model/prepare.h"
#include "plugin/pipeline/amp_cache.h"
#include "plugin/pipeline/controls.h"
#include "plugin/pipeline/fpmode.h"

void freeNodes(AmpNode* head)
{
    while (head) {
        AmpNode* next = head->next;
        delete head;
        head = next;
    }
}

Rebuilder::Rebuilder(const Shared& shared, void (*wakeMain)(void*), void* ctx)
    : shared_(shared), wakeMain_(wakeMain), ctx_(ctx)
{
}

Rebuilder::~Rebuilder() { join(); }

void Rebuilder::collectRetired() { freeNodes(retiredNodes.exchange(nullptr)); }

void Rebuilder::startIfRequested(double sampleRate)
{
    std::lock_guard<std::mutex> lock(workerMutex);
    // While a worker is running the request flag is left untouched, so a later call can still
    // serve it.
    if (workerRunning.load() || !rebuildRequested.exchange(false)) return;
    // A finished thread stays joinable, and assigning over a joinable std::thread terminates the
    // process.
    if (worker.joinable()) worker.join();
    // Set before the thread exists, or a quick giveUp could be overwritten and leave the flag
    // stuck.
    workerRunning.store(true);
    try {
        worker = std::thread(&Rebuilder::run, this, sampleRate);
    } catch (...) {
        rebuildPending.store(false);
        workerRunning.store(false);
    }
}

void Rebuilder::join()
{
    std::lock_guard<std::mutex> lock(workerMutex);
    cancelBuild.store(true);
    if (worker.joinable()) worker.join();
    // Lowered only after the join; left raised, it would cancel the next build too.
    cancelBuild.store(false);
    workerRunning.store(false);
    freeNodes(retiredNodes.exchange(nullptr));
    delete builtNode.exchange(nullptr);
    rebuildRequested.store(false);
    rebuildPending.store(false);
}

void Rebuilder::retire(AmpNode* node)
{
    AmpNode* head = retiredNodes.load();
    do {
        // A failed exchange reloads head, so the link is set again on each try.
        node->next = head;
    } while (!retiredNodes.compare_exchange_weak(head, node));
}

void Rebuilder::retireBuilt(AmpNode* node)
{
    retire(node);
    rebuildPending.store(false);
    workerRunning.store(false);
    wakeMain_(ctx_);  // the main thread frees the node and may start the next rebuild
}

void Rebuilder::request()
{
    // Pending goes up first: raised after the request, it could overwrite the clearing by a worker
    // that had already given up.
    rebuildPending.store(true);
    rebuildRequested.store(true);
    wakeMain_(ctx_);
}

void Rebuilder::giveUp()
{
    rebuildPending.store(false);
    workerRunning.store(false);
}

void Rebuilder::run(double sampleRate)
{
    FlushDenormals ftz;
    try {
        std::unique_ptr<vela::Amp> amp = newAmp(sampleRate, &cancelBuild);
        if (!amp) return giveUp();
        // One snapshot for both the build and its label: a knob moving meanwhile makes the
        // audio thread discard the result instead of adopting a build labelled wrongly.
        const ParamValues now = shared_.snapshot();
        applyTo(amp.get(), now, true);
        for (int k = 0; k < 2; ++k) vela::settleStage(*amp, k, 12.0, 1.5, &cancelBuild);
        // Settling may have been cut short by the cancel flag, so the amplifier is dropped here
        // instead of posted.
        if (cancelBuild.load()) return giveUp();
        auto* node = new AmpNode;
        node->held = std::move(amp);
        node->vals = circuitVals(now);
        // Stays "pending" and "running" until the audio thread takes the node.
        delete builtNode.exchange(node);
    } catch (...) {
        giveUp();
    }
}
