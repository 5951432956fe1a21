/*
 * Turns one Setting and a set of part values into a circuit description: a list of resistors,
 * capacitors, sources and ports, plus the nonlinear devices that refer to those ports. All
 * elements pass through one Writer, which gives a node its index the first time it is mentioned,
 * so the order of the statements in writeNet decides the numbering. writeNet overwrites lists the
 * caller owns, while buildInto first copies the parts into its own record, runs writeNet on that
 * record and then names the nodes. Device parameters are held by pointer, so the copy must outlive
 * the device list. netCapacity, reserveNames and nameNodes let a caller do the allocating
 * beforehand and then rewrite in place.
 */
#include "model/netlist.h"

#include "model/pots.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

namespace vela {
namespace {

// The circuit's nodes. Their netlist index is given on first mention while
// the netlist is written, so this order is only the order of kNodeNames.
enum class Node : std::uint8_t {
    // Must stay first: nameNodes and reserveNames skip position 0 as ground.
    Gnd,
    // supplies
    V30, VN,
    // input stage
    ii, if_, io, i5, i5w,
    // FET and preamplifier
    D, S1, G1, S13, c1, B2, C2, E2, r15, F, C3, E3, E3n, P26, O4, H, B,
    // output amplifier
    o15, w27, B5, N28, A, E5, e33, Bq, E7, D7, E9, c12, Fb, e8, e9, OUT, t1,
    // side-chain filter
    hb, hm, hp, hq,
    // ratio chains
    Y, Z, W, V, A0, A1, A2, A3, SC, AC, TB, TA, s22,
    // side-chain amplifier
    P28, B12, K12, E12, J64, E13, B14, PP, K14, E14, E15,
    // rectifier and timing
    r1, r2, K19, a1, rw, Q18, K82,
    Count
};

// Matched to Node by position. The asserts below check only the lengths, so two names swapped here
// would still compile and label the wrong nodes.
constexpr const char* kNodeNames[] = {
    "0",
    "V30", "VN",
    "ii", "if", "io", "i5", "i5w",
    "D", "S1", "G1", "S13", "c1", "B2", "C2", "E2", "r15", "F", "C3", "E3", "E3n", "P26", "O4", "H", "B",
    "o15", "w27", "B5", "N28", "A", "E5", "e33", "Bq", "E7", "D7", "E9", "c12", "Fb", "e8", "e9", "OUT", "t1",
    "hb", "hm", "hp", "hq",
    "Y", "Z", "W", "V", "A0", "A1", "A2", "A3", "SC", "AC", "TB", "TA", "s22",
    "P28", "B12", "K12", "E12", "J64", "E13", "B14", "PP", "K14", "E14", "E15",
    "r1", "r2", "K19", "a1", "rw", "Q18", "K82",
};
static_assert(static_cast<int>(Node::Count) == kNodeCount);
static_assert(std::size(kNodeNames) == static_cast<std::size_t>(kNodeCount));

// Writes the elements in creation order; numbers nodes on first mention and
// keeps the device bookkeeping in one place. Each node is looked up in its
// own statement: the numbering follows the order of mention, left to right.
struct Writer {
    dk::Net& n;
    NodeIndex& at;
    std::vector<dk::Dev>& devs;

