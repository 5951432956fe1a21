// The CLAP gui and timer-support extensions: the embedded X11 editor window of an instance,
// its own display connection, and the 33 ms tick that feeds and redraws it.
//
// Everything here runs on the host's main thread. guiMutex (recursive) guards the editor model
// and window; the tick takes it again inside on_timer. Every entry that may touch Xlib runs
// inside an xtrap::Guard, so X errors on our connection (a parent window destroyed by the
// host, for instance) are swallowed instead of ending the host process.
#include "plugin/clap/gui_ext.h"

#include "plugin/clap/events.h"
#include "plugin/clap/instance.h"
#include "plugin/clap/oversampling.h"
#include "plugin/pipeline/meters.h"

#include "gui/gui.h"
#include "gui/xtrap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cairo-xlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr double ASPECT = velagui::CANVAS_H / velagui::CANVAS_W;
constexpr uint32_t TICK_MS = 33;
constexpr double NEEDLE_STEP = 0.3981170619763076;  // 1 - exp(-33/65): 65 ms at a 33 ms tick
constexpr int STATUS_REFRESH = 15;                  // ticks between CPU figure updates

// Drops the window, its surfaces and the model. The display connection stays.
void destroyModel(Plugin* p)
{
    velagui::Gui* g = p->editor.gui.get();
    if (!g) return;
    g->dropSurfaces();
    if (g->window && p->editor.display) XDestroyWindow(p->editor.display, g->window);
    g->window = 0;
    p->editor.gui.reset();
}

void installCallbacks(Plugin* p, velagui::Gui& g)
{
    g.getParam = [p](int i) { return i >= 0 && i < N_PARAMS ? p->shared.params[i].load() : 0.0; };
    g.setParam = [p](int i, double v) {
        // A non-finite value would travel on to the host and into the saved state.
        if (i < 0 || i >= N_PARAMS || !std::isfinite(v)) return;
        editor_set_param(p, i, v);
    };
    g.gesture = [p](int i, bool begin) {
        if (i >= 0 && i < N_PARAMS) editor_gesture(p, i, begin);
    };
    g.statusFn = [p] { return p->editor.statusText; };
    g.ab = &p->editor.ab;
    g.preset = &p->editor.preset;
    g.presetDir = [] { return userPresetDir(); };
    g.presetLoaded = [p](const PresetRef& r) {
        // Hosts that keep track of presets learn which one the panel loaded.
        const clap_host_preset_load* h = p->hostPresetLoad;
        if (!h || !h->loaded) return;
        if (r.factory)
            h->loaded(p->host, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, r.key.c_str());
        else
            h->loaded(p->host, CLAP_PRESET_DISCOVERY_LOCATION_FILE, r.key.c_str(), nullptr);
    };
    g.resetPeak = [p] {
        p->shared.peakLevel.exchange(0.0);
        p->shared.peakResetRequested.exchange(true);
    };
    // The editor numbers the choices as the instance does.
    static_assert(OVERSAMPLE_REALTIME == 0 && OVERSAMPLE_OFFLINE == 1);
    g.getOversample = [p](int which) {
        return which == OVERSAMPLE_REALTIME || which == OVERSAMPLE_OFFLINE ? p->oversample[which] : 1;
    };
    g.setOversample = [p](int which, int factor) { setOversample(p, which, factor); };
    g.oversampleLatency = [](int factor) { return int(oversampleLatency(factor)); };
}

// Runs f(p, editor) under the X error trap and the editor's lock; false without an editor.
template <class F>
bool withEditor(const clap_plugin* plugin, F&& f)
{
    Plugin* p = fromClap(plugin);
    xtrap::Guard trap;
    std::lock_guard<std::recursive_mutex> lk(p->editor.guiMutex);
    velagui::Gui* g = p->editor.gui.get();
    return g && f(p, *g);
}

bool g_supported(const clap_plugin* plugin, const char* api, bool floating)
{
    ON_MAIN_THREAD(fromClap(plugin));
    return api && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && !floating;
}

