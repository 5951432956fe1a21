#pragma once
// Every preset a user can choose: the factory presets built into the module and the user's own,
// files in the factory format in $XDG_DATA_HOME/kestrel/user-presets (by default
// ~/.local/share/kestrel/user-presets). Reading and writing files happens on the main thread
// only; nothing here is for the audio thread.
#include <string>
#include <string_view>
#include <vector>

#include "plugin/pipeline/param_id.h"

// The file name ending of a preset file (without the dot).
inline constexpr const char* PRESET_EXTENSION = "kestrel-preset";

// True when parameter i at a and at b are different settings. Values closer than a millionth of
// the parameter's range are the same: a host that keeps parameters in single precision (as VST3
// hosts often do) hands a value back a rounding away from what the plug-in sent.
bool settingDiffers(int i, double a, double b);

struct PresetRef {
    bool factory = false;
    std::string name;         // as the menu shows it; empty: no preset
    std::string description;  // may be empty
    std::string key;          // a factory preset's load key, or a user preset's file path
    double values[N_PARAMS];  // the settings it loads: defaults where the text has none

    // True when the live settings `current` differ from the preset in any sound parameter.
    bool differsFrom(const double* current) const;
};

struct PresetCatalogue {
    std::vector<PresetRef> factory;    // sorted by name
    std::vector<PresetRef> user;       // sorted by name, ignoring case
    std::vector<std::string> skipped;  // "file: why" for each user file that could not be read
    size_t size() const { return factory.size() + user.size(); }
    const PresetRef& operator[](size_t k) const
    {
        return k < factory.size() ? factory[k] : user[k - factory.size()];
    }
    // Position of the preset named by ref (same kind and key), or SIZE_MAX.
    size_t find(const PresetRef& ref) const;
};

// The folder of the user's presets; empty when neither XDG_DATA_HOME nor HOME is set.
std::string userPresetDir();

// Factory preset i as a PresetRef.
PresetRef factoryPresetRef(size_t i);

// The factory preset with this load key, or whose name matches ignoring case; empty name when
// none.
PresetRef findFactoryPresetRef(std::string_view keyOrName);

// The factory presets and every readable preset file directly in userDir (which need not
// exist).
PresetCatalogue listPresets(const std::string& userDir);

// Reads one preset file: false with a one-line reason in `error` when the file cannot be read,
// is larger than a state may be, or sets no parameter.
bool readPresetFile(const std::string& path, PresetRef& out, std::string& error);

// Why `name` cannot name a user preset file, or empty when it can. Names are trimmed first.
std::string presetNameProblem(std::string_view name);

// The text of a preset file: its name and the sound parameters of `values`.
std::string presetFileText(std::string_view name, const double* values);

enum class SaveOutcome { Saved, Exists, Failed };
// Writes a user preset named `name` into dir (created when missing). An existing preset of that
// name is replaced only when `replace` is true; otherwise the answer is Exists and nothing is
// touched. The file appears whole or not at all. `path` gets the file's path; `error` a one-line
// reason for Failed.
SaveOutcome saveUserPreset(const std::string& dir, std::string_view name, const double* values, bool replace,
                           std::string& path, std::string& error);
