// Value text conversions of every parameter against arbitrary texts, values and buffer sizes.
// Input: byte 0 picks the direction and the parameter id (ids 20..23 must be refused);
// text-to-value reads the rest as the text; value-to-text reads a double and a buffer size.
// Checked: refusal for unknown ids; a plain number always read; an accepted value is a label
// position, "Off" or the text's number in the row's unit; text written into buffers of exactly the given size, always terminated;
// and the text of any in-range value reads back to that value within its printed precision.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "plugin/pipeline/param_table.h"
#include "plugin/clap/params.h"
#include "plugin/clap/velaplugin.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The largest difference between a value and its text read back, per row.
double tolerance(int id, double v)
{
    switch (id) {
    case 9:   // "%.0f Hz"
    case 15:  // "%.0f mV (...)"
        return 0.5 + 1e-9 * std::fabs(v);
    case 2:
    case 12:
        return v < 0.5 ? 0.5 : 0.05 + 1e-12;  // "Off" reads as 0
    default:
        return 0.05 + 1e-12 * std::fabs(v);
    }
}

struct One {
    fz::Host host;
    Plugin* p = pl_create(&host.h, nullptr);
};

void roundTrip(const clap_plugin* cp, int id, double v)
{
    if (!std::isfinite(v)) return;
    v = clampParam(id, v);
    char text[256];
    if (!par_v2t(cp, clap_id(id), v, text, sizeof text)) fz::fail("v2t refused a known id");
    double back = -12345;
    if (!par_t2v(cp, clap_id(id), text, &back)) fz::fail("t2v refused a known id");
    if (PD[id].labels) {
        if (back != std::lround(v)) fz::fail("label does not read back", text);
    } else if (!(std::fabs(back - v) <= tolerance(id, v))) {
        fz::fail("value text does not read back", std::to_string(id) + " " + text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static One one;
    const clap_plugin* cp = &one.p->plugin;
    fz::Reader r(data, size);
    const uint8_t sel = r.u8();
    const int id = (sel & 0x7f) % (N_PARAMS + 4);
    const bool known = id < N_PARAMS;

    if (sel & 0x80) {
        // Value to text into a buffer of exactly `cap` bytes (ASan sees any overrun).
        const double v = r.f64();
        const uint32_t cap = r.u8();
        std::unique_ptr<char[]> buf(new char[cap ? cap : 1]);
        std::memset(buf.get(), 'x', cap ? cap : 1);
        const bool ok = par_v2t(cp, clap_id(id), v, buf.get(), cap);
        if (ok != known) fz::fail("v2t result for id", std::to_string(id));
        if (ok && cap && !std::memchr(buf.get(), 0, cap)) fz::fail("v2t text not terminated");
        if (known) roundTrip(cp, id, v);
        return 0;
    }

    const std::string text = r.bytes(size_t(-1));  // stops at its first zero, as C text does
    double out = -12345;
    const bool ok = par_t2v(cp, clap_id(id), text.c_str(), &out);
    if (!known) {
        if (ok) fz::fail("t2v accepted unknown id", std::to_string(id));
        return 0;
    }
    // Accepted: a label position, "Off" on an attack row, or the text's number, possibly in a
    // multiple of the row's unit (kHz, V). Refused: never a plain decimal number, which every
    // row reads.
    const std::string t = text.c_str();  // what the plug-in sees: the text up to its first zero
    char* end = nullptr;
    const double num = std::strtod(t.c_str(), &end);
    const bool hasNumber = end != t.c_str() && std::isfinite(num);
    bool plain = hasNumber && t.find_first_of("xXiInN") == std::string::npos;
    for (const char* e = end; plain && *e; ++e) plain = std::strchr(" \t\n\r\f\v", *e) != nullptr;
    if (!ok) {
        if (plain) fz::fail("t2v refused a number", text);
        return 0;
    }
    if (!std::isfinite(out)) fz::fail("t2v gave a non-finite value", text);
    // The number may also have been written with a decimal comma: its first comma as a point.
    std::string pointed = t;
    if (const size_t comma = pointed.find(','); comma != std::string::npos) pointed[comma] = '.';
    const double commaNum = std::strtod(pointed.c_str(), nullptr);
    auto isNumber = [&](double n) { return out == n || ((id == 9 || id == 15) && out == n * 1000); };
    const bool isPos = PD[id].labels && out == std::floor(out) && out >= 0 && out < PD[id].nLabels;
    const bool isOff = (id == 2 || id == 12) && out == 0;
    const bool isNum = (hasNumber && isNumber(num)) || isNumber(commaNum);
    if (!isPos && !isOff && !isNum) fz::fail("t2v value", text);
    roundTrip(cp, id, out);
    return 0;
}
