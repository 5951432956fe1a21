#include "tools/render/oversampling.h"

#include "tools/render/render_error.h"
#include "tools/render/state_text.h"

#include <cmath>

namespace render {

int parseOversample(const std::string& text) {
    // Only the plain digits: "2.5" or "4x" read as numbers would quietly become 2 or 4.
    if (text == "1" || text == "2" || text == "4") return text[0] - '0';
    throw RenderError("--oversample must be 1, 2 or 4, not \"" + text + "\"");
}

void setOfflineOversampling(HostedPlugin& plugin, int factor) {
    const std::string state = plugin.hasState() ? plugin.saveState() : std::string();
    if (!isKeyNumberState(state) || !stateHasKey(state, OFFLINE_OVERSAMPLE_KEY))
        throw RenderError("--oversample: the plug-in keeps no oversampling setting in its state");
    plugin.loadState(withStateKey(state, OFFLINE_OVERSAMPLE_KEY, factor), "the oversampling setting");
    plugin.drainMainThread();
}

int offlineOversampling(HostedPlugin& plugin) {
    if (!plugin.hasState()) return 0;
    // Only for the report: a plug-in that cannot save its state now renders all the same.
    std::string state;
    try {
        state = plugin.saveState();
    } catch (const RenderError&) {
        return 0;
    }
    double factor = 0;
    if (!isKeyNumberState(state) || !stateValue(state, OFFLINE_OVERSAMPLE_KEY, factor)) return 0;
    if (!(factor >= 1 && factor <= 64)) return 0;
    return static_cast<int>(std::lround(factor));
}

}  // namespace render
