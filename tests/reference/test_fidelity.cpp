// The production solver against the judge, through the amplifier's own per-sample glue, on a table
// of settings, inputs and rates (see contract.h for what is bounded and why). Each failing row
// leaves a CSV of both outputs in the working directory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dk/isa.h"
#include "dk/kernels.h"
#include "model/amp.h"
#include "model/prepare.h"
#include "tests/reference/contract.h"
#include "tests/reference/signals.h"

namespace {

// One settled amplifier per rate, at the default setting, shared by every row of the process.
const vela::Amp& restingAmp(double fs) {
    static std::map<double, std::unique_ptr<vela::Amp>> amps;
    std::unique_ptr<vela::Amp>& a = amps[fs];
    if (!a) {
        a = vela::prepareAmp(fs, vela::Setting(), vela::Setting(), 12, 0.3);
        a->inGain = 3.0;  // the plug-in's default input level: 3 V peak at full scale
    }
    return *a;
}

// A switch position applied at once to a stage, the way the control mapping does.
void switchStage(vela::Amp& a, int k, const vela::Setting& s) {
    a.targets[static_cast<std::size_t>(k)] = s;
    a.cores[static_cast<std::size_t>(k)].apply(s);
    a.restGr[k] = a.cores[static_cast<std::size_t>(k)].fetConductance();
}

vela::Setting withRatio(int r) {
    vela::Setting s;
    s.ratio = r;
    return s;
}

std::function<std::vector<float>(double)> clip(double seconds, double start) {
    return [=](double fs) { return refsig::musicClip(fs, seconds, start); };
}

std::vector<contract::Case> cases() {
    using contract::Case;
    std::vector<Case> c;
    const char* ratioName[] = {"4:1", "8:1", "12:1", "20:1", "all buttons"};
    const double ratioRate[] = {48000, 44100, 48000, 96000, 48000};
    for (int r = 0; r < 5; ++r)
        c.push_back({ratioName[r], ratioRate[r], clip(0.4, 4.4 + 0.4 * r),
                     [r](vela::Amp& a) { switchStage(a, 0, withRatio(r)); }, nullptr});
    c.push_back({"attack off", 48000, clip(0.4, 5.0),
                 [](vela::Amp& a) {
                     vela::Setting s;
                     s.attack = -1;
                     switchStage(a, 0, s);
                 }, nullptr});
    c.push_back({"variable ratio glide", 48000, clip(0.5, 5.5),
                 [](vela::Amp& a) {
                     vela::Setting s;
                     s.ratio = 5;
                     s.varRatio = 0.4;
                     switchStage(a, 0, s);
                     a.targets[0].varRatio = 0.6;  // glides within the tap's segment
                 }, nullptr});
    c.push_back({"side-chain filter", 44100, clip(0.4, 6.0),
                 [](vela::Amp& a) {
                     vela::Setting s;
                     s.hpfOn = true;
                     s.hpfPos = 0.5;
                     switchStage(a, 0, s);
                 }, nullptr});
    c.push_back({"stack", 48000, clip(0.5, 6.5), [](vela::Amp& a) { a.stage2On = true; }, nullptr});
    c.push_back({"switch change", 48000, clip(0.5, 4.0), nullptr, [](vela::Amp& a, long k) {
                     if (k == 12000) {
                         vela::Setting s = a.cores[0].setting;
                         s.ratio = 3;
                         switchStage(a, 0, s);
                     }
                 }});
    c.push_back({"input automation", 48000, clip(0.5, 2.0), nullptr, [](vela::Amp& a, long k) {
                     // A host automation lane: a new value every 256-sample block, a slow sweep.
                     if (k % 256 == 0) a.targets[0].input = 0.5 + 0.3 * std::sin(double(k) / 48000 * 6.0);
                 }});
    c.push_back({"-60 dBFS sine", 96000, [](double fs) { return refsig::tone(fs, 1000, 0.001, 0.3); },
                 nullptr, nullptr});
    c.push_back({"0 dBFS sine", 44100, [](double fs) { return refsig::tone(fs, 1000, 1.0, 0.4); },
                 nullptr, nullptr});
    c.push_back({"music clip", 48000, clip(1.5, 0.0), nullptr, nullptr});
    // The tone stops and the circuit settles: at every rate the settling must stay smooth.
    for (double fs : {48000.0, 96000.0, 44100.0}) {
        Case tail{"silence after a tone " + std::to_string(static_cast<int>(fs / 1000)) + "k", fs,
                  [](double rate) { return refsig::tone(rate, 1000, 0.5, 0.5, 2.0); }, nullptr, nullptr};
        tail.toneEnd = 0.5;
        c.push_back(tail);
    }
    return c;
}

std::string fileName(const std::string& row) {
    std::string f = "fidelity-";
    for (char ch : row) f += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return f + ".csv";
}

void report(const std::string& name, const contract::Outcome& o) {
    std::printf("[ %-22s] level %.2e dB  null %7.1f dB  readout %.2e dB  tail %7.1f dB (judge %7.1f)  "
                "Newton/step %.2f (judge %.2f, unconverged %ld)\n",
                name.c_str(), o.levelDb, o.nullDb, o.grDb, o.tailProdDb, o.tailRefDb, o.prodNewtonPerStep,
                o.judgeNewtonPerStep, o.judgeUnconverged);
}

// The resting amplifier with every core's arithmetic in instruction set `isa`.
const vela::Amp& restingAmp(double fs, dk::Isa isa) {
    static std::map<std::pair<double, dk::Isa>, std::unique_ptr<vela::Amp>> amps;
    std::unique_ptr<vela::Amp>& a = amps[{fs, isa}];
    if (!a) {
        a = std::make_unique<vela::Amp>(restingAmp(fs));
        for (vela::Core& c : a->cores) {
            c.runner.settings.isa = isa;
            c.apply(c.setting);
        }
    }
    return *a;
}

class FidelityOn : public ::testing::TestWithParam<dk::Isa> {};

// Every row of the table meets every line of the contract, in every instruction set this
// processor runs.
TEST_P(FidelityOn, ProductionMeetsTheContractOnEveryRow) {
    const dk::Isa isa = GetParam();
    for (const contract::Case& cs : cases()) {
        SCOPED_TRACE(cs.name);
        const vela::Amp& start = restingAmp(cs.fs, isa);
        ASSERT_EQ(start.cores[0].runner.work.kern->isa, isa);
        contract::Outcome o = contract::run(cs, start);
        report(cs.name, o);
        if (!o.ok()) contract::run(cs, start, nullptr, fileName(cs.name).c_str());
        EXPECT_TRUE(o.ok()) << "fails:" << o.failed();
        EXPECT_EQ(o.judgeUnconverged, 0) << "the judge itself must converge on every sample";
        EXPECT_LE(o.tailRefDb, contract::kTailDb) << "the circuit's own settling is smooth";
        EXPECT_GT(o.refRmsDb, -70.0) << "the row must produce signal";
    }
}

std::vector<dk::Isa> isasHere() {
    std::vector<dk::Isa> v;
    for (dk::Isa i : {dk::Isa::base, dk::Isa::avx2, dk::Isa::avx512})
        if (dk::runs(i)) v.push_back(i);
    return v;
}
INSTANTIATE_TEST_SUITE_P(Isa, FidelityOn, ::testing::ValuesIn(isasHere()),
                         [](const ::testing::TestParamInfo<dk::Isa>& i) { return std::string(dk::isaName(i.param)); });

// The contract has teeth: a 0.5 % change of one part in the production amplifier (a transistor's
// saturation current, the hold capacitor that times the release) must fail it on the music clip.
TEST(Fidelity, APlantedHalfPercentPartChangeFailsTheContract) {
    struct Plant {
        const char* name;
        void (*change)(vela::Parts&);
    };
    const Plant plants[] = {
        {"side-chain transistor Is +0.5 %", [](vela::Parts& p) { p.bjtSc.is *= 1.005; }},
        {"preamp transistor Is +0.5 %", [](vela::Parts& p) { p.bjtPre.is *= 1.005; }},
        {"hold capacitor +0.5 %", [](vela::Parts& p) { p.cHold *= 1.005; }},
    };
    contract::Case cs{"music clip", 48000, clip(1.0, 6.0), nullptr, nullptr};
    for (const Plant& pl : plants) {
        SCOPED_TRACE(pl.name);
        contract::Outcome o = contract::run(cs, restingAmp(cs.fs), [&pl](vela::Amp& a) {
            for (int k = 0; k < 2; ++k) {
                vela::Core& c = a.cores[static_cast<std::size_t>(k)];
                pl.change(c.parts);
                c.apply(c.setting);
            }
        });
        report(pl.name, o);
        EXPECT_FALSE(o.ok()) << "a 0.5 % part change went unnoticed";
    }
}

// The driver the contract uses is the amplifier's own per-sample glue: one sample at a time with
// the production runner, it gives exactly what vela::Amp::process writes for the whole block.
TEST(Fidelity, DriverIsTheAmplifiersProcessing) {
    auto viaProcess = std::make_unique<vela::Amp>(restingAmp(48000));
    viaProcess->stage2On = true;
    viaProcess->targets[0].input = 0.7;
    auto viaDriver = std::make_unique<vela::Amp>(*viaProcess);
    std::vector<float> buf = refsig::musicClip(48000, 0.2, 4.5);
    const std::vector<float> in = buf;
    viaProcess->process(buf.data(), static_cast<int>(buf.size()));
    long mismatches = 0;
    for (std::size_t k = 0; k < in.size(); ++k) {
        const double out = refamp::sample(*viaDriver, in[k], refamp::stepFast);
        if (static_cast<float>(out) != buf[k]) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
