// Frames drawn into image surfaces for chosen parameter and meter states, checked at known
// pixels. Each state also leaves a PNG next to the test binary for a human to look at; they
// are not compared byte for byte, as fonts differ between machines.
// gtest before Xlib: Xlib defines None, Bool and Status as macros.
#include <gtest/gtest.h>

#include "tests/gui/gui_fixture.h"
#include "gui/faceplate.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

bool near(Frame::Px p, int r, int g, int b, int tol = 12)
{
    return std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol;
}

// Inside the face of a VELABTN button, clear of its label.
Frame::Px buttonFace(const Frame& f, int row)
{
    const auto& b = velagui::VELABTN[row];
    return f.at(pxPanel(f.w, b.x - 22), pxPanel(f.w, b.y - 6));
}
bool buttonLit(const Frame& f, int row) { return near(buttonFace(f, row), 156, 162, 172, 8); }

Frame::Px segment(const Frame& f, int row, int n)
{
    double y0 = row == 0 ? 204 : 234;
    return f.at(pxStripX(f.w, 321 + 30 * n), pxStripY(f.w, y0 + 9));
}

// Inside oversampling box k, clear of its figure; lit above 1x.
bool oversampleLit(const Frame& f, int k)
{
    const auto& b = velagui::OVERSAMPLE_BOX[k];
    const Frame::Px p = f.at(pxStripX(f.w, b.x + 5), pxStripY(f.w, b.y + b.h / 2));
    if (near(p, 64, 55, 30, 3))
        return true;
    EXPECT_TRUE(near(p, 34, 37, 42, 3)) << "box " << k << " neither lit nor plain";
    return false;
}

struct State {
    const char* name;
    std::function<void(GuiRig&)> set;
    std::function<void(const Frame&)> check;
};

class Render : public ::testing::TestWithParam<int> {};

