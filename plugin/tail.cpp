#include "plugin/tail.h"

#include <algorithm>
#include <cmath>

#include "plugin/block_processor.h"
#include "plugin/instance.h"

const clap_plugin_tail EXT_TAIL = {tail_get};

namespace {

// Release time of a stage's knob, 1 slow (1.1 s) to 7 fast (50 ms), the hardware's published
// range, spread evenly on a log scale.
double releaseSeconds(double knob)
{
    const double x = std::clamp((knob - 1.0) / 6.0, 0.0, 1.0);
    return 1.1 * std::pow(0.05 / 1.1, x);
}

// After the gain has recovered, the coupling capacitors of the output stage still settle for
// about a second (0.22 uF through about 4.4 megohms): a low tone, some 60 dB under the music.
constexpr double SETTLE_SECONDS = 1.0;

// The bypass fades the passing input in over 4 ms; nothing of the circuit follows it.
constexpr double BYPASS_SECONDS = 0.004;

}  // namespace

// The output counts as sounding until the instance goes idle, which it does once the output
// has been below the silence threshold for the idle timeout: the release (both stages one
// after the other when stacked), the settling, then the timeout.
uint32_t tailSamples(const ParamValues& p, double fs)
{
    double seconds;
    if (p[param::Bypass] > 0.5) {
        seconds = BYPASS_SECONDS;
    } else {
        seconds = releaseSeconds(p[param::Release]) + SETTLE_SECONDS + IDLE_SECONDS;
        if (p[param::Stack] > 0.5) seconds += releaseSeconds(p[param::Release2]);
    }
    return static_cast<uint32_t>(std::ceil(seconds * fs));
}

uint32_t tail_get(const clap_plugin* plugin)
{
    const Plugin* p = fromClap(plugin);
    return tailSamples(p->shared.snapshot(), p->sampleRate);
}
