// The editor through the built module, driven like a host: this test owns the parent windows
// on its own X connection, fires the timer, synthesises pointer input with XTest and collects
// the editor's gestures through the params flush. Needs an X server (xvfb-run).
#include <gtest/gtest.h>

#include "tests/gui/xserver.h"
#include "tests/host/testhost.h"
#include "tests/support/user_presets.h"

#include <clap/ext/gui.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Errors the "host's" own X handler saw. The editor must never pass its errors on here.
int g_hostErrors = 0;
int hostHandler(Display*, XErrorEvent*)
{
    ++g_hostErrors;
    return 0;
}

struct X {
    Display* d = nullptr;
    X() { d = XOpenDisplay(nullptr); }
    ~X()
    {
        if (d)
            XCloseDisplay(d);
    }
    Window root() const { return DefaultRootWindow(d); }
    Window parent(int w = 1400, int h = 900)
    {
        Window p = XCreateSimpleWindow(d, root(), 0, 0, unsigned(w), unsigned(h), 0, 0, 0);
        XMapWindow(d, p);
        XSync(d, False);
        return p;
    }
    std::vector<Window> children(Window w)
    {
        Window r, par, *kids = nullptr;
        unsigned n = 0;
        std::vector<Window> out;
        if (XQueryTree(d, w, &r, &par, &kids, &n)) {
            out.assign(kids, kids + n);
            XFree(kids);
        }
        return out;
    }
    XWindowAttributes attrs(Window w)
    {
        XWindowAttributes a{};
        XGetWindowAttributes(d, w, &a);
        return a;
    }
    unsigned long pixel(Window w, int x, int y)
    {
        XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img)
            return ~0ul;
        unsigned long v = XGetPixel(img, 0, 0) & 0xFFFFFF;
        XDestroyImage(img);
        return v;
    }
    // Paints a mark the editor would overwrite if it drew a frame.
    void mark(Window w, int x, int y)
    {
        GC gc = XCreateGC(d, w, 0, nullptr);
        XSetForeground(d, gc, 0xFF00FF);
        XFillRectangle(d, w, gc, x, y, 8, 8);
        XFreeGC(d, gc);
        XSync(d, False);
    }
    void moveTo(double x, double y)
    {
        XTestFakeMotionEvent(d, DefaultScreen(d), int(std::lround(x)), int(std::lround(y)), CurrentTime);
        XSync(d, False);
    }
    void button(unsigned b, bool down)
    {
        XTestFakeButtonEvent(d, b, down, CurrentTime);
        XSync(d, False);
    }
    void click(double px, double py)
    {
        moveTo(px, py);
        button(1, true);
        button(1, false);
    }
    void key(KeySym ks, bool down)
    {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, ks), down, CurrentTime);
        XSync(d, False);
    }
    // Types text on a US layout: letters, digits, space.
    void type(const std::string& text)
    {
        for (char c : text) {
            const bool upper = c >= 'A' && c <= 'Z';
            const KeySym ks = c == ' ' ? XK_space : KeySym(upper ? c - 'A' + 'a' : c);
            if (upper)
                key(XK_Shift_L, true);
            key(ks, true);
            key(ks, false);
            if (upper)
                key(XK_Shift_L, false);
        }
    }
};

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

