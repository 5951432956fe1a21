#pragma once
// The transistor's equations written once over a sample type T: double for one device, or a
// vector of lanes (model/lanes_avx2.h) for several at once. T provides + - * and unary minus,
// construction from a double, and the free functions expOf(T), atMost(T, double) and
// select(mask, T, T). Each expression keeps the order of its operations, so that every lane
// rounds exactly as the scalar form does (the vector file is compiled without fused
// multiply-adds).
#include "model/devices.h"
#include "model/fastexp.h"

namespace vela {

inline constexpr double kInvVt = 1.0 / kVt;

// The scalar sample type's helpers.
inline double expOf(double x) { return fastExp(x); }
inline bool atMost(double x, double lim) { return x <= lim; }
inline double select(bool m, double a, double b) { return m ? a : b; }

// Exponential continued as its tangent above `lim`, so nothing overflows: e is the value for
// currents, d the value for derivatives.
template <class T>
inline void limExp(T x, double lim, double atLim, T& e, T& d) {
    const auto below = atMost(x, lim);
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
inline void bjtEquations(const BjtConstants<T>& k, T v0, T v1, T& i0, T& i1, T J[4]) {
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

}  // namespace vela
