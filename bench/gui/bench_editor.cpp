// What the editor costs on the host's main thread, at the smallest and a large window width:
//  - Frame: one full frame as present() draws it (into a pushed group, then painted), once the
//    panel cache and the glyph caches of that size exist, with the preset menu closed and open;
//  - Tick/draw and Tick/idle: the 33 ms timer tick through the built module, with an exposure
//    to redraw and with nothing to do.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/gui/gui_fixture.h"

#ifdef KESTREL_BENCH_TICK
#include <X11/Xlib.h>

#include <clap/ext/gui.h>

#include "tests/host/testhost.h"
#endif

namespace {

void Frame(benchmark::State& state)
{
    const int width = int(state.range(0));
    GuiRig rig(width);
    rig.g.decodePanel();
    // With the preset menu open over the strip and the graph, the most the panel draws.
    if (state.range(1)) {
        rig.g.readCatalogue();
        rig.g.menuOpen = true;
        rig.g.menuHover = 2;
    }
    rig.P[10] = 1;  // stage 2 shown
    rig.g.live = true;
    rig.g.history1.assign(240, 8.0);
    rig.g.history2.assign(240, 4.0);
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, rig.g.winHeight);
    auto frame = [&] {
        cairo_t* cr = cairo_create(img);
        cairo_push_group(cr);
        rig.g.drawTo(cr);
        cairo_pop_group_to_source(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(img);
    };
    frame();  // builds the panel cache and the glyph caches of this size
    int i = 0;
    for (auto _ : state) {
        rig.g.needle = -10 + (i++ % 20);  // something changes every frame, as in use
        frame();
    }
    cairo_surface_destroy(img);
}
BENCHMARK(Frame)
    ->ArgNames({"width", "menu"})
    ->Args({1200, 0})
    ->Args({2600, 0})
    ->Args({1200, 1})
    ->Args({2600, 1})
    ->Unit(benchmark::kMillisecond);

#ifdef KESTREL_BENCH_TICK
// The built module's editor embedded in a window of ours, as a host embeds it.
void Tick(benchmark::State& state)
{
    const uint32_t width = uint32_t(state.range(0));
    const bool draw = state.range(1) != 0;
    Display* d = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
    if (!d) {
        state.SkipWithError("no X server");
        return;
    }
    Window parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 2700, 1600, 0, 0, 0);
    XMapWindow(d, parent);
    XSync(d, False);
    {
        th::Host host;
        th::Instance inst(host);
        const clap_plugin* p = inst.p;
        const auto* gui = inst.ext<clap_plugin_gui>(CLAP_EXT_GUI);
        clap_window w{CLAP_WINDOW_API_X11, {}};
        w.x11 = parent;
        uint32_t ww = width, wh = 0;
        if (!gui || !gui->create(p, CLAP_WINDOW_API_X11, false) || !gui->set_parent(p, &w)) {
            state.SkipWithError("the editor did not open");
        } else {
            gui->show(p);
            gui->adjust_size(p, &ww, &wh);
            gui->set_size(p, ww, wh);  // builds the panel cache for this width
            for (int i = 0; i < 241; ++i) host.fireTimers(p);  // the history fills, the view settles
            Window kids = 0;
            {
                Window root, par, *children = nullptr;
                unsigned n = 0;
                if (XQueryTree(d, parent, &root, &par, &children, &n) && n > 0) kids = children[0];
                if (children) XFree(children);
            }
            for (auto _ : state) {
                if (draw) {
                    state.PauseTiming();
                    XClearArea(d, kids, 0, 0, 1, 1, True);  // an exposure: the next tick draws
                    XSync(d, False);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    state.ResumeTiming();
                }
                host.fireTimers(p);
            }
            gui->destroy(p);
        }
    }
    XDestroyWindow(d, parent);
    XCloseDisplay(d);
}
BENCHMARK(Tick)
    ->ArgNames({"width", "draw"})
    ->Args({1200, 1})
    ->Args({2600, 1})
    ->Args({1200, 0})
    ->Args({2600, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
#endif

}  // namespace