class Editor : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        ASSERT_NE(x.d, nullptr);
        g_hostErrors = 0;
        XSetErrorHandler(hostHandler);
        inst = std::make_unique<th::Instance>(host);
        gui = inst->ext<clap_plugin_gui>(CLAP_EXT_GUI);
        ASSERT_NE(gui, nullptr);
        p = inst->p;
    }
    void TearDown() override
    {
        inst.reset();
        if (x.d) {
            XSync(x.d, False);
            EXPECT_EQ(g_hostErrors, 0) << "an X error reached the host's handler";
            // the editor's trap left the host's handler in place
            EXPECT_EQ(XSetErrorHandler(nullptr), &hostHandler);
        }
    }
    bool open(Window parent)
    {
        if (!gui->create(p, CLAP_WINDOW_API_X11, false))
            return false;
        clap_window w{};
        w.api = CLAP_WINDOW_API_X11;
        w.x11 = parent;
        return gui->set_parent(p, &w);
    }
    // A new parent window with the editor open and shown in it, after `ticks` timer ticks.
    Window shownIn(int ticks)
    {
        Window parent = x.parent();
        EXPECT_TRUE(open(parent));
        EXPECT_TRUE(gui->show(p));
        tick(ticks);
        return parent;
    }
    void tick(int n = 1)
    {
        settle();
        for (int i = 0; i < n; ++i)
            host.fireTimers(p);
    }
    // Editor events reach the host at its next flush.
    struct Ev {
        char what;
        clap_id param;
        double value;
    };
    std::vector<Ev> flushed()
    {
        th::InEvents in;
        th::OutEvents out;
        inst->params()->flush(p, in.get(), out.get());
        std::vector<Ev> evs;
        for (size_t i = 0; i < out.size(); ++i) {
            const clap_event_header& h = out.header(i);
            if (h.type == CLAP_EVENT_PARAM_VALUE)
                evs.push_back({'v', out.value(i).param_id, out.value(i).value});
            else if (h.type == CLAP_EVENT_PARAM_GESTURE_BEGIN)
                evs.push_back({'b', out.gesture(i).param_id, 0});
            else if (h.type == CLAP_EVENT_PARAM_GESTURE_END)
                evs.push_back({'e', out.gesture(i).param_id, 0});
        }
        return evs;
    }

    X x;
    th::Host host;
    std::unique_ptr<th::Instance> inst;
    const clap_plugin_gui* gui = nullptr;
    const clap_plugin* p = nullptr;
};

