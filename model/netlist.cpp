#include "model/netlist.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace vela {
namespace {

double clamp01(double x) {
    if (x <= 0) return 0.0;
    if (x >= 1) return 1.0;
    return x;
}

// Writes the elements into a Built; keeps the device bookkeeping in one place.
struct Builder {
    Built& b;
    dk::Net& n;

    explicit Builder(Built& out) : b(out), n(out.net) {}

    void src(const char* node, double r, int in) {
        dk::Net::Src s{};
        s.node = n.n(node);
        s.r = r;
        s.in = in;
        n.srcs.push_back(s);
    }
    void r(const char* a, const char* c, double v) { n.r(a, c, v); }
    void c(const char* a, const char* c, double v) { n.c(a, c, v); }
    void closed(const char* a, const char* c) { n.r(a, c, 0.01); }  // switch contact

    void dev(int kind, int firstPort, int np, const void* params) {
        dk::Dev d{};
        d.kind = kind;
        d.firstPort = firstPort;
        d.np = np;
        d.params = params;
        b.devs.push_back(d);
    }
    // Ports (base, emitter), (base, collector).
    void bjt(const char* base, const char* coll, const char* emit, const Bjt& p) {
        const int first = n.port(base, emit);
        n.port(base, coll);
        dev(kBjt, first, 2, &p);
    }
    void diode(const char* anode, const char* cathode, const Diode& p) {
        dev(kDiode, n.port(anode, cathode), 1, &p);
    }
    // Wiper at fraction p from the bottom: top-wiper then wiper-bottom, each at least 1 ohm.
    void pot(const char* top, const char* wiper, const char* bottom, double R, double p) {
        r(top, wiper, std::max(1.0, (1.0 - p) * R));
        r(wiper, bottom, std::max(1.0, p * R));
    }
    void endSection(int group) {
        while (b.groups.size() < b.devs.size()) b.groups.push_back(group);
    }
};

} // namespace

double taper(double x, int kind) {
    if (x <= 0) return 0.0;
    if (x >= 1) return 1.0;
    switch (kind) {
    case 2: return x;
    case 1: return (std::pow(81.0, x) - 1.0) / 80.0;
    default: {
        const double base = 32.111111111111114;  // 15 % at mid-rotation
        return (std::pow(base, x) - 1.0) / (base - 1.0);
    }
    }
}

