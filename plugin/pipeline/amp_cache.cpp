#include "plugin/pipeline/amp_cache.h"

#include <map>
#include <mutex>
#include <utility>

#include "model/prepare.h"

namespace {

// Guards the cache; held only for look-ups, insertions and copies, never during a build.
std::mutex g_protoM;

}  // namespace

std::unique_ptr<vela::Amp> newAmp(double sampleRate, const std::atomic<bool>* cancel)
{
    // Entries are added and never removed; they live until the module is unloaded.
    static std::map<double, std::unique_ptr<vela::Amp>> cache;
    {
        std::lock_guard<std::mutex> lock(g_protoM);
        auto it = cache.find(sampleRate);
        if (it != cache.end() && it->second) return std::make_unique<vela::Amp>(*it->second);
    }
    // Built without the lock: builds of different sample rates run in parallel, and concurrent
    // first builds of one rate are allowed (the first to arrive becomes the prototype).
    std::unique_ptr<vela::Amp> fresh =
        vela::prepareAmp(sampleRate, vela::Setting(), vela::Setting(), 12.0, 0.3, cancel);
    if (cancel && cancel->load()) return nullptr;
    std::unique_ptr<vela::Amp> copy;
    {
        std::lock_guard<std::mutex> lock(g_protoM);
        std::unique_ptr<vela::Amp>& slot = cache[sampleRate];
        if (!slot) slot = std::move(fresh);
        copy = std::make_unique<vela::Amp>(*slot);
    }
    return copy;  // `fresh`, if another build won, is destroyed here without the lock
}
