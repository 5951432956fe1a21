// The state loader against arbitrary bytes, delivered in arbitrary read chunk sizes.
// Input layout: byte 0 = number k (low 5 bits) of chunk-size bytes that follow, then k chunk
// sizes, then the state text. With bit 7 of byte 0 set, the text is repeated to a length of
// 65534 to 65538 bytes (picked by the next byte), around the loader's size limit, so that
// the fuzzer reaches it without mutating huge inputs. Checked: the load never fails below 65536 bytes and always fails (leaving
// the instance unchanged) above; the result does not depend on how the stream was split;
// every value lands inside its range; the saved text has the fixed twenty-four-line form and
// reloads to bit-identical values.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/pipeline/param_table.h"
#include "plugin/clap/params.h"
#include "plugin/clap/state.h"
#include "plugin/clap/velaplugin.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Snapshot {
    double v[N_PARAMS + 4];  // the parameters, the peak, the editor's width, the oversampling factors
    bool operator==(const Snapshot& o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
};

Snapshot snap(Plugin* p)
{
    Snapshot s;
    for (int i = 0; i < N_PARAMS; ++i) s.v[i] = p->shared.params[i].load();
    s.v[N_PARAMS] = p->shared.peakLevel.load();
    s.v[N_PARAMS + 1] = p->editor.editorWidth;
    s.v[N_PARAMS + 2] = p->oversample[0];
    s.v[N_PARAMS + 3] = p->oversample[1];
    return s;
}

void checkRanges(Plugin* p)
{
    for (int i = 0; i < N_PARAMS; ++i) {
        double v = p->shared.params[i].load();
        if (!(v >= PD[i].min && v <= PD[i].max)) fz::fail("parameter out of range", std::to_string(i));
    }
    double pk = p->shared.peakLevel.load();
    if (!(pk >= 0 && pk <= 1000)) fz::fail("peak out of range");
    const double w = p->editor.editorWidth;
    if (!(w >= EDITOR_MIN_WIDTH && w <= EDITOR_MAX_WIDTH && w == std::round(w))) fz::fail("editor width out of range");
    for (int f : p->oversample)
        if (f != 1 && f != 2 && f != 4) fz::fail("oversampling factor out of range", std::to_string(f));
}

// The saved text is exactly "%d=%.17g\n" for the parameter keys, 999, 1000, 1002 and 1003, in
// that order.
void checkSavedForm(const std::string& t, const Snapshot& s)
{
    std::string want;
    char line[64];
    const int tailKeys[] = {999, 1000, 1002, 1003};
    for (int i = 0; i < N_PARAMS + 4; ++i) {
        std::snprintf(line, sizeof line, "%d=%.17g\n", i < N_PARAMS ? i : tailKeys[i - N_PARAMS], s.v[i]);
        want += line;
    }
    if (t != want) fz::fail("saved text", t);
}

struct Instances {
    fz::Host host;
    Plugin* a = pl_create(&host.h, nullptr);
    Plugin* b = pl_create(&host.h, nullptr);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Instances in;
    fz::Reader r(data, size);
    const uint8_t head = r.u8();
    const size_t k = head % 32;
    const std::string sizes = r.bytes(k);
    std::string text;
    if (head & 0x80) {
        const size_t len = STATE_MAX_BYTES - 2 + r.u8() % 5;
        const std::string unit = r.bytes(size_t(-1));
        text.reserve(len);
        while (text.size() < len) text += unit.empty() ? std::string("\n") : unit;
        text.resize(len);
    } else {
        text = r.bytes(size_t(-1));
    }

    // Start both instances from a known non-default state so that "unchanged" means something.
    for (Plugin* p : {in.a, in.b}) {
        for (int i = 0; i < N_PARAMS; ++i) p->shared.params[i].store(PD[i].max);
        p->shared.peakLevel.store(7.0);
        p->oversample[0] = 4;
        p->oversample[1] = 2;
    }
    const Snapshot before = snap(in.a);

    fz::ChunkedIn whole(text, {});
    fz::ChunkedIn split(text, sizes);
    const bool okA = st_load(&in.a->plugin, &whole.s);
    const bool okB = st_load(&in.b->plugin, &split.s);
    if (okA != okB) fz::fail("load result depends on read sizes");
    if (okA != (text.size() <= STATE_MAX_BYTES)) fz::fail("load result", std::to_string(text.size()));
    const Snapshot sa = snap(in.a), sb = snap(in.b);
    if (!(sa == sb)) fz::fail("loaded values depend on read sizes");
    if (!okA && !(sa == before)) fz::fail("a refused load changed the instance");
    checkRanges(in.a);

    fz::StringOut out;
    if (!st_save(&in.a->plugin, &out.s)) fz::fail("save refused");
    checkSavedForm(out.text, sa);
    fz::ChunkedIn again(out.text, sizes);
    if (!st_load(&in.b->plugin, &again.s)) fz::fail("reload refused");
    if (!(snap(in.b) == sa)) fz::fail("state does not round-trip", out.text);
    return 0;
}