TEST_F(Editor, ApiAndSizes)
{
    EXPECT_TRUE(gui->is_api_supported(p, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE(gui->is_api_supported(p, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE(gui->is_api_supported(p, "win32", false));
    const char* api = nullptr;
    bool floating = true;
    EXPECT_TRUE(gui->get_preferred_api(p, &api, &floating));
    EXPECT_STREQ(api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE(floating);
    EXPECT_FALSE(gui->create(p, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE(gui->create(p, "cocoa", false));
    EXPECT_EQ(host.registerCalls.load(), 0);

    struct Case {
        uint32_t w, h, ww, wh;
    };
    const Case cases[] = {{500, 999, 700, 411},    {3000, 1, 2600, 1525}, {1200, 0, 1200, 704},
                          {700, 5, 700, 411},      {701, 5, 701, 411},    {2599, 9, 2599, 1525},
                          {1, 0, 700, 411},        {UINT32_MAX, 0, 2600, 1525},
                          {0, 0, 0, 0},            {0, 704, 0, 704}};  // no width: refused, untouched
    for (const Case& c : cases) {
        uint32_t w = c.w, h = c.h;
        EXPECT_EQ(gui->adjust_size(p, &w, &h), c.w != 0) << c.w << "x" << c.h;
        EXPECT_EQ(w, c.ww) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.wh) << c.w << "x" << c.h;
    }
    clap_gui_resize_hints hints{};
    EXPECT_TRUE(gui->get_resize_hints(p, &hints));
    EXPECT_TRUE(hints.preserve_aspect_ratio);
    EXPECT_EQ(hints.aspect_ratio_width, 2000u);
    EXPECT_EQ(hints.aspect_ratio_height, 1173u);
    EXPECT_FALSE(gui->set_scale(p, 2.0));
    EXPECT_TRUE(gui->can_resize(p));
}

// The size the user gave the editor survives closing it and a saved project: the next editor
// opens at that width (height by the aspect ratio), in this instance and in one loaded from its
// state; a state from before the editor's size was saved keeps the present size.
TEST_F(Editor, RemembersItsSizeAcrossOpensAndProjects)
{
    Window parent = x.parent();
    ASSERT_TRUE(open(parent));
    ASSERT_TRUE(gui->set_size(p, 1600, 939));
    gui->destroy(p);
    ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_X11, false));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->get_size(p, &w, &h));
    EXPECT_EQ(w, 1600u);
    EXPECT_EQ(h, 939u);
    gui->destroy(p);

    th::OStream os;
    ASSERT_TRUE(inst->state()->save(p, os.get()));
    EXPECT_NE(os.text.find("\n1000=1600\n"), std::string::npos) << os.text;

    th::Host h2;
    th::Instance other(h2);
    const auto* g2 = other.ext<clap_plugin_gui>(CLAP_EXT_GUI);
    th::IStream is(os.text);
    ASSERT_TRUE(other.state()->load(other.p, is.get()));
    ASSERT_TRUE(g2->create(other.p, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE(g2->get_size(other.p, &w, &h));
    EXPECT_EQ(w, 1600u);
    EXPECT_EQ(h, 939u);
    g2->destroy(other.p);

    th::IStream old("0=3\n");  // no editor size in it
    ASSERT_TRUE(other.state()->load(other.p, old.get()));
    ASSERT_TRUE(g2->create(other.p, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE(g2->get_size(other.p, &w, &h));
    EXPECT_EQ(w, 1600u);
    g2->destroy(other.p);
}

// The VST3 adapter opens the editor with set_parent, then adjust_size on an empty rectangle
// and set_size with whatever that left (Carla's VST3 host among others): the editor keeps the
// size it had, here one saved with the project, and the saved size is not overwritten.
TEST_F(Editor, OpensAtItsOwnSizeThroughTheVst3Adapter)
{
    th::IStream saved("1000=1600\n");
    ASSERT_TRUE(inst->state()->load(p, saved.get()));
    Window parent = x.parent();
    ASSERT_TRUE(open(parent));
    ASSERT_TRUE(gui->can_resize(p));
    uint32_t w = 0, h = 0;
    if (gui->adjust_size(p, &w, &h)) ADD_FAILURE() << "an empty rectangle adjusted to " << w << "x" << h;
    gui->set_size(p, w, h);
    ASSERT_TRUE(gui->show(p));
    ASSERT_TRUE(gui->get_size(p, &w, &h));
    EXPECT_EQ(w, 1600u);
    EXPECT_EQ(h, 939u);
    settle();
    auto kids = x.children(parent);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(x.attrs(kids[0]).width, 1600);
    th::OStream os;
    ASSERT_TRUE(inst->state()->save(p, os.get()));
    EXPECT_NE(os.text.find("\n1000=1600\n"), std::string::npos) << os.text;
    gui->destroy(p);
}

TEST_F(Editor, CreateParentShowResizeHideDestroy)
{
    Window parent = x.parent();
    ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_X11, false));
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(gui->get_size(p, &w, &h));
    EXPECT_EQ(w, 1200u);
    EXPECT_EQ(h, 704u);
    ASSERT_EQ(host.timers().size(), 1u);
    EXPECT_EQ(host.timers()[0].periodMs, 33u);

    clap_window cw{CLAP_WINDOW_API_X11, {}};
    cw.x11 = parent;
    ASSERT_TRUE(gui->set_parent(p, &cw));
    auto kids = x.children(parent);
    ASSERT_EQ(kids.size(), 1u);
    Window ed = kids[0];
    EXPECT_EQ(x.attrs(ed).width, 1200);
    EXPECT_EQ(x.attrs(ed).height, 704);
    EXPECT_EQ(x.attrs(ed).map_state, IsUnmapped);

    // XEmbed info: version 0, mapped flag
    Atom xembed = XInternAtom(x.d, "_XEMBED_INFO", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(x.d, ed, xembed, 0, 2, False, AnyPropertyType, &type, &format, &n,
                                 &after, &data),
              Success);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(format, 32);
    EXPECT_EQ(reinterpret_cast<long*>(data)[0], 0);
    EXPECT_EQ(reinterpret_cast<long*>(data)[1], 1);
    XFree(data);

    EXPECT_TRUE(gui->show(p));
    XSync(x.d, False);
    EXPECT_EQ(x.attrs(ed).map_state, IsViewable);
    // the strip background is drawn below the 192-pixel faceplate
    EXPECT_EQ(x.pixel(ed, 880, 197), 0x191B1Fu);

    EXPECT_TRUE(gui->set_size(p, 1300, 763));
    XSync(x.d, False);
    EXPECT_EQ(x.attrs(ed).width, 1300);
    EXPECT_EQ(x.attrs(ed).height, 763);
    EXPECT_TRUE(gui->get_size(p, &w, &h));
    EXPECT_EQ(w, 1300u);
    EXPECT_EQ(h, 763u);

    // sizes X cannot hold, or that would divide the drag sensitivity by zero, are refused
    EXPECT_FALSE(gui->set_size(p, 0, 763));
    EXPECT_FALSE(gui->set_size(p, 1300, 0));
    EXPECT_FALSE(gui->set_size(p, 40000, 23467));
    EXPECT_TRUE(gui->get_size(p, &w, &h));
    EXPECT_EQ(w, 1300u);

    EXPECT_TRUE(gui->hide(p));
    XSync(x.d, False);
    EXPECT_EQ(x.attrs(ed).map_state, IsUnmapped);

    gui->destroy(p);
    XSync(x.d, False);
    EXPECT_TRUE(x.children(parent).empty());
    EXPECT_TRUE(host.timers().empty());
    EXPECT_FALSE(gui->show(p));
    EXPECT_FALSE(gui->hide(p));
    EXPECT_FALSE(gui->set_parent(p, &cw));

    // again: the size is remembered, the timer comes back
    ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_X11, false));
    EXPECT_TRUE(gui->get_size(p, &w, &h));
    EXPECT_EQ(w, 1300u);
    EXPECT_EQ(h, 763u);
    EXPECT_EQ(host.timers().size(), 1u);
    EXPECT_EQ(host.registerCalls.load(), 2);
    ASSERT_TRUE(gui->set_parent(p, &cw));
    EXPECT_TRUE(gui->show(p));
    tick(2);
    gui->destroy(p);
    XDestroyWindow(x.d, parent);
}

TEST_F(Editor, SetSizeBeforeParentOnlyRecords)
{
    ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_X11, false));
    EXPECT_TRUE(gui->set_size(p, 900, 528));
    Window parent = x.parent();
    clap_window cw{CLAP_WINDOW_API_X11, {}};
    cw.x11 = parent;
    ASSERT_TRUE(gui->set_parent(p, &cw));
    auto kids = x.children(parent);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(x.attrs(kids[0]).width, 900);
    EXPECT_EQ(x.attrs(kids[0]).height, 528);
    gui->destroy(p);
    XDestroyWindow(x.d, parent);
}

TEST_F(Editor, SetParentTwiceAndParentZero)
{
    Window a = x.parent(), b = x.parent();
    ASSERT_TRUE(open(a));
    clap_window cw{CLAP_WINDOW_API_X11, {}};
    cw.x11 = b;
    ASSERT_TRUE(gui->set_parent(p, &cw));
    XSync(x.d, False);
    EXPECT_TRUE(x.children(a).empty());
    ASSERT_EQ(x.children(b).size(), 1u);
    EXPECT_TRUE(gui->show(p));
    XSync(x.d, False);
    EXPECT_EQ(x.pixel(x.children(b)[0], 880, 197), 0x191B1Fu);

    // id 0: a top-level window on the root
    auto before = x.children(x.root());
    cw.x11 = 0;
    ASSERT_TRUE(gui->set_parent(p, &cw));
    XSync(x.d, False);
    EXPECT_TRUE(x.children(b).empty());
    auto after = x.children(x.root());
    EXPECT_EQ(after.size(), before.size() + 1);
    gui->destroy(p);
    XSync(x.d, False);
    EXPECT_EQ(x.children(x.root()).size(), before.size());
    XDestroyWindow(x.d, a);
    XDestroyWindow(x.d, b);
}

TEST_F(Editor, HostDestroysParentFirst)
{
    Window parent = shownIn(2);
    XDestroyWindow(x.d, parent);
    XSync(x.d, False);
    tick(3);  // the editor learns its window is gone
    EXPECT_TRUE(gui->show(p));
    EXPECT_TRUE(gui->set_size(p, 1000, 587));
    EXPECT_TRUE(gui->hide(p));
    tick(2);
    gui->destroy(p);
    // and an editor on a parent that never existed
    ASSERT_TRUE(open(Window(0x7ffffff0)));
    EXPECT_TRUE(gui->show(p));
    tick(2);
    gui->destroy(p);
}

TEST_F(Editor, InstanceDestroyedWithOpenEditor)
{
    Window parent = shownIn(1);
    inst.reset();  // no gui destroy first: the instance tears the editor down
    XSync(x.d, False);
    EXPECT_TRUE(x.children(parent).empty());
    EXPECT_TRUE(host.timers().empty());
    XDestroyWindow(x.d, parent);
}

TEST_F(Editor, TwoInstancesDrawIndependently)
{
    th::Instance other(host);
    auto* gui2 = other.ext<clap_plugin_gui>(CLAP_EXT_GUI);
    Window pa = x.parent(), pb = x.parent();
    ASSERT_TRUE(open(pa));
    ASSERT_TRUE(gui2->create(other.p, CLAP_WINDOW_API_X11, false));
    clap_window cw{CLAP_WINDOW_API_X11, {}};
    cw.x11 = pb;
    ASSERT_TRUE(gui2->set_parent(other.p, &cw));
    EXPECT_TRUE(gui->show(p));
    EXPECT_TRUE(gui2->show(other.p));
    EXPECT_EQ(host.timers().size(), 2u);
    gui->destroy(p);
    inst.reset();  // the first instance and its display connection go away
    XSync(x.d, False);
    // the second still draws: an exposure repaints it
    Window eb = x.children(pb).at(0);
    XRaiseWindow(x.d, pb);
    x.mark(eb, 880, 197);
    XClearArea(x.d, eb, 0, 0, 1, 1, True);
    XSync(x.d, False);
    settle();
    host.fireTimers(other.p);
    XSync(x.d, False);
    EXPECT_EQ(x.pixel(eb, 880, 197), 0x191B1Fu);
    gui2->destroy(other.p);
    XDestroyWindow(x.d, pa);
    XDestroyWindow(x.d, pb);
}

// A parent with a visual other than the screen's default: the window inherits it and the
// drawing surface must use it too, or nothing appears.
TEST_F(Editor, DrawsIntoParentWithOtherVisual)
{
    XVisualInfo vi{};
    if (!XMatchVisualInfo(x.d, DefaultScreen(x.d), 32, TrueColor, &vi))
        GTEST_SKIP() << "no 32-bit visual";
    XSetWindowAttributes a{};
    a.colormap = XCreateColormap(x.d, x.root(), vi.visual, AllocNone);
    a.border_pixel = 0;
    a.background_pixel = 0;
    Window parent = XCreateWindow(x.d, x.root(), 0, 0, 1400, 900, 0, 32, InputOutput, vi.visual,
                                  CWColormap | CWBorderPixel | CWBackPixel, &a);
    XMapWindow(x.d, parent);
    XSync(x.d, False);
    ASSERT_TRUE(open(parent));
    EXPECT_TRUE(gui->show(p));
    XSync(x.d, False);
    Window ed = x.children(parent).at(0);
    EXPECT_EQ(x.attrs(ed).depth, 32);
    EXPECT_EQ(x.pixel(ed, 880, 197), 0x191B1Fu);
    gui->destroy(p);
    XDestroyWindow(x.d, parent);
    XFreeColormap(x.d, a.colormap);
}

// A settled editor draws nothing at all; one exposure makes exactly one frame. Without audio
// the graph scrolls zeros in at the tick rate, so it settles once its 240 points are full.
TEST_F(Editor, IdleEditorDrawsNothing)
{
    Window parent = shownIn(241);
    Window ed = x.children(parent).at(0);
    x.mark(ed, 880, 197);
    tick(10);
    XSync(x.d, False);
    EXPECT_EQ(x.pixel(ed, 880, 197), 0xFF00FFu) << "an idle tick redrew the window";

    XClearArea(x.d, ed, 0, 0, 1, 1, True);  // an Expose, nothing cleared
    XSync(x.d, False);
    tick(1);
    XSync(x.d, False);
    EXPECT_EQ(x.pixel(ed, 880, 197), 0x191B1Fu);
    x.mark(ed, 880, 197);
    tick(3);
    XSync(x.d, False);
    EXPECT_EQ(x.pixel(ed, 880, 197), 0xFF00FFu) << "one exposure, more than one frame";

    // a parameter changed by the host shows at the next tick
    inst->setByFlush(0, 7.0);
    tick(1);
    XSync(x.d, False);
    EXPECT_EQ(x.pixel(ed, 880, 197), 0x191B1Fu);
    gui->destroy(p);
    XDestroyWindow(x.d, parent);
}

// Real pointer input through the server. INPUT's knob centre at 1200 px is (252, 106.8);
// 125 panel units are 75 pixels.
TEST_F(Editor, DragDoubleClickAndLostRelease)
{
    Window parent = shownIn(2);
    flushed();

    x.moveTo(252, 107);
    x.button(1, true);
    for (int i = 1; i <= 15; ++i) {
        x.moveTo(252, 107 - 5 * i);
        tick(1);
    }
    x.button(1, false);
    tick(1);
    auto evs = flushed();
    ASSERT_GE(evs.size(), 3u);
    EXPECT_EQ(evs.front().what, 'b');
    EXPECT_EQ(evs.front().param, 0u);
    EXPECT_EQ(evs.back().what, 'e');
    EXPECT_EQ(evs.back().param, 0u);
    double last = 2.0;
    for (size_t i = 1; i + 1 < evs.size(); ++i) {
        EXPECT_EQ(evs[i].what, 'v');
        EXPECT_EQ(evs[i].param, 0u);
        EXPECT_GT(evs[i].value, last);
        last = evs[i].value;
    }
    EXPECT_DOUBLE_EQ(last, 7.0);
    EXPECT_DOUBLE_EQ(inst->value(0), 7.0);

    // double click: back to 5, as one complete gesture, nothing left open
    x.moveTo(252, 107);
    tick(1);
    flushed();
    x.button(1, true);
    x.button(1, false);
    x.button(1, true);
    x.button(1, false);
    tick(1);
    evs = flushed();
    EXPECT_DOUBLE_EQ(inst->value(0), 5.0);
    ASSERT_GE(evs.size(), 3u);
    EXPECT_EQ(evs.back().what, 'e');
    int open = 0;
    for (const Ev& e : evs)
        open += e.what == 'b' ? 1 : e.what == 'e' ? -1 : 0;
    EXPECT_EQ(open, 0);

    // the host hides the editor mid-drag: the gesture ends, the knob stops following
    x.moveTo(366, 107);  // OUTPUT
    tick(1);
    x.button(1, true);
    x.moveTo(366, 90);
    tick(1);
    EXPECT_TRUE(gui->hide(p));
    evs = flushed();
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(evs.back().what, 'e');
    EXPECT_EQ(evs.back().param, 1u);
    double out = inst->value(1);
    x.button(1, false);
    EXPECT_TRUE(gui->show(p));
    x.moveTo(366, 40);
    tick(2);
    EXPECT_DOUBLE_EQ(inst->value(1), out);
    EXPECT_TRUE(flushed().empty());

    // the host closes the editor mid-drag: the gesture is closed too
    x.moveTo(366, 107);
    tick(1);
    x.button(1, true);
    x.moveTo(366, 95);
    tick(1);
    gui->destroy(p);
    x.button(1, false);
    evs = flushed();
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(evs.back().what, 'e');
    EXPECT_EQ(evs.back().param, 1u);
    XDestroyWindow(x.d, parent);
}

TEST_F(Editor, ClicksOnSwitchesAndButtons)
{
    Window parent = shownIn(1);
    flushed();
    // SC HPF at strip (470, 98): pixels (470, 192 + 98)
    x.moveTo(470, 290);
    x.button(1, true);
    x.button(1, false);
    tick(1);
    EXPECT_DOUBLE_EQ(inst->value(8), 1.0);
    auto evs = flushed();
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_EQ(evs[0].what, 'b');
    EXPECT_EQ(evs[1].what, 'v');
    EXPECT_EQ(evs[1].param, 8u);
    EXPECT_EQ(evs[2].what, 'e');
    // wheel up over it switches it off
    x.button(4, true);
    x.button(4, false);
    tick(1);
    EXPECT_DOUBLE_EQ(inst->value(8), 0.0);
    // ratio button "12" at panel (1070, 136): pixels (642, 81.6)
    x.moveTo(642, 82);
    x.button(1, true);
    x.button(1, false);
    tick(1);
    EXPECT_DOUBLE_EQ(inst->value(4), 2.0);
    gui->destroy(p);
    XDestroyWindow(x.d, parent);
}

// The oversampling boxes through the built module (at 1200 pixels the real-time box is centred
// at (816, 405), the offline one 30 pixels below): a click changes the choice the instance
// saves, with no parameter event for the host to record, and a choice that a loaded state
// changes shows at the next tick of a settled editor.
TEST_F(Editor, OversamplingFromThePanelGoesIntoTheState)
{
    Window parent = shownIn(241);
    flushed();
    auto saved = [&] {
        th::OStream os;
        EXPECT_TRUE(inst->state()->save(p, os.get()));
        return os.text;
    };
    x.click(816, 405);
    tick(1);
    std::string text = saved();
    EXPECT_NE(text.find("\n1002=2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n1003=1\n"), std::string::npos) << text;
    x.moveTo(816, 435);
    x.button(3, true);  // the right button steps back: 1x to 4x
    x.button(3, false);
    tick(1);
    text = saved();
    EXPECT_NE(text.find("\n1002=2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n1003=4\n"), std::string::npos) << text;
    EXPECT_TRUE(flushed().empty()) << "oversampling is no parameter";

    Window ed = x.children(parent).at(0);
    tick(2);
    x.mark(ed, 800, 435);  // inside the offline box, clear of its figure
    tick(2);
    XSync(x.d, False);
    ASSERT_EQ(x.pixel(ed, 800, 435), 0xFF00FFu) << "the editor had not settled";
    const size_t at = text.find("\n1003=4\n");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 8, "\n1003=1\n");
    th::IStream is(text);
    ASSERT_TRUE(inst->state()->load(p, is.get()));
    tick(1);
    XSync(x.d, False);
    EXPECT_EQ(x.pixel(ed, 800, 435), 0x22252Au) << "the box shows 1x, unlit";
    gui->destroy(p);
    XDestroyWindow(x.d, parent);
}

