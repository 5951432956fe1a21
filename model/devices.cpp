/*
 * Computes the port currents and derivatives of nonlinear devices and shortens solver steps across
 * their junctions. devFn picks the equations by device kind; devsFn walks whole lists, handling
 * transistors itself and passing the rest to devFn. buildPlan copies the same transistor constants
 * into lanes, and devsFnFor picks the list form the processor can run. Only that processor test is
 * kept between calls.
 */
#include "model/devices.h"

#include <cmath>
#include <cstddef>

#include "model/device_equations.h"
#include "model/device_plan.h"
#include "model/parts.h"

namespace vela {
namespace {

// A transistor's constants that the equations divide out.
inline BjtConstants<double> constants(const Bjt& p) { return {p.is, p.is / p.bf, p.is / p.br, 1.0 / p.vaf, p.sign}; }

// A junction of scale nvt (V) and saturation current is, seen in its forward direction: an
// increase beyond the critical voltage, where the diode's current curvature outgrows a Newton
// step, is replaced by the logarithm of that increase.
inline double junctionLimit(double vOld, double vNew, double nvt, double is) {
    // The negated comparisons also let a NaN through unchanged; a positive vNew keeps the
    // logarithm below defined.
    if (!(std::fabs(vNew - vOld) > 2.0 * nvt) || !(vNew > 0.0)) return vNew;
    // With nvt = 0.025852 V and is = 1e-14 A this gives about 0.73 V.
    const double vCrit = nvt * std::log(nvt / (1.4142135623730951 * is));
    if (!(vNew > vCrit)) return vNew;
    if (vOld > 0.0) {
        // From 0.7 V to a proposed 5 V at nvt = 0.025852 V, arg is about 167 and the junction
        // moves only to about 0.83 V.
        const double arg = 1.0 + (vNew - vOld) / nvt;
        // Steps within 2 nvt have already returned, so a falling voltage gives arg below -1 and
        // lands on vCrit.
        return arg > 0.0 ? vOld + nvt * std::log(arg) : vCrit;
    }
    // From a reverse or zero voltage there is no forward start to add to: 5 V becomes about 0.14 V
    // at the same nvt.
    return nvt * std::log(vNew / nvt);
}

} // namespace

void devFn(const dk::Dev& dev, const double* v, double* i, double* J) {
    // The kind decides how params is cast, so the two must agree; a clamp's params point to plain
    // doubles.
    switch (dev.kind) {
    case kBjt: bjtEquations(constants(*static_cast<const Bjt*>(dev.params)), v[0], v[1], i[0], i[1], J); break;
    case kDiode: {
        const Diode& p = *static_cast<const Diode*>(dev.params);
        diodeEquations(DiodeConstants<double>{p.is, p.isRev, p.nvt}, v[0], i[0], J[0]);
        break;
    }
    case kFet: fetEquations(*static_cast<const Fet*>(dev.params), v[0], v[1], i[0], i[1], J); break;
    case kClamp: clampEquations(*static_cast<const double*>(dev.params), v[0], i[0], J[0]); break;
    default:
        for (int q = 0; q < dev.np * dev.np; ++q) J[q] = 0.0;
        break;
    }
}

void devsFn(const dk::DevList* lists, int count) {
    for (int c = 0; c < count; ++c) {
        const dk::DevList& L = lists[c];
        // The transistors of a stage mostly share one parameter record: its divisions are done once.
        const Bjt* last = nullptr;
        BjtConstants<double> lastK{};
        for (int k = 0; k < L.n; ++k) {
            const int d = L.order[k];
            const dk::Dev& dev = L.devs[d];
            const std::size_t f = static_cast<std::size_t>(dev.firstPort);
            // Derivatives are placed by device index d, not by position k, so the evaluation order
            // doesn't change where results land.
            double* J = L.J + dk::kJacobianStride * static_cast<std::ptrdiff_t>(d);
            if (dev.kind == kBjt) {
                const Bjt* p = static_cast<const Bjt*>(dev.params);
                if (p != last) {
                    last = p;
                    lastK = constants(*p);
                }
                bjtEquations(lastK, L.v[f], L.v[f + 1], L.i[f], L.i[f + 1], J);
            } else {
                devFn(dev, L.v + f, L.i + f, J);
            }
        }
    }
}

void buildPlan(DevPlan& plan, const dk::Dev* devs, const int* order, int n) {
    // Stays false until the lanes are padded, so the early return below leaves a plan marked
    // unusable.
    plan.valid = false;
    plan.nBjt = plan.nDiode = plan.nOther = 0;
    for (int k = 0; k < n; ++k) {
        const int d = order[k];
        const dk::Dev& dev = devs[d];
        // The 33rd transistor falls through to the one-at-a-time list.
        if (dev.kind == kBjt && plan.nBjt < DevPlan::kLanes) {
            const BjtConstants<double> c = constants(*static_cast<const Bjt*>(dev.params));
            const int b = plan.nBjt++;
            plan.bjtIs[b] = c.is;
            plan.bjtIsBf[b] = c.isBf;
            plan.bjtIsBr[b] = c.isBr;
            plan.bjtInvVaf[b] = c.invVaf;
            plan.bjtSign[b] = c.s;
            plan.bjtPort[b] = dev.firstPort;
            plan.bjtJ[b] = d * dk::kJacobianStride;
        } else if (dev.kind == kDiode && plan.nDiode < DevPlan::kLanes) {
            const Diode& p = *static_cast<const Diode*>(dev.params);
            const int b = plan.nDiode++;
            plan.diodeIs[b] = p.is;
            plan.diodeIsRev[b] = p.isRev;
            plan.diodeNvt[b] = p.nvt;
            plan.diodePort[b] = dev.firstPort;
            plan.diodeJ[b] = d * dk::kJacobianStride;
        } else if (plan.nOther < DevPlan::kOthers) {
            plan.other[plan.nOther++] = d;
        } else {
            // Reached, for example, by the 97th device of an all-transistor circuit: 32 in lanes,
            // 64 in other.
            return;
        }
    }
    // The lanes past the last device repeat it: whole vectors may be loaded and computed.
    auto pad = [](auto* a, int count) {
        // With 5 devices, entries 5 to 39 repeat entry 4; with none they are zero, which avoids
        // reading a[-1].
        for (int k = count; k < DevPlan::kPadded; ++k) a[k] = count > 0 ? a[count - 1] : decltype(a[0] + 0){};
    };
    for (auto* a : {plan.bjtIs, plan.bjtIsBf, plan.bjtIsBr, plan.bjtInvVaf, plan.bjtSign}) pad(a, plan.nBjt);
    for (auto* a : {plan.bjtPort, plan.bjtJ}) pad(a, plan.nBjt);
    for (auto* a : {plan.diodeIs, plan.diodeIsRev, plan.diodeNvt}) pad(a, plan.nDiode);
    for (auto* a : {plan.diodePort, plan.diodeJ}) pad(a, plan.nDiode);
    plan.valid = true;
}

dk::DevsFn devsFnFor(dk::Isa isa) {
#if defined(__x86_64__)
    // Asked on every recompilation (also on the audio thread): the processor is tested once.
    static const bool avx512 = dk::runs(dk::Isa::avx512), avx2 = dk::runs(dk::Isa::avx2);
    if (isa == dk::Isa::avx512 && avx512) return devsFnAvx512;
    // A request for AVX-512 that the processor can't meet falls back to here.
    if (isa != dk::Isa::base && avx2) return devsFnAvx2;
#endif
    (void)isa;
    return devsFn;
}

void devLimit(const dk::Dev& dev, const double* vOld, double* vNew) {
    switch (dev.kind) {
    case kBjt: {
        const Bjt& p = *static_cast<const Bjt*>(dev.params);
        const double s = p.sign;
        // The sign turns the forward direction positive for the limiter, then turns the result
        // back, which needs p.sign to be 1 or -1.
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

} // namespace vela