bool g_preferred(const clap_plugin* plugin, const char** api, bool* floating)
{
    ON_MAIN_THREAD(fromClap(plugin));
    if (api) *api = CLAP_WINDOW_API_X11;
    if (floating) *floating = false;
    return true;
}

bool g_create(const clap_plugin* plugin, const char* api, bool floating)
{
    ON_MAIN_THREAD(fromClap(plugin));
    if (!g_supported(plugin, api, floating)) return false;
    Plugin* p = fromClap(plugin);
    xtrap::Guard trap;
    {
        std::lock_guard<std::recursive_mutex> lk(p->editor.guiMutex);
        if (!p->editor.display) {
            xtrap::Guard opening;
            Display* d = XOpenDisplay(nullptr);
            if (!d) return false;
            xtrap::add(d);
            p->editor.display = d;
        }
        if (!p->editor.gui) {
            p->editor.gui = std::make_unique<velagui::Gui>();
            installCallbacks(p, *p->editor.gui);
        }
        p->editor.editorHeight = ASPECT * p->editor.editorWidth;
    }
    const clap_host_timer_support* t = p->hostTimer;
    if (t && p->editor.timerId == CLAP_INVALID_ID) t->register_timer(p->host, TICK_MS, &p->editor.timerId);
    return true;
}

void g_destroy(const clap_plugin* plugin)
{
    ON_MAIN_THREAD(fromClap(plugin));
    Plugin* p = fromClap(plugin);
    xtrap::Guard trap;
    editor_close_gesture(p);
    const clap_host_timer_support* t = p->hostTimer;
    if (t && p->editor.timerId != CLAP_INVALID_ID) {
        t->unregister_timer(p->host, p->editor.timerId);
        p->editor.timerId = CLAP_INVALID_ID;
    }
    std::lock_guard<std::recursive_mutex> lk(p->editor.guiMutex);
    destroyModel(p);
    if (p->editor.display) XSync(p->editor.display, False);
}

bool g_set_scale(const clap_plugin* plugin, double)
{
    ON_MAIN_THREAD(fromClap(plugin));
    return false;
}

bool g_get_size(const clap_plugin* plugin, uint32_t* width, uint32_t* height)
{
    ON_MAIN_THREAD(fromClap(plugin));
    Plugin* p = fromClap(plugin);
    if (width) *width = uint32_t(std::lround(p->editor.editorWidth));
    if (height) *height = uint32_t(std::lround(p->editor.editorHeight));
    return true;
}

bool g_can_resize(const clap_plugin* plugin)
{
    ON_MAIN_THREAD(fromClap(plugin));
    return true;
}

bool g_resize_hints(const clap_plugin* plugin, clap_gui_resize_hints* hints)
{
    ON_MAIN_THREAD(fromClap(plugin));
    if (!hints) return false;
    hints->can_resize_horizontally = true;
    hints->can_resize_vertically = true;
    hints->preserve_aspect_ratio = true;
    hints->aspect_ratio_width = 2000;
    hints->aspect_ratio_height = 1173;
    return true;
}

bool g_adjust_size(const clap_plugin* plugin, uint32_t* width, uint32_t* height)
{
    ON_MAIN_THREAD(fromClap(plugin));
    // A zero width is no size at all: the VST3 adapter asks with an empty rectangle when the
    // editor opens (and sets the answer), which would shrink every editor to the smallest size
    // and save that with the project. Refused, the editor keeps its own or the saved size.
    if (!width || !height || *width == 0) return false;
    const uint32_t w = uint32_t(std::clamp(double(*width), EDITOR_MIN_WIDTH, EDITOR_MAX_WIDTH));
    *width = w;
    *height = uint32_t(std::lround(w * ASPECT));
    return true;
}

