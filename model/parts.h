#pragma once
// Component values and device parameters of the modelled limiting amplifier.
// One default-constructed Parts is the whole description of the hardware; the
// fields read like the schematic's parts list (SI units throughout: ohms,
// farads, volts, amperes, hertz; pot and trimmer positions as fractions 0..1).

namespace vela {

// Bipolar transistor type (Ebers-Moll transport model with Early effect).
struct Bjt {
    double is;    // transport saturation current (A)
    double bf;    // forward current gain
    double br;    // reverse current gain
    double sign;  // +1 NPN, -1 PNP
    double vaf;   // forward Early voltage (V)
};

// Diode type.
struct Diode {
    double is;     // saturation current for forward bias (A)
    double nvt;    // emission coefficient times thermal voltage (V)
    double isRev;  // saturation current for negative bias; negative: use `is`
};

// Junction FET (n-channel square law).
struct Fet {
    double idss;    // drain current at zero gate-source voltage (A)
    double vto;     // pinch-off voltage (V, negative)
    double lambda;  // channel-length modulation (1/V)
};

struct Parts {
    // --- supplies and input stage ------------------------------------------
    double vPos = 30.3;           // positive supply source at V30
    double vNeg = -10;            // negative supply source at VN
    double rPos = 0.5;            // internal resistance of the V30 source
    double rNeg = 5;              // internal resistance of the VN source
    double rInBuf = 50;           // io-0, input buffer output; gm = 1e5 / rInBuf
    double rInSeries = 10e3;      // ii-if
    double cInShunt = 2.2e-10;    // if-0
    double inClip = 13.5;         // input clamp level on io
    double cInCouple = 6.8e-6;    // io-i5
    double potIn = 10e3;          // input pot: i5 / wiper i5w / 0
    double rAtten = 27e3;         // i5w-D, series arm of the FET attenuator

    // --- FET attenuator and preamplifier -----------------------------------
    double cFetOut = 1e-6;        // D-c1
    double rPreIn = 1e3;          // c1-B2
    double cPreIn = 27e-12;       // B2-0
    double rPreBias = 560e3;      // B2-E3n
    double rPre1Coll = 1e6;       // P26-C2
    double rPre1Emit = 180;       // E2-S13
    double rS13 = 180;            // S13-0
    double rPreFbSeries = 150;    // E2-r15
    double trimPreFb = 100;       // r15-F, trimmer as variable resistor
    double cSource = 100e-6;      // S1-S13
    double rSource = 10e3;        // S1-0
    double rPreDecouple = 6.8e3;  // V30-P26
    double cPreDecouple = 100e-6; // P26-0
    double rPre2Coll = 22e3;      // P26-C3
    double rPre2Emit = 82;        // E3-E3n
    double rPre2EmitDc = 1.8e3;   // E3n-0
    double cPre2Emit = 100e-6;    // E3n-0
    double rPreFb = 7.5e3;        // O4-F
    double cGateDrive = 0.22e-6;  // F-H
    double rGateH = 2.2e6;        // H-G1
    double cGateH = 200e-12;      // H-G1
    double rGateB = 2.2e6;        // G1-B
    double cGateB = 200e-12;      // G1-B
    double cHold = 0.22e-6;       // B-0
    double trimPreFbPos = 0.5;    // position of trimPreFb
    double cPreOut = 47e-6;       // O4-o15
    double potOut = 100e3;        // output pot: o15 / wiper w27 / 0

    // --- output amplifier --------------------------------------------------
    double cOutIn = 1e-6;         // w27-B5
    double rOutDecouple = 10e3;   // V30-N28
    double cOutDecouple = 47e-6;  // N28-0
    double rOutBiasTop = 1e6;     // N28-B5
    double rOutBiasBot = 200e3;   // B5-0
    double rOut1Coll = 68e3;      // V30-A
    double rOut1Emit = 2e3;       // E5-0
    double rOut1EmitAc = 11e3;    // E5-e33
    double cOut1EmitAc = 100e-6;  // e33-0
    double rOutFb = 4.3e3;        // OUT-E5
    double rOut2Emit = 10e3;      // V30-Bq
    double rOut3Emit = 100;       // V30-E7
    double cOutComp = 10e-12;     // A-c12
    double rOutComp = 1e3;        // c12-E9
    double rOutBootTop = 1.2e3;   // E9-Fb
    double rOutBootBot = 1.2e3;   // Fb-0
    double cOutBoot = 22e-6;      // OUT-Fb
    double cE9 = 47e-12;          // E9-0
    double rOutEmitTop = 4.3;     // e8-OUT
    double rOutEmitBot = 4.3;     // e9-OUT
    double cOut = 470e-6;         // OUT-t1
    double rLoadA = 1e3;          // t1-0, in parallel with rLoadB
    double rLoadB = 10e3;         // t1-0, in parallel with rLoadA

