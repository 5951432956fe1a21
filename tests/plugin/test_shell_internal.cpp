// Shell internals that no host call shows directly: main-thread requests, the hand-over
// slots emptied by joinWorker and pl_main, timer clean-up, and failures inside activation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "plugin/clap/velaplugin.h"
#include "tests/host/testhost.h"

// Allocation failure on demand: the next allocation on this thread throws once armed.
namespace {
thread_local bool g_failNextAlloc = false;
}

void* operator new(std::size_t n)
{
    if (g_failNextAlloc) {
        g_failNextAlloc = false;
        throw std::bad_alloc();
    }
    if (void* q = std::malloc(n ? n : 1)) return q;
    throw std::bad_alloc();
}
// The form std::stable_sort's buffer uses: replaced too, so that every new here pairs with the
// delete below.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
// Released with free to match (the library's delete does the same, but a sanitizer's
// replacement would report malloc vs delete).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // new above allocates with malloc
void operator delete(void* q) noexcept { std::free(q); }
void operator delete(void* q, std::size_t) noexcept { std::free(q); }
void operator delete(void* q, const std::nothrow_t&) noexcept { std::free(q); }
#pragma GCC diagnostic pop

namespace {

struct Shell : ::testing::Test {
    th::Host host;
    Plugin* p = pl_create(host.clap(), nullptr);
    const clap_plugin* cp = &p->plugin;
    bool initialised = cp->init(cp);
    ~Shell() override
    {
        if (p) cp->destroy(cp);
    }
};

AmpNode* chain(int n)
{
    AmpNode* head = nullptr;
    for (int i = 0; i < n; ++i) {
        auto* node = new AmpNode;
        node->next = head;
        head = node;
    }
    return head;
}

}  // namespace

TEST_F(Shell, ManyMainThreadRequestsGiveOneCallback)
{
    for (int i = 0; i < 100; ++i) ask_main(p);
    EXPECT_EQ(host.callbackRequests.load(), 1);
    EXPECT_TRUE(host.deliverMainThread(cp));
    ask_main(p);
    EXPECT_EQ(host.callbackRequests.load(), 2);

    // From several threads at once, still one outstanding request.
    EXPECT_TRUE(host.deliverMainThread(cp));
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) ask_main(p);
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(host.callbackRequests.load(), 3);
}

TEST_F(Shell, MainThreadFreesRetiredNodesAndStartsOneWorkerWhileActive)
{
    p->rebuilder.retiredNodes.store(chain(3));
    p->rebuilder.rebuildRequested.store(true);
    cp->on_main_thread(cp);  // inactive: frees, starts nothing
    EXPECT_EQ(p->rebuilder.retiredNodes.load(), nullptr);
    EXPECT_FALSE(p->rebuilder.worker.joinable());
    EXPECT_TRUE(p->rebuilder.rebuildRequested.load());

    ASSERT_TRUE(cp->activate(cp, 48000, 1, 128));
    p->rebuilder.rebuildPending.store(true);
    p->rebuilder.rebuildRequested.store(true);
    cp->on_main_thread(cp);
    EXPECT_TRUE(p->rebuilder.worker.joinable());
    EXPECT_FALSE(p->rebuilder.rebuildRequested.load());
    cp->deactivate(cp);  // joins the worker and clears every slot
    EXPECT_FALSE(p->rebuilder.worker.joinable());
    EXPECT_FALSE(p->rebuilder.workerRunning.load());
    EXPECT_FALSE(p->rebuilder.rebuildPending.load());
}

