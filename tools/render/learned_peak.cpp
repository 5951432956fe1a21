/*
 * Measures the peak of a sound file and plants it in the plug-in's saved state. The state is
 * saved, one key is replaced and the result is loaded back, so the plug-in must be inactive and
 * its state readable as text.
 */
#include "tools/render/learned_peak.h"

#include "tools/render/sound_file.h"
#include "tools/render/state_text.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace render {

double soundFilePeak(const std::string& path) {
    SoundReader reader(path);
    const int channels = std::max(1, reader.info().channels);
    std::vector<float> block(static_cast<size_t>(4096) * channels);
    double peak = 0;
    for (int64_t n; (n = reader.read(block.data(), 4096)) > 0;)
        for (int64_t i = 0; i < n * channels; ++i) {
            const double x = std::fabs(static_cast<double>(block[static_cast<size_t>(i)]));
            // Infinite and NaN samples are skipped, since one of them would spoil the peak.
            if (std::isfinite(x)) peak = std::max(peak, x);
        }
    return std::min(peak, LEARNED_PEAK_MAX);
}

bool teachLearnedPeak(HostedPlugin& plugin, double peak) {
    // Written as !(peak > 0) so that NaN is turned away too.
    if (!(peak > 0) || !plugin.hasState()) return false;
    const auto& params = plugin.params();
    const auto ref = std::find_if(params.begin(), params.end(), [](const ParamInfo& p) { return p.name == "Input reference"; });
    if (ref == params.end() || plugin.value(ref->id) != 0) return false;
    const std::string state = plugin.saveState();
    if (!isKeyNumberState(state) || !stateHasKey(state, LEARNED_PEAK_KEY)) return false;
    plugin.loadState(withStateKey(state, LEARNED_PEAK_KEY, std::min(peak, LEARNED_PEAK_MAX)), "the learned input peak");
    // Lets the plug-in finish main-thread work that loading the state may have asked for.
    plugin.drainMainThread();
    return true;
}

}  // namespace render