bool g_set_size(const clap_plugin* plugin, uint32_t width, uint32_t height)
{
    ON_MAIN_THREAD(fromClap(plugin));
    // An empty (or beyond X's 16-bit range) window would break the surface, and a zero width
    // would make the drag sensitivity infinite.
    if (width == 0 || height == 0 || width > 32767 || height > 32767) return false;
    Plugin* p = fromClap(plugin);
    xtrap::Guard trap;
    std::lock_guard<std::recursive_mutex> lk(p->editor.guiMutex);
    p->editor.editorWidth = width;
    p->editor.editorHeight = height;
    velagui::Gui* g = p->editor.gui.get();
    if (g && g->window) {
        g->winWidth = int32_t(width);
        g->winHeight = int32_t(height);
        if (g->surface) {
            XResizeWindow(p->editor.display, g->window, width, height);
            cairo_xlib_surface_set_size(g->surface, int(width), int(height));
            g->present();
        }
    }
    return true;
}

bool g_set_parent(const clap_plugin* plugin, const clap_window* window)
{
    ON_MAIN_THREAD(fromClap(plugin));
    Plugin* p = fromClap(plugin);
    xtrap::Guard trap;
    std::lock_guard<std::recursive_mutex> lk(p->editor.guiMutex);
    velagui::Gui* g = p->editor.gui.get();
    if (!g) return false;
    if (g->window) {
        g->dropSurfaces();
        if (p->editor.display) XDestroyWindow(p->editor.display, g->window);
        g->window = 0;
    }
    g->naming = velagui::Gui::Naming::Off;  // the keyboard stays with the host
    g->menuOpen = false;
    Display* d = p->editor.display;
    if (!d) return false;
    int w = int(std::lround(p->editor.editorWidth)), h = int(std::lround(p->editor.editorHeight));
    g->winWidth = w;
    g->winHeight = h;
    g->display = d;
    Window parent = window ? Window(window->x11) : 0;
    g->parentWindow = parent;

    XSetWindowAttributes attr{};
    attr.background_pixmap = None;  // the server never clears it: exposures do not flicker
    attr.event_mask = velagui::EVENT_MASK;
    Window win =
        XCreateWindow(d, parent ? parent : RootWindow(d, DefaultScreen(d)), 0, 0, unsigned(w), unsigned(h), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &attr);
    g->window = win;

    // XEmbed: protocol version 0, mapped. CLAP hosts ignore it; some VST3 hosts look for it.
    Atom xembed = XInternAtom(d, "_XEMBED_INFO", False);
    long info[2] = {0, 1};
    XChangeProperty(d, win, xembed, xembed, 32, PropModeReplace, reinterpret_cast<unsigned char*>(info), 2);

    // The window inherits the parent's visual, which need not be the screen's default one:
    // draw with the visual the window really has.
    Visual* visual = DefaultVisual(d, DefaultScreen(d));
    XWindowAttributes wa{};
    if (XGetWindowAttributes(d, win, &wa) && wa.visual) visual = wa.visual;
    g->surface = cairo_xlib_surface_create(d, win, visual, w, h);
    g->decodePanel();
    return true;
}

bool g_set_transient(const clap_plugin* plugin, const clap_window*)
{
    ON_MAIN_THREAD(fromClap(plugin));
    return false;
}

void g_suggest_title(const clap_plugin* plugin, const char*) { ON_MAIN_THREAD(fromClap(plugin)); }

bool g_show(const clap_plugin* plugin)
{
    ON_MAIN_THREAD(fromClap(plugin));
    return withEditor(plugin, [](Plugin* p, velagui::Gui& g) {
        if (g.window && g.surface) {
            XMapWindow(p->editor.display, g.window);
            XFlush(p->editor.display);
        }
        if (g.surface) g.present();
        return true;
    });
}

bool g_hide(const clap_plugin* plugin)
{
    ON_MAIN_THREAD(fromClap(plugin));
    return withEditor(plugin, [](Plugin* p, velagui::Gui& g) {
        // Unmapping drops the pointer grab, so the release of a drag would never come; the
        // name field and the menu do not wait for a window nobody sees.
        g.endDrag();
        if (g.naming != velagui::Gui::Naming::Off) g.stopNaming(true);
        g.menuOpen = false;
        if (g.window) {
            XUnmapWindow(p->editor.display, g.window);
            XFlush(p->editor.display);
        }
        return true;
    });
}