TEST_F(Shell, JoinWorkerEmptiesEverySlot)
{
    p->rebuilder.retiredNodes.store(chain(2));
    p->rebuilder.builtNode.store(chain(1));
    p->rebuilder.rebuildRequested.store(true);
    p->rebuilder.rebuildPending.store(true);
    p->rebuilder.workerRunning.store(true);
    p->audio.switchFadePending = true;
    p->audio.ramp.len = 100;
    p->audio.ramp.pos = 5;
    p->audio.ramp.dir = -1;
    p->audio.stableSamples = 777;
    p->joinWorker();
    EXPECT_EQ(p->rebuilder.retiredNodes.load(), nullptr);
    EXPECT_EQ(p->rebuilder.builtNode.load(), nullptr);
    EXPECT_FALSE(p->rebuilder.rebuildRequested.load());
    EXPECT_FALSE(p->rebuilder.rebuildPending.load());
    EXPECT_FALSE(p->rebuilder.workerRunning.load());
    EXPECT_FALSE(p->rebuilder.cancelBuild.load());
    EXPECT_FALSE(p->audio.switchFadePending);
    EXPECT_EQ(p->audio.ramp.len + p->audio.ramp.pos + p->audio.ramp.dir, 0);
    EXPECT_EQ(p->audio.stableSamples, 0);

    // Activation starts from the same clean slate, whatever was left.
    p->rebuilder.builtNode.store(chain(1));
    p->shared.idle.store(true);
    p->audio.lastProcessTime = 123;
    ASSERT_TRUE(cp->activate(cp, 44100, 1, 64));
    EXPECT_EQ(p->rebuilder.builtNode.load(), nullptr);
    EXPECT_EQ(p->sampleRate, 44100);
    EXPECT_FALSE(p->shared.idle.load());
    EXPECT_TRUE(p->audio.resetRequested.load());
    EXPECT_TRUE(p->shared.paramsChanged.load());
    EXPECT_EQ(p->audio.lastProcessTime, 0);
    EXPECT_EQ(p->audio.scratch[0].size(), 64u + 16);
    EXPECT_EQ(p->audio.scratch[1].size(), 64u + 16);
    EXPECT_TRUE(p->active.load());
    cp->deactivate(cp);
    EXPECT_FALSE(p->active.load());
    EXPECT_EQ(p->audio.amp[0], nullptr);
    EXPECT_EQ(p->audio.referenceAmp, nullptr);
}

// Nothing thrown inside activation reaches the host: it reports failure instead.
TEST_F(Shell, FailedActivationReportsFalse)
{
    g_failNextAlloc = true;
    EXPECT_FALSE(cp->activate(cp, 48000, 1, 512));
    g_failNextAlloc = false;
    EXPECT_FALSE(p->active.load());
    EXPECT_EQ(p->audio.amp[0], nullptr);
    EXPECT_EQ(p->audio.referenceAmp, nullptr);
    // And it can be activated afterwards.
    EXPECT_TRUE(cp->activate(cp, 48000, 1, 512));
    cp->deactivate(cp);
}

TEST_F(Shell, DestroyUnregistersTheEditorTimer)
{
    clap_id id = 0;
    auto* ts = static_cast<const clap_host_timer_support*>(
        host.clap()->get_extension(host.clap(), CLAP_EXT_TIMER_SUPPORT));
    ASSERT_TRUE(ts->register_timer(host.clap(), 33, &id));
    p->editor.timerId = id;
    cp->destroy(cp);
    p = nullptr;
    EXPECT_EQ(host.unregistered(), std::vector<clap_id>{id});
    EXPECT_TRUE(host.timers().empty());
}

// A host probing sample rates, restoring a project or moving it to another device activates
// at one rate after another, with or without audio in between. Each activation brings
// amplifiers for its own rate (three of them, each its own copy), a parameter set before the
// first activation is kept, and audio passes in 32 and 64 bits.
TEST_F(Shell, ActivationAtOneRateAfterAnother)
{
    struct Step {
        double rate;
        bool process;
    };
    const Step steps[] = {{48000, false}, {44100, true}, {96000, true}, {44100, false},
                          {48000, false}, {48000, true}};
    auto* par = static_cast<const clap_plugin_params*>(cp->get_extension(cp, CLAP_EXT_PARAMS));
    th::InEvents level;
    level.param(param::OutputLevel, -3);
    par->flush(cp, level.get(), nullptr);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.rate);
        ASSERT_TRUE(cp->activate(cp, s.rate, 32, 1024));
        EXPECT_EQ(p->sampleRate, s.rate);
        const BlockProcessor& a = p->audio;
        ASSERT_NE(a.referenceAmp, nullptr);
        ASSERT_NE(a.amp[0], nullptr);
        ASSERT_NE(a.amp[1], nullptr);
        for (const auto* amp : {a.referenceAmp.get(), a.amp[0].get(), a.amp[1].get()})
            EXPECT_EQ(amp->fs, s.rate);
        EXPECT_NE(a.amp[0].get(), a.amp[1].get());
        EXPECT_NE(a.amp[0].get(), a.referenceAmp.get());
        if (s.process) {
            ASSERT_TRUE(cp->start_processing(cp));
            th::Bus32 in(2, 512), out(2, 512, 9.0f);
            th::Bus64 in64(2, 100, 0.25), out64(2, 100, 9.0);
            double peak = 0;
            for (int k = 0; k < 40; ++k) {
                for (uint32_t j = 0; j < 512; ++j)
                    in.ch(0)[j] = in.ch(1)[j] = 0.4f * float(std::sin(0.05 * (512 * k + j)));
                th::Block blk(512, &in, &out);
                blk.proc.steady_time = 512 * k;
                EXPECT_EQ(blk.run(cp), CLAP_PROCESS_CONTINUE);
                for (uint32_t j = 0; j < 512; ++j) {
                    ASSERT_TRUE(std::isfinite(out.ch(0)[j]));
                    peak = std::max(peak, double(std::fabs(out.ch(0)[j])));
                }
            }
            EXPECT_GT(peak, 1e-3) << "audio passes";
            th::Block blk64(100, &in64, &out64);
            EXPECT_EQ(blk64.run(cp), CLAP_PROCESS_CONTINUE);
            for (uint32_t j = 0; j < 100; ++j) ASSERT_TRUE(std::isfinite(out64.ch(1)[j]));
            cp->reset(cp);
            cp->stop_processing(cp);
        }
        cp->on_main_thread(cp);  // allowed at any time
        double level = 0;
        par->get_value(cp, param::OutputLevel, &level);
        EXPECT_EQ(level, -3);
        cp->deactivate(cp);
        EXPECT_EQ(a.amp[0], nullptr);
        EXPECT_EQ(a.referenceAmp, nullptr);
    }
    EXPECT_TRUE(cp->init(cp));
}