// What a user without a preset browser does on the panel alone, through the built module: load
// a factory preset from the menu, turn a knob, save the settings under a typed name, compare
// A and B, and adjust finely with Shift. At 1200 pixels a strip unit is a pixel and the strip
// starts at y 192.
TEST_F(Editor, PresetsAndComparisonFromThePanel)
{
    UserPresetHome home;
    Window parent = shownIn(2);
    flushed();
    auto sent = [&] {
        tick(1);
        return flushed();
    };
    // Each changed parameter is one complete gesture.
    auto wholeGestures = [](const std::vector<Ev>& evs) {
        if (evs.size() % 3 != 0) return false;
        for (size_t i = 0; i < evs.size(); i += 3)
            if (evs[i].what != 'b' || evs[i + 1].what != 'v' || evs[i + 2].what != 'e' ||
                evs[i].param != evs[i + 1].param || evs[i + 2].param != evs[i].param)
                return false;
        return true;
    };

    // The menu: the first factory preset in name order is "Bass, steady".
    x.click(558, 192 + 16);
    tick(1);
    x.click(520, 192 + 28 + 3 + 1.5 * 18);
    auto evs = sent();
    EXPECT_GE(evs.size(), 9u);
    EXPECT_TRUE(wholeGestures(evs));
    EXPECT_EQ(inst->value(0), 3.5);
    EXPECT_EQ(inst->value(3), 2.0);
    EXPECT_EQ(host.presetLoads(), std::vector<std::string>{"bass-steady"});

    // A knob turned, then the settings saved under a new name typed into the field.
    x.moveTo(252, 107);
    x.button(4, true);
    x.button(4, false);
    EXPECT_TRUE(wholeGestures(sent()));
    EXPECT_DOUBLE_EQ(inst->value(0), 3.7);
    x.click(711, 192 + 16);
    tick(1);
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x.d, &focus, &revert);
        ASSERT_EQ(x.children(parent).size(), 1u);
        EXPECT_EQ(focus, x.children(parent)[0]) << "the name field has the keyboard";
    }
    x.type("Live 1");
    x.key(XK_Return, true);
    x.key(XK_Return, false);
    tick(1);
    const std::string file = home.dir() + "/Live 1.kestrel-preset";
    ASSERT_TRUE(std::filesystem::exists(file));
    const std::string text = UserPresetHome::read(file);
    EXPECT_EQ(text.rfind("name: Live 1\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n0=3.7\n"), std::string::npos) << text;
    EXPECT_TRUE(flushed().empty()) << "saving changes nothing";
    // The keyboard went back to the host's window, and its keys reach it again while the
    // pointer rests on the editor: the editor takes keys only while naming a preset.
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x.d, &focus, &revert);
        EXPECT_EQ(focus, parent);
        XSelectInput(x.d, parent, KeyPressMask);
        x.type("x");
        tick(1);
        XEvent ev;
        EXPECT_TRUE(XCheckTypedWindowEvent(x.d, parent, KeyPress, &ev)) << "the key reached the host";
        XSelectInput(x.d, parent, 0);
    }

    // Hosts that browse presets find it next to the factory ones.
    {
        const auto* f = static_cast<const clap_preset_discovery_factory*>(
            th::module().entry()->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
        clap_preset_discovery_indexer ix{};
        std::vector<std::string> where;
        ix.indexer_data = &where;
        ix.declare_filetype = [](const clap_preset_discovery_indexer*, const clap_preset_discovery_filetype*) { return true; };
        ix.declare_location = [](const clap_preset_discovery_indexer* i, const clap_preset_discovery_location* l) {
            static_cast<std::vector<std::string>*>(i->indexer_data)->push_back(l->location ? l->location : "");
            return true;
        };
        const auto* prov = f->create(f, &ix, f->get_descriptor(f, 0)->id);
        ASSERT_TRUE(prov->init(prov));
        EXPECT_EQ(where, (std::vector<std::string>{"", home.dir()}));
        prov->destroy(prov);
    }

    // A/B: B starts as these settings; a change in B; A brings back 3.7, B the change.
    x.click(794, 192 + 16);
    EXPECT_TRUE(sent().empty());
    x.moveTo(252, 107);
    x.button(4, true);
    x.button(4, false);
    sent();
    EXPECT_DOUBLE_EQ(inst->value(0), 3.9);
    x.click(768, 192 + 16);
    evs = sent();
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_TRUE(wholeGestures(evs));
    EXPECT_DOUBLE_EQ(evs[1].value, 3.7);
    x.click(794, 192 + 16);
    sent();
    EXPECT_DOUBLE_EQ(inst->value(0), 3.9);

    // Shift while dragging: 30 pixels move the knob a tenth as far (0.2 instead of 2).
    x.moveTo(252, 107);
    tick(1);
    x.key(XK_Shift_L, true);
    x.button(1, true);
    for (int i = 1; i <= 3; ++i) {
        x.moveTo(252, 107 - 10 * i);
        tick(1);
    }
    x.button(1, false);
    x.key(XK_Shift_L, false);
    evs = sent();
    EXPECT_NEAR(inst->value(0), 4.1, 1e-9);
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(evs.front().what, 'b');
    EXPECT_EQ(evs.back().what, 'e');

    gui->destroy(p);
    XDestroyWindow(x.d, parent);
}

}  // namespace
