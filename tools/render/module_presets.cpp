/*
 * Walks a CLAP module's preset-discovery factory and collects the presets its providers report,
 * then looks one up by name or load key. Each provider gets its own Crawl, which the C callbacks
 * reach through an opaque pointer. While a provider initialises, the indexer callbacks record its
 * file types and locations. Each location is then handed back to the provider, whose receiver
 * callbacks append presets to the shared result or lines to the problem list. The order is fixed:
 * declarations must be in before locations are read, and the current kind and location must be set
 * before each metadata request.
 */
#include "tools/render/module_presets.h"

#include "tools/render/render_error.h"

// The preset-discovery declarations, for CLAP headers that lack them (header only).
#include "plugin/abi/clap_compat.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace render {

namespace {

// State of one provider's crawl, shared by the indexer and receiver callbacks. It is local to one
// provider, so file types declared by one do not filter another's folders, while `out` and
// `problems` point to lists that all providers append to.
struct Crawl {
    std::vector<clap_preset_discovery_location> locations;
    std::vector<std::string> locationPaths;  // owns what the locations point to
    std::vector<std::string> extensions;     // file types declared, without the dot
    std::vector<ModulePreset>* out = nullptr;
    std::vector<std::string>* problems = nullptr;
    uint32_t kind = 0;
    std::string location;  // of the file or location being read
};

Crawl* crawlOf(const clap_preset_discovery_indexer* i) { return static_cast<Crawl*>(i->indexer_data); }
Crawl* crawlOf(const clap_preset_discovery_metadata_receiver* r) { return static_cast<Crawl*>(r->receiver_data); }

// The indexer keeps a pointer to c, so c must outlive it and the provider created with it. The
// lambdas capture nothing, as they must to convert to C function pointers.
clap_preset_discovery_indexer makeIndexer(Crawl& c) {
    clap_preset_discovery_indexer ix{};
    ix.clap_version = CLAP_VERSION_INIT;
    ix.name = "kestrel-render";
    ix.vendor = "Orvane";
    ix.url = "";
    ix.version = "1";
    ix.indexer_data = &c;
    ix.declare_filetype = [](const clap_preset_discovery_indexer* i, const clap_preset_discovery_filetype* t) {
        if (t && t->file_extension) crawlOf(i)->extensions.push_back(t->file_extension);
        return true;
    };
    ix.declare_location = [](const clap_preset_discovery_indexer* i, const clap_preset_discovery_location* l) {
        Crawl* c = crawlOf(i);
        c->locations.push_back(*l);
        c->locationPaths.push_back(l->location ? l->location : "");
        return true;
    };
    ix.declare_soundpack = [](const clap_preset_discovery_indexer*, const clap_preset_discovery_soundpack*) { return true; };
    ix.get_extension = [](const clap_preset_discovery_indexer*, const char*) -> const void* { return nullptr; };
    return ix;
}

// The receiver's callbacks may fire several times during one metadata request, since one file can
// hold several presets. The setters whose data ModulePreset does not keep are empty functions, so
// a provider can still call them.
clap_preset_discovery_metadata_receiver makeReceiver(Crawl& c) {
    using R = clap_preset_discovery_metadata_receiver;
    R r{};
    r.receiver_data = &c;
    r.on_error = [](const R* r, int32_t, const char* message) {
        Crawl* c = crawlOf(r);
        // A provider's own message is passed on unchanged; the location is named only when the
        // message is null or empty.
        c->problems->push_back(message && *message ? message : c->location + ": cannot be read");
    };
    r.begin_preset = [](const R* r, const char* name, const char* key) {
        Crawl* c = crawlOf(r);
        ModulePreset p;
        p.name = name ? name : "";
        p.loadKey = key ? key : "";
        // Kind and location come from the crawl, not from the provider, so they are those of the
        // request in progress.
        p.kind = c->kind;
        p.location = c->location;
        c->out->push_back(p);
        return true;
    };
    r.add_plugin_id = [](const R*, const clap_universal_plugin_id*) {};
    r.set_soundpack_id = [](const R*, const char*) {};
    r.set_flags = [](const R*, uint32_t) {};
    r.add_creator = [](const R*, const char*) {};
    // Applies to the preset begun last, so begin_preset has to come first.
    r.set_description = [](const R* r, const char* d) { crawlOf(r)->out->back().description = d ? d : ""; };
    r.set_timestamps = [](const R*, clap_timestamp, clap_timestamp) {};
    r.add_feature = [](const R*, const char*) {};
    r.add_extra_info = [](const R*, const char*, const char*) {};
    return r;
}

// True if the file name ends in a dot and a declared extension, case-sensitively. With no declared
// types, or an empty one, every name passes. For "Drum.preset" and "preset", the tail from index 5
// matches and index 4 is the dot; a bare ".preset" fails the size test.
bool declaredType(const Crawl& c, const std::string& file) {
    if (c.extensions.empty()) return true;
    for (const auto& e : c.extensions)
        if (e.empty() || (file.size() > e.size() + 1 && file.compare(file.size() - e.size(), e.size(), e) == 0 &&
                          file[file.size() - e.size() - 1] == '.'))
            return true;
    return false;
}

// A file location: the file itself, or the files of the declared types in the folder, in name
// order (hidden ones skipped), as the plug-in's own menu lists them.
void crawlFiles(const clap_preset_discovery_provider* p, Crawl& c, const clap_preset_discovery_metadata_receiver& r,
                const std::string& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(root, ec);
    if (ec || !fs::exists(st)) return;  // a folder not made yet holds no presets
    std::vector<std::string> files;
    if (fs::is_directory(st)) {
        fs::directory_iterator it(root, ec), end;
        if (ec) c.problems->push_back(root + ": " + ec.message());
        for (; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name[0] == '.' || !declaredType(c, name)) continue;
            files.push_back(it->path().string());
        }
        // Directory iteration has no defined order; sorting makes the listing repeatable.
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(root);
    }
    for (const auto& f : files) {
        // Set before the call because the callbacks copy it into presets and error lines while
        // get_metadata runs.
        c.location = f;
        p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, f.c_str(), &r);
    }
}