// One tick of data transfer from the audio side into the editor model.
void gui_tick(Plugin* p)
{
    std::unique_lock<std::recursive_mutex> lk(p->editor.guiMutex, std::try_to_lock);
    if (!lk.owns_lock() || !p->editor.gui) return;
    velagui::Gui& g = *p->editor.gui;

    double peak = p->shared.peakLevel.load();
    g.peakDb = peak > 0 ? 20 * std::log10(peak) : -999;

    char buf[160];
    std::snprintf(buf, sizeof buf, "CPU %.0f %% of one core \u00b7 %.0f Hz%s", p->shared.cpuLoad.load() * 100,
                  p->sampleRate, p->shared.idle.load() ? " \u00b7 idle (silent input)" : "");
    const char* sep = std::strstr(buf, " \u00b7 ");
    std::string tail = sep ? sep : "";
    ++p->editor.statusRepeat;
    if (p->editor.statusRepeat > STATUS_REFRESH - 1 || tail != p->editor.statusTail ||
        p->editor.statusText.empty()) {
        p->editor.statusRepeat = 0;
        p->editor.statusTail = tail;
        p->editor.statusText = buf;
    }

    g.powered = p->active.load();
    g.live = g.powered && !p->shared.idle.load();
    g.gr1 = p->shared.grStage1.load();
    g.gr2 = p->shared.grStage2.load();

    takeHistories(p->shared, g.history1, g.history2);
    if (!g.live) {
        g.history1.push_back(0);
        g.history2.push_back(0);
    }
    for (auto* h : {&g.history1, &g.history2})
        if (h->size() > std::size_t(velagui::HISTORY_LEN))
            h->erase(h->begin(), h->end() - velagui::HISTORY_LEN);

    long m = std::lround(p->shared.param(param::Meter));
    double target;
    if (m == 0) {
        target = g.live ? -g.gr1 : 0;
    } else if (m >= 3) {
        target = g.live ? -26 : -25;
    } else if (g.live) {
        double rms = std::max(p->shared.outRms.load(), 1e-6);
        target = 20 * std::log10(rms / 0.775) - (m == 1 ? 8 : 4);
    } else {
        target = -25;
    }
    if (g.live && m < 3) target = std::clamp(target, -26.0, 5.0);
    g.needle += (target - g.needle) * NEEDLE_STEP;
}

void on_timer(const clap_plugin* plugin, clap_id)
{
    ON_MAIN_THREAD(fromClap(plugin));
    Plugin* p = fromClap(plugin);
    xtrap::Guard trap;
    std::unique_lock<std::recursive_mutex> lk(p->editor.guiMutex, std::try_to_lock);
    if (!lk.owns_lock()) return;  // the next tick catches up
    if (p->editor.gui) {
        gui_tick(p);
        p->editor.gui->pump();
    }
}

}  // namespace

const clap_plugin_gui EXT_GUI = {
    g_supported,  g_preferred,     g_create,        g_destroy,     g_set_scale,
    g_get_size,   g_can_resize,    g_resize_hints,  g_adjust_size, g_set_size,
    g_set_parent, g_set_transient, g_suggest_title, g_show,        g_hide,
};

const clap_plugin_timer_support EXT_TIMER = {on_timer};

void gui_teardown(Plugin* p)
{
    xtrap::Guard trap;
    std::lock_guard<std::recursive_mutex> lk(p->editor.guiMutex);
    destroyModel(p);
    if (p->editor.display) {
        xtrap::Guard closing;
        XSync(p->editor.display, False);
        xtrap::remove(p->editor.display);
        XCloseDisplay(p->editor.display);
        p->editor.display = nullptr;
    }
}

bool gui_available() { return true; }
