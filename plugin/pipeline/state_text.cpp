#include "plugin/pipeline/state_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/pipeline/param_table.h"

namespace {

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

}  // namespace

CLocale::CLocale() : c_(newlocale(LC_ALL_MASK, "C", locale_t(0)))
{
    if (c_) old_ = uselocale(c_);
}

CLocale::~CLocale()
{
    if (c_) {
        uselocale(old_);
        freelocale(c_);
    }
}

StateText parseStateText(std::string_view text)
{
    StateText s;
    for (int i = 0; i < N_PARAMS; ++i) s.params[i] = s.slots[0][i] = s.slots[1][i] = PD[i].def;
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
        // A key is a decimal integer; anything else is an unknown key, skipped like a key from
        // a later version. Read leniently, "abc=7" would be key 0 (the input knob) at 7, and a
        // line of garbage would zero it. A huge key is an unknown key too.
        long key = 0;
        if (!decimalKey(keyText, key)) continue;
        const double value = std::strtod(valueText.c_str(), nullptr);
        if (!std::isfinite(value)) continue;

        if (key == PEAK_KEY) {
            s.peak = value > 0 ? std::fmin(value, 1000.0) : 0.0;
        } else if (key == EDITOR_WIDTH_KEY) {
            s.editorWidth = std::clamp(std::round(value), EDITOR_MIN_WIDTH, EDITOR_MAX_WIDTH);
        } else if (key == AB_ACTIVE_KEY) {
            s.abActive = value >= 0.5 ? 1 : 0;
        } else if (key == OVERSAMPLE_KEY[0] || key == OVERSAMPLE_KEY[1]) {
            // Only the factors there are; any other number is skipped.
            if (value == 1 || value == 2 || value == 4) s.oversample[key - OVERSAMPLE_KEY[0]] = int(value);
        } else if (key >= 0 && key < N_PARAMS) {
            s.params[key] = clampParam(int(key), value);
            s.seen[key] = true;
            ++s.paramLines;
        } else {
            for (int k = 0; k < 2; ++k) {
                const long i = key - AB_SLOT_KEY[k];
                if (i >= 0 && i < N_PARAMS && soundParam(int(i))) {
                    s.slots[k][i] = clampParam(int(i), value);
                    s.slotSeen[k] = true;
                }
            }
        }
    }
    return s;
}

void appendLine(std::string& out, int key, double v, bool shortest)
{
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, shortest ? "%d=%.15g\n" : "%d=%.17g\n", key, v);
    if (shortest && n > 0 && std::strtod(std::strchr(buf, '=') + 1, nullptr) != v)
        n = std::snprintf(buf, sizeof buf, "%d=%.17g\n", key, v);
    if (n > 0) out.append(buf, std::min(size_t(n), sizeof buf - 1));
}