std::string lower(std::string s) {
    // Taking unsigned char matters: std::tolower is undefined for negative values, which non-ASCII
    // bytes can be as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

std::vector<ModulePreset> modulePresets(const ClapModule& module, std::vector<std::string>* problems) {
    std::vector<ModulePreset> out;
    std::vector<std::string> ignored;
    const clap_plugin_entry_t* entry = module.entry();
    if (!entry || !entry->get_factory) return out;
    auto* f = static_cast<const clap_preset_discovery_factory*>(entry->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
    // Falls back to the compatibility id for modules that do not answer to the current one.
    if (!f) f = static_cast<const clap_preset_discovery_factory*>(entry->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT));
    if (!f || !f->count || !f->get_descriptor || !f->create) return out;
    for (uint32_t i = 0; i < f->count(f); ++i) {
        const auto* d = f->get_descriptor(f, i);
        if (!d || !d->id) continue;
        Crawl c;
        c.out = &out;
        // With no list from the caller, messages go to a local one, so the callbacks need no null
        // check.
        c.problems = problems ? problems : &ignored;
        const clap_preset_discovery_indexer ix = makeIndexer(c);
        const clap_preset_discovery_provider* p = f->create(f, &ix, d->id);
        if (!p) continue;
        // Locations are declared during init, so the loop below has nothing to read until it
        // succeeds.
        if (p->init(p)) {
            const clap_preset_discovery_metadata_receiver r = makeReceiver(c);
            for (size_t k = 0; k < c.locations.size(); ++k) {
                const auto& loc = c.locations[k];
                c.kind = loc.kind;
                if (loc.kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE) {
                    crawlFiles(p, c, r, c.locationPaths[k]);
                } else {
                    c.location = c.locationPaths[k];
                    p->get_metadata(p, loc.kind, loc.location, &r);
                }
            }
        }
        // Runs after a failed init too, and while c and ix, which the provider was created with,
        // are still alive.
        p->destroy(p);
    }
    return out;
}

// Returns a reference into `presets`, so that vector must outlive its use. The first match in list
// order wins when names repeat.
const ModulePreset& findPreset(const std::vector<ModulePreset>& presets, const std::string& name) {
    for (const auto& p : presets)
        if (lower(p.name) == lower(name) || (!p.loadKey.empty() && p.loadKey == name)) return p;
    std::string known;
    for (const auto& p : presets) known += (known.empty() ? "" : ", ") + ("\"" + p.name + "\"");
    // Each known name is quoted, so `known` is empty only when there are no presets at all.
    if (known.empty()) throw RenderError("the plug-in offers no presets, so there is no \"" + name + "\"");
    throw RenderError("no preset \"" + name + "\"; the plug-in offers " + known + " (see --list-presets)");
}

}  // namespace render
