#include "plugin/clap/params.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <span>
#include <string>
#include <string_view>

#include "plugin/clap/events.h"
#include "plugin/clap/instance.h"
#include "plugin/pipeline/param_table.h"
#include "plugin/pipeline/text.h"

const clap_plugin_params EXT_PARAMS = {par_count, par_info, par_value, par_v2t, par_t2v, par_flush};

namespace {

bool isAttackRow(clap_id id) { return id == param::Attack || id == param::Attack2; }

}  // namespace

uint32_t par_count(const clap_plugin* plugin)
{
    ON_MAIN_THREAD(fromClap(plugin));
    return N_PARAMS;
}

bool par_info(const clap_plugin* plugin, uint32_t index, clap_param_info* info)
{
    ON_MAIN_THREAD(fromClap(plugin));
    if (index >= N_PARAMS || !info) return false;
    const ParamDesc& d = PD[index];
    std::memset(info, 0, sizeof *info);
    info->id = index;
    info->cookie = nullptr;
    info->flags = d.labels ? (CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_ENUM)
                           : CLAP_PARAM_IS_AUTOMATABLE;
    // Hosts show their own bypass control for it, and the VST3 adapter reports it as the
    // plug-in's bypass.
    if (index == param::Bypass) info->flags |= CLAP_PARAM_IS_BYPASS;
    std::snprintf(info->name, sizeof info->name, "%s", d.name);
    std::snprintf(info->module, sizeof info->module, "%s", "Kestrel");
    info->min_value = d.min;
    info->max_value = d.max;
    info->default_value = d.def;
    return true;
}

bool par_value(const clap_plugin* plugin, clap_id id, double* out)
{
    ON_MAIN_THREAD(fromClap(plugin));
    if (id >= N_PARAMS || !out) return false;
    *out = fromClap(plugin)->shared.params[id].load();
    return true;
}

bool par_v2t(const clap_plugin* plugin, clap_id id, double value, char* buffer, uint32_t size)
{
    ON_MAIN_THREAD(fromClap(plugin));
    if (id >= N_PARAMS || !buffer) return false;
    const ParamDesc& d = PD[id];
    if (d.labels) {
        // Bounded before rounding: lround of NaN or of a huge value has no defined result.
        double v = std::isnan(value) ? d.nLabels - 1 : value;
        v = v < -1 ? -1 : (v > d.nLabels ? d.nLabels : v);
        long pos = std::lround(v);
        if (pos < 0) pos = 0;
        if (pos > d.nLabels - 1) pos = d.nLabels - 1;
        std::snprintf(buffer, size, "%s", d.labels[pos]);
    } else if (isAttackRow(id) && value < 0.5) {
        std::snprintf(buffer, size, "Off");
    } else if (id == param::VarRatio) {
        std::snprintf(buffer, size, "%.1f:1", value);
    } else if (id == param::HpfFreq) {
        std::snprintf(buffer, size, "%.0f Hz", value);
    } else if (id == param::InputLevel) {
        // Millivolts peak of a sine as volts RMS, referred to 0 dBu (0.7745966692 V). Both
        // figures come from the millivolts as printed, so that the text read back prints the
        // same dBu again (2028.4 mV must not read "+5.4 dBu" while 2028 mV reads "+5.3 dBu").
        // nearbyint rounds as "%.0f" does.
        const double mv = std::nearbyint(value);
        const double v = mv > 1e-6 ? mv : 1e-6;
        const double dbu = 20.0 * std::log10(v / 1000.0 / 1.4142135623730951 / 0.7745966692);
        std::snprintf(buffer, size, "%.0f mV (%+.1f dBu)", mv, dbu);
    } else if (id == param::OutputLevel) {
        std::snprintf(buffer, size, "%+.1f dB", value);
    } else {
        std::snprintf(buffer, size, "%.1f", value);
    }
    return true;
}

