// Hostile audio through the built module: NaN, infinities, values far beyond +60 dBFS,
// denormals and random float bit patterns, in mono and stereo, at a low and a common rate, with
// the automatic and the fixed input reference.
//
// Each hostile input runs beside a twin instance fed its "tame" counterpart: non-finite and
// denormal samples replaced by silence, and magnitudes beyond the input reference's +60 dBFS cap
// held at the full scale of the reference (the loudest input learned so far, this block
// included) or, with the fixed reference, at the cap. The two outputs must be identical sample
// for sample: whatever a host hands over, it never drives the circuit harder than the loudest
// input the reference can follow, never teaches the reference a broken peak, and a broken
// sample on one channel never changes what the other channel does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/pipeline/param_id.h"
#include "tests/host/testhost.h"

namespace {

constexpr double kBound = 1000.0;  // +60 dBFS: louder output is a fault
constexpr uint32_t kBlock = 512;
constexpr uint32_t kLead = 1024, kHostile = 1024, kTail = 2048;  // frames of each section
constexpr float kCap = 1000.0f;  // the largest input peak the automatic reference learns

using Signal = std::vector<std::vector<float>>;  // [channel][frame]

// The tame counterpart of a hostile signal, block by block as the plug-in sees it.
Signal tamed(Signal s, bool fixedReference, uint32_t block)
{
    double peak = 0;  // what the automatic reference has learned
    for (size_t at = 0; at < s[0].size(); at += block) {
        const size_t end = std::min(s[0].size(), at + block);
        for (auto& ch : s)
            for (size_t j = at; j < end; ++j) {
                float& x = ch[j];
                if (!std::isfinite(x) || std::fpclassify(x) == FP_SUBNORMAL) x = 0.0f;
                else if (std::fabs(x) <= kCap) peak = std::max(peak, double(std::fabs(x)));
            }
        const float full = fixedReference ? kCap : float(std::max(peak, 0.01));
        for (auto& ch : s)
            for (size_t j = at; j < end; ++j)
                if (std::fabs(ch[j]) > kCap) ch[j] = std::copysign(full, ch[j]);
    }
    return s;
}

float bitsToFloat(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

struct Case {
    const char* name;
    // Sample j of the hostile section on channel c.
    float (*sample)(uint32_t j, uint32_t c);
};

float nyquist1e30(uint32_t j, uint32_t c) { return ((j + c) & 1) ? 1e30f : -1e30f; }
float dcMax(uint32_t, uint32_t c) { return c ? -3.4e38f : 3.4e38f; }
float nanInSine(uint32_t j, uint32_t c)
{
    return j % 97 == 3 ? NAN : 0.5f * float(std::sin(0.041 * j + c));
}
float infClicks(uint32_t j, uint32_t)
{
    return j % 61 == 0 ? (j & 64 ? INFINITY : -INFINITY) : 0.25f;
}
float denormals(uint32_t j, uint32_t) { return (j & 1) ? 1e-40f : -1e-42f; }
float randomBits(uint32_t j, uint32_t c)
{
    uint32_t s = (j + 1) * 2654435761u ^ (c + 1) * 40503u;
    s ^= s >> 13;
    s *= 0x5bd1e995u;
    s ^= s >> 15;
    return bitsToFloat(s);
}
// Stereo: the left channel broken, the right one loud. In mono only the broken channel plays.
float nanLeftHugeRight(uint32_t j, uint32_t c)
{
    return c == 0 ? NAN : ((j & 1) ? 1e30f : -1e30f);
}
float nanLeftLoudRight(uint32_t j, uint32_t c)
{
    return c == 0 ? NAN : 5.0f * float(std::sin(0.0627 * j));
}

const Case CASES[] = {
    {"nyquist square of +-1e30", nyquist1e30},
    {"DC at +-3.4e38", dcMax},
    {"NaN inside a sine", nanInSine},
    {"+-inf clicks on DC", infClicks},
    {"denormals", denormals},
    {"random float bits", randomBits},
    {"NaN left, +-1e30 right", nanLeftHugeRight},
    {"NaN left, loud sine right", nanLeftLoudRight},
};

// The hostile input of one run: a quiet tone, the hostile section, the quiet tone again.
Signal input(const Case& k, uint32_t channels)
{
    const uint32_t n = kLead + kHostile + kTail;
    Signal s(channels, std::vector<float>(n));
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t j = 0; j < n; ++j) {
            float x = 0.05f * float(std::sin(0.0627 * j + 0.5 * c));
            if (j >= kLead && j < kLead + kHostile) x = k.sample(j - kLead, c);
            s[c][j] = x;
        }
    return s;
}

struct Played {
    Signal out;
};

// Played as a host plays it, with its sample counter running, so that scheduling never
// restarts the stream and the two runs compare sample for sample.
Played play(double rate, bool fixedReference, const Signal& in)
{
    th::Host host;
    th::Instance inst(host);
    const clap_plugin* p = inst.p;
    const uint32_t channels = uint32_t(in.size()), n = uint32_t(in[0].size());
    Played r;
    r.out.assign(channels, std::vector<float>(n, 7.0f));
    EXPECT_TRUE(p->activate(p, rate, 1, kBlock));
    EXPECT_TRUE(p->start_processing(p));
    for (uint32_t at = 0; at < n; at += kBlock) {
        th::Bus32 ib(channels, kBlock), ob(channels, kBlock, 7.0f);
        for (uint32_t c = 0; c < channels; ++c)
            std::memcpy(ib.ch(c), in[c].data() + at, kBlock * sizeof(float));
        th::InEvents ev;
        if (at == 0 && fixedReference) ev.param(param::InputReference, 1.0);
        th::Block b(kBlock, &ib, &ob, &ev);
        b.proc.steady_time = at;
        EXPECT_EQ(b.run(p), CLAP_PROCESS_CONTINUE);
        for (uint32_t c = 0; c < channels; ++c)
            std::memcpy(r.out[c].data() + at, ob.ch(c), kBlock * sizeof(float));
    }
    p->stop_processing(p);
    p->deactivate(p);
    return r;
}

struct Layout {
    double rate;
    uint32_t channels;
    bool fixedReference;
};

std::string describe(const Layout& l)
{
    return std::to_string(int(l.rate)) + " Hz, " + (l.channels == 2 ? "stereo" : "mono") + ", " +
           (l.fixedReference ? "fixed" : "automatic") + " reference";
}

class HostileInput : public ::testing::TestWithParam<Layout> {};

TEST_P(HostileInput, BehavesLikeItsTameTwinAndStaysBounded)
{
    const Layout l = GetParam();
    for (const Case& k : CASES) {
        SCOPED_TRACE(std::string(k.name) + " at " + describe(l));
        const Signal in = input(k, l.channels);
        const Played wild = play(l.rate, l.fixedReference, in);
        const Played twin = play(l.rate, l.fixedReference, tamed(in, l.fixedReference, kBlock));

        double peak = 0;
        bool finite = true;
        for (const auto& ch : wild.out)
            for (float s : ch) {
                if (!std::isfinite(s)) finite = false;
                else peak = std::max(peak, double(std::fabs(s)));
            }
        EXPECT_TRUE(finite);
        EXPECT_LE(peak, kBound);
        if (std::getenv("KESTREL_HOSTILE_PEAKS"))
            std::printf("%-28s %-40s peak %10.3f\n", k.name, describe(l).c_str(), peak);

        for (uint32_t c = 0; c < l.channels; ++c) {
            uint32_t firstDiff = UINT32_MAX;
            for (uint32_t j = 0; j < wild.out[c].size() && firstDiff == UINT32_MAX; ++j)
                if (std::memcmp(&wild.out[c][j], &twin.out[c][j], sizeof(float)) != 0) firstDiff = j;
            EXPECT_EQ(firstDiff, UINT32_MAX)
                << "channel " << c << " first differs at frame " << firstDiff << ": "
                << wild.out[c][firstDiff] << " vs " << twin.out[c][firstDiff];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HostileInput,
    ::testing::Values(Layout{22050, 2, false}, Layout{22050, 1, false}, Layout{48000, 2, false},
                      Layout{48000, 1, false}, Layout{22050, 2, true}, Layout{48000, 1, true}),
    [](const ::testing::TestParamInfo<Layout>& info) {
        return std::to_string(int(info.param.rate)) + (info.param.channels == 2 ? "Stereo" : "Mono") +
               (info.param.fixedReference ? "Fixed" : "Auto");
    });

}  // namespace

namespace {

// Parameter values a host may send that sit on the edge of zero: negative and positive
// denormals and negative zero. The audio thread compares with denormals-are-zero on, so such a
// value must still land inside the parameter's range, as the host reads it back.
TEST(HostileParameterValues, DenormalsAndNegativeZeroStayInRange)
{
    th::Host host;
    th::Instance inst(host);
    const clap_plugin* p = inst.p;
    const auto* params = inst.params();
    ASSERT_NE(params, nullptr);
    ASSERT_TRUE(p->activate(p, 48000, 1, kBlock));
    ASSERT_TRUE(p->start_processing(p));
    const uint32_t count = params->count(p);
    for (double v : {-2.09307e-308, -4.9e-324, 4.9e-324, -0.0}) {
        for (bool inProcess : {true, false}) {
            for (uint32_t id = 0; id < count; ++id) {
                clap_param_info info{};
                ASSERT_TRUE(params->get_info(p, id, &info));
                if (inProcess) {
                    th::Bus32 in(2, kBlock), out(2, kBlock);
                    th::InEvents ev;
                    ev.param(info.id, v);
                    th::Block b(kBlock, &in, &out, &ev);
                    ASSERT_EQ(b.run(p), CLAP_PROCESS_CONTINUE);
                } else {
                    p->stop_processing(p);
                    inst.setByFlush(info.id, v);
                    ASSERT_TRUE(p->start_processing(p));
                }
                const double got = inst.value(info.id);
                EXPECT_TRUE(got >= info.min_value && got <= info.max_value)
                    << "parameter " << info.id << " sent " << v << (inProcess ? " in process" : " by flush")
                    << " reads back " << got;
            }
        }
    }
    p->stop_processing(p);
    p->deactivate(p);
}

}  // namespace
