// The rebuild worker and the hand-over, with a simulated main thread that delivers the host's
// main-thread callbacks while the test thread processes audio; teardown while a worker
// settles; concurrent first builds; the input reference while the main thread resets the peak.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/alloc_hook.h"
#include "tests/pipeline/rig.h"

namespace {

using rig::Instance;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kBlock = 256;

// Feeds a continuous sine block by block and counts the audio thread's rebuild requests (the
// moments rebuildPending rises) and adoptions (referenceAmp replaced).
struct Driver {
    Instance& inst;
    uint64_t phase = 0;
    std::vector<float> x = std::vector<float>(kBlock), o = std::vector<float>(kBlock);
    int requests = 0;
    int adoptions = 0;

    void block()
    {
        for (uint32_t j = 0; j < kBlock; ++j)
            x[j] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * double(phase + j) /
                                                     rig::kRate));
        phase += kBlock;
        Plugin& p = inst.rec();
        const bool pendingBefore = p.rebuilder.rebuildPending.load();
        const vela::Amp* refBefore = p.audio.referenceAmp.get();
        inst.run(x.data(), nullptr, o.data(), nullptr, kBlock);
        if (!pendingBefore && p.rebuilder.rebuildPending.load()) ++requests;
        if (p.audio.referenceAmp.get() != refBefore) ++adoptions;
    }
    // Runs blocks (at about twice real time, leaving the worker room) until pred holds.
    template <class Pred>
    bool until(Pred pred, double maxSeconds)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(maxSeconds);
        while (!pred()) {
            if (Clock::now() > end) return false;
            block();
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
        }
        return true;
    }
    void blocks(int n)
    {
        for (int i = 0; i < n; ++i) block();
    }
};

// Half a second of rest at 48 kHz in 256-sample blocks.
constexpr int kRestBlocks = 94;  // ceil(24000 / 256)


std::string describe(const vela::Setting& s)
{
    std::ostringstream o;
    o.precision(17);
    o << "{in " << s.input << " out " << s.output << " att " << s.attack << " rel " << s.release
      << " ratio " << s.ratio << " var " << s.varRatio << " hpf " << s.hpfOn << " pos " << s.hpfPos
      << " taper " << s.taper << "}";
    return o.str();
}

// The reference's live cores run exactly what the controls ask of amplifier 0.
testing::AssertionResult referenceMatchesTargets(const Plugin& p)
{
    for (int k = 0; k < 2; ++k)
        if (!(p.audio.referenceAmp->cores[k].setting == p.audio.amp[0]->targets[k]))
            return testing::AssertionFailure()
                   << "stage " << k << ": reference " << describe(p.audio.referenceAmp->cores[k].setting)
                   << " targets " << describe(p.audio.amp[0]->targets[k]);
    return testing::AssertionSuccess();
}

// Sanitizers slow everything down by an order of magnitude.
#if defined(__SANITIZE_THREAD__)
constexpr double kSlow = 10.0;
#else
constexpr double kSlow = 1.0;
#endif

TEST(Rebuild, KnobInMotionStartsNoBuildAndOneBuildFollowsRest)
{
    Instance inst(true);
    inst.activate();
    Driver d{inst};
    // Three seconds of a knob in motion.
    for (int i = 0; i < 3 * 48000 / int(kBlock); ++i) {
        inst.setParam(param::Input, 3.0 + 0.002 * i);
        d.block();
    }
    EXPECT_EQ(d.requests, 0);
    // At rest: the request comes with the block that completes half a second.
    d.blocks(kRestBlocks - 1);
    EXPECT_EQ(d.requests, 0);
    d.block();
    EXPECT_EQ(d.requests, 1);
    ASSERT_TRUE(d.until([&] { return d.adoptions > 0; }, 300.0)) << "no build arrived";
    EXPECT_EQ(d.requests, 1);
    EXPECT_EQ(d.adoptions, 1);
    const Plugin& p = inst.rec();
    EXPECT_TRUE(referenceMatchesTargets(p));
    // The main thread frees the old reference; the worker is done.
    ASSERT_TRUE(d.until([&] { return p.rebuilder.retiredNodes.load() == nullptr; }, 10.0));
    EXPECT_FALSE(p.rebuilder.workerRunning.load());
    EXPECT_FALSE(p.rebuilder.rebuildPending.load());
    // Nothing more to build while the settings rest.
    d.blocks(2 * kRestBlocks);
    EXPECT_EQ(d.requests, 1);
    // A restart from a reference built for exactly these settings needs no fade-in.
    inst.plugin->reset(inst.plugin);
    d.block();
    EXPECT_EQ(p.audio.ramp.dir, 0);
    EXPECT_NE(d.o[0], 0.0f);
    inst.deactivate();
}