namespace {

// A unit a row's text may carry after its number, and what it multiplies the number by to reach
// the row's own unit.
struct Unit {
    const char* text;
    double factor;
};

constexpr Unit RATIO_UNITS[] = {{":1", 1.0}};
constexpr Unit FREQUENCY_UNITS[] = {{"Hz", 1.0}, {"kHz", 1000.0}};
constexpr Unit LEVEL_UNITS[] = {{"mV", 1.0}, {"V", 1000.0}};
constexpr Unit DB_UNITS[] = {{"dB", 1.0}};

// The units each row understands besides a bare number: its own and its usual multiples.
std::span<const Unit> unitsOf(clap_id id)
{
    switch (id) {
    case param::VarRatio: return RATIO_UNITS;
    case param::HpfFreq: return FREQUENCY_UNITS;
    case param::InputLevel: return LEVEL_UNITS;
    case param::OutputLevel: return DB_UNITS;
    default: return {};
    }
}

// The leading number of s, with a comma read as the decimal point (the way many users write
// it), independent of the process's locale; s is left at the rest of the text.
bool leadingNumber(std::string_view& s, double& v)
{
    std::string num;
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-') num += '-';
        ++i;
    }
    bool digits = false, point = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            num += c;
            digits = true;
        } else if ((c == '.' || c == ',') && !point) {
            num += '.';
            point = true;
        } else if ((c == 'e' || c == 'E') && digits && i + 1 < s.size()) {
            // An exponent only when digits follow; "3 e" is a number and a word.
            size_t k = i + 1;
            if (s[k] == '+' || s[k] == '-') ++k;
            if (k >= s.size() || s[k] < '0' || s[k] > '9') break;
            num.append(s.substr(i, k - i));
            for (i = k; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) num += s[i];
            break;
        } else {
            break;
        }
    }
    if (!digits) return false;
    // Read in the C locale whatever the process's (hosts set it to the user's), and as strtod
    // reads: a number too small for a double is 0, one too large is refused below.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    char* end = nullptr;
    v = cLocale ? strtod_l(num.c_str(), &end, cLocale) : std::strtod(num.c_str(), &end);
    if (end != num.c_str() + num.size() || !std::isfinite(v)) return false;
    s.remove_prefix(i);
    return true;
}

}  // namespace

bool par_t2v(const clap_plugin* plugin, clap_id id, const char* text, double* out)
{
    ON_MAIN_THREAD(fromClap(plugin));
    if (id >= N_PARAMS || !text || !out) return false;
    const ParamDesc& d = PD[id];
    for (int i = 0; i < d.nLabels; ++i) {
        if (std::strncmp(text, d.labels[i], std::strlen(d.labels[i])) == 0) {
            *out = i;
            return true;
        }
    }
    std::string_view s = trimmed(text);
    // What value-to-text prints for a switched-off attack must read back.
    if (isAttackRow(id) && s.substr(0, 3) == "Off") {
        *out = 0;
        return true;
    }
    // A number, then nothing but the row's own unit: any other text is refused rather than read
    // as the number it starts with or as 0. "20 V" typed into the input level would otherwise
    // become 20 mV, a word typed into the output level would mute the track, and "inf" or "nan"
    // are no levels at all.
    double v = 0;
    if (!leadingNumber(s, v)) return false;
    s = trimmed(s);
    // The input level shows its dBu equivalent in parentheses after the millivolts; the
    // millivolts are the value, the remark must be a level in dBu.
    if (id == param::InputLevel && !s.empty() && s.back() == ')') {
        const size_t open = s.rfind('(');
        if (open == std::string_view::npos) return false;
        std::string_view remark = trimmed(s.substr(open + 1, s.size() - open - 2));
        double dbu = 0;
        if (!leadingNumber(remark, dbu) || !sameIgnoringCase(trimmed(remark), "dBu")) return false;
        s = trimmed(s.substr(0, open));
    }
    if (!s.empty()) {
        bool known = false;
        for (const Unit& u : unitsOf(id)) {
            if (sameIgnoringCase(s, u.text) ||
                (u.text[0] == ':' && s.size() > 1 && s[0] == ':' && trimmed(s.substr(1)) == "1")) {
                v *= u.factor;
                known = true;
                break;
            }
        }
        if (!known) return false;
    }
    *out = v;
    return true;
}
