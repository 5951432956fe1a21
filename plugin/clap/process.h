#pragma once
// The CLAP process callback: host events in and editor events out, then the block processor on
// the first input and output bus.
#include <clap/plugin.h>
#include <clap/process.h>

// CLAP_PROCESS_SLEEP once the instance is idle (input and output silent for the idle timeout),
// otherwise CLAP_PROCESS_CONTINUE. Audio thread.
clap_process_status pl_process(const clap_plugin* plugin, const clap_process* process);
