#pragma once
// A stage's input network (series resistance into a shunt capacitor, read by a buffer that
// draws no current) as a digital filter of its own, ahead of the stage's nonlinear circuit.
//
// The circuit's other capacitors are discretised with the trapezoidal rule, whose frequency
// warping would turn this network's 72 kHz pole into -2.1 dB at 20 kHz at 48 kHz (-4.4 dB at
// 44.1 kHz, against -0.32 dB for the analog network). The filter here is designed instead for
// the analog response: a biquad whose magnitude stays within kMaxDbError of the network's up to
// 20 kHz at the rates from 44.1 kHz up (the band ends at 0.46 of lower rates), with the phase
// error as small as that allows, and near the rate's half never above unity. It is unity at DC,
// as the network is.
#include <complex>

namespace vela {

struct InputNetwork {
    // Transfer function (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), followed by the guard.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1 = 0, s2 = 0;  // state (transposed direct form II)
    // The guard: where the audio band ends close to the rate's half (44.1 and 48 kHz), a double
    // zero at the rate's half behind a double pole, unity at DC,
    // (g0 + g1 z^-1 + g2 z^-2) / (1 + c1 z^-1 + c2 z^-2); the biquad above is designed with it.
    // What lies between the band's end and the rate's half is no audio, and the circuit's
    // trapezoidal capacitors behind would take it for hundreds of kilohertz: full-scale noise
    // with all of it kept costs the solver half as much again as with it gone. Elsewhere the guard
    // passes everything (g0 = 1, the rest 0).
    double g0 = 1, g1 = 0, g2 = 0, c1 = 0, c2 = 0;
    double t1 = 0, t2 = 0;  // the guard's state

    static constexpr double kMaxDbError = 0.03;  // magnitude tolerance of the design (dB)

    // The filter for sample rate fs (Hz) and the network's time constant tau (s). Off the
    // audio thread (a few milliseconds of search).
    static InputNetwork design(double fs, double tau);

    double step(double x) {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        const double g = g0 * y + t1;
        t1 = g1 * y - c1 * g + t2;
        t2 = g2 * y - c2 * g;
        return g;
    }
    void reset() { s1 = s2 = t1 = t2 = 0; }
    // Settles the state to a constant input x (the network's DC gain is 1).
    void hold(double x);

    // Frequency response at f (Hz) for rate fs.
    std::complex<double> response(double f, double fs) const;
};

// The analog network's response at f (Hz): 1 / (1 + j 2 pi f tau).
std::complex<double> analogInputNetwork(double f, double tau);

} // namespace vela
