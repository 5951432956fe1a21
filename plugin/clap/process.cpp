#include "plugin/clap/process.h"

#include <chrono>

#include "plugin/clap/events.h"
#include "plugin/pipeline/fpmode.h"
#include "plugin/clap/instance.h"
#include "plugin/clap/ports.h"

namespace {

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A bus with no channels is treated as absent, whatever its buffer pointers say.
bool usableBus(const clap_audio_buffer_t* buses, uint32_t count)
{
    return buses && count > 0 && buses[0].channel_count > 0;
}

BlockIo ioOf(const clap_process* process)
{
    const clap_audio_buffer_t& in = process->audio_inputs[0];
    const clap_audio_buffer_t& out = process->audio_outputs[0];
    BlockIo io;
    io.frames = process->frames_count;
    io.inChannels = in.channel_count;
    io.in32 = in.data32;
    io.in64 = in.data64;
    io.outChannels = out.channel_count;
    io.out32 = out.data32;
    io.out64 = out.data64;
    return io;
}

void pl_process_impl(Plugin* p, const clap_process* process, const BlockClock& clock)
{
    apply_events(p, process->in_events);
    emit_gui(p, process->out_events);
    if (!p->audio.ready() || !usableBus(process->audio_inputs, process->audio_inputs_count) ||
        !usableBus(process->audio_outputs, process->audio_outputs_count)) {
        zeroOut(process);
        return;
    }
    if (process->frames_count == 0) return;
    p->audio.process(ioOf(process), clock);
}

}  // namespace

clap_process_status pl_process(const clap_plugin* plugin, const clap_process* process)
{
    ON_AUDIO_THREAD(fromClap(plugin));
    Plugin* p = fromClap(plugin);
    FlushDenormals ftz;
    BlockClock clock;
    clock.steadyTime = process->steady_time;
    clock.wallNs = nowNs();
    try {
        pl_process_impl(p, process, clock);
    } catch (...) {
        zeroOut(process);
        p->audio.recoverFromThrow();
    }
    p->audio.endCall(clock, process->frames_count, nowNs());

    // Idle means the input and the output have been silent for the idle timeout: the host may
    // stop calling until the input or an event moves again.
    return p->audio.ready() && p->audio.sleeping() ? CLAP_PROCESS_SLEEP : CLAP_PROCESS_CONTINUE;
}