// The change flag tells the audio thread to re-read the parameters: only real value events
// may raise it.
TEST_F(Shell, OnlyAppliedEventsMarkParamsChanged)
{
    auto* par = static_cast<const clap_plugin_params*>(cp->get_extension(cp, CLAP_EXT_PARAMS));
    p->shared.paramsChanged.store(false);
    th::InEvents ignored;
    ignored.param(param::Count, 1);
    ignored.mod(param::Input, 1);
    ignored.gesture(param::Input, true);
    par->flush(cp, ignored.get(), nullptr);
    EXPECT_FALSE(p->shared.paramsChanged.load());
    th::InEvents one;
    one.param(param::Release, 2);
    par->flush(cp, one.get(), nullptr);
    EXPECT_TRUE(p->shared.paramsChanged.load());
}

// A loaded peak must survive a reset the editor asked for before the load; a failed load
// leaves both alone.
TEST_F(Shell, LoadedPeakReplacesAPendingReset)
{
    auto* st = static_cast<const clap_plugin_state*>(cp->get_extension(cp, CLAP_EXT_STATE));
    p->shared.peakLevel.store(0.25);
    p->shared.peakResetRequested.store(true);
    p->shared.paramsChanged.store(false);
    th::IStream bad("999=0.5\n");
    bad.errorAt = 4;
    EXPECT_FALSE(st->load(cp, bad.get()));
    EXPECT_TRUE(p->shared.peakResetRequested.load());
    EXPECT_EQ(p->shared.peakLevel.load(), 0.25);
    EXPECT_FALSE(p->shared.paramsChanged.load());

    th::IStream good("999=0.5\n");
    ASSERT_TRUE(st->load(cp, good.get()));
    EXPECT_FALSE(p->shared.peakResetRequested.load());
    EXPECT_EQ(p->shared.peakLevel.load(), 0.5);
    EXPECT_TRUE(p->shared.paramsChanged.load());
}

// The test host's simulated main thread answers requests from another thread.
TEST_F(Shell, SimulatedMainThreadDeliversCallbacks)
{
    th::MainThread main(host, cp);
    std::thread::id mainId;
    main.run([&] { mainId = std::this_thread::get_id(); });
    EXPECT_NE(mainId, std::this_thread::get_id());
    for (int round = 1; round <= 3; ++round) {
        p->rebuilder.retiredNodes.store(chain(2));
        ask_main(p);
        for (int spin = 0; spin < 2000 && main.delivered() < round; ++spin)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(main.delivered(), round);
        main.run([] {});  // the callback has returned
        EXPECT_FALSE(p->mainRequested.load());
        EXPECT_EQ(p->rebuilder.retiredNodes.load(), nullptr);
    }
    EXPECT_EQ(host.callbackRequests.load(), 3);
}
