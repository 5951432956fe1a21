/*
 * Describes one input and one output port to the host, changes their widths on request and answers
 * latency queries. The widths live in the instance: cap_apply writes them and ap_get reads them,
 * so the next port query shows the new layout. Both configurable-ports entries run the same check,
 * so a list that cap_can accepts passes in cap_apply too. zeroOut stands apart, working only on
 * the buffers of the process call it is given.
 */
#include "plugin/clap/ports.h"

#include <cstring>

#include "plugin/clap/instance.h"
#include "plugin/clap/oversampling.h"

const clap_plugin_audio_ports EXT_PORTS = {ap_count, ap_get};
const clap_plugin_configurable_audio_ports EXT_CAP = {cap_can, cap_apply};
const clap_plugin_latency EXT_LATENCY = {g_latency};

namespace {

bool requestOk(const clap_audio_port_configuration_request& r)
{
    if (r.port_index != 0) return false;
    if (r.channel_count != 1 && r.channel_count != 2) return false;
    // With a null port_type the channel count alone decides; a given type must agree with it, so 2
    // channels labelled mono are refused.
    if (r.port_type) {
        const char* want = r.channel_count == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
        if (std::strcmp(r.port_type, want) != 0) return false;
    }
    return true;  // port_details carries nothing for mono and stereo
}

bool allOk(const clap_audio_port_configuration_request* requests, uint32_t count)
{
    // An empty list passes even with a null pointer, and cap_apply then changes nothing.
    if (count > 0 && !requests) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!requestOk(requests[i])) return false;
    return true;
}

}  // namespace

uint32_t ap_count(const clap_plugin* plugin, bool)
{
    ON_MAIN_THREAD(fromClap(plugin));
    return 1;
}

bool ap_get(const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info)
{
    ON_MAIN_THREAD(fromClap(plugin));
    if (index != 0 || !info) return false;
    const Plugin* p = fromClap(plugin);
    const uint32_t channels = is_input ? p->inChannels : p->outChannels;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    std::strcpy(info->name, is_input ? "Input" : "Output");
    // Doubles are processed as doubles (no rounding to float on the way); floats stay the
    // preferred format, since that is what the circuit's amplifiers take.
    info->flags = CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS;
    info->channel_count = channels;
    info->port_type = channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

bool cap_can(const clap_plugin* plugin, const clap_audio_port_configuration_request* requests, uint32_t count)
{
    ON_MAIN_THREAD(fromClap(plugin));
    return allOk(requests, count);
}

bool cap_apply(const clap_plugin* plugin, const clap_audio_port_configuration_request* requests,
               uint32_t count)
{
    ON_MAIN_THREAD(fromClap(plugin));
    if (!allOk(requests, count)) return false;
    Plugin* p = fromClap(plugin);
    // Applied in list order: a direction named twice ends with the last width, and one not named
    // keeps its own.
    for (uint32_t i = 0; i < count; ++i)
        (requests[i].is_input ? p->inChannels : p->outChannels) = requests[i].channel_count;
    return true;
}

// The oversampling filters' delay: of the running activation, or of the next one.
uint32_t g_latency(const clap_plugin* plugin)
{
    ON_MAIN_THREAD(fromClap(plugin));
    Plugin* p = fromClap(plugin);
    // The answer also counts as what the host was last told, so reportLatency stays silent until
    // the latency differs from it.
    p->reportedLatency =
        p->active.load() ? static_cast<uint32_t>(p->audio.latency) : oversampleLatency(oversampleWanted(p));
    return p->reportedLatency;
}

void zeroOut(const clap_process* process)
{
    // Blocks without a usable output bus also end up here, so a missing output array must be
    // harmless.
    if (!process || !process->audio_outputs) return;
    const uint32_t n = process->frames_count;
    for (uint32_t b = 0; b < process->audio_outputs_count; ++b) {
        const clap_audio_buffer& bus = process->audio_outputs[b];
        for (uint32_t c = 0; c < bus.channel_count; ++c) {
            // The array is tested before its channel entry, so a null in either one falls through
            // to the 64-bit buffer.
            if (bus.data32 && bus.data32[c])
                std::memset(bus.data32[c], 0, sizeof(float) * n);
            else if (bus.data64 && bus.data64[c])
                std::memset(bus.data64[c], 0, sizeof(double) * n);
        }
    }
}