    // An entry of -1 means not mentioned yet. Ground is preset to 0 and net.nodes starts at 0, so
    // the first other node, V30, gets 1 and the next, VN, gets 2; later mentions return the stored
    // index.
    int id(Node x) {
        int& i = at[static_cast<std::size_t>(x)];
        if (i < 0) i = ++n.nodes;
        return i;
    }
    void src(Node node, double r, int in) {
        dk::Net::Src s{};
        s.node = id(node);
        s.r = r;
        s.in = in;
        n.srcs.push_back(s);
    }
    // C++ leaves the evaluation order of call arguments unspecified, so id(a) and id(b) written
    // inside the call could number the nodes differently from one compiler to another.
    void r(Node a, Node b, double v) {
        const int ia = id(a);
        const int ib = id(b);
        n.r(ia, ib, v);
    }
    void c(Node a, Node b, double v) {
        const int ia = id(a);
        const int ib = id(b);
        n.c(ia, ib, v);
    }
    // A contact is a small resistor, not a merge of nodes: both sides keep their own index.
    void closed(Node a, Node b) { r(a, b, 0.01); }  // switch contact
    int port(Node a, Node b) {
        const int ia = id(a);
        const int ib = id(b);
        return n.port(ia, ib);
    }
    void vccs(Node a, Node b, Node cp, Node cn, double g) {
        const int ia = id(a);
        const int ib = id(b);
        const int icp = id(cp);
        const int icn = id(cn);
        n.vccs(ia, ib, icp, icn, g);
    }
    void out(Node a, Node b) {
        const int ia = id(a);
        const int ib = id(b);
        n.out(ia, ib);
    }
    // The parameter pointer is untyped, so kind must match what it points to: a double for the
    // clamp, the matching parameter struct for the others.
    void dev(int kind, int firstPort, int np, const void* params) {
        dk::Dev d{};
        d.kind = kind;
        d.firstPort = firstPort;
        d.np = np;
        d.params = params;
        devs.push_back(d);
    }
    // Ports (base, emitter), (base, collector).
    void bjt(Node base, Node coll, Node emit, const Bjt& p) {
        // The device records only its first port and a count of 2, so the base-collector port has
        // to be created directly after this one.
        const int first = port(base, emit);
        port(base, coll);
        dev(kBjt, first, 2, &p);
    }
    void diode(Node anode, Node cathode, const Diode& p) {
        dev(kDiode, port(anode, cathode), 1, &p);
    }
    // Wiper at fraction p from the bottom: top-wiper then wiper-bottom, each at least 1 ohm.
    void pot(Node top, Node wiper, Node bottom, double R, double p) {
        // With R = 10000, p = 0 gives 10000 and 1 ohm, and p = 0.25 gives 7500 and 2500. Callers
        // keep p within 0 to 1; beyond that the two parts no longer add up to about R.
        r(top, wiper, std::max(1.0, (1.0 - p) * R));
        r(wiper, bottom, std::max(1.0, p * R));
    }
};

} // namespace

int writeNet(const NetSink& out, const Parts& P, const Setting& s) {
    using enum Node;
    dk::Net& net = out.net;
    // Clearing a vector keeps its storage, which is what lets a rewrite reuse the previous
    // circuit's memory.
    net.nodes = 0;
    net.res.clear();
    net.caps.clear();
    net.srcs.clear();
    net.ports.clear();
    net.outs.clear();
    net.vcs.clear();
    // Needed before any id call: net.nodes restarts at 0, so an index left from the previous
    // circuit would clash with the new numbering.
    out.at.fill(-1);
    out.at[static_cast<std::size_t>(Gnd)] = 0;
    out.devs.clear();
    // Element values come from P, which need only last for this call; pointers that stay in the
    // device list go to devParts instead.
    const Parts& dp = out.devParts;  // what the devices point into
    Writer w{net, out.at, out.devs};

    // --- input stage -------------------------------------------------------
    w.src(V30, P.rPos, 1);
    w.src(VN, P.rNeg, 2);
    w.src(ii, kInSourceOhms, 0);
    w.r(ii, if_, P.rInSeries);  // its shunt capacitor is computed ahead of the circuit
    // Unity buffer if -> io: loop gain 1e5 into rInBuf.
    w.vccs(Gnd, io, if_, io, 1e5 / P.rInBuf);
    // The load that turns the controlled current into a voltage: io = 1e5 * (if - io), so io
    // settles at 1e5 / 100001, about 0.99999 of if.
    w.r(io, Gnd, P.rInBuf);
    w.dev(kClamp, w.port(io, Gnd), 1, &out.clamp);
    w.c(io, i5, P.cInCouple);
    w.pot(i5, i5w, Gnd, P.potIn, taper(s.input, s.taper));
    w.r(i5w, D, P.rAtten);

    // --- FET attenuator and preamplifier -----------------------------------
    const int fetPort = w.port(G1, S1);
    // Drain-source has to follow gate-source at once, since the FET is recorded as two consecutive
    // ports starting at fetPort.
    w.port(D, S1);
    w.dev(kFet, fetPort, 2, &dp.fet);
    w.r(S1, Gnd, P.rSource);
    w.c(S1, S13, P.cSource);
    w.c(D, c1, P.cFetOut);
    w.r(c1, B2, P.rPreIn);
    w.c(B2, Gnd, P.cPreIn);
    // The first transistor's base is biased from the second one's emitter network, which closes a
    // DC loop around both stages.
    w.r(B2, E3n, P.rPreBias);
    w.r(V30, P26, P.rPreDecouple);
    w.c(P26, Gnd, P.cPreDecouple);
    w.bjt(B2, C2, E2, dp.bjtPre);
    w.r(P26, C2, P.rPre1Coll);
    w.r(E2, S13, P.rPre1Emit);
    w.r(S13, Gnd, P.rS13);
    w.r(E2, r15, P.rPreFbSeries);
    // The floor keeps the resistance above zero when the trimmer is at its end.
    w.r(r15, F, std::max(0.01, P.trimPreFb * P.trimPreFbPos));
    w.bjt(C2, C3, E3, dp.bjtPre);
    w.r(P26, C3, P.rPre2Coll);
    w.r(E3, E3n, P.rPre2Emit);
    w.r(E3n, Gnd, P.rPre2EmitDc);
    w.c(E3n, Gnd, P.cPre2Emit);
    w.bjt(C3, V30, O4, dp.bjtPre);
    w.r(O4, F, P.rPreFb);
    // Gate drive: the preamp's feedback node also feeds the FET gate.
    w.c(F, H, P.cGateDrive);
    // The gate sits between two parallel RC branches, so it sees a mix of the audio at H and the
    // control voltage held on B.
    w.r(H, G1, P.rGateH);
    w.c(H, G1, P.cGateH);
    w.r(G1, B, P.rGateB);
    w.c(G1, B, P.cGateB);
    w.c(B, Gnd, P.cHold);
    w.c(O4, o15, P.cPreOut);
    w.pot(o15, w27, Gnd, P.potOut, taper(s.output, s.taper));

    // --- output amplifier --------------------------------------------------
    w.c(w27, B5, P.cOutIn);
    w.r(V30, N28, P.rOutDecouple);
    w.c(N28, Gnd, P.cOutDecouple);
    w.r(N28, B5, P.rOutBiasTop);
    w.r(B5, Gnd, P.rOutBiasBot);
    w.bjt(B5, A, E5, dp.bjtOutIn);
    w.r(V30, A, P.rOut1Coll);
    w.r(E5, Gnd, P.rOut1Emit);
    w.r(E5, e33, P.rOut1EmitAc);
    w.c(e33, Gnd, P.cOut1EmitAc);
    w.r(OUT, E5, P.rOutFb);
    w.bjt(A, D7, Bq, dp.bjtOutPnp);
    w.r(V30, Bq, P.rOut2Emit);
    w.bjt(Bq, D7, E7, dp.bjtOutPnp);
    w.r(V30, E7, P.rOut3Emit);
    w.diode(D7, E9, dp.diodeBias);
    w.r(D7, E9, 1e7);
    w.c(A, c12, P.cOutComp);
    w.r(c12, E9, P.rOutComp);
    w.r(E9, Fb, P.rOutBootTop);
    w.r(Fb, Gnd, P.rOutBootBot);
    // Couples the output to the middle of E9's resistor path to ground, so Fb moves with the
    // signal and the current through the upper resistor varies less over the swing.
    w.c(OUT, Fb, P.cOutBoot);
    w.c(E9, Gnd, P.cE9);
    w.bjt(D7, V30, e8, dp.bjtOutTop);
    w.r(e8, OUT, P.rOutEmitTop);
    w.bjt(E9, Gnd, e9, dp.bjtOutBot);
    w.r(e9, OUT, P.rOutEmitBot);
    w.c(OUT, t1, P.cOut);
    w.r(t1, Gnd, P.rLoadA * P.rLoadB / (P.rLoadA + P.rLoadB));

    // --- side-chain high-pass filter (always present) ----------------------
    const double f = P.hpfMin * std::pow(P.hpfMax / P.hpfMin, clamp01(s.hpfPos));
    // The filter's two resistors are 2 Rf and Rf with equal capacitors, so its natural frequency
    // is 1 / (2 pi C sqrt(2) Rf); solving for Rf puts it at f. The knob moves f geometrically:
    // limits of 20 and 500 Hz would give 100 Hz at the middle.
    const double Rf = 1.0 / (f * 6.283185307179586 * P.cHpf * 1.4142135623730951);
    // A follower like the input buffer: 2000 S into 50 ohm is again a loop gain of 1e5. Its
    // control side draws no current, so the filter does not load o15.
    w.vccs(Gnd, hb, o15, hb, 2000);
    w.r(hb, Gnd, 50);
    w.c(hb, hm, P.cHpf);
    w.c(hm, hp, P.cHpf);
    w.r(hm, hq, 2 * Rf);
    w.r(hp, Gnd, Rf);
    w.vccs(Gnd, hq, hp, hq, 2000);
    w.r(hq, Gnd, 50);

    // --- ratio chains and switch -------------------------------------------
    w.r(s.hpfOn ? hq : o15, Y, P.rRatioFeed);
    w.r(V, Gnd, P.rRatioV);
    w.r(Q18, A0, P.rThreshTop);
    w.r(A0, AC, P.rBleed);
    w.r(A3, VN, P.rThreshNeg);
    // Both chains are indexed by the same ratio: position 0 picks V, the tap nearest ground,
    // together with A0, and position 3 picks Y with A3. Segment j lies between taps j and j + 1.
    constexpr Node tap1[4] = {V, W, Z, Y};
    constexpr Node tap2[4] = {A0, A1, A2, A3};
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
            // v = 0.5 gives k = 1 and u = 0.5, the middle of the second segment; v = 0.9 gives k =
            // 2 and u = 0.7. The min keeps k a valid segment if 3 * v rounds up to 3.
            k = std::min(static_cast<int>(3 * v), 2);
            u = 3 * v - k;
        }
        for (int j = 0; j < 3; ++j) {
            if (j == k) {
                // The floors keep both halves present at the ends of a segment, so the element
                // count stays the same wherever the tap is. The numbering does not: TB and TA are
                // first mentioned at segment k, so node indices change when the tap enters another
                // segment.
                w.r(tap1[j], TB, std::max(0.01, u * seg1[j]));
                w.r(TB, tap1[j + 1], std::max(0.01, (1 - u) * seg1[j]));
                w.r(tap2[j], TA, std::max(0.01, u * seg2[j]));
                w.r(TA, tap2[j + 1], std::max(0.01, (1 - u) * seg2[j]));
            } else {
                w.r(tap1[j], tap1[j + 1], seg1[j]);
                w.r(tap2[j], tap2[j + 1], seg2[j]);
            }
        }
        w.closed(TB, SC);
        w.closed(TA, AC);
    } else {
        for (int j = 0; j < 3; ++j) w.r(tap1[j], tap1[j + 1], seg1[j]);
        for (int j = 0; j < 3; ++j) w.r(tap2[j], tap2[j + 1], seg2[j]);
        if (s.ratio >= 0 && s.ratio <= 3) {
            w.closed(tap1[s.ratio], SC);
            w.closed(tap2[s.ratio], AC);
        } else if (s.ratio == 4) {  // all buttons in
            // Closing all four contacts also ties the taps to one another through 0.02 ohm, which
            // all but bypasses the chain segments.
            for (int t = 0; t < 4; ++t) {
                w.closed(tap1[t], SC);
                w.closed(tap2[t], AC);
            }
        }
    }
    if (s.attack < 0)
        w.closed(s22, Gnd);  // attack off: side-chain input grounded
    else
        w.closed(SC, s22);

    // --- side-chain amplifier ----------------------------------------------
    w.r(V30, P28, P.rScDecouple);
    w.c(P28, Gnd, P.cScDecouple);
    w.c(s22, B12, P.cScIn);
    w.r(K12, B12, P.rSc1Fb);
    w.r(B12, Gnd, P.rSc1Bias);
    w.bjt(B12, K12, E12, dp.bjtSc);
    w.r(P28, K12, P.rSc1Coll);
    w.r(E12, J64, P.rSc1Emit);
    w.bjt(K12, V30, E13, dp.bjtSc);
    w.r(E13, J64, P.rSc2Emit);
    w.r(J64, Gnd, P.rJ64);
    w.r(E13, B14, P.rSc3BiasTop);
    w.r(B14, PP, P.rSc3BiasBot);
    w.bjt(B14, K14, E14, dp.bjtSc);
    w.r(E14, PP, P.rSc3Emit);
    w.r(P28, K14, P.rSc3Coll);
    w.bjt(K14, V30, E15, dp.bjtSc);
    w.r(E15, PP, P.rSc4Emit);
    w.r(PP, Gnd, P.rPP);
    // Feedback around the whole amplifier, from the last follower to the first transistor's
    // emitter.
    w.r(E15, E12, P.rScFb);

    // --- rectifier, attack and release --------------------------------------
    w.c(E15, r1, P.cRect1);
    w.c(E13, r2, P.cRect2);
    // These resistors set the resting level of both diode anodes to AC, the selected threshold
    // tap, so the threshold decides how large a peak must be before a diode conducts.
    w.r(r1, AC, P.rRect1);
    w.r(r2, AC, P.rRect2);
    w.c(AC, Gnd, P.cAC);
    // E13 and E15 are separated by one inverting stage, so the two diodes take opposite half-waves
    // and charge K19 on both.
    w.diode(r1, K19, dp.diodeRect);
    w.diode(r2, K19, dp.diodeRect);
    w.r(K19, a1, P.rAttackMin);
    w.c(K19, a1, P.cAttack);
    // attack = 1 leaves 1 ohm, the fastest; 0 leaves the whole pot. A negative attack, meaning
    // off, clamps to 0 and so also gives the whole pot.
    w.r(a1, B, std::max(1.0, P.potAttack * (1.0 - clamp01(s.attack))));
    w.pot(B, rw, Q18, P.potRelease, clamp01(s.release));
    // Shunts the lower part of the release pot, so turning release up lowers the total resistance
    // from B to Q18 and the hold capacitor discharges faster.
    w.r(rw, Q18, P.rRelease);
    // Q18 is the bias level B returns to, and it also feeds the top of the threshold chain, so
    // this trimmer shifts both.
    w.pot(K82, Q18, Gnd, P.trimBias, clamp01(P.trimBiasPos));
    w.r(VN, K82, P.rBiasNeg);
    w.r(K82, Gnd, P.rBiasGnd);

    w.out(t1, Gnd);
    return fetPort;
}

