#include "plugin/params.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/events.h"
#include "plugin/instance.h"
#include "plugin/param_table.h"

const clap_plugin_params EXT_PARAMS = {par_count, par_info, par_value, par_v2t, par_t2v, par_flush};

namespace {

bool isAttackRow(clap_id id) { return id == param::Attack || id == param::Attack2; }

}  // namespace

uint32_t par_count(const clap_plugin*) { return N_PARAMS; }

bool par_info(const clap_plugin*, uint32_t index, clap_param_info* info)
{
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
    if (id >= N_PARAMS || !out) return false;
    *out = fromClap(plugin)->shared.params[id].load();
    return true;
}

bool par_v2t(const clap_plugin*, clap_id id, double value, char* buffer, uint32_t size)
{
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

bool par_t2v(const clap_plugin*, clap_id id, const char* text, double* out)
{
    if (id >= N_PARAMS || !text || !out) return false;
    const ParamDesc& d = PD[id];
    for (int i = 0; i < d.nLabels; ++i) {
        if (std::strncmp(text, d.labels[i], std::strlen(d.labels[i])) == 0) {
            *out = i;
            return true;
        }
    }
    const char* s = text;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
    // What value-to-text prints for a switched-off attack must read back.
    if (isAttackRow(id) && std::strncmp(s, "Off", 3) == 0) {
        *out = 0;
        return true;
    }
    // Text without a number is refused rather than read as 0: a word typed into the output
    // level would otherwise mute the track. "inf" and "nan" are refused for the same reason.
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || !std::isfinite(v)) return false;
    *out = v;
    return true;
}
