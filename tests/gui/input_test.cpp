// Pointer input of the editor model: X events built by hand and fed to Gui::handle, so the
// exact sequences the host would receive can be checked without a server.
#include <gtest/gtest.h>

#include "gui/wdg.h"
#include "tests/gui/input_rig.h"

#include <X11/Xlib.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Drags INPUT at two window widths and checks the whole message stream: 'b' opens the gesture, 'v'
// carries a value, 'e' closes it. The rig starts parameter 0 at 2.0, and 125 panel units must add
// 5.0 at either width, so one unit is worth 0.04.
TEST(Input, DragOnInputSendsBeginRisingValuesEnd)
{
    for (int width : {1200, 2000}) {
        SCOPED_TRACE(width);
        InputRig r(width);
        // Pixels per panel unit: 0.6 at width 1200, 1 at 2000. A step of 5 units is then 3 or 5
        // whole pixels, so the integer coordinates of X events do not distort the distance
        // travelled.
        double s = width / 2000.0;
        double x = r.kx(0), y0 = r.ky(0);
        EXPECT_TRUE(r.press(x, y0));
        for (int i = 1; i <= 25; ++i)
            r.motion(x + i, y0 - i * 5 * s);  // 125 panel units upward in all
        r.release(x + 25, y0 - 125 * s);

        // Stops here if too little was sent, since front() and back() are undefined on an empty
        // vector.
        ASSERT_GE(r.sent.size(), 3u);
        EXPECT_EQ(r.sent.front(), (Sent{'b', 0, 0}));
        EXPECT_EQ(r.sent.back(), (Sent{'e', 0, 0}));
        // The rig's starting value. With the strict comparison below, a motion that sends the same
        // value twice fails as well.
        double last = 2.0;
        for (std::size_t i = 1; i + 1 < r.sent.size(); ++i) {
            EXPECT_EQ(r.sent[i].what, 'v');
            EXPECT_EQ(r.sent[i].param, 0);
            EXPECT_GT(r.sent[i].value, last);
            EXPECT_NEAR(r.sent[i].value * 10, std::round(r.sent[i].value * 10), 1e-9);
            last = r.sent[i].value;
        }
        EXPECT_DOUBLE_EQ(last, 7.0);
        EXPECT_EQ(r.g.dragId, -1);
    }
}

TEST(Input, DragStopsAtTheEndOfTravelAndStripKnobsUseStripUnits)
{
    InputRig r;
    r.P[0] = 8;
    r.press(r.kx(0), r.ky(0));
    // 400 pixels are about 667 panel units at width 1200, or 26.7 on the knob. Starting from 8
    // that is far past the end, so the value must be held at 10.
    r.motion(r.kx(0), r.ky(0) - 400);
    r.release(r.kx(0), r.ky(0) - 400);
    EXPECT_DOUBLE_EQ(r.P[0], 10.0);

    // OUTPUT level: 200 strip units for the full 60 dB, so 20 units are 6 dB
    r.sent.clear();
    // Pixels per strip unit, which is 1 at the rig's default width.
    double t = 1200 / 1200.0;
    r.press(r.sx(8), r.sy(8));
    r.motion(r.sx(8), r.sy(8) - 20 * t);
    r.release(r.sx(8), r.sy(8) - 20 * t);
    EXPECT_DOUBLE_EQ(r.P[17], 6.0);
}

TEST(Input, DoubleClickResetsWithoutOpenGesture)
{
    InputRig r;
    r.P[0] = 8.3;
    r.press(r.kx(0), r.ky(0));
    r.release(r.kx(0), r.ky(0));
    // The last argument is the event time in milliseconds. 300 after the first press still counts
    // as a double click; the 400 used further down does not.
    r.press(r.kx(0), r.ky(0), Button1, 300);
    r.release(r.kx(0), r.ky(0));
    EXPECT_DOUBLE_EQ(r.P[0], 5.0);
    EXPECT_EQ(r.g.dragId, -1);
    // The first click moves nothing and leaves an empty gesture. The second press sends the reset
    // value alone and starts no drag, so its release must not add another 'e'.
    std::vector<Sent> want{{'b', 0, 0}, {'e', 0, 0}, {'v', 0, 5.0}};
    EXPECT_EQ(r.sent, want);

    // 0.4 s apart: two drags, no reset
    InputRig q;
    q.P[0] = 8.3;
    q.press(q.kx(0), q.ky(0));
    q.release(q.kx(0), q.ky(0));
    q.press(q.kx(0), q.ky(0), Button1, 400);
    q.release(q.kx(0), q.ky(0));
    EXPECT_DOUBLE_EQ(q.P[0], 8.3);
    std::vector<Sent> two{{'b', 0, 0}, {'e', 0, 0}, {'b', 0, 0}, {'e', 0, 0}};
    EXPECT_EQ(q.sent, two);
}