    // --- ratio chains, side-chain amplifier, rectifier and timing ----------
    double rRatioFeed = 56e3;     // o15 (or hq with the filter on)-Y
    double rRatioZY = 68e3;       // Z-Y
    double rRatioWZ = 56e3;       // W-Z
    double rRatioVW = 56e3;       // V-W
    double rRatioV = 47e3;        // V-0
    double cScIn = 1e-6;          // s22-B12
    double rSc1Fb = 1e6;          // K12-B12
    double rSc1Bias = 470e3;      // B12-0
    double rSc1Coll = 47e3;       // P28-K12
    double rSc1Emit = 4.7e3;      // E12-J64
    double rSc2Emit = 2.4e3;      // E13-J64
    double rJ64 = 270;            // J64-0
    double rSc3BiasTop = 182e3;   // E13-B14
    double rSc3BiasBot = 38.3e3;  // B14-PP
    double rSc3Coll = 44.2e3;     // P28-K14
    double rSc3Emit = 7.68e3;     // E14-PP
    double rSc4Emit = 2.4e3;      // E15-PP
    double rPP = 180;             // PP-0
    double rScFb = 47e3;          // E15-E12
    double rScDecouple = 4.7e3;   // V30-P28
    double cScDecouple = 47e-6;   // P28-0
    double cRect1 = 6.8e-6;       // E15-r1
    double cRect2 = 6.8e-6;       // E13-r2
    double rRect1 = 47e3;         // r1-AC
    double rRect2 = 47e3;         // r2-AC
    double cAC = 100e-6;          // AC-0
    double rAttackMin = 470;      // K19-a1
    double cAttack = 22e-9;       // K19-a1
    double potAttack = 25e3;      // a1-B, attack pot as variable resistor
    double potRelease = 5e6;      // release pot: B / wiper rw / Q18
    double rRelease = 270e3;      // rw-Q18
    double rThreshTop = 150;      // Q18-A0
    double rBleed = 10e6;         // A0-AC
    double rThreshA01 = 470;      // A0-A1
    double rThreshA12 = 560;      // A1-A2
    double rThreshA23 = 1.5e3;    // A2-A3
    double rThreshNeg = 2.2e3;    // A3-VN
    double trimBias = 2e3;        // bias trimmer: K82 / wiper Q18 / 0
    double rBiasNeg = 10e3;       // VN-K82
    double rBiasGnd = 3.9e3;      // K82-0
    double trimBiasPos = 0.53813; // position of trimBias

    // --- device parameters, switches and side-chain filter -----------------
    Fet fet{0.004, -2.0, 0.02};                 // attenuator FET
    Bjt bjtPre{1e-14, 350, 2, +1, 100};         // the three preamplifier transistors
    Bjt bjtOutIn{1e-14, 250, 2, +1, 100};       // output amplifier input transistor
    Bjt bjtOutPnp{1e-14, 400, 2, -1, 100};      // the two PNP drivers
    Bjt bjtOutTop{1e-13, 100, 2, +1, 100};      // upper output transistor (NPN)
    Bjt bjtOutBot{1e-13, 100, 2, -1, 100};      // lower output transistor (PNP)
    Bjt bjtSc{1e-14, 250, 2, +1, 100};          // the four side-chain transistors
    Diode diodeBias{1.41e-8, 0.102580736, -1};  // output stage bias diode
    Diode diodeRect{2.52e-9, 0.045292704, 1e-10}; // the two rectifier diodes
    double cHpf = 47e-9;          // both side-chain high-pass capacitors
    double hpfMin = 20;           // lowest side-chain filter frequency (Hz)
    double hpfMax = 600;          // highest side-chain filter frequency (Hz)

    Parts() = default;
};

} // namespace vela
