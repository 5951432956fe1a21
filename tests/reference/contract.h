// The fidelity contract between the production solver and the judge: the same amplifier, from the
// same state, driven by the same input and control events, once stepped by the production runner
// and once by the judge (tests/reference/ref_runner.h). What a listener could tell apart is bounded:
//  - level per 10 ms window within 0.01 dB wherever the judge's output is above -60 dBFS;
//  - the difference signal at least 90 dB below the judge's RMS (a null test);
//  - the gain-reduction readout within 0.01 dB on every sample;
//  - after a tone stops, from 0.2 s until the plug-in would go idle (2 s), the output's
//    sample-to-sample difference at least 120 dB below the tone's RMS.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/amp.h"
#include "tests/reference/ampdrive.h"

namespace contract {

constexpr double kLevelDb = 0.01;     // per-window level difference allowed
constexpr double kLevelFloor = 1e-3;  // -60 dBFS: quieter windows have no level to compare
constexpr double kNullDb = -90.0;     // difference RMS relative to the judge's RMS
constexpr double kGrDb = 0.01;        // readout difference allowed
constexpr double kTailDb = -120.0;    // sample-to-sample difference after a tone, re the tone RMS

struct Case {
    std::string name;
    double fs = 48000;
    std::function<std::vector<float>(double fs)> input;  // digital units
    std::function<void(vela::Amp&)> setup;               // before the first sample
    std::function<void(vela::Amp&, long)> event;         // before each sample (its index)
    double toneEnd = -1;                                 // seconds: a tone stops here (tail check)
};

struct Outcome {
    double levelDb = 0;   // largest per-window level difference
    double nullDb = -400; // difference RMS re the judge's RMS
    double grDb = 0;      // largest readout difference
    double tailProdDb = -400, tailRefDb = -400;  // largest step after the tone, re its RMS
    double refRmsDb = -400;
    long judgeUnconverged = 0;
    double prodNewtonPerStep = 0, judgeNewtonPerStep = 0;

    bool levelOk() const { return levelDb <= kLevelDb; }
    bool nullOk() const { return nullDb <= kNullDb; }
    bool grOk() const { return grDb <= kGrDb; }
    bool tailOk() const { return tailProdDb <= kTailDb; }
    bool ok() const { return levelOk() && nullOk() && grOk() && tailOk(); }
    std::string failed() const {
        std::string s;
        if (!levelOk()) s += " level";
        if (!nullOk()) s += " null";
        if (!grOk()) s += " readout";
        if (!tailOk()) s += " tail";
        return s;
    }
};

inline double db(double x) { return 20.0 * std::log10(std::max(x, 1e-20)); }

// Runs one case from `start`. `plant` (may be null) changes the production amplifier after the
// case's setup: a deliberate fault that the contract must catch. With `csv` set, writes
// sample, input, judge, production, judge GR, production GR to that file.
inline Outcome run(const Case& cs, const vela::Amp& start,
                   const std::function<void(vela::Amp&)>& plant = nullptr, const char* csv = nullptr) {
    const std::vector<float> in = cs.input(cs.fs);
    auto prod = std::make_unique<vela::Amp>(start);
    if (cs.setup) cs.setup(*prod);
    auto judge = std::make_unique<vela::Amp>(*prod);
    if (plant) plant(*prod);
    for (vela::Core& c : prod->cores) c.runner.stats = {};
    refamp::StepRef stepRef;
    const long n = static_cast<long>(in.size());
    std::vector<double> yp(in.size()), yr(in.size()), gp(in.size()), gr(in.size());
    double gr2 = 0;  // largest stage-2 readout difference
    for (long k = 0; k < n; ++k) {
        if (cs.event) {
            cs.event(*prod, k);
            cs.event(*judge, k);
        }
        const float x = in[static_cast<std::size_t>(k)];
        const std::size_t kk = static_cast<std::size_t>(k);
        yp[kk] = refamp::sample(*prod, x, refamp::stepFast);
        yr[kk] = refamp::sample(*judge, x, stepRef);
        gp[kk] = prod->gainReduction(0);
        gr[kk] = judge->gainReduction(0);
        if (prod->stage2Mix > 0 || judge->stage2Mix > 0)
            gr2 = std::max(gr2, std::fabs(prod->gainReduction(1) - judge->gainReduction(1)));
    }
    Outcome o;
    o.grDb = gr2;
    o.judgeUnconverged = stepRef.stats.unconverged;
    o.judgeNewtonPerStep = double(stepRef.stats.newton) / double(std::max(1L, stepRef.stats.steps));
    long steps = 0, newton = 0;
    for (const vela::Core& c : prod->cores) {
        steps += c.runner.stats.steps;
        newton += c.runner.stats.newton;
    }
    o.prodNewtonPerStep = double(newton) / double(std::max(1L, steps));

    const long win = static_cast<long>(std::lround(0.01 * cs.fs));
    double sumD = 0, sumR = 0;
    for (long s0 = 0; s0 + win <= n; s0 += win) {
        double ep = 0, er = 0;
        for (long k = s0; k < s0 + win; ++k) {
            ep += yp[static_cast<std::size_t>(k)] * yp[static_cast<std::size_t>(k)];
            er += yr[static_cast<std::size_t>(k)] * yr[static_cast<std::size_t>(k)];
        }
        const double rr = std::sqrt(er / win), rp = std::sqrt(ep / win);
        if (rr > kLevelFloor) o.levelDb = std::max(o.levelDb, std::fabs(db(rp) - db(rr)));
    }
    for (long k = 0; k < n; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        sumD += (yp[kk] - yr[kk]) * (yp[kk] - yr[kk]);
        sumR += yr[kk] * yr[kk];
        o.grDb = std::max(o.grDb, std::fabs(gp[kk] - gr[kk]));
        if (!std::isfinite(yp[kk]) || !std::isfinite(gp[kk])) o.levelDb = o.grDb = 1e9;
    }
    o.refRmsDb = db(std::sqrt(sumR / double(std::max(1L, n))));
    o.nullDb = db(std::sqrt(sumD / std::max(sumR, 1e-300)));
    if (cs.toneEnd > 0) {
        const long end = static_cast<long>(cs.toneEnd * cs.fs);
        double toneSq = 0;
        for (long k = end / 2; k < end; ++k) toneSq += yr[static_cast<std::size_t>(k)] * yr[static_cast<std::size_t>(k)];
        const double toneRms = std::sqrt(toneSq / double(end - end / 2));
        const long from = end + static_cast<long>(0.2 * cs.fs);
        const long to = std::min(n, end + static_cast<long>(2.0 * cs.fs));
        double mp = 0, mr = 0;
        for (long k = from; k < to; ++k) {
            const std::size_t kk = static_cast<std::size_t>(k);
            mp = std::max(mp, std::fabs(yp[kk] - yp[kk - 1]));
            mr = std::max(mr, std::fabs(yr[kk] - yr[kk - 1]));
        }
        o.tailProdDb = db(mp / toneRms);
        o.tailRefDb = db(mr / toneRms);
    }
    if (csv) {
        if (FILE* f = std::fopen(csv, "w")) {
            std::fprintf(f, "sample,input,judge,production,judge_gr,production_gr\n");
            for (long k = 0; k < n; ++k) {
                const std::size_t kk = static_cast<std::size_t>(k);
                std::fprintf(f, "%ld,%.9g,%.12g,%.12g,%.9g,%.9g\n", k, in[kk], yr[kk], yp[kk], gr[kk], gp[kk]);
            }
            std::fclose(f);
        }
    }
    return o;
}

}  // namespace contract
