/*
 * Picks labelled lines out of a preset's text and describes the built-in presets with them. The
 * results are views into that text, which has to outlive them.
 */
#include "plugin/pipeline/presets.h"

#include "plugin/pipeline/text.h"

std::string_view presetField(std::string_view text, std::string_view label)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // The label has to open the line, and the first such line wins: "name: Bass" yields
        // "Bass".
        if (line.substr(0, label.size()) != label) continue;
        line.remove_prefix(label.size());
        return trimmed(line);
    }
    return {};
}

PresetInfo factoryPreset(size_t i)
{
    // The index is used unchecked, so i has to be below N_FACTORY_PRESETS.
    const FactoryPresetText& t = FACTORY_PRESET_TEXTS[i];
    return {t.key, presetField(t.text, "name:"), presetField(t.text, "description:"), t.text};
}

PresetInfo findFactoryPreset(std::string_view keyOrName)
{
    for (size_t i = 0; i < N_FACTORY_PRESETS; ++i) {
        const PresetInfo p = factoryPreset(i);
        if (p.key == keyOrName || sameIgnoringCase(p.name, keyOrName)) return p;
    }
    return {};
}
