/*
 * Checks dk::nodeVoltages, which turns a netlist, a sample rate, capacitor states, source inputs
 * and port currents into one voltage per node, with ground at index 0. Small circuits are compared
 * with hand-derived values, and a diode circuit with what dk::Runner puts out sample by sample.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dk/compiler.h"
#include "dk/nodevolts.h"
#include "dk/runner.h"
#include "testdev.h"

namespace {

TEST(NodeVoltages, EmptyNetlistIsGroundOnly) {
    EXPECT_EQ(dk::nodeVoltages(dk::Net{}, 48000, {}, {}, {}), std::vector<double>{0.0});
}

TEST(NodeVoltages, ResistiveDivider) {
    struct Case {
        // Each want is u * rl / (rs + rl), e.g. 4 * 3e3 / (1e3 + 3e3) = 3.
        double rs, rl, u, want;
    } cases[] = {{1, 1, 2, 1}, {1e3, 3e3, 4, 3}, {10, 1e6, -1, -1e6 / (1e6 + 10)}};
    for (const Case& c : cases) {
        dk::Net net;
        net.srcs.push_back({net.n("1"), c.rs, 0});
        net.r("1", "0", c.rl);
        const std::vector<double> v = dk::nodeVoltages(net, 48000, {}, {c.u}, {});
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0], 0.0);
        EXPECT_NEAR(v[1], c.want, 1e-12);
        // The outputs appended for the calculation must not show up in the caller's netlist.
        EXPECT_TRUE(net.outs.empty());
    }
}

// The node voltages reproduce the runner's outputs from the state it used for that sample,
// with the netlist's own outputs in place (so the numbering of the appended ones is offset).
TEST(NodeVoltages, AgreeWithRunnerOutputs) {
    dk::Net net;
    net.srcs.push_back({net.n("in"), 600, 0});
    net.srcs.push_back({net.n("rail"), 10, 1});
    net.c("in", "a", 1e-6);
    net.r("a", "0", 10e3);
    net.r("rail", "c", 4.7e3);
    const int p = net.port("a", "c");  // a diode from a to c
    net.r("c", "0", 2.2e3);
    net.c("c", "0", 10e-6);
    net.out("c", "0");
    net.out("a", "c");
    dktest::TDev t;
    dk::Runner run;
    run.devs.push_back(dk::Dev{dktest::DIODE, p, 1, &t});
    run.devFn = dktest::devFn;
    dk::Compiler comp;
    run.set(comp.compile(net, 48000));
    for (int n = 0; n < 300; ++n) {
        const double u[2] = {2 * std::sin(n * 0.03), 12.0};
        // Copied before the step, because step() advances the states to the next sample; the port
        // currents are read after it, since they are solved within it.
        const std::vector<double> x = run.state.x;
        double y[2];
        run.step(u, y);
        const std::vector<double> v = dk::nodeVoltages(net, 48000, x, {u[0], u[1]}, run.state.i);
        // Ground, in, a, rail and c.
        ASSERT_EQ(v.size(), 5u);
        EXPECT_EQ(v[0], 0.0);
        EXPECT_NEAR(v[net.n("c")], y[0], 1e-9) << "sample " << n;
        EXPECT_NEAR(v[net.n("a")] - v[net.n("c")], y[1], 1e-9) << "sample " << n;
        EXPECT_NEAR(v[net.n("a")] - v[net.n("c")], run.state.v[0], run.settings.tol);  // v is converged to tol
    }
    EXPECT_EQ(net.outs.size(), 2u);
}

TEST(NodeVoltages, ShortVectorsCountAsZero) {
    dk::Net net;
    net.srcs.push_back({net.n("1"), 1, 0});
    net.srcs.push_back({net.n("1"), 1, 1});
    net.r("1", "0", 1);
    net.c("1", "0", 1e-6);
    // Input 1 and the capacitor state are missing and count as 0. The capacitor then acts as a
    // conductance 2 * C * fs = 0.096 beside three of 1 S, so v = 3 / 3.096, about 0.969.
    const std::vector<double> v = dk::nodeVoltages(net, 48000, {}, {3}, {});
    EXPECT_NEAR(v[1], 3.0 / (3 + 2 * 1e-6 * 48000), 1e-12);
}

}  // namespace
