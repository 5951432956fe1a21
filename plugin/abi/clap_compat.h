#pragma once
// The CLAP 1.2 declarations that older header sets (such as the CLAP 1.1 set Debian ships
// with dpf-source) do not have: configurable audio ports, the enum flag, tail, preset load and
// preset discovery. They are written from the CLAP ABI and only declared when the
// headers in use lack them; a full 1.2 SDK provides its own, binary-identical versions.

#include <clap/version.h>
#include <clap/plugin.h>
#include <clap/ext/params.h>
#include <clap/host.h>

// Older header sets define the version numbers as casts, which the preprocessor cannot
// compare; the stable configurable-audio-ports header arrived with 1.2, so its presence tells
// the two apart, and the version numbers are checked by the compiler instead.
#if __has_include(<clap/ext/configurable-audio-ports.h>)

#include <clap/ext/configurable-audio-ports.h>
#include <clap/ext/preset-load.h>
#include <clap/ext/tail.h>
#include <clap/factory/preset-discovery.h>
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
static const char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT[] = "clap.configurable-audio-ports.draft1";

#ifdef __cplusplus
extern "C" {
#endif

typedef struct clap_audio_port_configuration_request {
    bool is_input;  // the port is told apart by direction and index
    uint32_t port_index;
    uint32_t channel_count;    // requested number of channels
    const char* port_type;     // CLAP_PORT_MONO, CLAP_PORT_STEREO, ... or null
    const void* port_details;  // layout details for surround and ambisonic types
} clap_audio_port_configuration_request_t;

typedef struct clap_plugin_configurable_audio_ports {
    // True when the whole list of requests could be applied; changes nothing. [main-thread]
    bool(CLAP_ABI* can_apply_configuration)(const clap_plugin_t* plugin,
                                            const struct clap_audio_port_configuration_request* requests,
                                            uint32_t request_count);
    // Applies every request or none of them; true on success. [main-thread, inactive]
    bool(CLAP_ABI* apply_configuration)(const clap_plugin_t* plugin,
                                        const struct clap_audio_port_configuration_request* requests,
                                        uint32_t request_count);
} clap_plugin_configurable_audio_ports_t;

// ---- tail ----
// How many samples the output can go on sounding after the input stops.
static const char CLAP_EXT_TAIL[] = "clap.tail";

typedef struct clap_plugin_tail {
    // Tail length in samples; INT32_MAX or more means endless. [main-thread, audio-thread]
    uint32_t(CLAP_ABI* get)(const clap_plugin_t* plugin);
} clap_plugin_tail_t;

typedef struct clap_host_tail {
    // The plug-in's tail length changed. [audio-thread]
    void(CLAP_ABI* changed)(const clap_host_t* host);
} clap_host_tail_t;

// ---- preset load ----
static const char CLAP_EXT_PRESET_LOAD[] = "clap.preset-load/2";
static const char CLAP_EXT_PRESET_LOAD_COMPAT[] = "clap.preset-load.draft/2";

typedef struct clap_plugin_preset_load {
    // Loads the preset at (kind, location, load_key); location and load_key may be null.
    // [main-thread]
    bool(CLAP_ABI* from_location)(const clap_plugin_t* plugin, uint32_t location_kind, const char* location,
                                  const char* load_key);
} clap_plugin_preset_load_t;

typedef struct clap_host_preset_load {
    // A load failed; os_error is 0 or the system's error number. [main-thread]
    void(CLAP_ABI* on_error)(const clap_host_t* host, uint32_t location_kind, const char* location,
                             const char* load_key, int32_t os_error, const char* msg);
    // A preset was loaded, by the host's request or the plug-in's own. [main-thread]
    void(CLAP_ABI* loaded)(const clap_host_t* host, uint32_t location_kind, const char* location,
                           const char* load_key);
} clap_host_preset_load_t;

// ---- preset discovery ----
// Seconds since the Unix epoch; 0 when unknown.
typedef uint64_t clap_timestamp;
static const clap_timestamp CLAP_TIMESTAMP_UNKNOWN = 0;

// Names a plug-in of any format: abi "clap" and the plug-in id.
typedef struct clap_universal_plugin_id {
    const char* abi;
    const char* id;
} clap_universal_plugin_id_t;

static const char CLAP_PRESET_DISCOVERY_FACTORY_ID[] = "clap.preset-discovery-factory/2";
static const char CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT[] = "clap.preset-discovery-factory/draft-2";

enum clap_preset_discovery_location_kind {
    CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0,    // a file or folder path
    CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN = 1,  // inside the plug-in; the location is null
};

enum clap_preset_discovery_flags {
    CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT = 1 << 0,
    CLAP_PRESET_DISCOVERY_IS_USER_CONTENT = 1 << 1,
    CLAP_PRESET_DISCOVERY_IS_DEMO_CONTENT = 1 << 2,
    CLAP_PRESET_DISCOVERY_IS_FAVORITE = 1 << 3,
};

// What the provider reports about the presets of one location, one preset after another.
typedef struct clap_preset_discovery_metadata_receiver {
    void* receiver_data;
    void(CLAP_ABI* on_error)(const struct clap_preset_discovery_metadata_receiver* receiver, int32_t os_error,
                             const char* error_message);
    // Starts a preset; false means the host wants no more. load_key may be null for a file that
    // holds one preset.
    bool(CLAP_ABI* begin_preset)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                 const char* name, const char* load_key);
    void(CLAP_ABI* add_plugin_id)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                  const clap_universal_plugin_id_t* plugin_id);
    void(CLAP_ABI* set_soundpack_id)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                     const char* soundpack_id);
    void(CLAP_ABI* set_flags)(const struct clap_preset_discovery_metadata_receiver* receiver, uint32_t flags);
    void(CLAP_ABI* add_creator)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                const char* creator);
    void(CLAP_ABI* set_description)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                    const char* description);
    void(CLAP_ABI* set_timestamps)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                   clap_timestamp creation_time, clap_timestamp modification_time);
    void(CLAP_ABI* add_feature)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                const char* feature);
    void(CLAP_ABI* add_extra_info)(const struct clap_preset_discovery_metadata_receiver* receiver,
                                   const char* key, const char* value);
} clap_preset_discovery_metadata_receiver_t;

