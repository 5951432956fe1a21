#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

#include "dk/net.h"
#include "dk/sys.h"

namespace {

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

TEST(Net, ResistanceFloorOnlyForResistors) {
    struct Case {
        double given, stored;
    } cases[] = {{0.0, 0.001}, {1e-9, 0.001}, {-5.0, 0.001}, {0.001, 0.001}, {0.5, 0.5}, {1e6, 1e6}};
    dk::Net net;
    for (const Case& c : cases) net.r("a", "b", c.given);
    for (std::size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(net.res[k].v, cases[k].stored) << k;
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

}  // namespace
