/*
 * Loads a plug-in module and reaches its factory in a fixed order: dlopen, clap_entry, version
 * check, init, get_factory. When a step after dlopen fails, the constructor closes the handle
 * itself before throwing, because the destructor does not run for an object whose constructor
 * threw. descriptors() filters what the factory offers, and find() chooses from that list.
 */
#include "tools/render/clap_module.h"

#include "tools/render/render_error.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace render {

namespace fs = std::filesystem;

ClapModule::ClapModule(const std::string& path) : path_(path) {
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined is reported as not found
    // instead of raising a filesystem exception.
    if (!fs::exists(path, ec))
        throw RenderError("plug-in module not found: " + path);
    if (fs::is_directory(path, ec))
        throw RenderError("plug-in module is a directory, not a .clap file: " + path);
    // A relative path without a slash would make dlopen search the library path.
    std::string abs = fs::absolute(path, ec).string();
    // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
    // keeps the module's symbols from resolving references in libraries loaded later.
    handle_ = dlopen(abs.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        throw RenderError("cannot load plug-in module " + path + ": " + (why ? why : "unknown error"));
    }
    entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(handle_, "clap_entry"));
    if (!entry_) {
        dlclose(handle_);
        throw RenderError("not a CLAP plug-in (no clap_entry symbol): " + path);
    }
    if (!clap_version_is_compatible(entry_->clap_version)) {
        dlclose(handle_);
        throw RenderError("plug-in module " + path + " uses CLAP " +
                          std::to_string(entry_->clap_version.major) + "." +
                          std::to_string(entry_->clap_version.minor) + ", which this host cannot load");
    }
    // A missing init counts as a failed one. deinit is not called on this path, since it pairs
    // with an init that succeeded.
    if (!entry_->init || !entry_->init(abs.c_str())) {
        dlclose(handle_);
        throw RenderError("plug-in module " + path + " failed to initialise (clap_entry.init returned false)");
    }
    factory_ = entry_->get_factory
                   ? static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID))
                   : nullptr;
    if (!factory_ || !factory_->get_plugin_count || !factory_->get_plugin_descriptor ||
        !factory_->create_plugin) {
        entry_->deinit();
        dlclose(handle_);
        throw RenderError("plug-in module " + path + " offers no plug-in factory");
    }
}

ClapModule::~ClapModule() {
    // deinit is code inside the module, so it has to run before dlclose can unmap it.
    if (entry_ && entry_->deinit) entry_->deinit();
    if (handle_) dlclose(handle_);
}

std::vector<const clap_plugin_descriptor_t*> ClapModule::descriptors() const {
    std::vector<const clap_plugin_descriptor_t*> out;
    uint32_t n = factory_->get_plugin_count(factory_);
    for (uint32_t i = 0; i < n; ++i) {
        const clap_plugin_descriptor_t* d = factory_->get_plugin_descriptor(factory_, i);
        // Dropping entries without an id lets find() compare and join ids with no null check.
        if (d && d->id) out.push_back(d);
    }
    return out;
}

const clap_plugin_descriptor_t* ClapModule::find(const std::string& id) const {
    auto all = descriptors();
    if (all.empty()) throw RenderError("plug-in module " + path_ + " contains no plug-ins");
    if (id.empty()) {
        if (all.size() == 1) return all[0];
        std::string ids;
        for (auto* d : all) ids += std::string(ids.empty() ? "" : ", ") + d->id;
        throw RenderError("plug-in module " + path_ + " contains several plug-ins; choose one with --plugin-id (" +
                          ids + ")");
    }
    std::string ids;
    for (auto* d : all) {
        if (id == d->id) return d;
        // Ids gather as the search goes, so when nothing matches the message lists them all.
        ids += std::string(ids.empty() ? "" : ", ") + d->id;
    }
    throw RenderError("no plug-in with id \"" + id + "\" in " + path_ + " (it has: " + ids + ")");
}

std::string defaultModulePath() {
    std::vector<fs::path> candidates;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path dir = exe.parent_path();
        candidates.push_back(dir / "Kestrel.clap");
        // An executable in /usr/local/bin leads to /usr/local/lib/clap here.
        candidates.push_back(dir.parent_path() / "lib" / "clap" / "Kestrel.clap");
    }
    if (const char* home = std::getenv("HOME"); home && *home)
        candidates.push_back(fs::path(home) / ".clap" / "Kestrel.clap");
    candidates.push_back("/usr/lib/clap/Kestrel.clap");
    // Order decides when several copies exist. A directory with the right name is passed over.
    for (const auto& c : candidates)
        if (fs::is_regular_file(c, ec)) return c.string();
    return {};
}

}  // namespace render
