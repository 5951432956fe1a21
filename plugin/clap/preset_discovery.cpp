/*
 * Lets a host list presets without a plug-in instance. fac_create hands out a Provider holding the
 * host's indexer; prov_init then declares through it where presets are found, and prov_metadata
 * describes the presets of one such location to the receiver the host passes. prov_destroy ends
 * the provider's life. The load keys reported for factory presets are the ones
 * preset_from_location takes back.
 */
#include "plugin/clap/preset_discovery.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include <clap/plugin-features.h>

#include "plugin/clap/plugin_id.h"
#include "plugin/pipeline/preset_library.h"
#include "plugin/pipeline/presets.h"

namespace {

const clap_preset_discovery_provider_descriptor PROVIDER_DESC = {
    {1, 2, 2},
    "com.orvane.kestrel.factory-presets",
    "Kestrel presets",
    "Orvane",
};

const clap_universal_plugin_id PLUGIN_UID = {"clap", PLUGIN_ID};

// The provider record handed to the host; provider_data points to it.
struct Provider {
    // The host holds a pointer to this member only; the callbacks get back to the whole record
    // through provider_data.
    clap_preset_discovery_provider clap{};
    // Borrowed from the host, never freed here.
    const clap_preset_discovery_indexer* indexer = nullptr;
    std::string userDir;  // the user's preset folder as declared (empty: none declared)
};

Provider* self(const clap_preset_discovery_provider* p) { return static_cast<Provider*>(p->provider_data); }

bool prov_init(const clap_preset_discovery_provider* provider)
{
    Provider* self_ = self(provider);
    const clap_preset_discovery_indexer* ix = self_->indexer;
    if (!ix || !ix->declare_location) return false;
    const clap_preset_discovery_location loc = {CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT,
                                                "Kestrel factory presets",
                                                CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr};
    // The factory location is required, so its refusal fails the init. The user's folder is
    // optional: from here on every path returns true.
    if (!ix->declare_location(ix, &loc)) return false;
    // The user's folder, once it exists (the editor creates it with the first saved preset).
    // The host crawls it for files of the declared type.
    const std::string dir = userPresetDir();
    struct stat st {};
    // Looked at only during init, so a folder created later is not declared by this provider.
    if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    if (ix->declare_filetype) {
        const clap_preset_discovery_filetype type = {"Kestrel preset", "Settings of Kestrel's sound",
                                                     PRESET_EXTENSION};
        ix->declare_filetype(ix, &type);
    }
    // The location below carries a raw pointer to the path. The copy in the provider outlives this
    // call, whereas dir ends with it.
    self_->userDir = dir;
    const clap_preset_discovery_location user = {CLAP_PRESET_DISCOVERY_IS_USER_CONTENT,
                                                 "Kestrel user presets", CLAP_PRESET_DISCOVERY_LOCATION_FILE,
                                                 self_->userDir.c_str()};
    ix->declare_location(ix, &user);
    return true;
}

// Frees the record that contains the host's pointer, so that pointer is dead afterwards.
void prov_destroy(const clap_preset_discovery_provider* provider) { delete self(provider); }

// Must follow a begin_preset that returned true, because the receiver attaches these calls to the
// preset begun last. Only factory presets get a creator, and an empty description is left out.
void describe(const clap_preset_discovery_metadata_receiver* r, const char* description, uint32_t flags)
{
    r->add_plugin_id(r, &PLUGIN_UID);
    r->set_flags(r, flags);
    if (flags & CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT) r->add_creator(r, "Orvane");
    if (description && *description) r->set_description(r, description);
    r->add_feature(r, CLAP_PLUGIN_FEATURE_AUDIO_EFFECT);
    r->add_feature(r, CLAP_PLUGIN_FEATURE_COMPRESSOR);
}

bool prov_metadata(const clap_preset_discovery_provider*, uint32_t kind, const char* location,
                   const clap_preset_discovery_metadata_receiver* r)
{
    if (!r) return false;
    if (kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE && location) {
        // One preset per file, loaded by its path alone (no load key).
        PresetRef preset;
        std::string error;
        // Cleared so that an error left by an earlier call is not reported for this file. A
        // failure that sets no errno is reported as EINVAL.
        errno = 0;
        if (!readPresetFile(location, preset, error)) {
            if (r->on_error) r->on_error(r, errno ? errno : EINVAL, error.c_str());
            return false;
        }
        // A refusal by the receiver only skips the description; the file itself was read, so the
        // result stays true.
        if (r->begin_preset(r, preset.name.c_str(), nullptr))
            describe(r, preset.description.c_str(), CLAP_PRESET_DISCOVERY_IS_USER_CONTENT);
        return true;
    }
    // The location inside the plug-in was declared with a null path, so a path given with that
    // kind is refused.
    if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || location) return false;
    for (size_t i = 0; i < N_FACTORY_PRESETS; ++i) {
        const PresetInfo p = factoryPreset(i);
        // Copied into strings because the receiver takes null-terminated text.
        const std::string key(p.key), name(p.name), description(p.description);
        // False means the host wants no more presets. That ends the loop but is not an error.
        if (!r->begin_preset(r, name.c_str(), key.c_str())) break;
        describe(r, description.c_str(), CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
    }
    return true;
}

const void* prov_extension(const clap_preset_discovery_provider*, const char*) { return nullptr; }

uint32_t fac_count(const clap_preset_discovery_factory*) { return 1; }

const clap_preset_discovery_provider_descriptor* fac_descriptor(const clap_preset_discovery_factory*,
                                                                uint32_t index)
{
    return index == 0 ? &PROVIDER_DESC : nullptr;
}

const clap_preset_discovery_provider* fac_create(const clap_preset_discovery_factory*,
                                                 const clap_preset_discovery_indexer* indexer,
                                                 const char* provider_id)
{
    if (!indexer || !provider_id || std::strcmp(provider_id, PROVIDER_DESC.id) != 0) return nullptr;
    // Without nothrow a failed allocation would throw through the C interface; this way the host
    // gets null.
    Provider* p = new (std::nothrow) Provider;
    if (!p) return nullptr;
    p->indexer = indexer;
    p->clap.desc = &PROVIDER_DESC;
    // Every callback that needs the record depends on this back pointer, so it is set before the
    // host sees the provider.
    p->clap.provider_data = p;
    p->clap.init = prov_init;
    p->clap.destroy = prov_destroy;
    p->clap.get_metadata = prov_metadata;
    p->clap.get_extension = prov_extension;
    return &p->clap;
}

}  // namespace

const clap_preset_discovery_factory PRESET_DISCOVERY_FACTORY = {fac_count, fac_descriptor, fac_create};
