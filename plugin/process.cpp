// Temporary stand-in until the block processing lands: it does the event work of a block
// (host parameter events in, editor events out) and silences the outputs. Without
// amplifiers there is nothing else to do.
#include <chrono>

#include "plugin/events.h"
#include "plugin/ports.h"
#include "plugin/velaplugin.h"

namespace {

void pl_process_impl(Plugin* p, const clap_process* process)
{
    apply_events(p, process->in_events);
    emit_gui(p, process->out_events);
    if (!p->amp[0] || process->audio_inputs_count == 0 || process->audio_outputs_count == 0) {
        zeroOut(process);
        return;
    }
}

}  // namespace

clap_process_status pl_process(const clap_plugin* plugin, const clap_process* process)
{
    Plugin* p = fromClap(plugin);
    try {
        pl_process_impl(p, process);
    } catch (...) {
        zeroOut(process);
    }
    p->lastProcessTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    return CLAP_PROCESS_CONTINUE;
}
