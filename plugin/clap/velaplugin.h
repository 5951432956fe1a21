#pragma once
// The lifecycle of a plug-in instance: creation, the callbacks of the embedded clap_plugin and
// the main-thread callback. The record itself is plugin/clap/instance.h.
#include <cstdint>

#include <clap/host.h>
#include <clap/plugin.h>
#include <clap/process.h>

#include "plugin/clap/instance.h"

// Allocates an instance for host with its clap_plugin table filled in and desc as its
// descriptor. Main thread.
Plugin* pl_create(const clap_host* host, const clap_plugin_descriptor* desc);

// Lifecycle callbacks of the embedded clap_plugin.
bool pl_init(const clap_plugin* plugin);     // main
void pl_destroy(const clap_plugin* plugin);  // main
bool pl_activate(const clap_plugin* plugin, double sample_rate, uint32_t min_frames,
                 uint32_t max_frames);                          // main
void pl_deactivate(const clap_plugin* plugin);                  // main
bool pl_start(const clap_plugin* plugin);                       // audio
void pl_stop(const clap_plugin* plugin);                        // audio
void pl_reset(const clap_plugin* plugin);                       // audio
const void* pl_ext(const clap_plugin* plugin, const char* id);  // any
void pl_main(const clap_plugin* plugin);                        // main
