/*
 * Keeps the real-time and offline oversampling choices in step with what the host knows. The
 * render callback and setOversample both store their change first and then call oversampleChanged,
 * which works out the factor now wanted. An active instance only requests a restart when that
 * factor differs from the running one; an inactive one passes the new delay to reportLatency,
 * which drops repeats.
 */
#include "plugin/clap/oversampling.h"

#include "model/oversampler.h"
#include "plugin/clap/instance.h"

namespace {

bool rd_hard_realtime(const clap_plugin*) { return false; }

bool rd_set(const clap_plugin* plugin, clap_plugin_render_mode mode)
{
    ON_MAIN_THREAD(fromClap(plugin));
    if (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE) return false;
    Plugin* p = fromClap(plugin);
    p->offlineRender = mode == CLAP_RENDER_OFFLINE;
    oversampleChanged(p);
    return true;
}

}  // namespace

const clap_plugin_render EXT_RENDER = {rd_hard_realtime, rd_set};

uint32_t oversampleLatency(int factor)
{
    static const uint32_t latency[3] = {0, static_cast<uint32_t>(vela::Oversampler::latencyOf(2)),
                                        static_cast<uint32_t>(vela::Oversampler::latencyOf(4))};
    return factor == 4 ? latency[2] : factor == 2 ? latency[1] : latency[0];
}

int oversampleWanted(const Plugin* p)
{
    return p->oversample[p->offlineRender ? OVERSAMPLE_OFFLINE : OVERSAMPLE_REALTIME];
}

void setOversample(Plugin* p, int which, int factor)
{
    if ((which != OVERSAMPLE_REALTIME && which != OVERSAMPLE_OFFLINE) || !validOversample(factor)) return;
    p->oversample[which] = factor;
    oversampleChanged(p);
}

void oversampleChanged(Plugin* p)
{
    const int want = oversampleWanted(p);
    if (p->active.load()) {
        // Running at 2 with 4 now wanted asks for a restart; editing the choice not in force
        // leaves want at 2 and asks for nothing.
        if (want != p->audio.factor && p->host && p->host->request_restart) p->host->request_restart(p->host);
        return;
    }
    reportLatency(p, oversampleLatency(want));
}

void reportLatency(Plugin* p, uint32_t latency)
{
    if (latency == p->reportedLatency) return;
    // Recorded before the call, so a nested report of the same value ends at the check above.
    p->reportedLatency = latency;
    if (p->hostLatency) p->hostLatency->changed(p->host);
}
