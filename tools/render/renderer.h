#pragma once
#include "tools/render/automation.h"
#include "tools/render/hosted_plugin.h"
#include "tools/render/level_meter.h"
#include "tools/render/sound_file.h"

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace render {

struct RenderOptions {
    std::string input;
    std::string output;
    uint32_t block = 256;
    double tailSeconds = 0.5;
    // Silence processed and thrown away before the input, as a DAW runs a plug-in before
    // playback starts, so its start-up (fades, settling) is not part of the render.
    double prerollSeconds = 0.25;
    std::string format;  // --format, empty: from the output's extension
    std::vector<AutomationPoint> automation;
    std::string plotPath;  // empty: no plot
    double taughtPeak = 0;  // the input peak the plug-in was given before the first sample, 0: none
    int oversample = 0;     // the plug-in's oversampling factor in force, for the report; 0: it has none
    std::string plotTitle, plotSubtitle;
    bool progress = false;
    const volatile std::sig_atomic_t* interrupted = nullptr;
};

struct RenderResult {
    SoundInfo input;
    int outputFormat = 0;
    int outputChannels = 0;
    int64_t inputFramesRead = 0;  // fewer than input.frames when the file ends early
    int64_t outputFrames = 0;
    uint32_t latency = 0;
    PortLayout ports;
    double wallSeconds = 0;      // processing, from the pre-roll to the end of the tail
    double activateSeconds = 0;  // the plug-in's activate() call
    int64_t nonFinite = 0;          // output samples the plug-in made NaN or infinite (written as 0)
    int automationIgnored = 0;      // changes later than the end of the render
    int callbacksAnswered = 0;
    double longestPause = 0;  // between process calls, wall clock
    int pausesOverFifthSecond = 0;
    LevelMeter meter{48000};
};

// Renders `input` through the plug-in into `output`: activates it at the file's sample
// rate, feeds `prerollSeconds` of silence (discarded), the file and then `tailSeconds` of
// silence in blocks, sends automation
// at its frames, and writes the output (and the plot) only when everything succeeded.
// The plug-in must be inactive; its parameters and state are set by the caller.
RenderResult renderFile(HostedPlugin& plugin, const RenderOptions& options);  // throws RenderError

// The lines printed after a render.
std::string renderSummary(const RenderOptions& options, const RenderResult& result);
// "warning: ..." lines about a render (an input cut short, silent or broken output,
// clipping, a busy machine...).
std::string renderWarnings(const RenderOptions& options, const RenderResult& result);

}  // namespace render