TEST(Render, States)
{
    const State states[] = {
        {"default",
         [](GuiRig&) {},
         [](const Frame& f) {
             // ratio 4:1 is the bottom ratio button, meter GR the top meter button
             for (int k = 0; k < 8; ++k)
                 EXPECT_EQ(buttonLit(f, k), k == 3 || k == 4) << "button row " << k;
             EXPECT_FALSE(oversampleLit(f, 0));
             EXPECT_FALSE(oversampleLit(f, 1));
         }},
        {"oversampling-offline-4x",
         [](GuiRig& r) {
             r.oversample[1] = 4;
             r.g.hoverId = velagui::OversampleOffline;
             r.g.showInfo = true;
         },
         [](const Frame& f) {
             EXPECT_FALSE(oversampleLit(f, 0));
             EXPECT_TRUE(oversampleLit(f, 1));
         }},
        {"oversampling-realtime-2x",
         [](GuiRig& r) { r.oversample[0] = 2; },
         [](const Frame& f) {
             EXPECT_TRUE(oversampleLit(f, 0));
             EXPECT_FALSE(oversampleLit(f, 1));
         }},
        {"ratio-20",
         [](GuiRig& r) { r.P[4] = 3; },
         [](const Frame& f) {
             for (int k = 0; k < 4; ++k)
                 EXPECT_EQ(buttonLit(f, k), k == 0) << "button row " << k;
         }},
        {"ratio-all",
         [](GuiRig& r) { r.P[4] = 4; },
         [](const Frame& f) {
             for (int k = 0; k < 4; ++k)
                 EXPECT_TRUE(buttonLit(f, k)) << "button row " << k;
         }},
        {"ratio-variable",
         [](GuiRig& r) { r.P[4] = 5; },
         [](const Frame& f) {
             for (int k = 0; k < 4; ++k)
                 EXPECT_FALSE(buttonLit(f, k)) << "button row " << k;
         }},
        {"meter-plus4",
         [](GuiRig& r) { r.P[6] = 2; },
         [](const Frame& f) {
             for (int k = 4; k < 8; ++k)
                 EXPECT_EQ(buttonLit(f, k), k == 6) << "button row " << k;
         }},
        {"gr-31db",
         [](GuiRig& r) {
             r.g.live = true;
             r.g.gr1 = 31;
         },
         [](const Frame& f) {
             for (int n = 0; n < 10; ++n) {
                 Frame::Px p = segment(f, 0, n);
                 if (n <= 5)
                     EXPECT_TRUE(near(p, 242, 242, 242)) << n;
                 else if (n <= 7)
                     EXPECT_TRUE(near(p, 255, 217, 138)) << n;
                 else
                     EXPECT_TRUE(near(p, 255, 138, 106)) << n;
             }
         }},
        {"gr-0.9db",
         [](GuiRig& r) {
             r.g.live = true;
             r.g.gr1 = 0.9;
         },
         [](const Frame& f) {
             for (int n = 0; n < 10; ++n)
                 EXPECT_TRUE(near(segment(f, 0, n), 42, 44, 49)) << n;
         }},
        {"gr-not-live",
         [](GuiRig& r) { r.g.gr1 = 31; },
         [](const Frame& f) {
             for (int n = 0; n < 10; ++n)
                 EXPECT_TRUE(near(segment(f, 0, n), 42, 44, 49)) << n;
         }},
        {"stack-two-rows",
         [](GuiRig& r) {
             r.P[10] = 1;
             r.g.live = true;
             r.g.gr1 = 3;
             r.g.gr2 = 11;
         },
         [](const Frame& f) {
             EXPECT_TRUE(near(segment(f, 0, 0), 242, 242, 242));  // 3 dB: segments 0, 1
             EXPECT_TRUE(near(segment(f, 0, 1), 242, 242, 242));
             EXPECT_TRUE(near(segment(f, 0, 2), 42, 44, 49));
             EXPECT_TRUE(near(segment(f, 1, 5), 242, 242, 242));  // 11 dB: segments 0..5
             EXPECT_TRUE(near(segment(f, 1, 6), 42, 44, 49));
         }},
        {"graph-full-history",
         [](GuiRig& r) {
             r.g.live = true;
             r.g.history1.assign(240, 15.0);
             r.g.history1[0] = r.g.history1[1] = 31.0;  // oldest points on the bottom rule
         },
         [](const Frame& f) {
             // 15 dB sits at graph y 34 + 136/2 = 102
             EXPECT_TRUE(near(f.at(pxStripX(f.w, 600), pxStripY(f.w, 312 + 102)), 98, 160, 230, 40));
             EXPECT_FALSE(near(f.at(pxStripX(f.w, 600), pxStripY(f.w, 312 + 90)), 98, 160, 230, 40));
             // the oldest point is the left end of the time axis, on the 30 dB rule
             EXPECT_TRUE(near(f.at(pxStripX(f.w, 60), pxStripY(f.w, 312 + 170)), 98, 160, 230, 60));
             EXPECT_FALSE(near(f.at(pxStripX(f.w, 55), pxStripY(f.w, 312 + 170)), 98, 160, 230, 60));
         }},
        {"graph-stack-curves",
         [](GuiRig& r) {
             r.P[10] = 1;
             r.g.history1.assign(100, 6.0);
             r.g.history2.assign(100, 24.0);
         },
         [](const Frame& f) {
             double y1 = 312 + 34 + 136 * 6 / 30.0, y2 = 312 + 34 + 136 * 24 / 30.0;
             EXPECT_TRUE(near(f.at(pxStripX(f.w, 1100), pxStripY(f.w, y1)), 98, 160, 230, 40));
             EXPECT_TRUE(near(f.at(pxStripX(f.w, 1100), pxStripY(f.w, y2)), 232, 178, 60, 40));
             // 100 points span 99/239 of the axis: nothing left of it
             double left = 1182 - 99 * 1124 / 239.0;
             EXPECT_FALSE(near(f.at(pxStripX(f.w, left - 20), pxStripY(f.w, y1)), 98, 160, 230, 60));
         }},
        {"graph-one-point",
         [](GuiRig& r) { r.g.history1.assign(1, 15.0); },
         [](const Frame& f) {
             EXPECT_FALSE(near(f.at(pxStripX(f.w, 1181), pxStripY(f.w, 312 + 102)), 98, 160, 230, 60));
         }},
        {"input-knob-hover",
         [](GuiRig& r) {
             r.P[0] = 10;
             r.g.hoverId = 0;
             r.g.showInfo = true;
         },
         [](const Frame& f) {
             // ring at 1.1 r straight above the centre, pointer tip at +150 degrees
             EXPECT_TRUE(near(f.at(pxPanel(f.w, 420), pxPanel(f.w, 178 - 70.4)), 208, 154, 16, 40));
             double a = 150 * M_PI / 180, rr = 0.83 * 64;
             EXPECT_TRUE(near(f.at(pxPanel(f.w, 420 + rr * std::sin(a)), pxPanel(f.w, 178 - rr * std::cos(a))),
                              242, 242, 242, 30));
             EXPECT_FALSE(near(f.at(pxPanel(f.w, 420 - rr * std::sin(a)), pxPanel(f.w, 178 - rr * std::cos(a))),
                               242, 242, 242, 30));
         }},
        {"preset-menu",
         [](GuiRig& r) {
             r.g.readCatalogue();
             r.g.menuOpen = true;
             r.g.menuHover = 3;
         },
         [](const Frame& f) {
             // the menu covers strip and graph from the name box down, the hovered row lit
             const double x = 438 + 280, top = 28 + 3;
             EXPECT_TRUE(near(f.at(pxStripX(f.w, x), pxStripY(f.w, top + 1.5 * 18)), 30, 32, 37, 3));
             EXPECT_TRUE(near(f.at(pxStripX(f.w, x), pxStripY(f.w, top + 3.5 * 18)), 64, 55, 30, 3));
             EXPECT_TRUE(near(f.at(pxStripX(f.w, x), pxStripY(f.w, top + 10.5 * 18)), 30, 32, 37, 3));
             EXPECT_TRUE(near(f.at(pxStripX(f.w, 300), pxStripY(f.w, top + 10.5 * 18)), 25, 27, 31, 3)) << "beside it";
         }},
        {"preset-naming",
         [](GuiRig& r) {
             r.g.naming = velagui::Gui::Naming::Typing;
             r.g.nameText = "Kick, short";
             r.g.hoverId = velagui::SlotB;
             r.ab.active = 1;
         },
         [](const Frame& f) {
             EXPECT_TRUE(near(f.at(pxStripX(f.w, 438 + 230), pxStripY(f.w, 16)), 12, 12, 12, 3));
             EXPECT_TRUE(near(f.at(pxStripX(f.w, 786), pxStripY(f.w, 23)), 64, 55, 30, 6)) << "B lit";
             EXPECT_TRUE(near(f.at(pxStripX(f.w, 760), pxStripY(f.w, 23)), 34, 37, 42, 6)) << "A not";
         }},
    };

    for (int width : {1200, 2000}) {
        for (const State& st : states) {
            SCOPED_TRACE(std::string(st.name) + " at " + std::to_string(width));
            GuiRig rig(width);
            rig.g.decodePanel();
            ASSERT_NE(rig.g.panelImage, nullptr);
            st.set(rig);
            Frame f(rig.g);
            st.check(f);
            if (width == 1200)
                f.save(std::string("gui-") + st.name + ".png");
        }
    }
}

