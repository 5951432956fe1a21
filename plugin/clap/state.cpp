#include "plugin/clap/state.h"

#include <algorithm>
#include <clocale>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <mutex>
#include <string>

#include "plugin/clap/instance.h"
#include "plugin/clap/oversampling.h"
#include "plugin/pipeline/param_table.h"
#include "plugin/pipeline/state_text.h"

const clap_plugin_state EXT_STATE = {st_save, st_load};

bool st_save(const clap_plugin* plugin, const clap_ostream* stream)
{
    ON_MAIN_THREAD(fromClap(plugin));
    if (!stream || !stream->write) return false;
    Plugin* p = fromClap(plugin);
    std::string text;
    {
        std::lock_guard<std::recursive_mutex> lk(p->editor.guiMutex);
        double current[N_PARAMS];
        for (int i = 0; i < N_PARAMS; ++i) current[i] = p->shared.params[i].load();
        CLocale c;
        for (int i = 0; i < N_PARAMS; ++i) appendLine(text, i, current[i]);
        appendLine(text, PEAK_KEY, p->shared.peakLevel.load());
        appendLine(text, EDITOR_WIDTH_KEY, p->editor.editorWidth);
        for (int k = 0; k < 2; ++k) appendLine(text, OVERSAMPLE_KEY[k], p->oversample[k]);
        // The comparison only once the user has used it, so that plain states stay short.
        const AbSlots& ab = p->editor.ab;
        if (ab.filled[0] || ab.filled[1]) {
            appendLine(text, AB_ACTIVE_KEY, ab.active);
            for (int k = 0; k < 2; ++k)
                if (const double* v = ab.slot(k, current))
                    for (int i = 0; i < N_PARAMS; ++i)
                        if (soundParam(i)) appendLine(text, AB_SLOT_KEY[k] + i, v[i]);
        }
    }
    size_t done = 0;
    const size_t len = text.size();
    while (done < len) {
        const int64_t w = stream->write(stream, text.data() + done, len - done);
        if (w <= 0 || uint64_t(w) > len - done) return false;
        done += size_t(w);
    }
    return true;
}

bool st_load(const clap_plugin* plugin, const clap_istream* stream)
{
    ON_MAIN_THREAD(fromClap(plugin));
    if (!stream || !stream->read) return false;
    Plugin* p = fromClap(plugin);

    std::string text;
    char chunk[256];
    for (;;) {
        const int64_t r = stream->read(stream, chunk, sizeof chunk);
        if (r == 0) break;
        // A read error is not the end of the text: applying what arrived so far would report
        // success with a partial state.
        if (r < 0 || uint64_t(r) > sizeof chunk) return false;
        text.append(chunk, size_t(r));
        if (text.size() > STATE_MAX_BYTES) return false;
    }

    applyStateText(p, text, LoadScope::Whole);
    return true;
}

void applyStateText(Plugin* p, std::string_view text, LoadScope scope)
{
    // Parsed completely first; the audio thread reads params and peakLevel at any time and
    // must see the loaded values arrive at once, not line by line.
    applyState(p, parseStateText(text), scope);
}

void applyState(Plugin* p, const StateText& st, LoadScope scope)
{
    // A preset is a sound: the host's bypass, the meter the user watches, the input peak learned
    // from the track and the editor's size stay as they are.
    const bool preset = scope == LoadScope::Preset;
    bool changed = false;
    for (int i = 0; i < N_PARAMS; ++i) {
        if (preset && !soundParam(i)) continue;
        changed |= p->shared.params[i].exchange(st.params[i]) != st.params[i];
    }
    if (!preset) {
        // The loaded peak replaces any reset the editor asked for before the load; the request
        // is withdrawn first so that a reset pending at the audio thread cannot wipe the new
        // peak.
        p->shared.peakResetRequested.store(false);
        p->shared.peakLevel.store(st.peak);
        std::lock_guard<std::recursive_mutex> lk(p->editor.guiMutex);
        // Applied when the editor next opens; a state without it keeps the present size.
        if (st.editorWidth > 0) p->editor.editorWidth = st.editorWidth;
        // The comparison as saved; a state from before it starts a fresh one.
        AbSlots& ab = p->editor.ab;
        ab.clear();
        if (st.abActive >= 0) {
            ab.active = st.abActive;
            for (int k = 0; k < 2; ++k) {
                ab.filled[k] = st.slotSeen[k] || k == ab.active;
                std::copy(st.slots[k], st.slots[k] + N_PARAMS, ab.values[k]);
            }
        }
        // Which preset a project was made from is not saved: the panel names one only when the
        // settings are exactly a preset's.
        p->editor.preset = PresetRef{};
        // Oversampling as saved; a state from before it ran at the host's rate.
        for (int k = 0; k < 2; ++k) p->oversample[k] = st.oversample[k] > 0 ? st.oversample[k] : 1;
    }
    p->shared.paramsChanged.store(true);
    if (!preset) oversampleChanged(p);
    // A host that caches parameter values would go on showing the old ones.
    if (changed && p->hostParams && p->hostParams->rescan)
        p->hostParams->rescan(p->host, CLAP_PARAM_RESCAN_VALUES);
}
