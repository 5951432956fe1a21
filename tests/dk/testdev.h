// Test devices for the runner, an evaluation log, and CSV output for failing circuit tests.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dk/dev.h"

namespace dktest {

enum Kind { DIODE = 0, LINEAR = 1, CONST = 2 };

// Fixed-capacity record of every device evaluation: device id and its first port voltage.
struct Log {
    static constexpr int CAP = 1 << 16;
    int n = 0;
    int id[CAP];
    double v0[CAP];
    void clear() { n = 0; }
};

struct TDev {
    int kind = DIODE;
    double Is = 1e-14;    // diode saturation current, A
    double nVt = 0.02585; // emission coefficient times thermal voltage, V
    double G[16] = {};    // LINEAR: i = G v (np x np, row-major, S); CONST: i = G[0] on every port
    int id = 0;
    Log* log = nullptr;
    mutable int limited = 0;  // calls of a test's limit function for this device
};

// Shockley diode continued linearly above 40 thermal voltages, so no value overflows.
inline void diode(const TDev& t, double v, double& i, double& g) {
    const double a = v / t.nVt;
    constexpr double LIM = 40.0;
    if (a > LIM) {
        const double e = std::exp(LIM);
        i = t.Is * (e * (1.0 + (a - LIM)) - 1.0);
        g = t.Is * e / t.nVt;
    } else {
        const double e = std::exp(a);
        i = t.Is * (e - 1.0);
        g = t.Is * e / t.nVt;
    }
}

inline void devFn(const dk::Dev& dev, const double* v, double* i, double* J) {
    const TDev& t = *static_cast<const TDev*>(dev.params);
    if (t.log && t.log->n < Log::CAP) {
        t.log->id[t.log->n] = t.id;
        t.log->v0[t.log->n] = v[0];
        ++t.log->n;
    }
    switch (t.kind) {
        case DIODE: diode(t, v[0], i[0], J[0]); break;
        case LINEAR:
            for (int r = 0; r < dev.np; ++r) {
                i[r] = 0.0;
                for (int q = 0; q < dev.np; ++q) {
                    i[r] += t.G[r * dev.np + q] * v[q];
                    J[r * dev.np + q] = t.G[r * dev.np + q];
                }
            }
            break;
        default:
            for (int r = 0; r < dev.np; ++r) i[r] = t.G[0];  // derivatives stay zero
            break;
    }
}

// Writes columns of equal length to <name>.csv in the working directory.
inline void writeCsv(const std::string& name, const std::vector<std::string>& head,
                     const std::vector<std::vector<double>>& cols) {
    FILE* f = std::fopen((name + ".csv").c_str(), "w");
    if (!f) return;
    for (std::size_t c = 0; c < head.size(); ++c) std::fprintf(f, "%s%s", c ? "," : "", head[c].c_str());
    std::fprintf(f, "\n");
    const std::size_t n = cols.empty() ? 0 : cols[0].size();
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c < cols.size(); ++c)
            std::fprintf(f, "%s%.17g", c ? "," : "", r < cols[c].size() ? cols[c][r] : 0.0);
        std::fprintf(f, "\n");
    }
    std::fclose(f);
}

// Largest |entry| of a matrix's data, for relative comparisons.
inline double maxAbs(const std::vector<double>& d) {
    double m = 0.0;
    for (double x : d) m = std::fmax(m, std::fabs(x));
    return m;
}

}  // namespace dktest
