#pragma once
// Audio ports (one main input, one main output, each mono or stereo), the configurable
// audio ports extension, latency, and silencing of a process call's outputs.

#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/plugin.h>
#include <clap/process.h>

#include "plugin/abi/clap_compat.h"

extern const clap_plugin_audio_ports EXT_PORTS;
extern const clap_plugin_configurable_audio_ports EXT_CAP;
extern const clap_plugin_latency EXT_LATENCY;

// Audio ports extension. Main thread.
uint32_t ap_count(const clap_plugin* plugin, bool is_input);
bool ap_get(const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info);

// Configurable audio ports: every request must pass, otherwise nothing is applied. Main thread.
bool cap_can(const clap_plugin* plugin, const clap_audio_port_configuration_request* requests,
             uint32_t count);
bool cap_apply(const clap_plugin* plugin, const clap_audio_port_configuration_request* requests,
               uint32_t count);

// Latency in samples: always 0, the circuit is simulated sample by sample. Main thread.
uint32_t g_latency(const clap_plugin* plugin);

// Writes frames_count zeros into every channel of every output bus (32-bit buffer when
// present, else 64-bit; channels with neither are skipped). Audio thread.
void zeroOut(const clap_process* process);
