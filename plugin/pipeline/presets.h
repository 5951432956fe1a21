#pragma once
// The factory presets: settings of the plug-in's own parameters, each kept as a state text
// (resources/presets/*.kestrel-preset) with two more lines that the state loader skips,
// "name: ..." and "description: ...". The texts are built into the module, so the factory
// presets need no files; the same files are installed for people to read and share.
#include <cstddef>
#include <string_view>

// One preset as built in: the load key (the file's stem) and the whole text.
struct FactoryPresetText {
    const char* key;
    const char* text;
};
extern const FactoryPresetText FACTORY_PRESET_TEXTS[];
extern const size_t N_FACTORY_PRESETS;

// A preset's name and description as read from its text; empty when the line is missing.
struct PresetInfo {
    std::string_view key, name, description, text;
};

// The rest of the first line of a preset text that starts with `label` ("name:",
// "description:"), without the blanks around it; empty when there is none.
std::string_view presetField(std::string_view text, std::string_view label);

// Preset i (0 <= i < N_FACTORY_PRESETS). Any thread.
PresetInfo factoryPreset(size_t i);

// The preset with this load key, or whose name matches ignoring case; null key when none.
// Any thread.
PresetInfo findFactoryPreset(std::string_view keyOrName);
