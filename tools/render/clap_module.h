#pragma once
#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <string>
#include <vector>

namespace render {

// One loaded .clap module: dlopen, clap_entry's init and the plug-in factory.
// The destructor calls deinit and unloads the module; every plug-in created from
// it must be gone by then.
class ClapModule {
public:
    explicit ClapModule(const std::string& path);  // throws RenderError
    ~ClapModule();
    ClapModule(const ClapModule&) = delete;
    ClapModule& operator=(const ClapModule&) = delete;

    const std::string& path() const { return path_; }
    const clap_plugin_factory_t* factory() const { return factory_; }
    const clap_plugin_entry_t* entry() const { return entry_; }
    std::vector<const clap_plugin_descriptor_t*> descriptors() const;
    // The descriptor with this id; an empty id picks the module's only plug-in.
    const clap_plugin_descriptor_t* find(const std::string& id) const;  // throws RenderError

private:
    std::string path_;
    void* handle_ = nullptr;
    const clap_plugin_entry_t* entry_ = nullptr;
    const clap_plugin_factory_t* factory_ = nullptr;
};

// Where to look for Kestrel.clap when no module is named: beside the executable (the
// build tree), the system prefix the executable was installed into, the user's ~/.clap,
// then /usr/lib/clap. Returns the first that exists, or an empty string.
std::string defaultModulePath();

}  // namespace render