TEST(Render, MeterWindowDarkensWhenOffOrNotLive)
{
    // a patch of plain meter face, clear of the scale, the needle and its shadow
    auto face = [](GuiRig& r) {
        Frame f(r.g);
        Frame::Px p = f.at(pxPanel(f.w, 1480), pxPanel(f.w, 252));
        return p.r + p.g + p.b;
    };
    GuiRig rig;
    rig.g.decodePanel();
    rig.g.live = true;
    int lit = face(rig);
    rig.P[6] = 3;
    int off = face(rig);
    rig.P[6] = 0;
    rig.g.live = false;
    int idle = face(rig);
    EXPECT_GT(lit, 3 * 180);  // cream
    EXPECT_NEAR(off, lit * 0.55, 30);
    EXPECT_NEAR(idle, lit * 0.55, 30);

    // meter off parks the needle at -49 degrees whatever the needle value
    rig.P[6] = 3;
    rig.g.live = true;
    rig.g.needle = 3;
    Frame f(rig.g);
    f.save("gui-meter-off.png");
    double a = -49 * M_PI / 180;
    Frame::Px on = f.at(pxPanel(f.w, 1355 + 200 * std::sin(a)), pxPanel(f.w, 330 - 200 * std::cos(a)));
    EXPECT_LT(on.r + on.g + on.b, 3 * 70);
}