// The parts and clamp level are copied into the record first because the devices will point at
// those copies. With no spare entries to draw on, nameNodes creates each name here, so this
// allocates.
void buildInto(Built& out, const Parts& P, const Setting& s) {
    out.parts = P;
    out.clampLevel = P.inClip;
    NodeIndex at{};
    out.fetPort = writeNet({out.net, at, out.devs, out.parts, out.clampLevel}, P, s);
    std::map<std::string, int> unused;
    nameNodes(out.net.names, unused, at);
}

// The first call builds twelve complete circuits and allocates, so it belongs off the audio
// thread; later calls return the stored result. The loops are needed because the maxima come from
// different settings: ratio 5 adds the nodes TB and TA, while ratio 4 writes the most resistors,
// 14 for chains and contacts against 10.
dk::NetSize netCapacity() {
    static const dk::NetSize most = [] {
        const Parts P;
        dk::NetSize m;
        for (int ratio = 0; ratio <= 5; ++ratio)
            for (double attack : {-1.0, 0.5}) {
                Setting s;
                s.ratio = ratio;
                s.attack = attack;
                Built b;
                buildInto(b, P, s);
                m = dk::maxSize(m, b.net.size());
            }
        return m;
    }();
    return most;
}

void nameNodes(std::map<std::string, int>& names, std::map<std::string, int>& spare, const NodeIndex& at) {
    for (std::size_t k = 1; k < at.size(); ++k) {
        // The names are short enough for std::string's in-place storage: looking them up
        // allocates nothing.
        const std::string name = kNodeNames[k];
        if (at[k] > 0) {
            auto it = names.find(name);
            if (it == names.end()) {
                // Extracting takes the map entry itself, key and storage included, so inserting it
                // into the other map needs no allocation. Only a name found in neither map is made
                // anew.
                auto entry = spare.extract(name);
                it = entry.empty() ? names.emplace(name, 0).first : names.insert(std::move(entry)).position;
            }
            it->second = at[k];
        } else if (auto entry = names.extract(name); !entry.empty()) {
            spare.insert(std::move(entry));
        }
    }
}

void reserveNames(std::map<std::string, int>& names, std::map<std::string, int>& spare) {
    for (std::size_t k = 1; k < std::size(kNodeNames); ++k) {
        const std::string name = kNodeNames[k];
        // Checking both maps keeps each name in just one of them. The -1 is a placeholder that
        // nameNodes overwrites when the entry moves to names.
        if (names.count(name) == 0 && spare.count(name) == 0) spare.emplace(name, -1);
    }
}

} // namespace vela