void buildInto(Built& out, const Parts& P, const Setting& s) {
    out.parts = P;
    out.clampLevel = P.inClip;
    const Parts& dp = out.parts;  // what the devices point into
    Builder B(out);

    // --- input stage -------------------------------------------------------
    B.src("V30", P.rPos, 1);
    B.src("VN", P.rNeg, 2);
    B.src("ii", 1.0, 0);
    B.r("ii", "if", P.rInSeries);
    B.c("if", "0", P.cInShunt);
    // Unity buffer if -> io: loop gain 1e5 into rInBuf.
    B.n.vccs("0", "io", "if", "io", 1e5 / P.rInBuf);
    B.r("io", "0", P.rInBuf);
    B.dev(kClamp, B.n.port("io", "0"), 1, &out.clampLevel);
    B.c("io", "i5", P.cInCouple);
    B.pot("i5", "i5w", "0", P.potIn, taper(s.input, s.taper));
    B.r("i5w", "D", P.rAtten);
    B.endSection(0);

    // --- FET attenuator and preamplifier -----------------------------------
    out.fetPort = B.n.port("G1", "S1");
    B.n.port("D", "S1");
    B.dev(kFet, out.fetPort, 2, &dp.fet);
    B.r("S1", "0", P.rSource);
    B.c("S1", "S13", P.cSource);
    B.c("D", "c1", P.cFetOut);
    B.r("c1", "B2", P.rPreIn);
    B.c("B2", "0", P.cPreIn);
    B.r("B2", "E3n", P.rPreBias);
    B.r("V30", "P26", P.rPreDecouple);
    B.c("P26", "0", P.cPreDecouple);
    B.bjt("B2", "C2", "E2", dp.bjtPre);
    B.r("P26", "C2", P.rPre1Coll);
    B.r("E2", "S13", P.rPre1Emit);
    B.r("S13", "0", P.rS13);
    B.r("E2", "r15", P.rPreFbSeries);
    B.r("r15", "F", std::max(0.01, P.trimPreFb * P.trimPreFbPos));
    B.bjt("C2", "C3", "E3", dp.bjtPre);
    B.r("P26", "C3", P.rPre2Coll);
    B.r("E3", "E3n", P.rPre2Emit);
    B.r("E3n", "0", P.rPre2EmitDc);
    B.c("E3n", "0", P.cPre2Emit);
    B.bjt("C3", "V30", "O4", dp.bjtPre);
    B.r("O4", "F", P.rPreFb);
    // Gate drive: the preamp's feedback node also feeds the FET gate.
    B.c("F", "H", P.cGateDrive);
    B.r("H", "G1", P.rGateH);
    B.c("H", "G1", P.cGateH);
    B.r("G1", "B", P.rGateB);
    B.c("G1", "B", P.cGateB);
    B.c("B", "0", P.cHold);
    B.c("O4", "o15", P.cPreOut);
    B.pot("o15", "w27", "0", P.potOut, taper(s.output, s.taper));
    B.endSection(1);

    // --- output amplifier --------------------------------------------------
    B.c("w27", "B5", P.cOutIn);
    B.r("V30", "N28", P.rOutDecouple);
    B.c("N28", "0", P.cOutDecouple);
    B.r("N28", "B5", P.rOutBiasTop);
    B.r("B5", "0", P.rOutBiasBot);
    B.bjt("B5", "A", "E5", dp.bjtOutIn);
    B.r("V30", "A", P.rOut1Coll);
    B.r("E5", "0", P.rOut1Emit);
    B.r("E5", "e33", P.rOut1EmitAc);
    B.c("e33", "0", P.cOut1EmitAc);
    B.r("OUT", "E5", P.rOutFb);
    B.bjt("A", "D7", "Bq", dp.bjtOutPnp);
    B.r("V30", "Bq", P.rOut2Emit);
    B.bjt("Bq", "D7", "E7", dp.bjtOutPnp);
    B.r("V30", "E7", P.rOut3Emit);
    B.diode("D7", "E9", dp.diodeBias);
    B.r("D7", "E9", 1e7);
    B.c("A", "c12", P.cOutComp);
    B.r("c12", "E9", P.rOutComp);
    B.r("E9", "Fb", P.rOutBootTop);
    B.r("Fb", "0", P.rOutBootBot);
    B.c("OUT", "Fb", P.cOutBoot);
    B.c("E9", "0", P.cE9);
    B.bjt("D7", "V30", "e8", dp.bjtOutTop);
    B.r("e8", "OUT", P.rOutEmitTop);
    B.bjt("E9", "0", "e9", dp.bjtOutBot);
    B.r("e9", "OUT", P.rOutEmitBot);
    B.c("OUT", "t1", P.cOut);
    B.r("t1", "0", P.rLoadA * P.rLoadB / (P.rLoadA + P.rLoadB));
    B.endSection(2);

    // --- side-chain high-pass filter (always present) ----------------------
    const double f = P.hpfMin * std::pow(P.hpfMax / P.hpfMin, clamp01(s.hpfPos));
    const double Rf = 1.0 / (f * 6.283185307179586 * P.cHpf * 1.4142135623730951);
    B.n.vccs("0", "hb", "o15", "hb", 2000);
    B.r("hb", "0", 50);
    B.c("hb", "hm", P.cHpf);
    B.c("hm", "hp", P.cHpf);
    B.r("hm", "hq", 2 * Rf);
    B.r("hp", "0", Rf);
    B.n.vccs("0", "hq", "hp", "hq", 2000);
    B.r("hq", "0", 50);

    // --- ratio chains and switch -------------------------------------------
    B.r(s.hpfOn ? "hq" : "o15", "Y", P.rRatioFeed);
    B.r("V", "0", P.rRatioV);
    B.r("Q18", "A0", P.rThreshTop);
    B.r("A0", "AC", P.rBleed);
    B.r("A3", "VN", P.rThreshNeg);
    static const char* const tap1[4] = {"V", "W", "Z", "Y"};
    static const char* const tap2[4] = {"A0", "A1", "A2", "A3"};
    const double seg1[3] = {P.rRatioVW, P.rRatioWZ, P.rRatioZY};
    const double seg2[3] = {P.rThreshA01, P.rThreshA12, P.rThreshA23};
    if (s.ratio == 5) {
        // Variable ratio: one segment of each chain carries a sliding tap.
        const double v = s.varRatio;
        int k;
        double u;
        if (v <= 0) {
            k = 0;
            u = 0;
        } else if (v >= 1) {
            k = 2;
            u = 1;
        } else {
            k = std::min(static_cast<int>(3 * v), 2);
            u = 3 * v - k;
        }
        for (int j = 0; j < 3; ++j) {
            if (j == k) {
                B.r(tap1[j], "TB", std::max(0.01, u * seg1[j]));
                B.r("TB", tap1[j + 1], std::max(0.01, (1 - u) * seg1[j]));
                B.r(tap2[j], "TA", std::max(0.01, u * seg2[j]));
                B.r("TA", tap2[j + 1], std::max(0.01, (1 - u) * seg2[j]));
            } else {
                B.r(tap1[j], tap1[j + 1], seg1[j]);
                B.r(tap2[j], tap2[j + 1], seg2[j]);
            }
        }
        B.closed("TB", "SC");
        B.closed("TA", "AC");
    } else {
        for (int j = 0; j < 3; ++j) B.r(tap1[j], tap1[j + 1], seg1[j]);
        for (int j = 0; j < 3; ++j) B.r(tap2[j], tap2[j + 1], seg2[j]);
        if (s.ratio >= 0 && s.ratio <= 3) {
            B.closed(tap1[s.ratio], "SC");
            B.closed(tap2[s.ratio], "AC");
        } else if (s.ratio == 4) {  // all buttons in
            for (int t = 0; t < 4; ++t) {
                B.closed(tap1[t], "SC");
                B.closed(tap2[t], "AC");
            }
        }
    }
    if (s.attack < 0)
        B.closed("s22", "0");  // attack off: side-chain input grounded
    else
        B.closed("SC", "s22");

    // --- side-chain amplifier ----------------------------------------------
    B.r("V30", "P28", P.rScDecouple);
    B.c("P28", "0", P.cScDecouple);
    B.c("s22", "B12", P.cScIn);
    B.r("K12", "B12", P.rSc1Fb);
    B.r("B12", "0", P.rSc1Bias);
    B.bjt("B12", "K12", "E12", dp.bjtSc);
    B.r("P28", "K12", P.rSc1Coll);
    B.r("E12", "J64", P.rSc1Emit);
    B.bjt("K12", "V30", "E13", dp.bjtSc);
    B.r("E13", "J64", P.rSc2Emit);
    B.r("J64", "0", P.rJ64);
    B.r("E13", "B14", P.rSc3BiasTop);
    B.r("B14", "PP", P.rSc3BiasBot);
    B.bjt("B14", "K14", "E14", dp.bjtSc);
    B.r("E14", "PP", P.rSc3Emit);
    B.r("P28", "K14", P.rSc3Coll);
    B.bjt("K14", "V30", "E15", dp.bjtSc);
    B.r("E15", "PP", P.rSc4Emit);
    B.r("PP", "0", P.rPP);
    B.r("E15", "E12", P.rScFb);
    B.endSection(3);

    // --- rectifier, attack and release --------------------------------------
    B.c("E15", "r1", P.cRect1);
    B.c("E13", "r2", P.cRect2);
    B.r("r1", "AC", P.rRect1);
    B.r("r2", "AC", P.rRect2);
    B.c("AC", "0", P.cAC);
    B.diode("r1", "K19", dp.diodeRect);
    B.diode("r2", "K19", dp.diodeRect);
    B.r("K19", "a1", P.rAttackMin);
    B.c("K19", "a1", P.cAttack);
    B.r("a1", "B", std::max(1.0, P.potAttack * (1.0 - clamp01(s.attack))));
    B.pot("B", "rw", "Q18", P.potRelease, clamp01(s.release));
    B.r("rw", "Q18", P.rRelease);
    B.pot("K82", "Q18", "0", P.trimBias, clamp01(P.trimBiasPos));
    B.r("VN", "K82", P.rBiasNeg);
    B.r("K82", "0", P.rBiasGnd);
    B.endSection(4);

    B.n.out("t1", "0");
}

} // namespace vela
