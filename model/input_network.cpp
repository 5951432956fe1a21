#include "model/input_network.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vela {
namespace {

using Cplx = std::complex<double>;
using Coefs = std::array<double, 4>;  // b1, b2, a1, a2; b0 follows from the unity DC gain

constexpr int kGrid = 48;            // design frequencies, evenly spaced up to the band edge
constexpr double kMaxRadius = 0.97;  // poles and zeros kept inside the unit circle

// (n0 + n1 z + n2 z^2) / (1 + d1 z + d2 z^2) at z = e^{-j w}.
Cplx section(double n0, double n1, double n2, double d1, double d2, Cplx z) {
    return (n0 + z * (n1 + z * n2)) / (1.0 + z * (d1 + z * d2));
}
Cplx biquadAt(const InputNetwork& f, Cplx z) { return section(f.b0, f.b1, f.b2, f.a1, f.a2, z); }
Cplx guardAt(const InputNetwork& f, Cplx z) { return section(f.g0, f.g1, f.g2, f.c1, f.c2, z); }

InputNetwork fromCoefs(const Coefs& c, const InputNetwork& guard) {
    InputNetwork f = guard;
    f.b1 = c[0];
    f.b2 = c[1];
    f.a1 = c[2];
    f.a2 = c[3];
    f.b0 = 1.0 + f.a1 + f.a2 - f.b1 - f.b2;
    return f;
}

// Largest root magnitude of z^2 + p z + q.
double rootRadius(double p, double q) {
    const double d = p * p - 4.0 * q;
    if (d < 0) return std::sqrt(q);
    const double s = std::sqrt(d);
    return std::max(std::fabs(-p + s), std::fabs(-p - s)) / 2.0;
}

// The guard for a band that ends at fmax: a double zero at the rate's half with a double pole at
// -kGuardRadius, which leaves the band to the biquad to put right; none when the band ends well
// below the rate's half.
constexpr double kGuardRadius = 0.85;
constexpr double kStopGain = 1.0;  // the most the filter passes near the rate's half

InputNetwork guardFor(double fs, double fmax) {
    InputNetwork g;
    if (fmax < 0.8 * fs / 2) return g;
    const double k = (1.0 + kGuardRadius) * (1.0 + kGuardRadius) / 4.0;
    g.g0 = k;
    g.g1 = 2.0 * k;
    g.g2 = k;
    g.c1 = 2.0 * kGuardRadius;
    g.c2 = kGuardRadius * kGuardRadius;
    return g;
}

struct Problem {
    double fs, tau, fmax;
    InputNetwork guard;
    std::array<Cplx, kGrid> target;  // the analog network over the guard
    std::array<Cplx, kGrid> z1;      // e^{-j w} at each design frequency

    Problem(double fs_, double tau_)
        : fs(fs_), tau(tau_), fmax(std::min(20000.0, 0.46 * fs_)), guard(guardFor(fs_, fmax)) {
        for (int k = 0; k < kGrid; ++k) {
            const double f = fmax * (k + 1) / kGrid;
            z1[k] = std::polar(1.0, -2.0 * M_PI * f / fs);
            target[k] = analogInputNetwork(f, tau) / guardAt(guard, z1[k]);
        }
        // Near the rate's half the whole filter must not rise above unity, or the biquad would undo
        // the guard there while making up for it below.
        stops = guard.c1 != 0 ? kStops : 0;
        const double from = fmax + (fs / 2 - fmax) * 2.0 / 3.0;
        for (int k = 0; k < stops; ++k) {
            const double f = from + (fs / 2 - from) * k / (kStops - 1);
            stopZ[k] = std::polar(1.0, -2.0 * M_PI * f / fs);
            stopGuard[k] = std::abs(guardAt(guard, stopZ[k]));
        }
    }
    static constexpr int kStops = 8;
    int stops = 0;
    std::array<Cplx, kStops> stopZ{};
    std::array<double, kStops> stopGuard{};

