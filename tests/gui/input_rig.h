#pragma once
// X events built by hand and fed to Gui::handle, so that the exact sequences the host would
// receive can be checked without a server.
#include "tests/gui/gui_fixture.h"

#include <X11/Xlib.h>

#include <cmath>
#include <string>

inline constexpr Window WIN = 0x123456;

struct InputRig : GuiRig {
    unsigned long now = 100000;  // server time, ms
    explicit InputRig(int width = 1200) : GuiRig(width) { g.window = WIN; }

    bool press(double x, double y, unsigned button = Button1, unsigned long dt = 1000, unsigned state = 0)
    {
        now += dt;
        return buttonEvent(ButtonPress, x, y, button, state);
    }
    bool release(double x, double y, unsigned button = Button1) { return buttonEvent(ButtonRelease, x, y, button); }
    bool buttonEvent(int type, double x, double y, unsigned button, unsigned state = 0)
    {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.window = WIN;
        e.xbutton.x = int(std::lround(x));
        e.xbutton.y = int(std::lround(y));
        e.xbutton.button = button;
        e.xbutton.state = state;
        e.xbutton.time = now;
        return g.handle(e);
    }
    bool motion(double x, double y, unsigned state = Button1Mask)
    {
        XEvent e{};
        e.xmotion.type = MotionNotify;
        e.xmotion.window = WIN;
        e.xmotion.x = int(std::lround(x));
        e.xmotion.y = int(std::lround(y));
        e.xmotion.state = state;
        return g.handle(e);
    }
    bool leave()
    {
        XEvent e{};
        e.xcrossing.type = LeaveNotify;
        e.xcrossing.window = WIN;
        return g.handle(e);
    }
    bool destroyed()
    {
        XEvent e{};
        e.xdestroywindow.type = DestroyNotify;
        e.xdestroywindow.window = WIN;
        e.xdestroywindow.event = WIN;
        return g.handle(e);
    }
    // Keys as the name field receives them (what XLookupString made of the key press).
    bool type(const std::string& text)
    {
        bool any = false;
        for (unsigned char c : text)
            any |= g.onKey(c);
        return any;
    }
    // Pixel positions of controls.
    double kx(int k) const { return pxPanel(g.winWidth, velagui::VELAKNOB[k].x); }
    double ky(int k) const { return pxPanel(g.winWidth, velagui::VELAKNOB[k].y); }
    double sx(int j) const { return pxStripX(g.winWidth, velagui::SK_X[j]); }
    double sy(int j) const { return pxStripY(g.winWidth, velagui::SK_Y[j]); }
    // Centre of a preset bar control (80..86) and of menu row r as shown.
    double bx(int id) const { const auto& b = velagui::BAR[id - 80]; return pxStripX(g.winWidth, b.x + b.w / 2); }
    double by(int id) const { const auto& b = velagui::BAR[id - 80]; return pxStripY(g.winWidth, b.y + b.h / 2); }
    // Centre of oversampling box 90 or 91.
    double ox(int id) const
    {
        const auto& b = velagui::OVERSAMPLE_BOX[id - 90];
        return pxStripX(g.winWidth, b.x + b.w / 2);
    }
    double oy(int id) const
    {
        const auto& b = velagui::OVERSAMPLE_BOX[id - 90];
        return pxStripY(g.winWidth, b.y + b.h / 2);
    }
    double menuY(int row) const
    {
        const auto& b = velagui::BAR[velagui::PresetName - 80];
        return pxStripY(g.winWidth, b.y + b.h + 2 + 3 + (row - g.menuFirst + 0.5) * velagui::MENU_ROW);
    }
};

