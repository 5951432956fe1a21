// The editor opened and closed again and again on the main thread while another thread keeps
// processing audio and the host's timer drives the editor tick: the audio must stay finite
// and the instance must come apart cleanly. Runs under ThreadSanitizer as well (label
// threaded). Needs an X server; skips without DISPLAY.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <clap/ext/gui.h>

#include "tests/gui/xserver.h"
#include "tests/host/testhost.h"

namespace {

TEST(EditorThreads, EditorOpenedAndClosedRepeatedlyWhileAudioRuns)
{
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server";
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Window parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1400, 900, 0, 0, 0);
    XMapWindow(d, parent);
    XSync(d, False);

    th::Host host;
    {
        th::Instance inst(host);
        const clap_plugin* p = inst.p;
        const auto* gui = inst.ext<clap_plugin_gui>(CLAP_EXT_GUI);
        ASSERT_NE(gui, nullptr);
        ASSERT_TRUE(p->activate(p, 48000, 1, 256));

        std::atomic<bool> stop{false};
        std::atomic<long> blocks{0}, bad{0};
        std::thread audio([&] {
            p->start_processing(p);
            th::Bus32 in(2, 256), out(2, 256);
            uint64_t at = 0;
            th::InEvents ev;
            while (!stop.load()) {
                for (uint32_t j = 0; j < 256; ++j, ++at)
                    in.ch(0)[j] = in.ch(1)[j] = 0.4f * float(std::sin(0.05 * double(at)));
                ev.clear();
                if (blocks % 7 == 0) ev.param(0, double(blocks % 11));  // automation too
                th::Block b(256, &in, &out, &ev);
                b.run(p);
                for (uint32_t c = 0; c < 2; ++c)
                    for (uint32_t j = 0; j < 256; ++j)
                        if (!std::isfinite(out.ch(c)[j]) || std::fabs(out.ch(c)[j]) > 1000) ++bad;
                ++blocks;
            }
            p->stop_processing(p);
        });

        for (int cycle = 0; cycle < 12; ++cycle) {
            ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_X11, false));
            clap_window w{CLAP_WINDOW_API_X11, {}};
            w.x11 = parent;
            ASSERT_TRUE(gui->set_parent(p, &w));
            gui->show(p);
            for (int t = 0; t < 4; ++t) {
                host.fireTimers(p);
                host.deliverMainThread(p);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (cycle % 3 == 0) gui->set_size(p, 600, 352);
            gui->hide(p);
            gui->destroy(p);
            host.deliverMainThread(p);
        }
        // The last editor stays open into the instance's destruction.
        ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_X11, false));
        stop = true;
        audio.join();
        p->deactivate(p);
        EXPECT_GT(blocks.load(), 0);
        EXPECT_EQ(bad.load(), 0);
    }
    EXPECT_TRUE(host.timers().empty()) << "every editor timer was unregistered";
    XDestroyWindow(d, parent);
    XCloseDisplay(d);
}

}  // namespace
