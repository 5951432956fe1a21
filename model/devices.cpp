#include "model/devices.h"

#include <cmath>
#include <cstddef>

#include "model/device_equations.h"
#include "model/fastexp.h"
#include "model/parts.h"

namespace vela {
namespace {

constexpr double kGateIs = 1e-12;                 // FET gate junction saturation current (A)
constexpr double kGateNvt = 0.03;                 // FET gate junction scale (V)
constexpr double kGateLim = 22.0;
constexpr double kGateAtLim = 3584912846.131592;  // e^22
constexpr double kClampW = 0.002;                 // soft clamp transition width (V)
constexpr double kClampI = 20.0;                  // soft clamp current scale (A)

// A transistor's constants that the equations divide out.
inline BjtConstants<double> constants(const Bjt& p) { return {p.is, p.is / p.bf, p.is / p.br, 1.0 / p.vaf, p.sign}; }

inline void bjt(const BjtConstants<double>& k, const double* v, double* i, double* J) {
    bjtEquations(k, v[0], v[1], i[0], i[1], J);
}

inline void diode(const Diode& p, const double* v, double* i, double* J) {
    double E, D;
    limExp(v[0] / p.nvt, kExpLim, kExpAtLim, E, D);
    const double S = (v[0] < 0 && p.isRev >= 0) ? p.isRev : p.is;
    i[0] = S * (E - 1.0);
    J[0] = S * D / p.nvt;
}

// Square-law n-channel JFET, symmetric in drain and source, with a gate
// junction. Ports (g,s), (d,s).
inline void fet(const Fet& p, const double* v, double* i, double* J) {
    double Eg, Dg;
    limExp(v[0] / kGateNvt, kGateLim, kGateAtLim, Eg, Dg);
    i[0] = kGateIs * (Eg - 1.0);
    J[0] = Dg * kGateIs / kGateNvt;
    J[1] = 0.0;

    const double u = v[1];
    const bool fwd = u >= 0;
    const double vg = fwd ? v[0] : v[0] - u;  // reversed: the drain acts as source
    const double vds = fwd ? u : -u;
    const double vov = vg - p.vto;
    if (!(vov > 0)) {
        i[1] = 0.0;
        J[2] = 0.0;
        J[3] = 0.0;
        return;
    }
    const double beta = p.idss / (p.vto * p.vto);
    const double L = 1.0 + p.lambda * vds;
    double id, gm, gds;
    if (vov > vds) {  // linear region
        const double P = beta * (2.0 * vov * vds - vds * vds);
        id = P * L;
        gm = 2.0 * beta * vds * L;
        gds = 2.0 * beta * (vov - vds) * L + P * p.lambda;
    } else {          // saturation
        id = beta * vov * vov * L;
        gm = 2.0 * beta * vov * L;
        gds = p.lambda * beta * vov * vov;
    }
    if (fwd) {
        i[1] = id;
        J[2] = gm;
        J[3] = gds;
    } else {
        i[1] = -id;
        J[2] = -gm;
        J[3] = gm + gds;
    }
}

// Soft-plus and its derivative (logistic), cut off where they are exact in double.
inline void softPlus(double x, double& sp, double& sg) {
    if (x > 35.0) {
        sp = x;
        sg = 1.0;
    } else if (x < -40.0) {
        sp = 0.0;
        sg = 0.0;
    } else {
        const double e = fastExp(x);
        sp = std::log1p(e);
        sg = e / (1.0 + e);
    }
}

// Node held within +-lvl: about 1e4 S to the clamp level beyond it, 2 mV soft knee.
inline void clamp(double lvl, const double* v, double* i, double* J) {
    double sp1, sg1, sp2, sg2;
    softPlus((v[0] - lvl) / kClampW, sp1, sg1);
    softPlus((-v[0] - lvl) / kClampW, sp2, sg2);
    i[0] = kClampI * (sp1 - sp2);
    J[0] = (sg1 + sg2) / 1e-4;
}

// A junction of scale nvt (V) and saturation current is, seen in its forward direction: an
// increase beyond the critical voltage, where the diode's current curvature outgrows a Newton
// step, is replaced by the logarithm of that increase.
inline double junctionLimit(double vOld, double vNew, double nvt, double is) {
    if (!(std::fabs(vNew - vOld) > 2.0 * nvt) || !(vNew > 0.0)) return vNew;
    const double vCrit = nvt * std::log(nvt / (1.4142135623730951 * is));
    if (!(vNew > vCrit)) return vNew;
    if (vOld > 0.0) {
        const double arg = 1.0 + (vNew - vOld) / nvt;
        return arg > 0.0 ? vOld + nvt * std::log(arg) : vCrit;
    }
    return nvt * std::log(vNew / nvt);
}

// One device by its kind; a device of no known kind passes no current and has zero derivatives.
inline void evaluate(const dk::Dev& dev, const double* v, double* i, double* J) {
    switch (dev.kind) {
    case kBjt: bjt(constants(*static_cast<const Bjt*>(dev.params)), v, i, J); break;
    case kDiode: diode(*static_cast<const Diode*>(dev.params), v, i, J); break;
    case kFet: fet(*static_cast<const Fet*>(dev.params), v, i, J); break;
    case kClamp: clamp(*static_cast<const double*>(dev.params), v, i, J); break;
    default:
        for (int q = 0; q < dev.np * dev.np; ++q) J[q] = 0.0;
        break;
    }
}

} // namespace

void devLimit(const dk::Dev& dev, const double* vOld, double* vNew) {
    switch (dev.kind) {
    case kBjt: {
        const Bjt& p = *static_cast<const Bjt*>(dev.params);
        const double s = p.sign;
        for (int k = 0; k < 2; ++k) vNew[k] = s * junctionLimit(s * vOld[k], s * vNew[k], kVt, p.is);
        break;
    }
    case kDiode: {
        const Diode& p = *static_cast<const Diode*>(dev.params);
        vNew[0] = junctionLimit(vOld[0], vNew[0], p.nvt, p.is);
        break;
    }
    case kFet: vNew[0] = junctionLimit(vOld[0], vNew[0], kGateNvt, kGateIs); break;
    default: break;
    }
}

void devFn(const dk::Dev& dev, const double* v, double* i, double* J) { evaluate(dev, v, i, J); }

void devsFn(const dk::Dev* devs, const int* which, int n, const double* v, double* i, double* J) {
    // The transistors of a stage mostly share one parameter record: its divisions are done once.
    const Bjt* last = nullptr;
    BjtConstants<double> lastK{};
    for (int k = 0; k < n; ++k) {
        const dk::Dev& dev = devs[which[k]];
        const std::size_t f = static_cast<std::size_t>(dev.firstPort);
        double* Jd = J + dk::kJacobianStride * static_cast<std::ptrdiff_t>(which[k]);
        if (dev.kind == kBjt) {
            const Bjt* p = static_cast<const Bjt*>(dev.params);
            if (p != last) {
                last = p;
                lastK = constants(*p);
            }
            bjt(lastK, v + f, i + f, Jd);
        } else {
            evaluate(dev, v + f, i + f, Jd);
        }
    }
}

decltype(&devsFn) devsFnForThisMachine() {
    // Asked on every recompilation (also on the audio thread): the processor is tested once.
    static const decltype(&devsFn) chosen = [] {
#if defined(__x86_64__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return &devsFnAvx2;
#endif
        return &devsFn;
    }();
    return chosen;
}

} // namespace vela
