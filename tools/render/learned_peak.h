#pragma once
// Kestrel scales its input by the loudest peak it has heard (with the automatic input
// reference): a fresh instance hears the first hit of a file before anything louder and
// drives the circuit far harder there than later on. The renderer has the whole file, so
// it can start the plug-in as a project that has played once, knowing the file's peak.
#include "tools/render/hosted_plugin.h"

#include <string>

namespace render {

// The state key of the learned input peak and its ceiling (+60 dBFS).
inline constexpr long LEARNED_PEAK_KEY = 999;
inline constexpr double LEARNED_PEAK_MAX = 1000;

// The largest absolute finite sample of the file over all its channels, at most
// LEARNED_PEAK_MAX. Throws RenderError when the file cannot be read.
double soundFilePeak(const std::string& path);

// Loads `peak` into the plug-in as its learned input peak, through its state, when the plug-in
// keeps one (a "KEY=NUMBER" state with the key), its "Input reference" parameter is on the
// automatic setting (0) and the peak is above 0. The other values in the state stay as they
// are. Returns whether it did. The plug-in must be inactive.
bool teachLearnedPeak(HostedPlugin& plugin, double peak);  // throws RenderError

}  // namespace render
