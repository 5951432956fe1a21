// The editor tick inside the instance: status line, histories, needle, the model's callbacks
// and the per-instance display connections. Links the plug-in library to look at the record.
#include <gtest/gtest.h>

#include "tests/gui/xserver.h"
#include "tests/host/testhost.h"

#include "gui/gui.h"
#include "gui/xtrap.h"
#include "plugin/clap/gui_ext.h"
#include "plugin/clap/oversampling.h"
#include "plugin/clap/velaplugin.h"

#include <cmath>
#include <cstdlib>

namespace {

const clap_plugin_descriptor DESC_T = {CLAP_VERSION, "test.kestrel", "Kestrel", "Orvane", "", "", "",
                                       "1.5",        "",             nullptr};

class Tick : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        p = pl_create(host.clap(), &DESC_T);
        p->plugin.init(&p->plugin);
        ASSERT_TRUE(EXT_GUI.create(&p->plugin, CLAP_WINDOW_API_X11, false));
        ASSERT_NE(p->editor.gui, nullptr);
    }
    void TearDown() override
    {
        if (p)
            p->plugin.destroy(&p->plugin);
    }
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            EXT_TIMER.on_timer(&p->plugin, p->editor.timerId);
    }
    th::Host host;
    Plugin* p = nullptr;
};

TEST_F(Tick, StatusLineRefreshesEvery15TicksButTailAtOnce)
{
    p->shared.cpuLoad = 0.07;
    p->sampleRate = 48000;
    tick();
    EXPECT_EQ(p->editor.statusText, "CPU 7 % of one core \u00b7 48000 Hz");
    EXPECT_EQ(p->editor.gui->statusFn(), p->editor.statusText);

    p->shared.cpuLoad = 0.2;
    tick(14);
    EXPECT_EQ(p->editor.statusText, "CPU 7 % of one core \u00b7 48000 Hz");
    tick();
    EXPECT_EQ(p->editor.statusText, "CPU 20 % of one core \u00b7 48000 Hz");

    p->shared.cpuLoad = 0.3;
    p->shared.idle = true;
    tick();
    EXPECT_EQ(p->editor.statusText, "CPU 30 % of one core \u00b7 48000 Hz \u00b7 idle (silent input)");
    p->shared.cpuLoad = 0.4;
    p->sampleRate = 96000;
    tick();
    EXPECT_EQ(p->editor.statusText, "CPU 40 % of one core \u00b7 96000 Hz \u00b7 idle (silent input)");
}