TEST(Rebuild, StaleBuildIsRetiredAndAnotherFollows)
{
    Instance inst(true);
    inst.activate();
    Driver d{inst};
    const Plugin& p = inst.rec();
    d.blocks(kRestBlocks + 1);  // the first block starts watching
    ASSERT_EQ(d.requests, 1);
    // A knob moves under a settling worker once it has taken its circuit values (which it does
    // first). Should the worker start so late that it takes the new value, its build is simply
    // current: it is adopted, and the next attempt moves the knob again.
    bool stale = false;
    for (int attempt = 0; attempt < 5 && !stale; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(d.until([&] { return p.rebuilder.workerRunning.load(); }, 10.0));
        const auto t = Clock::now() + std::chrono::milliseconds(20);
        d.until([&] { return Clock::now() > t; }, 1.0);
        const vela::Amp* before = p.audio.referenceAmp.get();
        const int adopted = d.adoptions, requested = d.requests;
        inst.setParam(param::Output, 6.0 + attempt);
        ASSERT_TRUE(d.until([&] { return !p.rebuilder.rebuildPending.load(); }, 300.0)) << "no build arrived";
        stale = p.audio.referenceAmp.get() == before;
        if (!stale) {
            EXPECT_EQ(d.adoptions, adopted + 1);
            EXPECT_TRUE(referenceMatchesTargets(p)) << "a build for old values was adopted";
            // Rest again for the next attempt's request.
            ASSERT_TRUE(d.until([&] { return d.requests > requested; }, 300.0));
            continue;
        }
        EXPECT_EQ(d.adoptions, adopted);
        // Half a second after the hand-over a new build is asked for, and that one fits.
        ASSERT_TRUE(d.until([&] { return d.adoptions > adopted; }, 300.0));
        EXPECT_EQ(d.requests, requested + 1);
        EXPECT_EQ(d.adoptions, adopted + 1);
        EXPECT_TRUE(referenceMatchesTargets(p));
    }
    EXPECT_TRUE(stale) << "no build went stale in five attempts";
    inst.deactivate();
}

// Deactivation and destruction cancel a settling worker, return promptly and leave nothing.
TEST(Rebuild, TeardownWhileWorkerSettlesIsPromptAndLeavesNothing)
{
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "deactivate");
        auto inst = std::make_unique<Instance>(true);
        inst->activate();
        inst->deactivate();  // the instance's own buffers exist from here on
        const int64_t live = allocs::liveBytes();
        inst->activate();
        const int64_t oneActivation = allocs::liveBytes() - live;  // three amplifiers
        Driver d{*inst};
        d.blocks(kRestBlocks + 1);  // the first block starts watching
        ASSERT_EQ(d.requests, 1);
        const Plugin& p = inst->rec();
        ASSERT_TRUE(d.until([&] { return p.rebuilder.workerRunning.load(); }, 10.0));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto t0 = Clock::now();
        if (destroy) {
            inst.reset();
        } else {
            inst->deactivate();
        }
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        EXPECT_LT(took, 2.0 * kSlow);
        if (!destroy) {
            EXPECT_EQ(p.rebuilder.builtNode.load(), nullptr);
            EXPECT_EQ(p.rebuilder.retiredNodes.load(), nullptr);
            EXPECT_FALSE(p.rebuilder.workerRunning.load());
            EXPECT_FALSE(p.rebuilder.worker.joinable());
            EXPECT_EQ(p.audio.referenceAmp, nullptr);
            if (allocs::enabled()) {
                // The test host keeps a few records of its own; an amplifier left behind would
                // be a third of an activation.
                EXPECT_LT(allocs::liveBytes() - live, oneActivation / 30);
            }
        }
    }
}

// First builds for a new sample rate may run at once on two threads; both instances get working,
// identical amplifiers, and a later activation copies the prototype.
TEST(Prototype, ConcurrentFirstBuildsAndCacheHit)
{
    constexpr double rate = 32000;
    Instance a, b, c;
    for (Instance* i : {&a, &b, &c}) rig::matchPrototype(*i);
    std::thread ta([&] { a.plugin->activate(a.plugin, rate, 1, 256); });
    std::thread tb([&] { b.plugin->activate(b.plugin, rate, 1, 256); });
    ta.join();
    tb.join();
    const auto t0 = Clock::now();
    c.plugin->activate(c.plugin, rate, 1, 256);
    const double warm = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_LT(warm, 0.5) << "the third activation should copy the cached prototype";
    const auto x = rig::sine(440, 0.5, 12 * kBlock);
    std::vector<float> oa(x.size()), ob(x.size()), oc(x.size());
    for (size_t at = 0; at < x.size(); at += kBlock) {
        a.run(x.data() + at, nullptr, oa.data() + at, nullptr, kBlock);
        b.run(x.data() + at, nullptr, ob.data() + at, nullptr, kBlock);
        c.run(x.data() + at, nullptr, oc.data() + at, nullptr, kBlock);
    }
    EXPECT_EQ(oa, ob);
    EXPECT_EQ(oa, oc);
    EXPECT_GT(*std::max_element(oa.begin(), oa.end()), 0.01f);
    for (Instance* i : {&a, &b, &c}) i->plugin->deactivate(i->plugin);
}

// The main thread forgets the learned peak (an editor reset, a state load) while blocks run:
// each block must undo its input scaling with the very peak it applied. Were the peak re-read
// for the way out, a reset landing in between would leave the block at 0.01 instead of about
// 0.4, some 30 dB too quiet (and a load of a large peak as much too loud).
TEST(InputReference, PeakResetConcurrentlyNeverUnbalancesABlock)
{
    Instance inst;
    rig::matchPrototype(inst);
    inst.activate();
    Driver d{inst};
    auto blockRms = [&] {
        double s = 0;
        for (float v : d.o) s += double(v) * v;
        return std::sqrt(s / kBlock);
    };
    double normal = 1e9;
    for (int i = 0; i < 100; ++i) {
        d.block();
        if (i >= 60) normal = std::min(normal, blockRms());
    }
    ASSERT_GT(normal, 0.01);
    std::atomic<bool> stop{false};
    std::thread hammer([&] {
        Plugin& p = inst.rec();
        while (!stop.load(std::memory_order_relaxed)) p.shared.peakLevel.store(0.0);
    });
    double quietest = 1e9;
    for (int i = 0; i < 400; ++i) {
        d.block();
        quietest = std::min(quietest, blockRms());
    }
    stop = true;
    hammer.join();
    EXPECT_GT(quietest, normal / 4);
}

}  // namespace