TEST(Input, DoubleClickTargets)
{
    struct Case {
        int id, param;
        double want;
    };
    const Case cases[] = {{2, 2, 4.0},   {3, 3, 4.0},   {60, 5, 8.0},  {61, 7, 0.0},
                          {62, 9, 100},  {64, 12, 4.0}, {67, 15, 300}, {68, 17, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        InputRig r;
        // Each start value differs from the expected one; otherwise a double click that did
        // nothing would pass.
        r.P[c.param] = c.param == 15 ? 5000 : c.param == 17 ? -10 : c.param == 9 ? 400 : 6;
        // Control ids below 60 are placed with the panel helpers; from 60 on they are strip knobs,
        // numbered from 0 by the strip helpers.
        double x = c.id < 60 ? r.kx(c.id) : r.sx(c.id - 60);
        double y = c.id < 60 ? r.ky(c.id) : r.sy(c.id - 60);
        r.press(x, y);
        r.release(x, y);
        r.press(x, y, Button1, 200);
        r.release(x, y);
        EXPECT_DOUBLE_EQ(r.P[c.param], c.want);
    }
}

TEST(Input, WheelCannotCrossAttackOffBoundary)
{
    InputRig r;
    r.P[2] = 1.0;
    // Button5 is wheel down. The event counts as handled even though the value has to stay.
    EXPECT_TRUE(r.press(r.kx(2), r.ky(2), Button5));
    EXPECT_DOUBLE_EQ(r.P[2], 1.0);
    r.P[2] = 0.0;
    r.press(r.kx(2), r.ky(2), Button4);
    EXPECT_DOUBLE_EQ(r.P[2], 0.0);
    // Checked before the step that is allowed: a refused step must not send the old value to the
    // host again.
    EXPECT_TRUE(r.sent.empty());
    r.P[2] = 1.0;
    r.press(r.kx(2), r.ky(2), Button4);
    EXPECT_DOUBLE_EQ(r.P[2], 1.1);
    // a double click does cross it
    r.P[2] = 0.0;
    r.press(r.kx(2), r.ky(2));
    r.release(r.kx(2), r.ky(2));
    r.press(r.kx(2), r.ky(2), Button1, 100);
    EXPECT_DOUBLE_EQ(r.P[2], 4.0);
}

TEST(Input, Switches)
{
    // (switch x, strip y of the upper or lower half, button, start value, expected value)
    struct Case {
        const char* what;
        int param;
        double x, y;
        unsigned button;
        double from, to;
    };
    // The strip's RATIO switch has three places: a single ratio (values 0 to 3), ALL (4) and
    // VARIABLE (5). Up from ALL gives 0; down from 12:1 (2) goes straight to ALL, skipping 3; up
    // from 12:1 keeps 2, as it is already in the top place.
    const Case cases[] = {
        {"RATIO upper half on ALL", 4, 60, 70, Button1, 4, 0},
        {"RATIO lower half on ALL", 4, 60, 130, Button1, 4, 5},
        {"RATIO upper half on VARIABLE", 4, 60, 70, Button1, 5, 4},
        {"RATIO lower half on 12:1", 4, 60, 130, Button1, 2, 4},
        {"RATIO upper half on 12:1", 4, 60, 70, Button1, 2, 2},
        {"RATIO wheel up on ALL", 4, 100, 98, Button4, 4, 0},
        {"RATIO wheel down on ALL", 4, 100, 98, Button5, 4, 5},
        {"SC HPF click flips on", 8, 470, 70, Button1, 0, 1},
        {"SC HPF click flips off", 8, 470, 130, Button1, 1, 0},
        {"SC HPF wheel down", 8, 470, 98, Button5, 0, 1},
        {"SC HPF wheel up", 8, 470, 98, Button4, 1, 0},
        {"STACK click", 10, 690, 98, Button1, 0, 1},
        {"POT TAPER lower half", 18, 60, 260, Button1, 0, 1},
        {"POT TAPER upper half at the top", 18, 60, 200, Button1, 0, 0},
        {"POT TAPER lower half at the bottom", 18, 60, 260, Button1, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InputRig r;
        r.P[c.param] = c.from;
        // No release follows: switches act on the press alone, and dragId must stay -1.
        r.press(pxStripX(1200, c.x), pxStripY(1200, c.y), c.button);
        EXPECT_DOUBLE_EQ(r.P[c.param], c.to);
        EXPECT_EQ(r.g.dragId, -1);
    }
}

TEST(Input, PanelButtons)
{
    InputRig r;
    using velagui::VELABTN;
    r.press(pxPanel(1200, VELABTN[1].x + 30), pxPanel(1200, VELABTN[1].y + 20));  // "12", corner
    EXPECT_DOUBLE_EQ(r.P[4], 2.0);
    r.press(pxPanel(1200, VELABTN[7].x), pxPanel(1200, VELABTN[7].y));  // "OFF"
    EXPECT_DOUBLE_EQ(r.P[6], 3.0);
    // Misses every button, so the value stays and the count below remains at two messages.
    r.press(pxPanel(1200, VELABTN[7].x), pxPanel(1200, VELABTN[7].y + 30));  // below the last
    EXPECT_DOUBLE_EQ(r.P[6], 3.0);
    EXPECT_EQ(r.sent.size(), 2u);
}

TEST(Input, ReferenceLineInBothModes)
{
    InputRig r;
    double x = pxStripX(1200, 960), y = pxStripY(1200, 289);
    r.P[16] = 1;
    EXPECT_TRUE(r.press(x, y));
    EXPECT_DOUBLE_EQ(r.P[16], 0.0);
    EXPECT_EQ(r.peakResets, 0);
    // The first click only took parameter 16 from 1 to 0. With it already at 0, the same click
    // resets the peaks and leaves the parameter alone.
    EXPECT_TRUE(r.press(x, y));
    EXPECT_EQ(r.peakResets, 1);
    EXPECT_DOUBLE_EQ(r.P[16], 0.0);
}

TEST(Input, HoverAndLeave)
{
    InputRig r;
    // The third argument is the button state, 0 for none held. handle's result tells whether a new
    // frame is needed.
    EXPECT_TRUE(r.motion(r.kx(1), r.ky(1), 0));
    EXPECT_EQ(r.g.hoverId, 1);
    EXPECT_TRUE(r.g.showInfo);
    EXPECT_FALSE(r.motion(r.kx(1) + 2, r.ky(1), 0));  // same control: no new frame
    EXPECT_TRUE(r.motion(pxPanel(1200, 1640), pxPanel(1200, 136), 0));
    EXPECT_EQ(r.g.hoverId, 45);
    EXPECT_TRUE(r.leave());
    EXPECT_EQ(r.g.hoverId, -1);
    EXPECT_FALSE(r.g.showInfo);
    EXPECT_FALSE(r.leave());
}

TEST(Input, LeavingDuringDragKeepsTheDrag)
{
    InputRig r;
    r.press(r.kx(0), r.ky(0));
    r.leave();
    EXPECT_EQ(r.g.dragId, 0);
    EXPECT_TRUE(r.g.showInfo);
    // 60 pixels are 100 panel units at this width, so 2.0 becomes 6.0; the 500 pixels sideways
    // count for nothing.
    r.motion(r.kx(0) + 500, r.ky(0) - 60);  // outside the window, button still held
    EXPECT_DOUBLE_EQ(r.P[0], 6.0);
    r.release(r.kx(0) + 500, r.ky(0) - 60);
    EXPECT_EQ(r.g.dragId, -1);
    EXPECT_EQ(r.sent.back(), (Sent{'e', 0, 0}));
}

// The release of a drag never arrives when the window loses its grab (hidden, destroyed,
// another client grabbed the pointer): the drag must end without it and close the gesture,
// or the knob would follow the pointer with no button held.
TEST(Input, DragEndsWhenTheReleaseIsLost)
{
    InputRig r;
    r.press(r.kx(0), r.ky(0));
    // This motion only ends the drag. Its 30 pixels, worth 2.0 on the knob, must not be applied,
    // hence no 'v' below.
    EXPECT_TRUE(r.motion(r.kx(0), r.ky(0) - 30, 0));  // motion with no button held
    EXPECT_EQ(r.g.dragId, -1);
    std::vector<Sent> want{{'b', 0, 0}, {'e', 0, 0}};
    EXPECT_EQ(r.sent, want);
    r.motion(r.kx(0), r.ky(0) - 90, 0);
    EXPECT_DOUBLE_EQ(r.P[0], 2.0);

    InputRig d;
    d.press(d.kx(3), d.ky(3));
    d.motion(d.kx(3), d.ky(3) - 40);
    d.destroyed();
    EXPECT_EQ(d.g.window, 0u);
    EXPECT_EQ(d.g.dragId, -1);
    EXPECT_EQ(d.sent.back(), (Sent{'e', 3, 0}));
    std::size_t n = d.sent.size();
    d.motion(d.kx(3), d.ky(3) - 80);  // the old window's events are ignored
    d.release(d.kx(3), d.ky(3) - 80);
    EXPECT_EQ(d.sent.size(), n);

    InputRig h;
    h.press(h.kx(1), h.ky(1));
    h.g.endDrag();  // what hiding the editor does
    EXPECT_EQ(h.sent.back(), (Sent{'e', 1, 0}));
    // Ending a drag twice must not send a second 'e'.
    h.g.endDrag();
    EXPECT_EQ(h.sent.size(), 2u);
}

TEST(Input, EventsForOtherWindowsAndNonFiniteTravelAreIgnored)
{
    InputRig r;
    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.window = WIN + 1;
    // The position is on the INPUT knob, so only the foreign window id can make handle refuse the
    // press.
    e.xbutton.x = int(r.kx(0));
    e.xbutton.y = int(r.ky(0));
    e.xbutton.button = Button1;
    EXPECT_FALSE(r.g.handle(e));
    r.g.setKnob(0, std::nan(""));
    r.g.setKnob(60, INFINITY);
    r.press(10, 10, Button2);
    EXPECT_TRUE(r.sent.empty());
}

TEST(Input, InfoText)
{
    InputRig r;
    char buf[160];
    struct Case {
        int id;
        double p4, p0, p18;
        const char* want;
    };
    // A ratio button's text names the button under the pointer, not the ratio in force; parameter
    // 4 only adds the note in brackets. Parameter 18 picks the taper, so the same INPUT 5.0 reads
    // 15, 10 or 50 percent.
    const Case cases[] = {
        {40, 0, 2, 0, "RATIO 20:1"},
        {41, 4, 2, 0, "RATIO 12:1  (all buttons in)"},
        {43, 5, 2, 0, "RATIO 4:1  (variable ratio active)"},
        {45, 5, 2, 0, "METER: output, 0 VU = +8 dBu"},
        {0, 0, 5, 0, "INPUT  5.0  (pot 15 %, log 15 %)"},
        {0, 0, 5, 1, "INPUT  5.0  (pot 10 %, log 10 %)"},
        {0, 0, 5, 2, "INPUT  5.0  (pot 50 %, linear)"},
        {67, 0, 2, 0, "INPUT LEVEL  3000 mV \u00b7 +8.8 dBu"},
        {2, 0, 2, 0, "ATTACK  4.0  (1 slow ... 7 fast, about 0.8 ms ... 20 us)"},
    };
    for (const Case& c : cases) {
        r.P[4] = c.p4;
        r.P[0] = c.p0;
        r.P[18] = c.p18;
        r.g.hoverId = c.id;
        r.g.infoText(buf, sizeof buf);
        EXPECT_STREQ(buf, c.want) << c.id;
    }
    // The dBu belongs to the millivolts shown, not to the unrounded value (+5.4 for 2028.4).
    r.P[15] = 2028.4;
    // The dBu figures treat the millivolts as a peak: 2028 mV is 1434 mV RMS, or +5.35 just below
    // the rounding edge, while 2028.4 falls just above it.
    r.g.hoverId = 67;
    r.g.infoText(buf, sizeof buf);
    EXPECT_STREQ(buf, "INPUT LEVEL  2028 mV \u00b7 +5.3 dBu");
    r.P[15] = 3000;
    // With attack off the text is empty. The buffer still holds the INPUT LEVEL line, so infoText
    // has to clear it.
    r.P[2] = 0;
    r.g.hoverId = 2;
    r.g.infoText(buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}

using Sets = std::vector<std::pair<int, int>>;

// A box steps its own choice and nothing else: a click forward (1x, 2x, 4x, 1x), Shift or the
// right button back. The row's label is part of the target.
TEST(Input, OversamplingBoxesStepTheirChoice)
{
    enum How { Click, ShiftClick, RightClick, OnLabel };
    struct Case {
        const char* what;
        int id;
        How how;
        int from, to;
    };
    const Case cases[] = {
        {"real time, click at 1x", 90, Click, 1, 2},
        {"real time, click at 2x", 90, Click, 2, 4},
        {"real time, click at 4x wraps", 90, Click, 4, 1},
        {"offline, click at 1x", 91, Click, 1, 2},
        {"offline, click at 4x wraps", 91, Click, 4, 1},
        {"real time, Shift at 1x wraps back", 90, ShiftClick, 1, 4},
        {"offline, Shift at 2x", 91, ShiftClick, 2, 1},
        {"real time, right button at 4x", 90, RightClick, 4, 2},
        {"offline, right button at 1x wraps back", 91, RightClick, 1, 4},
        {"offline, click on the label", 91, OnLabel, 2, 4},
    };
    for (int width : {1200, 2000}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(width));
            InputRig r(width);
            const int which = c.id - 90, other = 1 - which;
            r.oversample[which] = c.from;
            r.oversample[other] = 2;
            const double x =
                c.how == OnLabel ? pxStripX(width, velagui::OVERSAMPLE_LABEL_X + 10) : r.ox(c.id);
            const unsigned button = c.how == RightClick ? Button3 : Button1;
            EXPECT_TRUE(r.press(x, r.oy(c.id), button, 1000, c.how == ShiftClick ? ShiftMask : 0));
            r.release(x, r.oy(c.id), button);
            EXPECT_EQ(r.oversampleSent, (Sets{{which, c.to}}));
            EXPECT_EQ(r.oversample[other], 2);
            EXPECT_TRUE(r.sent.empty()) << "no parameter, no gesture";
            EXPECT_EQ(r.g.dragId, -1);
        }
    }
}

// Next to the boxes nothing steps them; an open menu takes the click that lands on a box, and
// the name field gives the keyboard back to one.
TEST(Input, OversamplingTargetsEndAtTheBoxes)
{
    InputRig r;
    const velagui::Box& a = velagui::OVERSAMPLE_BOX[0];
    const velagui::Box& b = velagui::OVERSAMPLE_BOX[1];
    const double misses[][2] = {
        {velagui::OVERSAMPLE_LABEL_X - 6, a.y + 10},  // left of the label
        {a.x + a.w + 5, a.y + 10},                    // right of the box
        {a.x + 20, a.y - 5},                          // above the first row
        {a.x + 20, (a.y + a.h + b.y) / 2},            // between the rows
        {b.x + 20, b.y + b.h + 5},                    // below the second
    };
    for (const auto& m : misses) {
        const double x = pxStripX(1200, m[0]), y = pxStripY(1200, m[1]);
        r.press(x, y);
        r.press(x, y, Button3);
        EXPECT_EQ(r.g.hitOversample(x, y), -1) << m[0] << ", " << m[1];
    }
    r.press(r.sx(8), r.sy(8), Button3);    // the right button on a knob
    r.press(r.ox(90), r.oy(90), Button2);  // the middle one on a box
    EXPECT_TRUE(r.oversampleSent.empty());
    EXPECT_TRUE(r.sent.empty());

    r.press(r.bx(velagui::PresetName), r.by(velagui::PresetName));
    ASSERT_TRUE(r.g.menuOpen);
    EXPECT_FALSE(r.press(r.ox(90), r.oy(90), Button3));
    EXPECT_TRUE(r.g.menuOpen);
    r.press(r.ox(90), r.oy(90));
    EXPECT_FALSE(r.g.menuOpen);
    EXPECT_TRUE(r.oversampleSent.empty()) << "the click closed the menu only";

    r.g.naming = velagui::Gui::Naming::Typing;
    r.press(r.ox(91), r.oy(91));
    EXPECT_EQ(r.g.naming, velagui::Gui::Naming::Off);
    EXPECT_EQ(r.oversampleSent, (Sets{{1, 2}}));
}

// The info line names the choice, its factor and the latency the instance reports for it, and
// says when it applies; it fits in the graph's title row beside the stage legend (x 1042).
TEST(Input, OversamplingInfo)
{
    InputRig r;
    EXPECT_TRUE(r.motion(r.ox(91), r.oy(91), 0));
    EXPECT_EQ(r.g.hoverId, 91);
    EXPECT_TRUE(r.g.showInfo);
    EXPECT_TRUE(r.motion(r.ox(91) + 80, r.oy(91), 0));
    EXPECT_EQ(r.g.hoverId, -1);
    EXPECT_FALSE(r.g.showInfo);

    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
    cairo_t* cr = cairo_create(img);
    wdg::font(cr, 12, false);
    char buf[160];
    struct Case {
        int id, factor;
        const char* want;
    };
    const Case cases[] = {
        {90, 1,
         "Oversampling for real-time processing: 1x (no added latency; "
         "takes effect when the host restarts the plug-in)"},
        {90, 2,
         "Oversampling for real-time processing: 2x (adds 73 samples of latency; "
         "takes effect when the host restarts the plug-in)"},
        {90, 4,
         "Oversampling for real-time processing: 4x (adds 79 samples of latency; "
         "takes effect when the host restarts the plug-in)"},
        {91, 4,
         "Oversampling for offline rendering: 4x (adds 79 samples of latency; "
         "used when the host renders offline)"},
    };
    for (const Case& c : cases) {
        r.oversample[c.id - 90] = c.factor;
        r.g.hoverId = c.id;
        r.g.infoText(buf, sizeof buf);
        EXPECT_STREQ(buf, c.want);
        cairo_text_extents_t e;
        cairo_text_extents(cr, buf, &e);
        EXPECT_LT(290 + e.x_advance, 1036) << buf;
    }
    cairo_destroy(cr);
    cairo_surface_destroy(img);

    // The figures are the instance's.
    r.g.oversampleLatency = [](int factor) { return 100 * factor; };
    r.oversample[1] = 2;
    r.g.infoText(buf, sizeof buf);
    EXPECT_STREQ(buf, "Oversampling for offline rendering: 2x (adds 200 samples of latency; "
                      "used when the host renders offline)");
}

// An owner that gives no oversampling callbacks: 1x shown, no target, nothing said of
// latency. One that only lets the editor read shows the factor and still takes no click.
TEST(Input, OversamplingWithoutCallbacks)
{
    InputRig r;
    r.g.getOversample = nullptr;
    r.g.setOversample = nullptr;
    r.g.oversampleLatency = nullptr;
    EXPECT_EQ(r.g.oversample(0), 1);
    EXPECT_EQ(r.g.oversample(1), 1);
    EXPECT_FALSE(r.press(r.ox(90), r.oy(90)));
    EXPECT_FALSE(r.press(r.ox(91), r.oy(91), Button3));
    EXPECT_FALSE(r.motion(r.ox(90), r.oy(90), 0));
    EXPECT_EQ(r.g.hoverId, -1);
    { Frame f(r.g); }
    EXPECT_FALSE(r.g.signature().empty());
    char buf[160];
    r.g.hoverId = 90;
    r.g.infoText(buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "Oversampling for real-time processing: 1x (takes effect when the host restarts the plug-in)");

    r.g.getOversample = [](int which) { return which == 1 ? 4 : 3; };
    EXPECT_EQ(r.g.oversample(1), 4);
    EXPECT_EQ(r.g.oversample(0), 1) << "a factor the editor does not know shows as 1x";
    EXPECT_FALSE(r.press(r.ox(91), r.oy(91)));
    r.g.stepOversample(1, 1);
    EXPECT_TRUE(r.oversampleSent.empty());
    EXPECT_TRUE(r.sent.empty());
}

}  // namespace
