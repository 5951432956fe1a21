// Real-time behaviour of the block processing: no heap allocation on the audio thread while the
// settings stand still, and a block that throws leaves nothing silent behind. Allocations are
// counted (and made to fail) by the replaced operator new and malloc of this test program.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "tests/pipeline/alloc_hook.h"
#include "tests/pipeline/rig.h"

namespace {

using rig::Instance;
constexpr uint32_t kBlock = 256;

struct Feed {
    uint64_t phase = 0;
    std::vector<float> l = std::vector<float>(kBlock), r = std::vector<float>(kBlock);
    std::vector<float> ol = std::vector<float>(kBlock), orr = std::vector<float>(kBlock);
    void next(double amp = 0.4)
    {
        for (uint32_t j = 0; j < kBlock; ++j) {
            const double t = double(phase + j) / rig::kRate;
            l[j] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * 440 * t));
            r[j] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * 330 * t));
        }
        phase += kBlock;
    }
};

// Processes one block with the audio thread's allocations counted. A block after a scheduler
// stall restarts the amplifiers (a copy, which may allocate): that is no steady state.
int64_t countedRun(Instance& inst, Feed& f)
{
    allocs::reset();
    allocs::watch(true);
    inst.run(f.l.data(), f.r.data(), f.ol.data(), f.orr.data(), kBlock);
    allocs::watch(false);
    return allocs::count();
}

TEST(Realtime, NoAllocationWhileSettingsStandStill)
{
    if (!allocs::enabled()) GTEST_SKIP() << "allocation hooks are off under the sanitizer";
    Instance inst(true);
    inst.activate();
    Feed f;
    for (int i = 0; i < 40; ++i) {  // warm-up: restart, amplifier 1 joins, first publications
        f.next();
        inst.run(f.l.data(), f.r.data(), f.ol.data(), f.orr.data(), kBlock);
    }
    // Processing, meters and histories well past their cap, and the hand-over of a rebuilt
    // reference (the settings differ from the prototype's, so one is built after 0.5 s).
    const Plugin& p = inst.rec();
    int64_t total = 0;
    int blocks = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    const vela::Amp* ref = p.audio.referenceAmp.get();
    while ((blocks < 3000 || p.audio.referenceAmp.get() == ref) && std::chrono::steady_clock::now() < end) {
        f.next();
        total += countedRun(inst, f);
        ++blocks;
        if (blocks % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_NE(p.audio.referenceAmp.get(), ref) << "the rebuilt reference never arrived";
    EXPECT_EQ(total, 0) << "allocations over " << blocks << " blocks";
    // Restart from the new reference (a restart may allocate: not counted), then silence into
    // idle and back.
    inst.plugin->reset(inst.plugin);
    f.next();
    inst.run(f.l.data(), f.r.data(), f.ol.data(), f.orr.data(), kBlock);
    std::fill(f.l.begin(), f.l.end(), 0.0f);
    std::fill(f.r.begin(), f.r.end(), 0.0f);
    for (int i = 0; i < 500 && !p.shared.idle; ++i) total += countedRun(inst, f);
    EXPECT_TRUE(p.shared.idle.load());
    f.next();
    total += countedRun(inst, f);
    EXPECT_FALSE(p.shared.idle.load());
    EXPECT_EQ(total, 0);
    inst.deactivate();
}

// The block that applies a pending switch fails halfway (an allocation inside the circuit's
// re-application throws): that block is silent, and the output must come back afterwards.
TEST(Realtime, ExceptionWhileApplyingASwitchDoesNotLeaveSilence)
{
    if (!allocs::enabled()) GTEST_SKIP() << "allocation hooks are off under the sanitizer";
    Instance inst;
    inst.activate();
    Feed f;
    for (int i = 0; i < 60; ++i) {
        f.next();
        inst.run(f.l.data(), nullptr, f.ol.data(), nullptr, kBlock);
    }
    const Plugin& p = inst.rec();
    ASSERT_EQ(p.audio.rampDir, 0);
    inst.setParam(4, 2);
    f.next();
    allocs::failAfter(0);
    inst.run(f.l.data(), nullptr, f.ol.data(), nullptr, kBlock);
    allocs::failAfter(-1);
    EXPECT_TRUE(std::all_of(f.ol.begin(), f.ol.end(), [](float v) { return v == 0.0f; }))
        << "a failed block must be silent";
    EXPECT_FALSE(p.audio.switchFadePending);
    double energy = 0;
    for (int i = 0; i < 10; ++i) {
        f.next();
        inst.run(f.l.data(), nullptr, f.ol.data(), nullptr, kBlock);
        for (float v : f.ol) energy += double(v) * v;
    }
    EXPECT_EQ(p.audio.rampDir, 0);
    EXPECT_GT(energy, 1.0) << "output stuck at silence after the failed switch";
}

}  // namespace