    // The largest phase error (rad) plus the largest magnitude error (as a fraction), and a
    // steep penalty for magnitude errors beyond the tolerance (kept a little inside it) and for
    // poles or zeros near the unit circle.
    double cost(const Coefs& c) const {
        const InputNetwork f = fromCoefs(c, guard);
        if (!std::isfinite(f.b0)) return HUGE_VAL;
        const double rp = rootRadius(f.a1, f.a2);
        const double rz = f.b0 != 0 ? rootRadius(f.b1 / f.b0, f.b2 / f.b0) : HUGE_VAL;
        double over = std::max(0.0, rp - kMaxRadius) + std::max(0.0, rz - 1.0 / kMaxRadius);
        double phase = 0, db = 0;
        for (int k = 0; k < kGrid; ++k) {
            const Cplx r = biquadAt(f, z1[k]) / target[k];
            phase = std::max(phase, std::fabs(std::arg(r)));
            db = std::max(db, std::fabs(20.0 * std::log10(std::abs(r))));
        }
        over += std::max(0.0, db - 0.9 * InputNetwork::kMaxDbError);
        for (int k = 0; k < stops; ++k) {
            over += std::max(0.0, std::abs(biquadAt(f, stopZ[k])) * stopGuard[k] - kStopGain);
        }
        return phase + db / 8.686 + 100.0 * over;
    }
};

// Nelder-Mead simplex search from `x`, with a fixed number of iterations so that the design is
// the same on every run.
Coefs simplex(const Problem& pb, Coefs x, double scale, int iterations) {
    constexpr int n = 4;
    std::array<Coefs, n + 1> s;
    std::array<double, n + 1> v;
    for (int i = 0; i <= n; ++i) {
        s[i] = x;
        if (i > 0) s[i][i - 1] += scale;
        v[i] = pb.cost(s[i]);
    }
    for (int it = 0; it < iterations; ++it) {
        std::array<int, n + 1> o{0, 1, 2, 3, 4};
        std::sort(o.begin(), o.end(), [&](int a, int b) { return v[a] < v[b]; });
        const auto S = s;
        const auto V = v;
        for (int i = 0; i <= n; ++i) {
            s[i] = S[o[i]];
            v[i] = V[o[i]];
        }
        Coefs c{};
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) c[j] += s[i][j] / n;
        auto along = [&](double t) {
            Coefs p;
            for (int j = 0; j < n; ++j) p[j] = c[j] + t * (s[n][j] - c[j]);
            return p;
        };
        const Coefs r = along(-1.0);
        const double vr = pb.cost(r);
        if (vr < v[0]) {
            const Coefs e = along(-2.0);
            const double ve = pb.cost(e);
            if (ve < vr) {
                s[n] = e;
                v[n] = ve;
            } else {
                s[n] = r;
                v[n] = vr;
            }
        } else if (vr < v[n - 1]) {
            s[n] = r;
            v[n] = vr;
        } else {
            const Coefs k = along(0.5);
            const double vk = pb.cost(k);
            if (vk < v[n]) {
                s[n] = k;
                v[n] = vk;
            } else {
                for (int i = 1; i <= n; ++i) {
                    for (int j = 0; j < n; ++j) s[i][j] = s[0][j] + 0.5 * (s[i][j] - s[0][j]);
                    v[i] = pb.cost(s[i]);
                }
            }
        }
    }
    int best = 0;
    for (int i = 1; i <= n; ++i)
        if (v[i] < v[best]) best = i;
    return s[best];
}

} // namespace

std::complex<double> analogInputNetwork(double f, double tau) {
    return 1.0 / Cplx(1.0, 2.0 * M_PI * f * tau);
}

std::complex<double> InputNetwork::response(double f, double fs) const {
    const Cplx z = std::polar(1.0, -2.0 * M_PI * f / fs);
    return biquadAt(*this, z) * guardAt(*this, z);
}

void InputNetwork::hold(double x) {
    // Transposed direct form II at rest with output y = x: s2 = (b2 - a2) x, s1 = x - b0 x; the
    // same for the guard.
    s2 = (b2 - a2) * x;
    s1 = (1.0 - b0) * x;
    t2 = (g2 - c2) * x;
    t1 = (1.0 - g0) * x;
}

InputNetwork InputNetwork::design(double fs, double tau) {
    const Problem pb(fs, tau);
    // Starting points: the trapezoidal network (right at high rates), and two first-order
    // filters whose gain at the rate's half matches the analog one (right in magnitude at low
    // rates), one with its pole at the origin, two on the negative axis.
    const double k = 2.0 * fs * tau;
    const double pt = (k - 1.0) / (k + 1.0);
    const double hn = std::abs(analogInputNetwork(fs / 2, tau));
    std::array<Coefs, 4> starts{};
    starts[0] = {(1.0 - pt) / 2.0, 0.0, -pt, 0.0};
    starts[1] = {(1.0 - hn) / 2.0, 0.0, 0.0, 0.0};
    for (int i = 2; i < 4; ++i) {
        const double p = i == 2 ? -0.35 : -0.9;
        starts[i] = {0.5 * ((1.0 - p) - hn * (1.0 + p)), 0.0, -p, 0.0};
    }
    Coefs best = starts[0];
    double bestCost = pb.cost(best);
    for (const Coefs& s0 : starts) {
        Coefs x = s0;
        for (double scale : {0.2, 0.05, 0.01}) x = simplex(pb, x, scale, 600);
        const double c = pb.cost(x);
        if (c < bestCost) {
            best = x;
            bestCost = c;
        }
    }
    return fromCoefs(best, pb.guard);
}

} // namespace vela