TEST_F(Tick, HistoriesAreTakenAndBounded)
{
    p->active = true;
    p->shared.grHistory1.reserve(600);
    p->shared.grHistory2.reserve(600);
    p->shared.grHistory1 = {1, 2, 3};
    p->shared.grHistory2 = {4, 5, 6};
    std::size_t cap = p->shared.grHistory1.capacity();
    tick();
    EXPECT_EQ(p->editor.gui->history1, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(p->editor.gui->history2, (std::vector<double>{4, 5, 6}));
    EXPECT_TRUE(p->shared.grHistory1.empty());
    EXPECT_TRUE(p->shared.grHistory2.empty());
    EXPECT_EQ(p->shared.grHistory1.capacity(), cap);  // the audio thread keeps its room

    // not live: zeros scroll in, one per tick, never more than 240 kept (no window needed)
    p->active = false;
    tick(300);
    ASSERT_EQ(p->editor.gui->history1.size(), 240u);
    EXPECT_EQ(p->editor.gui->history2.size(), 240u);
    EXPECT_DOUBLE_EQ(p->editor.gui->history1.front(), 0.0);
    EXPECT_FALSE(p->editor.gui->live);
}

TEST_F(Tick, NeedleFollowsTheSelectedMeter)
{
    p->active = true;
    p->shared.grStage1 = 10;
    tick();
    EXPECT_NEAR(p->editor.gui->needle, -10 * 0.3981170619763076, 1e-12);
    tick(40);
    EXPECT_NEAR(p->editor.gui->needle, -10, 1e-6);
    EXPECT_DOUBLE_EQ(p->editor.gui->gr1, 10.0);

    p->shared.params[6] = 1;  // +8: 0 VU at +8 dBu
    p->shared.outRms = 0.775 * std::pow(10.0, 8 / 20.0);
    tick(60);
    EXPECT_NEAR(p->editor.gui->needle, 0, 1e-6);
    p->shared.outRms = 0;  // silence clamps at the bottom of the meter
    tick(60);
    EXPECT_NEAR(p->editor.gui->needle, -26, 1e-6);
    p->shared.params[6] = 3;
    tick(60);
    EXPECT_NEAR(p->editor.gui->needle, -26, 1e-6);
    p->active = false;
    tick(60);
    EXPECT_NEAR(p->editor.gui->needle, -25, 1e-6);
    p->shared.params[6] = 0;
    tick(60);
    EXPECT_NEAR(p->editor.gui->needle, 0, 1e-6);

    p->shared.peakLevel = 0.5;
    tick();
    EXPECT_NEAR(p->editor.gui->peakDb, -6.0206, 1e-4);
    p->shared.peakLevel = 0;
    tick();
    EXPECT_DOUBLE_EQ(p->editor.gui->peakDb, -999.0);
}

// The POWER lamp follows the host's activation; the meters' "live" also needs sound.
TEST_F(Tick, PowerFollowsActivationLiveAlsoNeedsInput)
{
    velagui::Gui& g = *p->editor.gui;
    struct Case {
        bool active, idle, powered, live;
    };
    for (const Case& c : {Case{false, false, false, false}, Case{true, false, true, true},
                          Case{true, true, true, false}, Case{false, true, false, false}}) {
        p->active = c.active;
        p->shared.idle = c.idle;
        tick();
        EXPECT_EQ(g.powered, c.powered) << c.active << c.idle;
        EXPECT_EQ(g.live, c.live) << c.active << c.idle;
    }
    p->active = false;
    p->shared.idle = false;
}

TEST_F(Tick, CallbacksReachTheInstance)
{
    velagui::Gui& g = *p->editor.gui;
    EXPECT_DOUBLE_EQ(g.getParam(1), 9.0);
    p->shared.peakLevel = 0.3;
    g.resetPeak();
    EXPECT_DOUBLE_EQ(p->shared.peakLevel.load(), 0.0);
    EXPECT_TRUE(p->shared.peakResetRequested.load());

    // a non-finite value never reaches the parameter, the host queue or the state
    int flushes = host.flushRequests.load();
    g.setParam(0, std::nan(""));
    g.setParam(0, INFINITY);
    EXPECT_DOUBLE_EQ(p->shared.params[0].load(), 2.0);
    EXPECT_TRUE(p->editor.guiEvents.empty());
    EXPECT_EQ(host.flushRequests.load(), flushes);

    g.setParam(0, 12);
    EXPECT_DOUBLE_EQ(p->shared.params[0].load(), 10.0);
    ASSERT_EQ(p->editor.guiEvents.size(), 3u);
    EXPECT_EQ(p->editor.guiEvents[0].kind, 1);
    EXPECT_EQ(p->editor.guiEvents[1].kind, 0);
    EXPECT_DOUBLE_EQ(p->editor.guiEvents[1].value, 10.0);
    EXPECT_EQ(p->editor.guiEvents[2].kind, 2);

    // closing the editor in a gesture ends it
    g.gesture(3, true);
    EXPECT_EQ(p->editor.guiEvents.gestureParam(), 3);
    EXT_GUI.destroy(&p->plugin);
    EXPECT_EQ(p->editor.guiEvents.gestureParam(), -1);
    EXPECT_EQ(p->editor.guiEvents.back().kind, 2);
    EXPECT_EQ(p->editor.guiEvents.back().param, 3);
    EXPECT_EQ(p->editor.gui, nullptr);
    EXPECT_NE(p->editor.display, nullptr);  // kept for the next create
}

// The oversampling callbacks read the instance's choices and change them only through its own
// setter, which refuses what it does not know and tells an inactive instance's host the new
// latency; the latency the editor quotes is the instance's.
TEST_F(Tick, OversamplingCallbacksReachTheInstance)
{
    velagui::Gui& g = *p->editor.gui;
    p->oversample[OVERSAMPLE_OFFLINE] = 4;
    EXPECT_EQ(g.getOversample(0), 1);
    EXPECT_EQ(g.getOversample(1), 4);
    EXPECT_EQ(g.getOversample(2), 1);
    EXPECT_EQ(g.getOversample(-1), 1);

    g.setOversample(0, 2);
    EXPECT_EQ(p->oversample[OVERSAMPLE_REALTIME], 2);
    EXPECT_EQ(p->reportedLatency, oversampleLatency(2));
    g.setOversample(1, 2);
    EXPECT_EQ(p->oversample[OVERSAMPLE_OFFLINE], 2);
    EXPECT_EQ(p->reportedLatency, oversampleLatency(2)) << "the host renders in real time";
    for (int bad : {0, 3, 8, -2})
        g.setOversample(0, bad);
    g.setOversample(2, 4);
    EXPECT_EQ(p->oversample[OVERSAMPLE_REALTIME], 2);
    EXPECT_EQ(p->oversample[OVERSAMPLE_OFFLINE], 2);
    for (int f : {1, 2, 4})
        EXPECT_EQ(g.oversampleLatency(f), int(oversampleLatency(f))) << f;
    EXPECT_TRUE(p->editor.guiEvents.empty()) << "no parameter moved";
}

TEST_F(Tick, EachInstanceHasItsOwnDisplay)
{
    Plugin* q = pl_create(host.clap(), &DESC_T);
    ASSERT_TRUE(EXT_GUI.create(&q->plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_NE(q->editor.display, nullptr);
    EXPECT_NE(q->editor.display, p->editor.display);
    EXPECT_TRUE(xtrap::owns(p->editor.display));
    EXPECT_TRUE(xtrap::owns(q->editor.display));
    _XDisplay* qd = q->editor.display;
    q->plugin.destroy(&q->plugin);
    EXPECT_FALSE(xtrap::owns(qd));
    EXPECT_TRUE(xtrap::owns(p->editor.display));

    // the same instance reuses its connection across editor closes
    _XDisplay* pd = p->editor.display;
    EXT_GUI.destroy(&p->plugin);
    ASSERT_TRUE(EXT_GUI.create(&p->plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_EQ(p->editor.display, pd);
}

// The trap: errors on an editor's connection are swallowed, anyone else's reach the handler
// that was installed before; nested guards restore it once.
int g_foreign = 0;
int foreignHandler(Display*, XErrorEvent*)
{
    ++g_foreign;
    return 0;
}

TEST(XTrap, SwallowsOnlyEditorErrors)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    Display* ours = XOpenDisplay(nullptr);
    Display* theirs = XOpenDisplay(nullptr);
    ASSERT_TRUE(ours && theirs);
    XSetErrorHandler(foreignHandler);
    xtrap::add(ours);
    {
        xtrap::Guard outer;
        {
            xtrap::Guard inner;
            EXPECT_EQ(xtrap::depth(), 2);
            XUnmapWindow(ours, Window(0x7ffffff3));  // BadWindow on our connection
            XSync(ours, False);
        }
        EXPECT_EQ(xtrap::depth(), 1);
        EXPECT_EQ(g_foreign, 0);
        XUnmapWindow(theirs, Window(0x7ffffff3));  // and on someone else's
        XSync(theirs, False);
        EXPECT_EQ(g_foreign, 1);
    }
    EXPECT_EQ(xtrap::depth(), 0);
    EXPECT_EQ(XSetErrorHandler(nullptr), &foreignHandler);

    // a handler installed by someone else while a guard is alive is left in place
    XSetErrorHandler(nullptr);
    {
        xtrap::Guard g;
        XSetErrorHandler(foreignHandler);
    }
    EXPECT_EQ(XSetErrorHandler(nullptr), &foreignHandler);
    xtrap::remove(ours);
    XCloseDisplay(ours);
    XCloseDisplay(theirs);
}

}  // namespace

// A host may call exit() with an instance still open and destroy it from its own static
// destructors, after this module's statics are gone. The editor's teardown at that point still
// has to find the registry of its connections.
struct LateTeardown {
    Display* d = nullptr;
    ~LateTeardown()
    {
        if (!d)
            return;
        xtrap::Guard g;
        bool known = xtrap::owns(d);
        xtrap::remove(d);
        XCloseDisplay(d);
        if (!known)
            std::_Exit(3);  // the registry was gone: fail the run, gtest has finished
    }
} g_lateTeardown;  // constructed before any registry use, so destroyed after it

TEST(XTrap, RegistrySurvivesStaticDestruction)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    g_lateTeardown.d = XOpenDisplay(nullptr);
    ASSERT_NE(g_lateTeardown.d, nullptr);
    xtrap::add(g_lateTeardown.d);  // still registered when the process exits
    SUCCEED();  // the check is a clean exit of this binary
}
