#pragma once
// The configurable-audio-ports extension came with CLAP 1.2; the 1.1 headers we build
// against lack it. The layout below is the 1.2 ABI, which plug-ins also offer under the
// draft name.
#include <clap/plugin.h>

namespace render {

inline constexpr const char EXT_CONFIGURABLE_PORTS[] = "clap.configurable-audio-ports/1";
inline constexpr const char EXT_CONFIGURABLE_PORTS_DRAFT[] = "clap.configurable-audio-ports.draft1";

struct PortConfigRequest {
    bool is_input;
    uint32_t port_index;
    uint32_t channel_count;
    const char* port_type;
    const void* port_details;
};

struct ConfigurablePorts {
    bool (*can_apply_configuration)(const clap_plugin_t* plugin, const PortConfigRequest* requests,
                                    uint32_t request_count);
    bool (*apply_configuration)(const clap_plugin_t* plugin, const PortConfigRequest* requests,
                                uint32_t request_count);
};

}  // namespace render