typedef struct clap_preset_discovery_filetype {
    const char* name;
    const char* description;     // may be null
    const char* file_extension;  // without the dot; empty or null: any file
} clap_preset_discovery_filetype_t;

typedef struct clap_preset_discovery_location {
    uint32_t flags;  // clap_preset_discovery_flags
    const char* name;
    uint32_t kind;         // clap_preset_discovery_location_kind
    const char* location;  // null for CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN
} clap_preset_discovery_location_t;

typedef struct clap_preset_discovery_soundpack {
    uint32_t flags;
    const char* id;
    const char* name;
    const char* description;
    const char* homepage_url;
    const char* vendor;
    const char* image_path;
    clap_timestamp release_timestamp;
} clap_preset_discovery_soundpack_t;

typedef struct clap_preset_discovery_provider_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;  // may be null
} clap_preset_discovery_provider_descriptor_t;

typedef struct clap_preset_discovery_provider {
    const clap_preset_discovery_provider_descriptor_t* desc;
    void* provider_data;
    // Declares the provider's file types, locations and sound packs to the indexer.
    bool(CLAP_ABI* init)(const struct clap_preset_discovery_provider* provider);
    void(CLAP_ABI* destroy)(const struct clap_preset_discovery_provider* provider);
    // Reports every preset of one location to the receiver; false on failure.
    bool(CLAP_ABI* get_metadata)(const struct clap_preset_discovery_provider* provider,
                                 uint32_t location_kind, const char* location,
                                 const clap_preset_discovery_metadata_receiver_t* metadata_receiver);
    const void*(CLAP_ABI* get_extension)(const struct clap_preset_discovery_provider* provider,
                                         const char* extension_id);
} clap_preset_discovery_provider_t;

// The host's side, handed to a provider when it is created.
typedef struct clap_preset_discovery_indexer {
    clap_version_t clap_version;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    void* indexer_data;
    bool(CLAP_ABI* declare_filetype)(const struct clap_preset_discovery_indexer* indexer,
                                     const clap_preset_discovery_filetype_t* filetype);
    bool(CLAP_ABI* declare_location)(const struct clap_preset_discovery_indexer* indexer,
                                     const clap_preset_discovery_location_t* location);
    bool(CLAP_ABI* declare_soundpack)(const struct clap_preset_discovery_indexer* indexer,
                                      const clap_preset_discovery_soundpack_t* soundpack);
    const void*(CLAP_ABI* get_extension)(const struct clap_preset_discovery_indexer* indexer,
                                         const char* extension_id);
} clap_preset_discovery_indexer_t;

typedef struct clap_preset_discovery_factory {
    uint32_t(CLAP_ABI* count)(const struct clap_preset_discovery_factory* factory);
    const clap_preset_discovery_provider_descriptor_t*(CLAP_ABI* get_descriptor)(
        const struct clap_preset_discovery_factory* factory, uint32_t index);
    // Creates the provider with the given id; it must be init-ed before use. Null on failure.
    const clap_preset_discovery_provider_t*(CLAP_ABI* create)(
        const struct clap_preset_discovery_factory* factory, const clap_preset_discovery_indexer_t* indexer,
        const char* provider_id);
} clap_preset_discovery_factory_t;

#ifdef __cplusplus
}
#endif

#endif

// Render mode, which 1.1 header sets lack as well: a host tells the plug-in whether it renders
// in real time or offline.
#if __has_include(<clap/ext/render.h>)
#include <clap/ext/render.h>
#else
static const char CLAP_EXT_RENDER[] = "clap.render";

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CLAP_RENDER_REALTIME = 0,  // the host renders in real time and may drop out
    CLAP_RENDER_OFFLINE = 1,   // the host renders faster or slower than real time, and waits
};
typedef int32_t clap_plugin_render_mode;

typedef struct clap_plugin_render {
    // True if the plug-in can only run in real time. [main-thread]
    bool(CLAP_ABI* has_hard_realtime_requirement)(const clap_plugin_t* plugin);
    // Returns true if the plug-in could apply the mode. [main-thread]
    bool(CLAP_ABI* set)(const clap_plugin_t* plugin, clap_plugin_render_mode mode);
} clap_plugin_render_t;

#ifdef __cplusplus
}
#endif
#endif
