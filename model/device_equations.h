#pragma once
// The devices' equations, each written once over a sample type T: double for one device, or a
// vector of lanes (model/lanes.h) for several at once. T provides + - * / and unary minus,
// construction from a double, comparisons giving a mask (bool for double), and the free
// functions expOf(T) and select(mask, T, T). Each expression keeps the order of its operations,
// so that every lane rounds exactly as the double form does (the vector files are compiled
// without fused multiply-adds). Branches are written as selects between both sides, so that one
// definition serves lanes that take different sides.
#include <cmath>

#include "model/devices.h"
#include "model/fastexp.h"
#include "model/parts.h"

namespace vela {

inline constexpr double kInvVt = 1.0 / kVt;
inline constexpr double kGateIs = 1e-12;                 // FET gate junction saturation current (A)
inline constexpr double kGateNvt = 0.03;                 // FET gate junction scale (V)
inline constexpr double kGateLim = 22.0;
inline constexpr double kGateAtLim = 3584912846.131592;  // e^22
inline constexpr double kClampW = 0.002;                 // soft clamp transition width (V)
inline constexpr double kClampI = 20.0;                  // soft clamp current scale (A)

// The scalar sample type's helpers.
inline double expOf(double x) { return fastExp(x); }
inline double select(bool m, double a, double b) { return m ? a : b; }

// Exponential continued as its tangent above `lim`, so nothing overflows: e is the value for
// currents, d the value for derivatives.
#define VELA_INLINE inline __attribute__((always_inline))

template <class T>
VELA_INLINE void limExp(T x, double lim, double atLim, T& e, T& d) {
    const auto below = x <= T(lim);
    // Lanes beyond the limit (or NaN) take the exponential of the limit, which they discard.
    const T f = expOf(select(below, x, T(lim)));
    e = select(below, f, T(atLim) * (x + T(1.0) - T(lim)));
    d = select(below, f, T(atLim));
}

// A transistor's constants as its equations use them: saturation current, is/bf, is/br, 1/vaf
// and the polarity (+1 NPN, -1 PNP).
template <class T>
struct BjtConstants {
    T is, isBf, isBr, invVaf, s;
};

// Ebers-Moll transport form with Early effect. Ports (b,e) and (b,c) at v0, v1 (V); i0 the
// emitter current and i1 minus the collector current (A); J the 2 x 2 derivatives di_r/dv_q
// row-major (S).
template <class T>
VELA_INLINE void bjtEquations(const BjtConstants<T>& k, T v0, T v1, T& i0, T& i1, T J[4]) {
    const T invVt(kInvVt), one(1.0);
    T Ee, De, Ec, Dc;
    limExp(k.s * v0 * invVt, kExpLim, kExpAtLim, Ee, De);
    limExp(k.s * v1 * invVt, kExpLim, kExpAtLim, Ec, Dc);
    const T icc = k.is * (Ee - Ec);           // transport current
    const T K = one - k.s * v1 * k.invVaf;    // Early factor
    const T ibe = k.isBf * (Ee - one);
    const T ibc = k.isBr * (Ec - one);
    const T kIcc = K * icc;
    i0 = k.s * (ibe + kIcc);
    i1 = -k.s * (kIcc - ibc);
    const T ge = k.is * De * invVt, gc = k.is * Dc * invVt;
    const T early = icc * k.invVaf;
    J[0] = k.isBf * De * invVt + K * ge;
    J[1] = -K * gc - early;
    J[2] = -K * ge;
    J[3] = K * gc + early + k.isBr * Dc * invVt;
}

// A diode's constants: saturation currents for forward and reverse bias (isRev < 0: use is), and
// the emission coefficient times the thermal voltage.
template <class T>
struct DiodeConstants {
    T is, isRev, nvt;
};

// Shockley diode: current i (A) and its derivative g (S) at v (V, anode to cathode).
template <class T>
VELA_INLINE void diodeEquations(const DiodeConstants<T>& k, T v, T& i, T& g) {
    T E, D;
    limExp(v / k.nvt, kExpLim, kExpAtLim, E, D);
    const T zero(0.0);
    const T S = select((v < zero) & (k.isRev >= zero), k.isRev, k.is);
    i = S * (E - T(1.0));
    g = S * D / k.nvt;
}

// Square-law n-channel JFET, symmetric in drain and source, with a gate junction. Ports (g,s) at
// vgs and (d,s) at u (V); i0 the gate current, i1 the drain current (A); J the 2 x 2 derivatives.
template <class T>
inline void fetEquations(const Fet& p, T vgs, T u, T& i0, T& i1, T J[4]) {
    T Eg, Dg;
    limExp(vgs / T(kGateNvt), kGateLim, kGateAtLim, Eg, Dg);
    i0 = T(kGateIs) * (Eg - T(1.0));
    J[0] = Dg * T(kGateIs) / T(kGateNvt);
    J[1] = T(0.0);

    const T zero(0.0);
    const auto fwd = u >= zero;
    const T vg = select(fwd, vgs, vgs - u);  // reversed: the drain acts as source
    const T vds = select(fwd, u, -u);
    const T vov = vg - T(p.vto);
    const T beta = T(p.idss / (p.vto * p.vto));
    const T L = T(1.0) + T(p.lambda) * vds;
    const T two(2.0);
    // linear region
    const T P = beta * (two * vov * vds - vds * vds);
    const T idLin = P * L;
    const T gmLin = two * beta * vds * L;
    const T gdsLin = two * beta * (vov - vds) * L + P * T(p.lambda);
    // saturation
    const T idSat = beta * vov * vov * L;
    const T gmSat = two * beta * vov * L;
    const T gdsSat = T(p.lambda) * beta * vov * vov;
    const auto linear = vov > vds;
    const T id = select(linear, idLin, idSat), gm = select(linear, gmLin, gmSat), gds = select(linear, gdsLin, gdsSat);
    const auto on = vov > zero;  // off (or NaN): no channel current
    i1 = select(on, select(fwd, id, -id), zero);
    J[2] = select(on, select(fwd, gm, -gm), zero);
    J[3] = select(on, select(fwd, gds, gm + gds), zero);
}

inline double log1pOf(double x) { return std::log1p(x); }

// Soft-plus and its derivative (logistic), cut off where they are exact in double (the double
// form only: there is no vector log1p).
template <class T>
inline void softPlus(T x, T& sp, T& sg) {
    const auto high = x > T(35.0), low = x < T(-40.0);
    const T e = expOf(select(high | low, T(0.0), x));
    const T one(1.0);
    sp = select(high, x, select(low, T(0.0), log1pOf(e)));
    sg = select(high, one, select(low, T(0.0), e / (one + e)));
}

// Node held within +-lvl: about 1e4 S to the clamp level beyond it, 2 mV soft knee. Current i
// (A) and derivative g (S) at v (V).
template <class T>
inline void clampEquations(T lvl, T v, T& i, T& g) {
    T sp1, sg1, sp2, sg2;
    softPlus((v - lvl) / T(kClampW), sp1, sg1);
    softPlus((-v - lvl) / T(kClampW), sp2, sg2);
    i = T(kClampI) * (sp1 - sp2);
    g = (sg1 + sg2) / T(1e-4);
}

}  // namespace vela
