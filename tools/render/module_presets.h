#pragma once
// The presets a module offers through CLAP preset discovery: every provider of its
// preset-discovery factory, every location each declares, every preset in them.
#include "tools/render/clap_module.h"

#include <cstdint>
#include <string>
#include <vector>

namespace render {

struct ModulePreset {
    std::string name, description;
    std::string loadKey;   // may be empty (a file holding one preset)
    uint32_t kind = 0;     // location kind: 0 a file, 1 inside the plug-in
    std::string location;  // empty for presets inside the plug-in
};

// Every preset the module lists, in the order its providers report them (files of a folder in
// name order); empty for a module without preset discovery. Files a provider cannot read add a
// line to `problems` (when given) and no preset.
std::vector<ModulePreset> modulePresets(const ClapModule& module, std::vector<std::string>* problems = nullptr);

// The preset with this name (ignoring case) or load key; throws RenderError naming the
// presets there are.
const ModulePreset& findPreset(const std::vector<ModulePreset>& presets, const std::string& name);

}  // namespace render
