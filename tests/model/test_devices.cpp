// Device equations: closed-form edge cases and derivatives against finite differences.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "model/device_plan.h"
#include "model/devices.h"
#include "model/fastexp.h"
#include "model/parts.h"

namespace {

constexpr double kE30 = 10686474581524.463;
constexpr double kVt = 0.025852;

struct Eval {
    double i[2] = {0, 0};
    double J[4] = {0, 0, 0, 0};
};

Eval eval(int kind, const void* params, double v0, double v1 = 0) {
    dk::Dev d;
    d.kind = kind;
    d.np = (kind == 0 || kind == 2) ? 2 : 1;
    d.params = params;
    const double v[2] = {v0, v1};
    Eval e;
    // Poison the outputs: every entry must be written.
    for (double& x : e.i) x = NAN;
    for (double& x : e.J) x = NAN;
    vela::devFn(d, v, e.i, e.J);
    return e;
}

const vela::Parts P;

TEST(DevFn, TransistorAtZeroBias) {
    const vela::Bjt& b = P.bjtPre;
    const Eval e = eval(0, &b, 0, 0);
    EXPECT_EQ(e.i[0], 0.0);
    EXPECT_EQ(e.i[1], 0.0);
    EXPECT_DOUBLE_EQ(e.J[0], (b.is / b.bf + b.is) / kVt);
    EXPECT_DOUBLE_EQ(e.J[1], -b.is / kVt);
    EXPECT_DOUBLE_EQ(e.J[2], -b.is / kVt);
    EXPECT_DOUBLE_EQ(e.J[3], (b.is + b.is / b.br) / kVt);
}

TEST(DevFn, TransistorForwardActiveCurrents) {
    // vbe 0.65 V, vbc -10 V (collector 10 V above base): Ic = is e^(vbe/Vt) (1 + 10/vaf).
    const vela::Bjt& b = P.bjtPre;
    const Eval e = eval(0, &b, 0.65, -10);
    const double ex = std::exp(0.65 / kVt);
    const double ic = b.is * (ex - std::exp(-10 / kVt)) * 1.1;
    EXPECT_NEAR(-e.i[1], ic - b.is / b.br * (std::exp(-10 / kVt) - 1), 1e-12 * ic);
    EXPECT_NEAR(e.i[0], b.is / b.bf * (ex - 1) + ic, 1e-12 * ic);
    // Emitter current = collector current + base current.
    EXPECT_GT(e.i[0], -e.i[1]);
}

TEST(DevFn, PnpMirrorsNpn) {
    vela::Bjt npn = P.bjtOutPnp;
    npn.sign = 1;
    const vela::Bjt& pnp = P.bjtOutPnp;
    for (double vbe : {-0.8, -0.2, 0.0, 0.55, 0.7, 0.9}) {
        for (double vbc : {-12.0, -0.4, 0.0, 0.5, 0.85}) {
            const Eval n = eval(0, &npn, vbe, vbc);
            const Eval p = eval(0, &pnp, -vbe, -vbc);
            SCOPED_TRACE("vbe " + std::to_string(vbe) + " vbc " + std::to_string(vbc));
            EXPECT_EQ(p.i[0], -n.i[0]);
            EXPECT_EQ(p.i[1], -n.i[1]);
            for (int k = 0; k < 4; ++k) EXPECT_EQ(p.J[k], n.J[k]);
        }
    }
}

TEST(DevFn, DiodeIsContinuousAtTheExponentLimit) {
    const vela::Diode& d = P.diodeBias;
    const double v30 = 30 * d.nvt;
    const Eval at = eval(1, &d, v30);
    const Eval above = eval(1, &d, v30 * (1 + 1e-12));
    const Eval below = eval(1, &d, v30 * (1 - 1e-12));
    EXPECT_NEAR(above.i[0], at.i[0], 1e-9 * at.i[0]);
    EXPECT_NEAR(below.i[0], at.i[0], 1e-9 * at.i[0]);
    EXPECT_NEAR(above.J[0], at.J[0], 1e-9 * at.J[0]);
    EXPECT_NEAR(below.J[0], at.J[0], 1e-9 * at.J[0]);
    // Beyond the limit the curve is its tangent: e^30 (x - 29), slope e^30 / nvt.
    const Eval e40 = eval(1, &d, 40 * d.nvt);
    EXPECT_NEAR(e40.i[0], d.is * (kE30 * 11 - 1), 1e-12 * e40.i[0]);
    EXPECT_NEAR(e40.J[0], d.is * kE30 / d.nvt, 1e-12 * e40.J[0]);
}

TEST(DevFn, DiodeReverseSaturationCurrent) {
    const vela::Diode& bias = P.diodeBias;  // isRev < 0: is everywhere
    const Eval b = eval(1, &bias, -1.0);
    EXPECT_DOUBLE_EQ(b.i[0], bias.is * (std::exp(-1 / bias.nvt) - 1));
    vela::Diode same = bias;
    same.isRev = bias.is;
    for (double v : {-5.0, -1.0, -1e-3, 0.0, 0.3, 0.6}) {
        EXPECT_EQ(eval(1, &bias, v).i[0], eval(1, &same, v).i[0]) << v;
        EXPECT_EQ(eval(1, &bias, v).J[0], eval(1, &same, v).J[0]) << v;
    }
    const vela::Diode& rect = P.diodeRect;  // isRev 1e-10 below 0 V
    const Eval r = eval(1, &rect, -1.0);
    EXPECT_DOUBLE_EQ(r.i[0], 1e-10 * (std::exp(-1 / rect.nvt) - 1));
    EXPECT_DOUBLE_EQ(eval(1, &rect, 0.2).i[0], rect.is * (std::exp(0.2 / rect.nvt) - 1));
}

TEST(DevFn, FetRegions) {
    const vela::Fet& f = P.fet;
    const double beta = f.idss / (f.vto * f.vto);
    struct Case {
        const char* what;
        double vgs, u, id, gm, gds;
    };
    const double vov = 0.5;  // vgs -1.5
    const Case cases[] = {
        {"zero drain voltage: channel conductance", -1.5, 0, 0, 0, 2 * beta * vov},
        {"linear", -1.5, 0.2, beta * (2 * vov * 0.2 - 0.04) * 1.004, 2 * beta * 0.2 * 1.004,
         2 * beta * (vov - 0.2) * 1.004 + beta * (2 * vov * 0.2 - 0.04) * 0.02},
        {"saturation", -1.5, 3, beta * vov * vov * 1.06, 2 * beta * vov * 1.06, 0.02 * beta * vov * vov},
        {"pinched off", -2.5, 3, 0, 0, 0},
        {"exactly at pinch-off", -2.0, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Eval e = eval(2, &f, c.vgs, c.u);
        EXPECT_NEAR(e.i[1], c.id, 1e-15);
        EXPECT_NEAR(e.J[2], c.gm, 1e-15);
        EXPECT_NEAR(e.J[3], c.gds, 1e-15);
        // The gate junction follows its own equation whatever the channel does.
        EXPECT_DOUBLE_EQ(e.i[0], 1e-12 * (std::exp(c.vgs / 0.03) - 1));
        EXPECT_EQ(e.J[1], 0.0);
    }
}

TEST(DevFn, FetWithNegativeDrainVoltageIsTheMirroredFet) {
    const vela::Fet& f = P.fet;
    for (double vgs : {-2.5, -1.8, -1.0, 0.0}) {
        for (double u : {-0.05, -0.5, -3.0}) {
            const Eval e = eval(2, &f, vgs, u);
            // Same device seen from the drain: gate-drain vgs - u, drain-source -u.
            const Eval m = eval(2, &f, vgs - u, -u);
            SCOPED_TRACE(std::to_string(vgs) + " " + std::to_string(u));
            EXPECT_EQ(e.i[1], -m.i[1]);
            EXPECT_EQ(e.J[2], -m.J[2]);
            EXPECT_EQ(e.J[3], m.J[2] + m.J[3]);
        }
    }
}

TEST(DevFn, FetGateDerivativeAboveItsLimit) {
    EXPECT_EQ(eval(2, &P.fet, 0.7, 0).J[0], 0.11949709487105306);
    EXPECT_EQ(eval(2, &P.fet, 5.0, 0).J[0], 0.11949709487105306);
    EXPECT_NEAR(eval(2, &P.fet, 22 * 0.03, 0).J[0], 0.11949709487105306, 1e-14);
}

TEST(DevFn, SoftClamp) {
    const double lvl = 13.5;
    struct Case {
        double v, i, J;
    };
    const Case cases[] = {
        {0.0, 0.0, 0.0},
        {13.0, 0.0, 0.0},
        {lvl, 20 * std::log(2.0), 5000},
        {-lvl, -20 * std::log(2.0), 5000},
        {lvl + 0.1, 20 * 0.1 / 0.002, 1e4},  // beyond the knee: 1e4 S to the level
        {-lvl - 0.1, -20 * 0.1 / 0.002, 1e4},
    };
    for (const Case& c : cases) {
        const Eval e = eval(3, &lvl, c.v);
        EXPECT_NEAR(e.i[0], c.i, 1e-12 * std::fabs(c.i)) << c.v;
        EXPECT_NEAR(e.J[0], c.J, 1e-12 * c.J) << c.v;
    }
    // Exactly zero inside the range, not merely small.
    EXPECT_EQ(eval(3, &lvl, 0.0).i[0], 0.0);
    EXPECT_EQ(eval(3, &lvl, 0.0).J[0], 0.0);
}

struct DevCase {
    const char* name;
    int kind;
    const void* params;
};
std::vector<DevCase> allDevices() {
    static const double lvl = 13.5;
    return {{"bjtPre", 0, &P.bjtPre},       {"bjtOutPnp", 0, &P.bjtOutPnp}, {"bjtOutTop", 0, &P.bjtOutTop},
            {"diodeBias", 1, &P.diodeBias}, {"diodeRect", 1, &P.diodeRect}, {"fet", 2, &P.fet},
            {"clamp", 3, &lvl}};
}

TEST(DevFn, FiniteForHugePortVoltages) {
    const double vs[] = {-1e6, -1e3, -30, -1, 0, 1, 30, 1e3, 1e6};
    for (const DevCase& d : allDevices())
        for (double a : vs)
            for (double b : vs) {
                const Eval e = eval(d.kind, d.params, a, b);
                const int np = (d.kind == 0 || d.kind == 2) ? 2 : 1;
                for (int k = 0; k < np; ++k) EXPECT_TRUE(std::isfinite(e.i[k])) << d.name << " " << a << " " << b;
                for (int k = 0; k < np * np; ++k) EXPECT_TRUE(std::isfinite(e.J[k])) << d.name << " " << a << " " << b;
            }
}

// Each derivative against a central difference of the currents over a grid that
// crosses every region (and the exponent limits), avoiding the points where a
// model is only continuous (the diode's isRev switch at 0 V).
TEST(DevFn, DerivativesMatchFiniteDifferences) {
    std::vector<double> g2 = {-12.0, -2.6, -1.9, -1.3, -0.61, -0.2, 0.013, 0.31, 0.62, 0.71, 0.83, 1.1};
    for (const DevCase& d : allDevices()) {
        const int np = (d.kind == 0 || d.kind == 2) ? 2 : 1;
        std::vector<double> g0 = g2;
        if (d.kind == 3) g0 = {-13.7, -13.503, -13.5, -13.497, -5.0, 0.0, 13.49, 13.5, 13.51, 14.0};
        if (d.kind == 1) g0 = {-3.0, -0.5, -0.01, 0.02, 0.4, 1.2, 1.36, 1.4, 3.05, 3.2};  // crosses 30 nvt
        for (double a : g0)
            for (double b : (np == 2 ? g2 : std::vector<double>{0.0})) {
                const double v[2] = {a, b};
                const Eval e = eval(d.kind, d.params, a, b);
                for (int q = 0; q < np; ++q) {
                    const double h = d.kind == 3 ? 1e-7 : 1e-6;
                    double vp[2] = {v[0], v[1]}, vm[2] = {v[0], v[1]};
                    vp[q] += h;
                    vm[q] -= h;
                    const Eval ep = eval(d.kind, d.params, vp[0], vp[1]);
                    const Eval em = eval(d.kind, d.params, vm[0], vm[1]);
                    for (int r = 0; r < np; ++r) {
                        const double fd = (ep.i[r] - em.i[r]) / (2 * h);
                        const double an = e.J[r * np + q];
                        // Relative agreement, plus the rounding error of differencing
                        // currents much larger than their change over 2h.
                        const double rounding = 1e-14 * (std::fabs(ep.i[r]) + std::fabs(em.i[r])) / h;
                        const double scale = std::fabs(an) + std::fabs(fd);
                        EXPECT_LE(std::fabs(fd - an), 1e-4 * scale + rounding)
                            << d.name << " v=(" << a << "," << b << ") dI" << r << "/dV" << q
                            << " analytic " << an << " fd " << fd;
                    }
                }
            }
    }
}

// The solver evaluates every device through the list form: it must give every device exactly
// what the single form gives, also beyond the exponent limits, for lists in any order, for
// several circuits at once, and by the core's lane layout (DevPlan) as by the runner's order. A
// device of no known kind passes no current and reads as zero derivatives.
TEST(DevFn, ListFormGivesWhatEachDeviceGivesAlone) {
    std::vector<dk::Dev> devs;
    int port = 0;
    // Every device three times over, each transistor twice in a row: records shared by neighbours
    // and met again later, as the transistors of a stage share theirs; more transistors and
    // diodes than one vector holds.
    for (int round = 0; round < 3; ++round)
        for (const DevCase& d : allDevices())
            for (int twice = 0; twice < (d.kind == 0 ? 2 : 1); ++twice) {
                dk::Dev dv;
                dv.kind = d.kind;
                dv.np = (d.kind == 0 || d.kind == 2) ? 2 : 1;
                dv.firstPort = port;
                dv.params = d.params;
                devs.push_back(dv);
                port += dv.np;
            }
    dk::Dev unknown;
    unknown.kind = 9;
    unknown.np = 2;
    unknown.firstPort = port;
    devs.push_back(unknown);
    port += 2;
    const int n = static_cast<int>(devs.size());
    std::vector<int> order;
    for (int k = n - 1; k >= 0; --k) order.push_back(k);  // any order
    vela::DevPlan plan;
    vela::buildPlan(plan, devs.data(), order.data(), n);
    ASSERT_TRUE(plan.valid);

    // Every list form this processor runs: the scalar one, and the vector ones where it can.
    // The chosen one is the best of them, or the one KESTREL_ISA narrows the choice to.
    std::vector<std::pair<const char*, dk::DevsFn>> forms = {{"scalar", vela::devsFn}};
    if (dk::runs(dk::Isa::avx2)) forms.emplace_back("avx2", vela::devsFnAvx2);
    if (dk::runs(dk::Isa::avx512)) forms.emplace_back("avx512", vela::devsFnAvx512);
    EXPECT_EQ(vela::devsFnFor(dk::bestIsa()), forms[static_cast<std::size_t>(dk::bestIsa())].second);

    const double vs[] = {-40.0, -2.1, -0.3, 0.0, 0.45, 0.68, 0.9, 13.6, 41.0};
    for (std::size_t r = 0; r < std::size(vs) * std::size(vs); ++r) {
        // Two circuits of these devices at different voltages.
        std::vector<double> v[2];
        for (int c = 0; c < 2; ++c) {
            v[c].resize(static_cast<std::size_t>(port));
            for (std::size_t q = 0; q < v[c].size(); ++q)
                v[c][q] = vs[(r + q * (q % 2 ? 1 : r + 1) + 5 * static_cast<std::size_t>(c)) % std::size(vs)];
        }
        for (const auto& [name, fn] : forms)
            for (bool planned : {false, true}) {
                SCOPED_TRACE(::testing::Message() << name << (planned ? " by the plan" : " by the order"));
                std::vector<double> iList[2], jList[2];
                dk::DevList lists[2];
                for (int c = 0; c < 2; ++c) {
                    iList[c].assign(v[c].size(), 7.0);
                    jList[c].assign(16 * devs.size(), NAN);
                    lists[c] = {devs.data(), order.data(), n, v[c].data(), iList[c].data(), jList[c].data(),
                                planned ? &plan : nullptr};
                }
                fn(lists, 2);
                for (int c = 0; c < 2; ++c)
                    for (int k = 0; k + 1 < n; ++k) {
                        const dk::Dev& dv = devs[static_cast<std::size_t>(k)];
                        double i[2], J[4];
                        vela::devFn(dv, v[c].data() + dv.firstPort, i, J);
                        for (int q = 0; q < dv.np; ++q)
                            ASSERT_EQ(iList[c][static_cast<std::size_t>(dv.firstPort + q)], i[q]) << "device " << k << ", circuit " << c;
                        for (int q = 0; q < dv.np * dv.np; ++q)
                            ASSERT_EQ(jList[c][static_cast<std::size_t>(16 * k + q)], J[q]) << "device " << k << ", circuit " << c;
                    }
                for (int q = 0; q < 2; ++q) EXPECT_EQ(iList[0][static_cast<std::size_t>(unknown.firstPort + q)], 7.0);
                for (int q = 0; q < 4; ++q) EXPECT_EQ(jList[0][static_cast<std::size_t>(16 * (n - 1) + q)], 0.0);
            }
    }
}

} // namespace

// ---- the inline exponential and the junction step limits ------------------------------------

// Within 2 ulp of the exponential over the range the device equations use (and beyond), with the
// ends handled: 0 below the normal range, NaN through.
TEST(FastExp, WithinTwoUlpOfTheExponential) {
    double worst = 0;
    for (int k = 0; k <= 2000000; ++k) {
        const double x = -708.0 + 1417.0 * k / 2000000.0;
        const long double want = std::exp(static_cast<long double>(x));
        const double w = static_cast<double>(want);
        const double ulp = std::nextafter(w, INFINITY) - w;
        worst = std::max(worst, static_cast<double>(std::fabs((vela::fastExp(x) - want) / ulp)));
    }
    EXPECT_LE(worst, 2.0);
    EXPECT_EQ(vela::fastExp(0.0), 1.0);
    EXPECT_EQ(vela::fastExp(-710.0), 0.0);
    EXPECT_EQ(vela::fastExp(-INFINITY), 0.0);
    EXPECT_TRUE(std::isnan(vela::fastExp(NAN)));
}

// A Newton step may not drive a junction far into conduction at once: beyond its critical voltage
// the step shrinks to the logarithm of its size, in the junction's own direction (PNP, diode,
// FET gate alike); small steps, steps toward cut-off and a fixed point pass unchanged.
TEST(DevLimit, JunctionStepsBeyondConductionAreLogarithmic) {
    struct Case {
        const char* what;
        int kind;
        const void* params;
        double nvt, is, sign;
    } cases[] = {
        {"NPN", 0, &P.bjtPre, kVt, P.bjtPre.is, 1.0},
        {"PNP", 0, &P.bjtOutPnp, kVt, P.bjtOutPnp.is, -1.0},
        {"diode", 1, &P.diodeRect, P.diodeRect.nvt, P.diodeRect.is, 1.0},
        {"FET gate", 2, &P.fet, 0.03, 1e-12, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dk::Dev d;
        d.kind = c.kind;
        d.np = c.kind == 1 ? 1 : 2;
        d.params = c.params;
        const double vCrit = c.nvt * std::log(c.nvt / (std::sqrt(2.0) * c.is));
        auto limited = [&](double from, double to) {
            const double vOld[2] = {c.sign * from, 0.0};
            double vNew[2] = {c.sign * to, 0.0};
            vela::devLimit(d, vOld, vNew);
            return c.sign * vNew[0];
        };
        // from conduction onwards: vOld + nvt ln(1 + step / nvt)
        EXPECT_NEAR(limited(0.6, 3.0), 0.6 + c.nvt * std::log(1.0 + 2.4 / c.nvt), 1e-12);
        // from cut-off: nvt ln(vNew / nvt)
        EXPECT_NEAR(limited(-2.0, 3.0), c.nvt * std::log(3.0 / c.nvt), 1e-12);
        EXPECT_LT(limited(-2.0, 3.0), vCrit + 5 * c.nvt);
        EXPECT_EQ(limited(0.3, vCrit - 0.01), vCrit - 0.01);  // below the critical voltage
        EXPECT_EQ(limited(0.9, 0.9 + c.nvt), 0.9 + c.nvt);   // a step of one nvt
        EXPECT_EQ(limited(3.0, -5.0), -5.0);                  // toward cut-off
        EXPECT_EQ(limited(1.1, 1.1), 1.1);                    // a fixed point stays
    }
    // The FET channel and the clamp are not junctions: their steps pass unchanged.
    dk::Dev fet;
    fet.kind = 2;
    fet.np = 2;
    fet.params = &P.fet;
    const double vOld[2] = {-1.0, 0.0};
    double vNew[2] = {-1.5, 7.0};
    vela::devLimit(fet, vOld, vNew);
    EXPECT_EQ(vNew[1], 7.0);
    const double lvl = 13.5;
    dk::Dev clampDev;
    clampDev.kind = 3;
    clampDev.np = 1;
    clampDev.params = &lvl;
    double vc[1] = {40.0};
    const double vc0[1] = {0.0};
    vela::devLimit(clampDev, vc0, vc);
    EXPECT_EQ(vc[0], 40.0);
}
