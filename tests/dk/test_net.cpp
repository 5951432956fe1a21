/*
 * Checks the netlist container dk::Net: how names become node indices, what the element adders
 * store, and how the lists copy, refill and report their size. The nets are small and their
 * records are compared with exact numbers, so the expected indices depend on the order in which
 * names are first mentioned. Only the shorted-element case goes on to compileHead, to compare
 * nodal matrices, and only the refill case counts allocations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

#include "tests/support/alloc_hook.h"
#include "dk/net.h"
#include "dk/sys.h"

namespace {

// A new name gets the next index and a known one its old index. Only the exact string "0" is
// ground, with no entry in names; "00", " 0" and the empty string are ordinary nodes, so nothing
// is trimmed or read as a number.
TEST(Net, NodeNamingFollowsFirstMentionAndGroundIsExactlyZero) {
    dk::Net net;
    EXPECT_EQ(net.n("0"), 0);
    EXPECT_TRUE(net.names.empty());
    EXPECT_EQ(net.nodes, 0);
    struct Case {
        const char* name;
        int index;
    } cases[] = {{"00", 1}, {" 0", 2}, {"", 3}, {"out", 4}, {"00", 1}, {"0 ", 5}, {"", 3}, {"O", 6}};
    for (const Case& c : cases) EXPECT_EQ(net.n(c.name), c.index) << "name '" << c.name << "'";
    EXPECT_EQ(net.nodes, 6);
    EXPECT_EQ(net.names.size(), 6u);
    EXPECT_EQ(net.names.count("0"), 0u);
}

// x and y take 1 and 2, then p takes 3, q takes 4 and x keeps 1. C++ leaves the evaluation order
// of call arguments open, so this numbering needs the lookups in separate steps.
TEST(Net, ElementsResolveNamesLeftToRight) {
    dk::Net net;
    net.r("x", "y", 1e3);
    net.vccs("p", "0", "q", "x", 2e-3);
    ASSERT_EQ(net.res.size(), 1u);
    EXPECT_EQ(net.res[0].a, 1);
    EXPECT_EQ(net.res[0].b, 2);
    ASSERT_EQ(net.vcs.size(), 1u);
    EXPECT_EQ(net.vcs[0].a, 3);
    EXPECT_EQ(net.vcs[0].b, 0);
    EXPECT_EQ(net.vcs[0].cp, 4);
    EXPECT_EQ(net.vcs[0].cn, 1);
    EXPECT_EQ(net.vcs[0].g, 2e-3);
    // ports count from 0 whatever nodes they name
    EXPECT_EQ(net.port("y", "x"), 0);
    EXPECT_EQ(net.port("new", "0"), 1);
    EXPECT_EQ(net.port("0", "0"), 2);
    EXPECT_EQ(net.ports[1].a, 5);
    net.out("new", "y");
    EXPECT_EQ(net.outs[0].a, 5);
    EXPECT_EQ(net.outs[0].b, 2);
}

// Zero, negative and tiny resistances are raised to 0.001, which keeps 1/R finite, while
// capacitors keep zero and negative values as given.
TEST(Net, ResistanceFloorOnlyForResistors) {
    struct Case {
        double given, stored;
    } cases[] = {{0.0, 0.001}, {1e-9, 0.001}, {-5.0, 0.001}, {0.001, 0.001}, {0.5, 0.5}, {1e6, 1e6}};
    dk::Net net;
    for (const Case& c : cases) net.r("a", "b", c.given);
    for (std::size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(net.res[k].v, cases[k].stored) << k;
    // NaN has to pass the floor unchanged; a comparison written the other way round could turn it
    // into 0.001 and hide the bad value.
    net.r("a", "b", std::nan(""));
    EXPECT_TRUE(std::isnan(net.res.back().v));
    net.c("a", "0", 0.0);
    net.c("a", "0", -1e-9);
    EXPECT_EQ(net.caps[0].v, 0.0);
    EXPECT_EQ(net.caps[1].v, -1e-9);
}

TEST(Net, CopiesAreIndependent) {
    dk::Net a;
    a.r("in", "out", 100);
    a.c("out", "0", 1e-6);
    a.srcs.push_back({a.n("in"), 50.0, 0});
    a.port("out", "0");
    a.out("out", "0");
    a.vccs("out", "0", "in", "0", 1e-3);
    dk::Net b = a;
    EXPECT_EQ(b.names, a.names);
    EXPECT_EQ(b.nodes, a.nodes);
    ASSERT_EQ(b.res.size(), 1u);
    EXPECT_EQ(b.res[0].v, 100.0);
    // Both sides change after the copy: b gains node 3 and a new resistor value, a gains a
    // capacitor, and neither may show in the other.
    b.r("out", "extra", 5);
    b.res[0].v = 7;
    a.c("in", "0", 1e-9);
    EXPECT_EQ(a.nodes, 2);
    EXPECT_EQ(b.nodes, 3);
    EXPECT_EQ(a.res.size(), 1u);
    EXPECT_EQ(a.res[0].v, 100.0);
    EXPECT_EQ(b.caps.size(), 1u);
    EXPECT_EQ(a.names.count("extra"), 0u);
}

// An element from a node to itself (or ground to ground) must not change the nodal matrix.
TEST(Net, ShortedElementsAddNoConductance) {
    dk::Net ref;
    ref.r("a", "0", 100);
    ref.r("a", "b", 220);
    ref.c("b", "0", 1e-6);
    // Copying after a and b are named keeps the node numbers equal, so the two matrices can be
    // compared entry by entry, and exactly: even a rounding residue would fail.
    dk::Net net = ref;
    net.r("a", "a", 3.3);
    net.r("0", "0", 1.0);
    net.c("b", "b", 1e-3);
    net.vccs("a", "a", "b", "0", 0.7);
    net.vccs("b", "0", "a", "a", 0.7);
    dk::Sys s1{}, s2{};
    dk::Branches br1, br2;
    dk::Mat g1, g2;
    dk::compileHead(ref, 48000, s1, br1, g1);
    dk::compileHead(net, 48000, s2, br2, g2);
    EXPECT_EQ(g1.d, g2.d);
    EXPECT_EQ(s2.nStates, 2);  // the shorted capacitor is still a state branch
}

// Builders that number their own nodes add elements by index: same rules, names untouched.
TEST(Net, ElementsByIndexFollowTheSameRules) {
    dk::Net byName, byIndex;
    byName.r("x", "y", 0.0);
    byName.r("y", "0", 2.2e3);
    byName.c("x", "0", 1e-9);
    byName.vccs("0", "x", "y", "x", 5e-3);
    byName.port("y", "x");
    byName.port("x", "0");
    byName.out("x", "y");
    // No names count the nodes here, so the builder sets the number itself; 1 and 2 stand for x
    // and y above.
    byIndex.nodes = 2;
    byIndex.r(1, 2, 0.0);
    byIndex.r(2, 0, 2.2e3);
    byIndex.c(1, 0, 1e-9);
    byIndex.vccs(0, 1, 2, 1, 5e-3);
    EXPECT_EQ(byIndex.port(2, 1), 0);
    EXPECT_EQ(byIndex.port(1, 0), 1);
    byIndex.out(1, 2);
    EXPECT_TRUE(byIndex.names.empty());
    EXPECT_EQ(byIndex.nodes, 2);
    // Sizes are compared first and ok guards each loop, so b is never indexed past its end. Names
    // are left out because only one of the nets has them.
    auto same = [](const dk::Net& a, const dk::Net& b) {
        auto eq2 = [](const auto& x, const auto& y) { return x.a == y.a && x.b == y.b; };
        bool ok = a.res.size() == b.res.size() && a.caps.size() == b.caps.size() &&
                  a.ports.size() == b.ports.size() && a.outs.size() == b.outs.size() &&
                  a.vcs.size() == b.vcs.size();
        for (std::size_t k = 0; ok && k < a.res.size(); ++k) ok = eq2(a.res[k], b.res[k]) && a.res[k].v == b.res[k].v;
        for (std::size_t k = 0; ok && k < a.caps.size(); ++k) ok = eq2(a.caps[k], b.caps[k]) && a.caps[k].v == b.caps[k].v;
        for (std::size_t k = 0; ok && k < a.ports.size(); ++k) ok = eq2(a.ports[k], b.ports[k]);
        for (std::size_t k = 0; ok && k < a.outs.size(); ++k) ok = eq2(a.outs[k], b.outs[k]);
        for (std::size_t k = 0; ok && k < a.vcs.size(); ++k)
            ok = eq2(a.vcs[k], b.vcs[k]) && a.vcs[k].cp == b.vcs[k].cp && a.vcs[k].cn == b.vcs[k].cn && a.vcs[k].g == b.vcs[k].g;
        return ok;
    };
    EXPECT_TRUE(same(byName, byIndex));
    EXPECT_EQ(byIndex.res[0].v, 0.001);  // the resistance floor holds by index too
}

// The first round shows that reserve() made enough room, the later ones that clear() keeps it.
// Elements go in by index, since a new name would add an entry to names, which may allocate.
TEST(Net, ReservedListsRefillWithoutAllocating) {
    dk::Net net;
    const dk::NetSize most{9, 40, 20, 3, 30, 2, 3};
    net.reserve(most);
    const int64_t made = allocs::allocationsDuring([&] {
        for (int round = 0; round < 3; ++round) {
            net.res.clear();
            net.caps.clear();
            net.ports.clear();
            net.outs.clear();
            net.vcs.clear();
            net.srcs.clear();
            for (int k = 0; k < most.res; ++k) net.r(k % 9, (k + 1) % 9, 100.0 + k);
            for (int k = 0; k < most.caps; ++k) net.c(k % 9, 0, 1e-9);
            for (int k = 0; k < most.ports; ++k) net.port(k % 9, 0);
            for (int k = 0; k < most.outs; ++k) net.out(k % 9, 0);
            for (int k = 0; k < most.vcs; ++k) net.vccs(1, 0, 2, 0, 1e-3);
            for (int k = 0; k < most.srcs; ++k) net.srcs.push_back({k + 1, 1.0, k});
        }
    });
    EXPECT_EQ(made, 0);
    net.nodes = 9;
    const dk::NetSize got = net.size();
    EXPECT_EQ(got.nodes, 9);
    EXPECT_EQ(got.res, 40);
    EXPECT_EQ(got.ports, 30);
    // The maximum is taken field by field, so the result mixes both sizes: 50 resistors from the
    // first, 20 capacitors from the second.
    const dk::NetSize m = dk::maxSize(dk::NetSize{1, 50, 0, 0, 0, 0, 7}, got);
    EXPECT_EQ(m.nodes, 9);
    EXPECT_EQ(m.res, 50);
    EXPECT_EQ(m.caps, 20);
    EXPECT_EQ(m.vcs, 7);
}

}  // namespace
