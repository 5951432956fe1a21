// Component values as tabled, in order, with no field missing or added.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "model/parts.h"
#include "model/setting.h"

namespace {

// Checks the default values and memory layout of vela::Parts, and the defaults and equality of
// vela::Setting. One table pairs a name, byte offset, size and expected value for each field it
// lists, and both Parts tests walk it. The first reads each value through its offset; the second
// uses offsets and sizes alone to show that the rows cover the whole record. A field added to or
// moved within Parts therefore needs the same change in the table, at the same position.
struct Field {
    const char* name;
    std::size_t offset;
    std::size_t size;
    double expected;
};

// One path yields the printed name, the offset and the size, so these cannot disagree. Dotted
// paths work too: fet.idss gives the name "fet.idss" and its offset from the start of Parts, not
// from fet. The Parts{} inside sizeof is never evaluated.
#define F(path, value) Field{#path, offsetof(vela::Parts, path), sizeof(vela::Parts{}.path), value}

const std::vector<Field>& table() {
    static const std::vector<Field> t = {
        F(vPos, 30.3), F(vNeg, -10), F(rPos, 0.5), F(rNeg, 5), F(rInBuf, 50), F(rInSeries, 10e3),
        F(cInShunt, 2.2e-10), F(inClip, 13.5), F(cInCouple, 6.8e-6), F(potIn, 10e3), F(rAtten, 27e3),
        F(cFetOut, 1e-6), F(rPreIn, 1e3), F(cPreIn, 27e-12), F(rPreBias, 560e3), F(rPre1Coll, 1e6),
        F(rPre1Emit, 180), F(rS13, 180), F(rPreFbSeries, 150), F(trimPreFb, 100), F(cSource, 100e-6),
        F(rSource, 10e3), F(rPreDecouple, 6.8e3), F(cPreDecouple, 100e-6), F(rPre2Coll, 22e3),
        F(rPre2Emit, 82), F(rPre2EmitDc, 1.8e3), F(cPre2Emit, 100e-6), F(rPreFb, 7.5e3),
        F(cGateDrive, 0.22e-6), F(rGateH, 2.2e6), F(cGateH, 200e-12), F(rGateB, 2.2e6),
        F(cGateB, 200e-12), F(cHold, 0.22e-6), F(trimPreFbPos, 0.5), F(cPreOut, 47e-6),
        F(potOut, 100e3),
        F(cOutIn, 1e-6), F(rOutDecouple, 10e3), F(cOutDecouple, 47e-6), F(rOutBiasTop, 1e6),
        F(rOutBiasBot, 200e3), F(rOut1Coll, 68e3), F(rOut1Emit, 2e3), F(rOut1EmitAc, 11e3),
        F(cOut1EmitAc, 100e-6), F(rOutFb, 4.3e3), F(rOut2Emit, 10e3), F(rOut3Emit, 100),
        F(cOutComp, 10e-12), F(rOutComp, 1e3), F(rOutBootTop, 1.2e3), F(rOutBootBot, 1.2e3),
        F(cOutBoot, 22e-6), F(cE9, 47e-12), F(rOutEmitTop, 4.3), F(rOutEmitBot, 4.3), F(cOut, 470e-6),
        F(rLoadA, 1e3), F(rLoadB, 10e3),
        F(rRatioFeed, 56e3), F(rRatioZY, 68e3), F(rRatioWZ, 56e3), F(rRatioVW, 56e3), F(rRatioV, 47e3),
        F(cScIn, 1e-6), F(rSc1Fb, 1e6), F(rSc1Bias, 470e3), F(rSc1Coll, 47e3), F(rSc1Emit, 4.7e3),
        F(rSc2Emit, 2.4e3), F(rJ64, 270), F(rSc3BiasTop, 182e3), F(rSc3BiasBot, 38.3e3),
        F(rSc3Coll, 44.2e3), F(rSc3Emit, 7.68e3), F(rSc4Emit, 2.4e3), F(rPP, 180), F(rScFb, 47e3),
        F(rScDecouple, 4.7e3), F(cScDecouple, 47e-6), F(cRect1, 6.8e-6), F(cRect2, 6.8e-6),
        F(rRect1, 47e3), F(rRect2, 47e3), F(cAC, 100e-6), F(rAttackMin, 470), F(cAttack, 22e-9),
        F(potAttack, 25e3), F(potRelease, 5e6), F(rRelease, 270e3), F(rThreshTop, 150),
        F(rBleed, 10e6), F(rThreshA01, 470), F(rThreshA12, 560), F(rThreshA23, 1.5e3),
        F(rThreshNeg, 2.2e3), F(trimBias, 2e3), F(rBiasNeg, 10e3), F(rBiasGnd, 3.9e3),
        F(trimBiasPos, 0.53813),
        F(fet.idss, 0.004), F(fet.vto, -2.0), F(fet.lambda, 0.02),
        F(bjtPre.is, 1e-14), F(bjtPre.bf, 350), F(bjtPre.br, 2), F(bjtPre.sign, 1), F(bjtPre.vaf, 100),
        F(bjtOutIn.is, 1e-14), F(bjtOutIn.bf, 250), F(bjtOutIn.br, 2), F(bjtOutIn.sign, 1), F(bjtOutIn.vaf, 100),
        F(bjtOutPnp.is, 1e-14), F(bjtOutPnp.bf, 400), F(bjtOutPnp.br, 2), F(bjtOutPnp.sign, -1), F(bjtOutPnp.vaf, 100),
        F(bjtOutTop.is, 1e-13), F(bjtOutTop.bf, 100), F(bjtOutTop.br, 2), F(bjtOutTop.sign, 1), F(bjtOutTop.vaf, 100),
        F(bjtOutBot.is, 1e-13), F(bjtOutBot.bf, 100), F(bjtOutBot.br, 2), F(bjtOutBot.sign, -1), F(bjtOutBot.vaf, 100),
        F(bjtSc.is, 1e-14), F(bjtSc.bf, 250), F(bjtSc.br, 2), F(bjtSc.sign, 1), F(bjtSc.vaf, 100),
        F(diodeBias.is, 1.41e-8), F(diodeBias.nvt, 0.102580736), F(diodeBias.isRev, -1),
        F(diodeRect.is, 2.52e-9), F(diodeRect.nvt, 0.045292704), F(diodeRect.isRev, 1e-10),
        F(cHpf, 47e-9), F(hpfMin, 20), F(hpfMax, 600),
    };
    return t;
}
#undef F

TEST(Parts, DefaultsEqualTheTableFieldByField) {
    const vela::Parts p;
    const auto& t = table();
    // Stops here on a wrong length; a new field means raising this count as well as adding its
    // row.
    ASSERT_EQ(t.size(), 144u);
    for (std::size_t k = 0; k < t.size(); ++k) {
        const char* at = reinterpret_cast<const char*>(&p) + t[k].offset;
        // Has to come before the read below, which takes the bytes as a double: a float or int
        // field would otherwise be misread. ASSERT ends the test at the first such row.
        ASSERT_EQ(t[k].size, sizeof(double)) << t[k].name;
        const double got = *reinterpret_cast<const double*>(at);
        // Exact comparison, no tolerance: the default must be the same double as the one in the
        // table.
        EXPECT_EQ(got, t[k].expected) << "field #" << k << " " << t[k].name;
    }
}

// The table is in declaration order and tiles the record: a field missing from
// the table (or from the record) leaves a gap, a reordering breaks monotonicity.
TEST(Parts, TableCoversTheRecordInOrder) {
    const auto& t = table();
    std::size_t end = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
        EXPECT_GE(t[k].offset, end) << t[k].name << " out of order";
        // Less than one alignment step is tolerated as padding. With 8-byte doubles, a row ending
        // at 8 followed by one at 16 leaves 8, which is not below 8, so the skipped field is
        // reported. An offset below end wraps to a huge unsigned value and fails here too.
        EXPECT_LT(t[k].offset - end, alignof(double)) << "gap before " << t[k].name;
        end = t[k].offset + t[k].size;
    }
    // Catches fields missing after the last row, where no later offset would expose the gap.
    EXPECT_LT(sizeof(vela::Parts) - end, alignof(double));
}

TEST(Setting, DefaultIsMidPotsFourToOneFilterOffLogTaper) {
    const vela::Setting s;
    EXPECT_EQ(s.input, 0.5);
    EXPECT_EQ(s.output, 0.5);
    EXPECT_EQ(s.attack, 0.5);
    EXPECT_EQ(s.release, 0.5);
    EXPECT_EQ(s.ratio, 0);
    EXPECT_EQ(s.varRatio, 0);
    EXPECT_FALSE(s.hpfOn);
    EXPECT_EQ(s.hpfPos, 0);
    EXPECT_EQ(s.taper, 0);
    vela::Setting o = s;
    EXPECT_TRUE(o == s);
    // Only taper differs now, so this fails if the equality operator leaves taper out.
    o.taper = 1;
    EXPECT_FALSE(o == s);
}

} // namespace
