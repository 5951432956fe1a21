#pragma once
// Kestrel can run its circuit at 2 or 4 times the host's rate. It keeps one factor for real-time
// processing and one for offline rendering in its state; the renderer declares itself offline
// (clap.render), so the offline one applies, and --oversample sets it through the state.
#include "tools/render/hosted_plugin.h"

#include <string>

namespace render {

// The state key of the offline oversampling factor.
inline constexpr long OFFLINE_OVERSAMPLE_KEY = 1003;

// The factor "--oversample" was given: 1, 2 or 4, written as a plain whole number. Throws
// RenderError for anything else.
int parseOversample(const std::string& text);

// Sets the plug-in's offline oversampling factor through its state, when the plug-in keeps one
// (a "KEY=NUMBER" state with the key); the other values in the state stay as they are. Throws
// RenderError when it keeps none. The plug-in must be inactive.
void setOfflineOversampling(HostedPlugin& plugin, int factor);

// The offline oversampling factor in the plug-in's state; 0 when it keeps none or cannot say.
int offlineOversampling(HostedPlugin& plugin);

}  // namespace render
