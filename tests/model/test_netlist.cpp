// Netlist facts over a table of settings: counts, devices, pots, switches, taps, filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/netlist.h"
#include "tests/support/alloc_hook.h"

#ifndef KESTREL_TEST_DATA
// This fallback is relative to the working directory, so without a definition from the build the
// pinned netlist file is found only when the test runs from the directory that holds tests/data.
#define KESTREL_TEST_DATA "tests/data"
#endif

namespace {

using vela::Setting;

// Builds the netlist of one setting and finds its resistors by node names, so the tests state
// circuit facts without depending on node numbers.
struct Net {
    vela::Built b;
    // b is filled in place because the tests compare the devices' params pointers with the
    // addresses of b.parts and b.clampLevel.
    explicit Net(const Setting& s, const vela::Parts& p = vela::Parts()) { vela::buildInto(b, p, s); }
    // Ground is index 0 and has no entry in names, hence the special case. An unknown name gives
    // -1 instead of failing, so a misspelt name looks like a pair of nodes with no resistor
    // between them; keep that in mind when expecting res() to be empty.
    int node(const std::string& name) const {
        if (name == "0") return 0;
        auto it = b.net.names.find(name);
        return it == b.net.names.end() ? -1 : it->second;
    }
    // Values of all resistors joining the two nodes (either orientation).
    std::vector<double> res(const std::string& a, const std::string& c) const {
        std::vector<double> out;
        const int x = node(a), y = node(c);
        // Matches are collected in netlist order, which matters where a test compares the whole
        // vector, as for the two resistors between rw and Q18.
        for (const auto& r : b.net.res)
            if ((r.a == x && r.b == y) || (r.a == y && r.b == x)) out.push_back(r.v);
        return out;
    }
    // For pairs that must be joined by exactly one resistor. None or several is recorded as a
    // failure but the test goes on; with none, the NAN makes the caller's comparison fail too
    // instead of reading v[0] of an empty vector.
    double one(const std::string& a, const std::string& c) const {
        const auto v = res(a, c);
        EXPECT_EQ(v.size(), 1u) << a << "-" << c;
        return v.empty() ? NAN : v[0];
    }
    // A contact is recognised by its exact value, so a resistor floored at 0.01 between the two
    // nodes would count as well.
    size_t contactsBetween(const std::string& a, const std::string& c) const {
        size_t k = 0;
        for (double v : res(a, c)) k += v == 0.01;
        return k;
    }
    // Counting by value includes split halves at their floor: the variable ratio at 0 has three
    // real contacts and two floored halves, so it gives 5.
    int contacts() const {  // 0.01 ohm switch contacts
        int k = 0;
        for (const auto& r : b.net.res) k += r.v == 0.01;
        return k;
    }
};

// Starts from the defaults and changes what f sets. The plain function pointer means that the
// lambdas passed here cannot capture anything.
Setting with(void (*f)(Setting&)) {
    Setting s;
    f(s);
    return s;
}

// The totals depend on each other: 12 transistors and one FET with two ports each, plus 3 diodes
// and one clamp with one port each, make 17 devices and 24 + 2 + 3 + 1 = 30 ports.
TEST(Netlist, DefaultCountsDevices) {
    const Net n{Setting()};
    EXPECT_EQ(n.b.net.nodes, 74);
    EXPECT_EQ(n.b.net.names.size(), 74u);
    EXPECT_EQ(n.b.net.ports.size(), 30u);
    EXPECT_EQ(n.b.net.srcs.size(), 3u);
    EXPECT_EQ(n.b.net.outs.size(), 1u);
    EXPECT_EQ(n.b.net.vcs.size(), 3u);
    // This is a port index, not a device index: with ports numbered consecutively from 0, one
    // single-port device comes ahead of the FET.
    EXPECT_EQ(n.b.fetPort, 1);
    EXPECT_EQ(n.b.clampLevel, 13.5);
    ASSERT_EQ(n.b.devs.size(), 17u);

    // The devices as the solver sees them: ports numbered consecutively; a transistor's two
    // ports share its base, the FET's share its source; each device reads the Built's own copy
    // of the parameter record of its kind.
    const vela::Parts& dp = n.b.parts;
    // Compares addresses, not contents: a pointer to another record with equal values would not
    // pass.
    const auto within = [](const void* p, const auto&... records) { return ((p == &records) || ...); };
    int kinds[4] = {};
    int port = 0;
    for (size_t k = 0; k < n.b.devs.size(); ++k) {
        SCOPED_TRACE("device " + std::to_string(k));
        const dk::Dev& d = n.b.devs[k];
        // These two assertions end the test before an unknown kind could index outside kinds[4].
        ASSERT_GE(d.kind, 0);
        ASSERT_LT(d.kind, 4);
        ++kinds[d.kind];
        EXPECT_EQ(d.firstPort, port);
        const auto& p0 = n.b.net.ports[size_t(port)];
        // The shared node sits on different sides: a transistor's ports have the base as their a
        // node, while the FET's have the source as their b node. Swapping a and b would reverse
        // the sign of the port voltages that the device equations read.
        switch (d.kind) {
        case vela::kBjt:
            ASSERT_EQ(d.np, 2);
            EXPECT_EQ(n.b.net.ports[size_t(port) + 1].a, p0.a) << "base";
            EXPECT_TRUE(within(d.params, dp.bjtPre, dp.bjtOutIn, dp.bjtOutPnp, dp.bjtOutTop, dp.bjtOutBot,
                               dp.bjtSc));
            break;
        case vela::kDiode:
            EXPECT_EQ(d.np, 1);
            EXPECT_TRUE(within(d.params, dp.diodeBias, dp.diodeRect));
            break;
        case vela::kFet:
            ASSERT_EQ(d.np, 2);
            EXPECT_EQ(n.b.net.ports[size_t(port) + 1].b, p0.b) << "source";
            EXPECT_EQ(n.b.fetPort, port);
            EXPECT_EQ(d.params, &dp.fet);
            break;
        // The range check above leaves only the clamp for this branch. Its params point straight
        // at a double, the level, not at a record in Parts.
        default:
            EXPECT_EQ(d.np, 1);
            EXPECT_EQ(d.params, &n.b.clampLevel);
        }
        port += d.np;
    }
    // The devices' ports add up to the size of the port list, so no port is left without a device.
    EXPECT_EQ(port, 30);
    EXPECT_EQ(kinds[vela::kBjt], 12);
    EXPECT_EQ(kinds[vela::kDiode], 3);
    EXPECT_EQ(kinds[vela::kFet], 1);
    EXPECT_EQ(kinds[vela::kClamp], 1);
    // Supplies and signal source, then the output.
    const auto& s = n.b.net.srcs;
    // List position and input number differ: the signal source comes third in the list but reads
    // input 0, while the supplies read inputs 1 and 2.
    EXPECT_EQ(s[0].node, n.node("V30")); EXPECT_EQ(s[0].r, 0.5); EXPECT_EQ(s[0].in, 1);
    EXPECT_EQ(s[1].node, n.node("VN"));  EXPECT_EQ(s[1].r, 5.0); EXPECT_EQ(s[1].in, 2);
    EXPECT_EQ(s[2].node, n.node("ii"));  EXPECT_EQ(s[2].r, 1.0); EXPECT_EQ(s[2].in, 0);
    EXPECT_EQ(n.b.net.outs[0].a, n.node("t1"));
    EXPECT_EQ(n.b.net.outs[0].b, 0);
    // Case matters: E9/e9 and A1/a1 are different nodes.
    EXPECT_NE(n.node("E9"), n.node("e9"));
    EXPECT_NE(n.node("A1"), n.node("a1"));
    // The expected value is 1 kOhm parallel to 10 kOhm, about 909.09 ohm, held as a single
    // element. The comparison is exact, so regrouping the expression could change its last bit and
    // fail.
    EXPECT_EQ(n.one("t1", "0"), 1e3 * 1e4 / 1.1e4);
    EXPECT_EQ(n.one("r15", "F"), 50.0);
    EXPECT_EQ(n.one("D7", "E9"), 1e7);
}

TEST(Netlist, NodeCountsAndContactsPerSwitchSetting) {
    struct Case {
        const char* what;
        Setting s;
        int nodes;
        int contacts;  // 0.01 ohm elements (switches and sliding-tap joins)
    };
    // The attack switch gives one contact whether on or off. A single ratio adds two (SC and AC),
    // making 3; all buttons add four on each side, making 9; an unknown ratio adds none. The
    // variable ratio brings two extra nodes, TA and TB, hence 76.
    const Case cases[] = {
        {"4:1", with([](Setting& s) { s.ratio = 0; }), 74, 3},
        {"20:1", with([](Setting& s) { s.ratio = 3; }), 74, 3},
        {"all buttons", with([](Setting& s) { s.ratio = 4; }), 74, 9},
        {"variable mid", with([](Setting& s) { s.ratio = 5; s.varRatio = 0.5; }), 76, 3},
        {"variable at 0", with([](Setting& s) { s.ratio = 5; }), 76, 5},  // the split halves floor at 0.01
        {"unknown ratio", with([](Setting& s) { s.ratio = 7; }), 74, 1},
        {"attack off", with([](Setting& s) { s.attack = -1; }), 74, 3},
        {"filter on", with([](Setting& s) { s.hpfOn = true; }), 74, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Net n{c.s};
        EXPECT_EQ(n.b.net.nodes, c.nodes);
        // Controls may change nodes and resistors, but devices and ports must keep their number in
        // every one of these cases.
        EXPECT_EQ(n.b.devs.size(), 17u);
        EXPECT_EQ(n.b.net.ports.size(), 30u);
        EXPECT_EQ(n.contacts(), c.contacts);
    }
}

TEST(Netlist, PotHalvesAtTheEndsAndPerTaper) {
    const vela::Parts p;
    struct Case {
        double input;
        int taper;
        double wiper;  // expected fraction from the bottom
    };
    // Positions are clamped to 0..1 before the taper: -0.3 acts as 0 and 1.7 as 1. Mid-travel
    // tells the tapers apart: 0.15 for taper 0, 0.1 for taper 1 and 0.5 for the linear taper 2.
    const Case cases[] = {
        {0, 0, 0}, {1, 0, 1}, {-0.3, 2, 0}, {1.7, 1, 1},
        {0.5, 0, 0.15}, {0.5, 1, 0.1}, {0.5, 2, 0.5}, {0.25, 2, 0.25},
    };
    for (const Case& c : cases) {
        Setting s;
        s.input = c.input;
        s.output = c.input;
        s.taper = c.taper;
        const Net n{s};
        SCOPED_TRACE("input " + std::to_string(c.input) + " taper " + std::to_string(c.taper));
        // Each half has a floor of 1 ohm, so a wiper at an end never gives a zero resistance. At
        // position 0 the upper half is the whole potIn and the lower half is 1 ohm.
        EXPECT_NEAR(n.one("i5", "i5w"), std::max(1.0, (1 - c.wiper) * p.potIn), 1e-9);
        EXPECT_NEAR(n.one("i5w", "0"), std::max(1.0, c.wiper * p.potIn), 1e-9);
        EXPECT_NEAR(n.one("o15", "w27"), std::max(1.0, (1 - c.wiper) * p.potOut), 1e-8);
        EXPECT_NEAR(n.one("w27", "0"), std::max(1.0, c.wiper * p.potOut), 1e-8);
    }
}

TEST(Netlist, AttackAndReleaseControls) {
    {
        // A negative attack means off: s22 goes to ground instead of to SC, and the attack
        // resistance between a1 and B is the full 25 kOhm.
        const Net off{with([](Setting& s) { s.attack = -1; })};
        EXPECT_EQ(off.res("s22", "0"), std::vector<double>{0.01});
        EXPECT_TRUE(off.res("SC", "s22").empty());
        EXPECT_EQ(off.one("a1", "B"), 25e3);
    }
    {
        // The two controls run in opposite senses here: attack 1 brings its resistance down to the
        // 1 ohm floor, while release 0 puts the full 5 MOhm between B and rw.
        const Net fast{with([](Setting& s) { s.attack = 1; s.release = 0; })};
        EXPECT_EQ(fast.one("SC", "s22"), 0.01);
        EXPECT_TRUE(fast.res("s22", "0").empty());
        EXPECT_EQ(fast.one("a1", "B"), 1.0);
        EXPECT_EQ(fast.one("B", "rw"), 5e6);
        // Two resistors join these nodes in parallel: the other half of the release control, here
        // at its 1 ohm floor, and a fixed 270 kOhm. That is why res() is used, as one() would
        // report a failure.
        EXPECT_EQ(fast.res("rw", "Q18"), (std::vector<double>{1.0, 270e3}));
    }
    {
        // The defaults put both controls at mid-travel: 12.5 kOhm is half of 25 kOhm and 2.5 MOhm
        // half of 5 MOhm.
        const Net mid{Setting()};
        EXPECT_EQ(mid.one("a1", "B"), 12.5e3);
        EXPECT_EQ(mid.one("B", "rw"), 2.5e6);
        // Bias trimmer: K82 / wiper Q18 / 0 at 0.53813 of 2 kOhm.
        EXPECT_NEAR(mid.one("Q18", "0"), 0.53813 * 2e3, 1e-9);
    }
}

TEST(Netlist, RatioContactsJoinTheRightTaps) {
    const char* t1[4] = {"V", "W", "Z", "Y"};
    const char* t2[4] = {"A0", "A1", "A2", "A3"};
    // The same index selects a tap in both chains, so ratio 2 must join Z to SC and A2 to AC. The
    // taps that are not selected are checked as well, which catches a contact too many or one on
    // the wrong tap.
    for (int r = 0; r < 4; ++r) {
        Setting s;
        s.ratio = r;
        const Net n{s};
        for (int t = 0; t < 4; ++t) {
            EXPECT_EQ(n.contactsBetween(t1[t], "SC"), t == r ? 1u : 0u) << r << " " << t1[t];
            EXPECT_EQ(n.contactsBetween(t2[t], "AC"), t == r ? 1u : 0u) << r << " " << t2[t];
        }
    }
    Setting all;
    all.ratio = 4;
    const Net n{all};
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(n.contactsBetween(t1[t], "SC"), 1u);
        EXPECT_EQ(n.contactsBetween(t2[t], "AC"), 1u);
    }
}

TEST(Netlist, VariableRatioTapPositions) {
    const vela::Parts p;
    struct Case {
        double v;
        const char* lo1; const char* hi1; double r1;  // first chain segment carrying TB
        const char* lo2; const char* hi2; double r2;  // second chain segment carrying TA
        double u;
    };
    // The position is clamped to 0..1 and multiplied by 3: the whole part picks the segment and
    // the fraction is u. So 0.9 gives 2.7, segment Z-Y with u = 0.7. A value on a boundary belongs
    // to the upper segment, as 1/3 does with u = 0, except that 1 stays in the last segment with u
    // = 1, there being no fourth.
    const Case cases[] = {
        {0.0, "V", "W", p.rRatioVW, "A0", "A1", p.rThreshA01, 0},
        {-2.0, "V", "W", p.rRatioVW, "A0", "A1", p.rThreshA01, 0},
        {1.0 / 3.0, "W", "Z", p.rRatioWZ, "A1", "A2", p.rThreshA12, 0},
        {0.5, "W", "Z", p.rRatioWZ, "A1", "A2", p.rThreshA12, 0.5},
        {0.9, "Z", "Y", p.rRatioZY, "A2", "A3", p.rThreshA23, 0.7},
        {1.0, "Z", "Y", p.rRatioZY, "A2", "A3", p.rThreshA23, 1},
        {3.0, "Z", "Y", p.rRatioZY, "A2", "A3", p.rThreshA23, 1},
    };
    for (const Case& c : cases) {
        Setting s;
        s.ratio = 5;
        s.varRatio = c.v;
        const Net n{s};
        SCOPED_TRACE("varRatio " + std::to_string(c.v));
        // The share u lies on the lo side of the tap and the rest on the hi side. Both chains use
        // the same u, and each part is kept at 0.01 ohm or more, so u = 0 does not give a zero
        // resistance.
        EXPECT_NEAR(n.one(c.lo1, "TB"), std::max(0.01, c.u * c.r1), 1e-6);
        EXPECT_NEAR(n.one("TB", c.hi1), std::max(0.01, (1 - c.u) * c.r1), 1e-6);
        EXPECT_NEAR(n.one(c.lo2, "TA"), std::max(0.01, c.u * c.r2), 1e-6);
        EXPECT_NEAR(n.one("TA", c.hi2), std::max(0.01, (1 - c.u) * c.r2), 1e-6);
        EXPECT_TRUE(n.res(c.lo1, c.hi1).empty());  // the split segment is not also whole
        EXPECT_EQ(n.one("TB", "SC"), 0.01);
        EXPECT_EQ(n.one("TA", "AC"), 0.01);
    }
}

TEST(Netlist, SideChainFilterResistorsAndFeed) {
    const vela::Parts p;
    // The root of two belongs to the resistor pair 2R and R checked below: their geometric mean is
    // R times root two, and with cHpf that gives back the frequency f.
    auto rf = [&](double f) { return 1.0 / (f * 6.283185307179586 * p.cHpf * 1.4142135623730951); };
    struct Case {
        double pos;
        double f;
    };
    // The sweep is logarithmic, 20 * 30^pos Hz with pos clamped to 0..1, so mid-travel is 20 *
    // sqrt(30), about 109.5 Hz, and not the arithmetic middle of 310 Hz.
    const Case cases[] = {{0, 20}, {1, 600}, {-1, 20}, {2, 600}, {0.5, 20 * std::sqrt(30.0)}};
    for (const Case& c : cases) {
        Setting s;
        s.hpfPos = c.pos;
        // The filter switch is off by default, so this also shows that the filter's resistors are
        // in the netlist when the side chain does not take its feed from them.
        const Net n{s};
        EXPECT_NEAR(n.one("hm", "hq"), 2 * rf(c.f), 1e-6 * rf(c.f)) << c.pos;
        EXPECT_NEAR(n.one("hp", "0"), rf(c.f), 1e-6 * rf(c.f)) << c.pos;
    }
    EXPECT_NEAR(rf(20), 119.7e3, 0.1e3);
    EXPECT_NEAR(rf(600), 3.99e3, 0.01e3);
    const Net off{Setting()};
    EXPECT_EQ(off.one("o15", "Y"), p.rRatioFeed);
    EXPECT_TRUE(off.res("hq", "Y").empty());
    // Switching the filter on moves one end of the feed resistor from o15 to hq; its value and its
    // end at Y stay.
    const Net on{with([](Setting& s) { s.hpfOn = true; })};
    EXPECT_EQ(on.one("hq", "Y"), p.rRatioFeed);
    EXPECT_TRUE(on.res("o15", "Y").empty());
}

// The incremental compiler relies on resistor-only differences lining up.
TEST(Netlist, SettingsDifferingInInputPairUpElementByElement) {
    Setting a, b;
    a.input = 0.3;
    b.input = 0.8;
    const Net na{a}, nb{b};
    const dk::Net& x = na.b.net;
    const dk::Net& y = nb.b.net;
    // With equal name maps, an index means the same node in both netlists, so the comparisons
    // below can work on bare indices.
    EXPECT_EQ(x.names, y.names);
    // Equal sizes are asserted, not just expected, because the loops use x's index to read y.
    ASSERT_EQ(x.res.size(), y.res.size());
    ASSERT_EQ(x.caps.size(), y.caps.size());
    ASSERT_EQ(x.ports.size(), y.ports.size());
    int differing = 0;
    for (size_t k = 0; k < x.res.size(); ++k) {
        EXPECT_EQ(x.res[k].a, y.res[k].a);
        EXPECT_EQ(x.res[k].b, y.res[k].b);
        // The exact comparison is intended: a resistor that the input control does not set must
        // come out the same to the last bit.
        if (x.res[k].v != y.res[k].v) {
            ++differing;
            const bool inputPot = (x.res[k].a == na.node("i5") && x.res[k].b == na.node("i5w")) ||
                                  (x.res[k].a == na.node("i5w") && x.res[k].b == 0);
            EXPECT_TRUE(inputPot) << "resistor " << k;
        }
    }
    // Exactly the two halves of the input pot differ. Fewer would mean that the control did not
    // reach the netlist.
    EXPECT_EQ(differing, 2);
    for (size_t k = 0; k < x.caps.size(); ++k) {
        EXPECT_EQ(x.caps[k].a, y.caps[k].a);
        EXPECT_EQ(x.caps[k].b, y.caps[k].b);
        EXPECT_EQ(x.caps[k].v, y.caps[k].v);
    }
    for (size_t k = 0; k < x.ports.size(); ++k) {
        EXPECT_EQ(x.ports[k].a, y.ports[k].a);
        EXPECT_EQ(x.ports[k].b, y.ports[k].b);
    }
}

TEST(Netlist, ValuesComeFromTheGivenParts) {
    vela::Parts p;
    p.rAtten = 33e3;
    p.inClip = 9.0;
    p.trimPreFbPos = 0;  // trimmer floor 0.01 ohm
    const Net n{Setting(), p};
    EXPECT_EQ(n.one("i5w", "D"), 33e3);
    EXPECT_EQ(n.b.clampLevel, 9.0);
    EXPECT_EQ(n.b.parts.rAtten, 33e3);
    // With the default parts this resistor is 50 ohm. The trimmer's floor is 0.01 ohm, lower than
    // the 1 ohm floor of the input and output pots.
    EXPECT_EQ(n.one("r15", "F"), 0.01);
}

// ---- numbering and element order, pinned --------------------------------------------------

// Settings that reach every branch of the builder: each ratio (the variable one in each segment
// and at the segment ends), attack off, the filter switch, unknown ratios (one without any
// contact, one that never names SC) and controls outside their ranges.
struct Variant {
    // The name is written into the dump, so renaming, adding or reordering variants changes the
    // text that is compared with netlists.txt, even when the circuit is unchanged.
    const char* name;
    Setting s;
};
std::vector<Variant> variants() {
    return {
        {"default", Setting()},
        {"8:1 taper1", with([](Setting& s) { s.ratio = 1; s.taper = 1; s.input = 0.3; s.output = 0.8; s.attack = 1; s.release = 0; })},
        {"12:1 linear", with([](Setting& s) { s.ratio = 2; s.taper = 2; s.input = 0; s.output = 1; s.attack = 0; s.release = 1; s.hpfPos = 1; })},
        {"20:1 filter", with([](Setting& s) { s.ratio = 3; s.hpfOn = true; s.hpfPos = 0.37; })},
        {"all buttons attack off", with([](Setting& s) { s.ratio = 4; s.attack = -1; })},
        {"variable 0", with([](Setting& s) { s.ratio = 5; })},
        {"variable 0.2 attack off", with([](Setting& s) { s.ratio = 5; s.varRatio = 0.2; s.attack = -1; })},
        {"variable 1/3", with([](Setting& s) { s.ratio = 5; s.varRatio = 1.0 / 3.0; })},
        {"variable 0.5 filter", with([](Setting& s) { s.ratio = 5; s.varRatio = 0.5; s.hpfOn = true; })},
        {"variable 0.9", with([](Setting& s) { s.ratio = 5; s.varRatio = 0.9; s.input = 0.7; })},
        {"variable 1.5", with([](Setting& s) { s.ratio = 5; s.varRatio = 1.5; })},
        {"ratio 7", with([](Setting& s) { s.ratio = 7; })},
        {"ratio -1 attack off", with([](Setting& s) { s.ratio = -1; s.attack = -0.5; })},
        {"out of range", with([](Setting& s) { s.input = -0.2; s.output = 1.3; s.release = 2; s.attack = 3; s.hpfPos = -1; s.taper = 9; })},
    };
}

// Every node, element and device of a built netlist, one line each, values to the last bit.
std::string dump(const vela::Built& b) {
    // Elements are written in container order and not sorted, so a changed order shows up as a
    // difference even if the circuit is electrically the same.
    std::ostringstream o;
    char buf[64];
    auto num = [&](double v) {
        // 17 significant digits are enough to tell any two different doubles apart, so equal text
        // means equal values.
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return std::string(buf);
    };
    // Inverts the name map to list nodes by number. Numbering starts at 1, so slot 0 for ground is
    // not printed; a number without a name prints as "?", and at() throws if a name holds an index
    // outside the netlist.
    std::vector<std::string> byIndex(static_cast<size_t>(b.net.nodes) + 1, "?");
    for (const auto& [name, i] : b.net.names) byIndex.at(static_cast<size_t>(i)) = name;
    o << "nodes " << b.net.nodes << ":";
    for (int i = 1; i <= b.net.nodes; ++i) o << ' ' << byIndex[static_cast<size_t>(i)];
    o << "\n";
    for (const auto& s : b.net.srcs) o << "src " << s.node << ' ' << num(s.r) << ' ' << s.in << "\n";
    for (const auto& r : b.net.res) o << "r " << r.a << ' ' << r.b << ' ' << num(r.v) << "\n";
    for (const auto& c : b.net.caps) o << "c " << c.a << ' ' << c.b << ' ' << num(c.v) << "\n";
    for (const auto& v : b.net.vcs) o << "vccs " << v.a << ' ' << v.b << ' ' << v.cp << ' ' << v.cn << ' ' << num(v.g) << "\n";
    for (const auto& p : b.net.ports) o << "port " << p.a << ' ' << p.b << "\n";
    for (const auto& p : b.net.outs) o << "out " << p.a << ' ' << p.b << "\n";
    const vela::Parts& dp = b.parts;
    // Addresses change from run to run and cannot be pinned, so each params pointer is written as
    // the name of the record it points to within this same Built. A pointer to any other place
    // prints as "?".
    const std::pair<const void*, const char*> params[] = {
        {&b.clampLevel, "clampLevel"}, {&dp.fet, "fet"}, {&dp.bjtPre, "bjtPre"},
        {&dp.bjtOutIn, "bjtOutIn"}, {&dp.bjtOutPnp, "bjtOutPnp"}, {&dp.bjtOutTop, "bjtOutTop"},
        {&dp.bjtOutBot, "bjtOutBot"}, {&dp.bjtSc, "bjtSc"}, {&dp.diodeBias, "diodeBias"},
        {&dp.diodeRect, "diodeRect"}};
    for (size_t k = 0; k < b.devs.size(); ++k) {
        const dk::Dev& d = b.devs[k];
        const char* pname = "?";
        for (const auto& [ptr, name] : params)
            if (ptr == d.params) pname = name;
        o << "dev " << d.kind << ' ' << d.firstPort << ' ' << d.np << ' ' << pname << "\n";
    }
    o << "fetPort " << b.fetPort << "\n";
    return o.str();
}

std::string dumpAll() {
    std::string all;
    for (const Variant& v : variants()) {
        const Net n{v.s};
        all += std::string("variant ") + v.name + "\n" + dump(n.b);
    }
    return all;
}

// Saved sessions sound the same only while every setting gives the same netlist, and the
// compiler reuses its work only while resistor-only changes keep every node and element in
// place. tests/data/netlists.txt pins the netlists of the variants above, node numbering,
// element order and values bit for bit. After a deliberate change to the circuit, rewrite it
// with KESTREL_WRITE_NETLISTS=1 and review the diff.
TEST(Netlist, NumberingAndElementOrderArePinned) {
    const std::string path = std::string(KESTREL_TEST_DATA) + "/netlists.txt";
    const std::string got = dumpAll();
    // The variable only has to exist: its value is not looked at, so even 0 rewrites the file. The
    // run then ends as skipped, since nothing was compared.
    if (std::getenv("KESTREL_WRITE_NETLISTS")) {
        std::ofstream(path) << got;
        GTEST_SKIP() << "rewrote " << path;
    }
    std::ifstream f(path);
    ASSERT_TRUE(f.good()) << path;
    std::stringstream want;
    want << f.rdbuf();
    // The texts are compared as a whole and the new one is saved to the working directory, where
    // it can be compared with the pinned file; the failure message stays short.
    if (got != want.str()) {
        std::ofstream("netlists.actual.txt") << got;
        FAIL() << "netlists differ from " << path << "; this build's are in netlists.actual.txt";
    }
}

// The audio thread rewrites a netlist in place. Through every variant in turn (each numbering
// after each other one, and back), the rewritten netlist with its renamed nodes must equal a
// freshly built one exactly, and neither the writing nor the renaming may allocate.
TEST(Netlist, WrittenInPlaceEqualsBuiltAndAllocatesNothing) {
    const vela::Parts P;
    // Everything that needs storage is prepared here, outside the measured part. The parts and the
    // clamp level are also set now, because dump() names a device's record only if it points into
    // this same target.
    vela::Built target;  // only its storage is used
    target.parts = P;
    target.clampLevel = P.inClip;
    target.net.reserve(vela::netCapacity());
    // Holds the name entries the current netlist does not use. They move between the two maps
    // instead of being freed and created again, as when TA and TB come and go with the variable
    // ratio.
    std::map<std::string, int> spare;
    vela::reserveNames(target.net.names, spare);
    vela::NodeIndex at{};
    std::vector<Variant> order = variants();
    // The reversed list is a separate copy, since inserting a vector's own elements into itself is
    // not allowed. The 14 variants become 28 rounds, with the last variant written twice in a row
    // at the turn.
    const std::vector<Variant> back(order.rbegin(), order.rend());
    order.insert(order.end(), back.begin(), back.end());
    bool first = true;
    for (const Variant& v : order) {
        SCOPED_TRACE(v.name);
        // Only the writing and renaming are counted; building the reference and dumping both
        // allocate, so they stay outside. writeNet must run first, as nameNodes takes the
        // numbering from at.
        const int64_t made = allocs::allocationsDuring([&] {
            target.fetPort = vela::writeNet(
                {target.net, at, target.devs, target.parts, target.clampLevel}, P, v.s);
            vela::nameNodes(target.net.names, spare, at);
        });
        if (!first) {
            EXPECT_EQ(made, 0);  // the first fills the device lists
        }
        first = false;
        const Net built{v.s};
        EXPECT_EQ(dump(target), dump(built.b));
        // dump() keeps one name per index, so a stale name sharing an index with a current one
        // could go unseen there; the count reveals it.
        EXPECT_EQ(target.net.names.size(), static_cast<size_t>(target.net.nodes));
        // The total stays at 76, the node count of the largest netlist: a 74-node setting leaves
        // two names in spare. Another total would mean that entries were lost or created.
        EXPECT_EQ(target.net.names.size() + spare.size(), 76u);
    }
}

} // namespace
