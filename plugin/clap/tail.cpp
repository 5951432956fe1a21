#include "plugin/clap/tail.h"

#include <algorithm>
#include <cmath>

#include "plugin/pipeline/block_processor.h"
#include "plugin/clap/instance.h"

const clap_plugin_tail EXT_TAIL = {tail_get};

namespace {

// The slowest release of the hardware (knob at 1); the fastest is 50 ms.
constexpr double SLOWEST_RELEASE_SECONDS = 1.1;

// After the gain has recovered, the coupling capacitors of the output stage still settle for
// about a second (0.22 uF through about 4.4 megohms): a low tone, some 60 dB under the music.
constexpr double SETTLE_SECONDS = 1.0;

}  // namespace

// The output counts as sounding until the instance goes idle, which it does once the output
// has been below the silence threshold for the idle timeout: the release (both stages one
// after the other when stacked), the settling, then the timeout.
//
// The figure is the bound for the slowest settings, not the present ones, so it never changes
// while the plug-in is active and the host need not be told of changes: CLAP has the plug-in
// tell it from the audio thread, and the VST3 adapter turns that into a latency change that
// makes hosts restart the plug-in. Hosts lose nothing: process reports the instance idle as
// soon as the output really is quiet, whatever the settings (and while bypassed it falls quiet
// 4 ms after the input).
uint32_t tailSamples(double fs)
{
    const double seconds = 2 * SLOWEST_RELEASE_SECONDS + SETTLE_SECONDS + IDLE_SECONDS;
    return static_cast<uint32_t>(std::ceil(seconds * fs));
}

uint32_t tail_get(const clap_plugin* plugin) { return tailSamples(fromClap(plugin)->sampleRate); }
