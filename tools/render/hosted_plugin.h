#pragma once
#include "tools/render/audio_thread.h"
#include "tools/render/clap_module.h"
#include "plugin/abi/clap_compat.h"

#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/host.h>
#include <clap/plugin.h>
#include <clap/process.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace render {

struct ParamInfo {
    clap_id id = 0;
    std::string name;
    double min = 0, max = 0, def = 0;
    uint32_t flags = 0;
    void* cookie = nullptr;
};

// A parameter value sent to the plug-in; `frame` is the offset inside its block.
struct ParamChange {
    clap_id id = 0;
    double value = 0;
    uint32_t frame = 0;
};

struct PortLayout {
    uint32_t inChannels = 0;
    uint32_t outChannels = 0;
};

// One plug-in instance and the host around it. The thread that constructs it is the
// host's main thread; processing runs on a separate audio thread, one block at a time.
// Requests the plug-in makes (callback, flush) are answered by serviceMainThread(),
// which the renderer calls between blocks.
class HostedPlugin {
public:
    HostedPlugin(const ClapModule& module, const clap_plugin_descriptor_t* desc);  // throws RenderError
    ~HostedPlugin();
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    const clap_plugin_descriptor_t* descriptor() const { return desc_; }
    // The plug-in took the offline render mode (clap.render), so its offline choices apply.
    bool rendersOffline() const { return offline_; }

    // Parameters
    const std::vector<ParamInfo>& params() const { return params_; }
    double value(clap_id id) const;
    std::string valueText(clap_id id, double value) const;
    bool textToValue(clap_id id, const std::string& text, double& value) const;
    // Inactive plug-in only: delivers the values through the params extension's flush
    // (or, for a plug-in without one, at the start of the first block).
    void setParams(const std::vector<ParamChange>& changes);

    // State
    bool hasState() const { return state_ != nullptr; }
    void loadState(const std::string& bytes, const std::string& where);  // throws RenderError
    std::string saveState();                                              // throws RenderError
    // Loads a preset the module listed (module_presets.h) through the plug-in's preset-load
    // extension.
    void loadPreset(const struct ModulePreset& preset);                   // throws RenderError

    // Ports: asks for `channels` in and out (when the plug-in lets the host choose)
    // and returns what the main ports then declare. Inactive plug-in only.
    PortLayout configurePorts(uint32_t channels);

    // Processing
    void activate(double sampleRate, uint32_t maxFrames);  // throws RenderError
    uint32_t latency() const;
    void startProcessing();
    // Events sorted by frame, all frames below `frames`.
    clap_process_status process(float* const* in, uint32_t inChannels, float* const* out, uint32_t outChannels,
                                uint32_t frames, const std::vector<ParamChange>& events);
    void stopProcessing();
    void deactivate();

    // Answers pending requests of the plug-in on the main thread.
    void serviceMainThread();
    // Keeps answering until the plug-in stops asking (bounded), e.g. before deactivation.
    void drainMainThread();

    int callbacksAnswered() const { return callbacksAnswered_; }
    // Pauses between the end of one process call and the start of the next: a plug-in
    // may take a long one for a stopped stream and restart itself.
    double longestPauseSeconds() const { return longestPause_; }
    int pausesOver(double seconds) const;
    int flushesAnswered() const { return flushesAnswered_; }

private:
    static const void* hostGetExtension(const clap_host_t* host, const char* id);
    static void hostRequestRestart(const clap_host_t* host);
    static void hostRequestProcess(const clap_host_t* host);
    static void hostRequestCallback(const clap_host_t* host);
    static void hostRequestFlush(const clap_host_t* host);
    static bool hostIsMainThread(const clap_host_t* host);
    static bool hostIsAudioThread(const clap_host_t* host);
    static HostedPlugin* self(const clap_host_t* host);
    static void processJob(void* ctx);
    static void startJob(void* ctx);
    static void stopJob(void* ctx);
    void readParams();

    const ClapModule& module_;
    const clap_plugin_descriptor_t* desc_ = nullptr;
    clap_host_t host_{};
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_params_t* paramsExt_ = nullptr;
    const clap_plugin_state_t* state_ = nullptr;
    const clap_plugin_audio_ports_t* ports_ = nullptr;
    const clap_plugin_latency_t* latency_ = nullptr;
    const clap_plugin_configurable_audio_ports* configurable_ = nullptr;
    std::vector<ParamInfo> params_;
    std::vector<ParamChange> pending_;  // values for the first block when there is no flush

    std::thread::id mainThread_;
    std::unique_ptr<AudioThread> audio_;
    std::atomic<std::thread::id> audioThread_{};
    std::atomic<bool> callbackRequested_{false};
    std::atomic<bool> flushRequested_{false};
    bool initialised_ = false;
    bool offline_ = false;
    bool active_ = false;
    bool processing_ = false;
    int callbacksAnswered_ = 0;
    int flushesAnswered_ = 0;

    // The block being handed to the audio thread.
    struct Block {
        clap_process_t process{};
        clap_audio_buffer_t in{};
        clap_audio_buffer_t out{};
        std::vector<clap_event_param_value_t> events;
        clap_input_events_t inEvents{};
        clap_output_events_t outEvents{};
        clap_process_status status = CLAP_PROCESS_CONTINUE;
        bool startOk = true;
    } block_;
    int64_t steadyTime_ = 0;
    std::chrono::steady_clock::time_point lastProcessEnd_{};
    double longestPause_ = 0;
    std::vector<double> longPauses_;  // over 0.1 s
};

}  // namespace render