// The POWER lamp glows while the host has the plug-in active; otherwise it is the faceplate's
// dark jewel. At every width, since it is drawn in panel units.
TEST(Render, PowerLampLitWhileActive)
{
    for (int width : {700, 1200, 2600}) {
        SCOPED_TRACE(width);
        GuiRig rig(width);
        rig.g.decodePanel();
        auto lamp = [&rig] {
            Frame f(rig.g);
            return f.at(pxPanel(f.w, velagui::POWER_X + 3), pxPanel(f.w, velagui::POWER_Y + 3));
        };
        const Frame::Px off = lamp();
        rig.g.powered = true;
        const Frame::Px on = lamp();
        EXPECT_LT(off.r, 150);
        EXPECT_GT(on.r, 230);
        EXPECT_GT(on.r + on.g + on.b, off.r + off.g + off.b + 150);
        EXPECT_GT(on.r, 2 * on.b) << "red, not white";
        if (width == 1200) Frame(rig.g).save("gui-power-on.png");
    }
    // A change of the lamp alone redraws the editor.
    GuiRig rig;
    const std::string before = rig.g.signature();
    rig.g.powered = true;
    EXPECT_NE(rig.g.signature(), before);
}

// A factor changed by a loaded state or by the host redraws the panel at the next tick, whichever
// choice it is.
TEST(Render, OversamplingFactorsAreInTheSignature)
{
    GuiRig rig;
    std::string before = rig.g.signature();
    for (int k = 0; k < 2; ++k) {
        for (int f : {2, 4, 1}) {
            rig.oversample[k] = f;
            const std::string now = rig.g.signature();
            EXPECT_NE(now, before) << "choice " << k << " at " << f << "x";
            before = now;
        }
    }
}

TEST(Render, PanelCacheIsBuiltOncePerWidth)
{
    GuiRig rig(1200);
    rig.g.decodePanel();
    { Frame f(rig.g); }
    cairo_surface_t* first = rig.g.panelCache;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(first), 1200);
    EXPECT_EQ(cairo_image_surface_get_height(first), 192);
    { Frame f(rig.g); }
    EXPECT_EQ(rig.g.panelCache, first);
    rig.g.winWidth = 2000;
    rig.g.winHeight = 1173;
    { Frame f(rig.g); }
    EXPECT_NE(rig.g.panelCache, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(rig.g.panelCache), 2000);
    EXPECT_DOUBLE_EQ(rig.g.panelCacheScale, 1.0);
}

TEST(Render, FaceplateDecodesToTheDesignSize)
{
    velagui::Gui g;
    g.decodePanel();
    ASSERT_NE(g.panelImage, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(g.panelImage), 2000);
    EXPECT_EQ(cairo_image_surface_get_height(g.panelImage), 320);
    EXPECT_EQ(cairo_image_surface_get_format(g.panelImage), CAIRO_FORMAT_RGB24);
    EXPECT_EQ(velagui::decodeJpeg(reinterpret_cast<const unsigned char*>("not a jpeg"), 10), nullptr);
}

}  // namespace
