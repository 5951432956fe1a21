#pragma once
// The few CLAP 1.2 declarations that older header sets (such as the CLAP 1.1 set Debian ships
// with dpf-source) do not have. They are written from the CLAP ABI and only declared when the
// headers in use lack them; a full 1.2 SDK provides its own, binary-identical versions.

#include <clap/version.h>
#include <clap/plugin.h>
#include <clap/ext/params.h>

// Older header sets define the version numbers as casts, which the preprocessor cannot
// compare; the stable configurable-audio-ports header arrived with 1.2, so its presence tells
// the two apart, and the version numbers are checked by the compiler instead.
#if __has_include(<clap/ext/configurable-audio-ports.h>)

#include <clap/ext/configurable-audio-ports.h>
static_assert(CLAP_VERSION_MAJOR > 1 || CLAP_VERSION_MINOR >= 2,
              "configurable-audio-ports header found in a CLAP header set before 1.2");

#else

static_assert(CLAP_VERSION_MAJOR == 1 && CLAP_VERSION_MINOR < 2,
              "CLAP 1.2 header set without clap/ext/configurable-audio-ports.h");

// Parameter flag: the stepped values are positions of a list of named choices.
enum { CLAP_PARAM_IS_ENUM = 1 << 16 };

// Extension through which a host may reshape the plug-in's audio ports while it is inactive.
static const char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS[] = "clap.configurable-audio-ports/1";
// The id the same extension had while it was a draft; hosts still ask for it.
static const char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT[] =
    "clap.configurable-audio-ports.draft1";

#ifdef __cplusplus
extern "C" {
#endif

typedef struct clap_audio_port_configuration_request {
   bool is_input;           // the port is told apart by direction and index
   uint32_t port_index;
   uint32_t channel_count;  // requested number of channels
   const char *port_type;   // CLAP_PORT_MONO, CLAP_PORT_STEREO, ... or null
   const void *port_details;  // layout details for surround and ambisonic types
} clap_audio_port_configuration_request_t;

typedef struct clap_plugin_configurable_audio_ports {
   // True when the whole list of requests could be applied; changes nothing. [main-thread]
   bool(CLAP_ABI *can_apply_configuration)(
       const clap_plugin_t *plugin,
       const struct clap_audio_port_configuration_request *requests,
       uint32_t request_count);
   // Applies every request or none of them; true on success. [main-thread, inactive]
   bool(CLAP_ABI *apply_configuration)(
       const clap_plugin_t *plugin,
       const struct clap_audio_port_configuration_request *requests,
       uint32_t request_count);
} clap_plugin_configurable_audio_ports_t;

#ifdef __cplusplus
}
#endif

#endif
