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
#include "plugin/pipeline/param_table.h"

const clap_plugin_state EXT_STATE = {st_save, st_load};

namespace {

// Switches the calling thread to the C locale for its lifetime. GTK and Qt hosts set the
// process's numeric locale to the user's, and "%.17g" and strtod follow it: a comma-decimal
// locale would write "2,5" and read "2" back. uselocale changes only this thread.
class CLocale {
  public:
    CLocale() : c_(newlocale(LC_ALL_MASK, "C", locale_t(0)))
    {
        if (c_) old_ = uselocale(c_);
    }
    ~CLocale()
    {
        if (c_) {
            uselocale(old_);
            freelocale(c_);
        }
    }
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;

  private:
    locale_t c_;
    locale_t old_ = locale_t(0);
};

// True when text, apart from white space around it, is a decimal integer that a long holds.
bool decimalKey(const std::string& text, long& out)
{
    const char* s = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    if (!std::isdigit(static_cast<unsigned char>(*s)) &&
        !((*s == '-' || *s == '+') && std::isdigit(static_cast<unsigned char>(s[1]))))
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtol(s, &end, 10);
    if (errno == ERANGE) return false;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    return *end == 0;
}

constexpr int PEAK_KEY = 999;
constexpr int EDITOR_WIDTH_KEY = 1000;  // the editor's width in pixels; its height follows

}  // namespace

bool st_save(const clap_plugin* plugin, const clap_ostream* stream)
{
    ON_MAIN_THREAD(fromClap(plugin));
    if (!stream || !stream->write) return false;
    const Plugin* p = fromClap(plugin);
    char buf[1024];
    size_t len = 0;
    {
        CLocale c;
        for (int i = 0; i < N_PARAMS; ++i)
            len += std::snprintf(buf + len, sizeof buf - len, "%d=%.17g\n", i, p->shared.params[i].load());
        len += std::snprintf(buf + len, sizeof buf - len, "%d=%.17g\n", PEAK_KEY, p->shared.peakLevel.load());
        len +=
            std::snprintf(buf + len, sizeof buf - len, "%d=%.17g\n", EDITOR_WIDTH_KEY, p->editor.editorWidth);
    }
    size_t done = 0;
    while (done < len) {
        const int64_t w = stream->write(stream, buf + done, len - done);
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
    // Parse into locals first; the audio thread reads params and peakLevel at any time and
    // must see the loaded values arrive at once, not line by line.
    double vals[N_PARAMS];
    bool seen[N_PARAMS] = {};
    double peak = 0;
    double editorWidth = -1;
    {
        CLocale c;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t eol = text.find('\n', pos);
            if (eol == std::string_view::npos) eol = text.size();
            std::string line(text.substr(pos, eol - pos));
            pos = eol + 1;

            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string keyText = line.substr(0, eq);
            std::string valueText = line.substr(eq + 1);
            // Files written under a comma-decimal locale carry "2,5": read the comma as the
            // decimal point.
            if (valueText.find('.') == std::string::npos) {
                const size_t comma = valueText.find(',');
                if (comma != std::string::npos) valueText[comma] = '.';
            }
            // A key is a decimal integer; anything else is an unknown key, skipped like a key
            // from a later version. Read leniently, "abc=7" would be key 0 (the input knob) at
            // 7, and a line of garbage would zero it. A huge key is an unknown key too.
            long key = 0;
            if (!decimalKey(keyText, key)) continue;
            const double value = std::strtod(valueText.c_str(), nullptr);

            if (key == PEAK_KEY) {
                peak = (std::isfinite(value) && value > 0) ? std::fmin(value, 1000.0) : 0.0;
            } else if (key == EDITOR_WIDTH_KEY) {
                if (std::isfinite(value))
                    editorWidth = std::clamp(std::round(value), EDITOR_MIN_WIDTH, EDITOR_MAX_WIDTH);
            } else if (key >= 0 && key < N_PARAMS && std::isfinite(value)) {
                vals[key] = clampParam(int(key), value);
                seen[key] = true;
            }
        }
    }

    // A preset is a sound: the host's bypass, the meter the user watches, the input peak learned
    // from the track and the editor's size stay as they are.
    const bool preset = scope == LoadScope::Preset;
    bool changed = false;
    for (int i = 0; i < N_PARAMS; ++i) {
        if (preset && (i == param::Bypass || i == param::Meter)) continue;
        const double v = seen[i] ? vals[i] : PD[i].def;
        changed |= p->shared.params[i].exchange(v) != v;
    }
    if (!preset) {
        // The loaded peak replaces any reset the editor asked for before the load; the request
        // is withdrawn first so that a reset pending at the audio thread cannot wipe the new
        // peak.
        p->shared.peakResetRequested.store(false);
        p->shared.peakLevel.store(peak);
        // Applied when the editor next opens; a state without it keeps the present size.
        if (editorWidth > 0) {
            std::lock_guard<std::recursive_mutex> lk(p->editor.guiMutex);
            p->editor.editorWidth = editorWidth;
        }
    }
    p->shared.paramsChanged.store(true);
    // A host that caches parameter values would go on showing the old ones.
    if (changed && p->hostParams && p->hostParams->rescan)
        p->hostParams->rescan(p->host, CLAP_PARAM_RESCAN_VALUES);
}
