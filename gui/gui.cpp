/*
 * Turns X11 input into parameter changes, and parameter values into knob positions and text. pump
 * drains the event queue through handle, whose handlers find the control with the hit tests and
 * write the result with setParam. Then pump compares signature with the one it last stored and
 * calls present when an event or a shown value asks for a new frame. Hit tests, drag and hover
 * state and drawing share one set of ids: 0 to 3 for panel knobs, 40 to 47 for buttons, 60 to 68
 * for strip knobs. A knob drag opens a gesture on its parameter, which endDrag closes.
 */
#include "gui/gui.h"

#include "model/pots.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velagui {

// Centre, width and height in panel units. The order carries meaning: entries 0 to 3 stand for
// ratio values 3 down to 0, entries 4 to 7 for meter values 0 to 3, and a button's id is its index
// plus 40.
const Button VELABTN[8] = {
    {"20", 1070, 82, 64, 38},  {"12", 1070, 136, 64, 38}, {"8", 1070, 190, 64, 38},
    {"4", 1070, 244, 64, 38},  {"GR", 1640, 82, 64, 38},  {"+8", 1640, 136, 64, 38},
    {"+4", 1640, 190, 64, 38}, {"OFF", 1640, 244, 64, 38},
};
// Centre and radius in panel units. The index is the knob's id and also selects its entry in
// KPARAM and KNAME.
const PanelKnob VELAKNOB[4] = {{420, 178, 64}, {610, 178, 64}, {790, 178, 42}, {930, 178, 42}};
const int KPARAM[4] = {param::Input, param::Output, param::Attack, param::Release};
const char* const KNAME[4] = {"INPUT", "OUTPUT", "ATTACK", "RELEASE"};
// The SK_ tables run in parallel, indexed by id - 60, with centres in strip units. The case
// numbers in stripPos, skText, setKnob and resetPos depend on this order, so moving an entry means
// changing them as well.
const double SK_X[9] = {215, 330, 580, 805, 895, 985, 1075, 960, 1110};
const double SK_Y[9] = {78, 78, 78, 78, 78, 78, 78, 216, 216};
const int SK_P[9] = {param::VarRatio, param::Dry,      param::HpfFreq,    param::Thru,       param::Attack2,
                      param::Release2, param::Output2, param::InputLevel, param::OutputLevel};
const char* const SK_LABEL[9] = {"VAR RATIO", "DRY",      "HPF FREQ", "THRU",  "ATTACK 2",
                                 "RELEASE 2", "OUTPUT 2", "INPUT",    "OUTPUT"};
// In line with the two rows of the gain-reduction meter.
const Box OVERSAMPLE_BOX[2] = {{796, 203, 40, 20}, {796, 233, 40, 20}};

namespace {

// Natural logarithms of the spans of the two logarithmic knobs: 20 to 600 Hz is a factor of 30, 10
// to 10000 mV a factor of 1000.
constexpr double LN30 = 3.4011973816621555;
constexpr double LN1000 = 6.907755278982137;

double R(double x) { return std::round(x); }  // halves away from zero

// Normalised position 0..1 of strip knob j for value v.
double stripPos(int j, double v)
{
    // These formulas undo the ones in setKnob, apart from its rounding, and the two must change
    // together. For 100 Hz, ln(5) / ln(30) gives 0.473, the position resetPos uses for that knob.
    switch (j) {
    case 0: return (v - 4) * 0.0625;
    case 2: return v > 0 ? std::log(v / 20) / LN30 : 0;
    case 4: return v < 0.5 ? 0 : (v - 1) * 0.9 / 6 + 0.1;
    case 5: return (v - 1) / 6;
    case 7: return v > 0 ? std::log(v / 10) / LN1000 : 0;
    case 8: return (v + 36) / 60;
    default: return v / 10;  // DRY, THRU, OUTPUT 2
    }
}

// Decimals to show: one, or two for a value set finely (Shift) between two tenths.
int decimals(double v) { return std::fabs(v * 10 - std::round(v * 10)) > 1e-6 ? 2 : 1; }

double dbuOfPeakMv(double mv)
{
    // Keeps the logarithm finite for zero or negative input.
    if (mv <= 1e-6)
        mv = 1e-6;
    // Millivolts of peak become volts, then the RMS value of a sine, then decibels relative to
    // 0.7746 V. A peak of 1000 mV is 0.707 V RMS, or about -0.8 dBu.
    return 20 * std::log10(mv / 1000 / 1.4142135623730951 / 0.7745966692);
}

}  // namespace

// Positions from 0 to 10 for a double click, not parameter values. Through setKnob, 2.5 on knob 60
// becomes a ratio of 8, 5.5 on the attack knobs becomes 4, the position of knob 67 becomes 300 mV
// and 6.0 on knob 68 becomes 0 dB.
double resetPos(int id)
{
    switch (id) {
    case 0: case 1: case 3: return 5.0;
    case 2: return 5.5;
    case 60: return 2.5;
    case 61: return 0;
    case 62: return 4.731974454383393;
    case 63: return 5.0;
    case 64: return 5.5;
    case 65: case 66: return 5.0;
    case 67: return 4.923737515732208;
    case 68: return 6.0;
    default: return 0;
    }
}

// panelImage is owned here but is not part of dropSurfaces, because the decoded artwork does not
// depend on the window size.
Gui::~Gui()
{
    dropSurfaces();
    if (panelImage)
        cairo_surface_destroy(panelImage);
}

void Gui::dropSurfaces()
{
    if (surface)
        cairo_surface_destroy(surface);
    if (panelCache)
        cairo_surface_destroy(panelCache);
    // Cleared pointers let this run twice, as it may through the destructor, and make
    // drawFaceplate build its cache afresh.
    surface = nullptr;
    panelCache = nullptr;
    panelCacheScale = 0;
}

void Gui::present()
{
    if (!surface)
        return;
    cairo_t* cr = cairo_create(surface);
    // The frame is composed in an off-screen group and reaches the window in a single paint, so a
    // half-drawn frame is never shown.
    cairo_push_group(cr);
    drawTo(cr);
    cairo_pop_group_to_source(cr);
    // Replaces the window's pixels instead of blending the frame over the previous one.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // Xlib buffers its requests; without the flush the frame could wait there until later traffic.
    if (display)
        XFlush(display);
}

// The ratio as a whole number from 0 to 5: 0 to 3 are the buttons 4:1, 8:1, 12:1 and 20:1, 4 is
// all buttons in and 5 the variable ratio.
int Gui::ratio() const
{
    long r = std::lround(getParam(param::Ratio));
    return int(std::clamp(r, 0L, 5L));
}

int Gui::knobParam(int id) const
{
    if (id >= 0 && id < 4)
        return KPARAM[id];
    if (id >= 60 && id < 69)
        return SK_P[id - 60];
    return -1;
}

int Gui::oversample(int which) const
{
    const int f = getOversample ? getOversample(which) : 1;
    // Other factors than 2 and 4 read as 1, as does a missing callback, so the drawing and
    // stepOversample deal with just three values.
    return f == 2 || f == 4 ? f : 1;
}

// The position from 0 to 10 for the parameter's present value, the inverse of setKnob. Drags and
// wheel turns start from it, so a mismatch between the two would make a knob jump when touched.
double Gui::knobPos(int id) const
{
    int p = knobParam(id);
    if (p < 0)
        return 0;
    double v = getParam(p);
    switch (id) {
    case 0: case 1: return v;
    // Off sits at 0 and the values 1 to 7 spread over positions 1 to 10: 4 gives 3 * 1.5 + 1 =
    // 5.5.
    case 2: return v < 0.5 ? 0 : (v - 1) * 9 / 6 + 1;
    case 3: return (v - 1) / 6 * 10;
    default: return 10 * stripPos(id - 60, v);
    }
}

void Gui::skText(int j, char* buf, std::size_t size) const
{
    if (size == 0)
        return;
    buf[0] = 0;
    if (j < 0 || j > 8)
        return;
    double v = getParam(SK_P[j]);
    switch (j) {
    case 0: std::snprintf(buf, size, "%.*f : 1", decimals(v), v); break;
    case 2: std::snprintf(buf, size, "%.0f Hz", v); break;
    case 4:
        if (v < 0.5)
            std::snprintf(buf, size, "OFF");
        else
            std::snprintf(buf, size, "%.*f", decimals(v), v);
        break;
    case 7: {
        // Both figures from the millivolts as shown, as in the host's text of the parameter.
        const double mv = std::nearbyint(v);
        std::snprintf(buf, size, "%.0f mV \u00b7 %+.1f dBu", mv, dbuOfPeakMv(mv));
        break;
    }
    case 8: std::snprintf(buf, size, "%+.1f dB", v); break;
    default: std::snprintf(buf, size, "%.*f", decimals(v), v); break;
    }
}

void Gui::infoText(char* buf, std::size_t size) const
{
    if (size == 0)
        return;
    buf[0] = 0;
    // A dragged knob takes precedence, since the pointer may be far away from it by then.
    int id = dragId >= 0 ? dragId : hoverId;
    if (id >= 40 && id <= 47) {
        static const char* const BTN[8] = {"RATIO 20:1",
                                           "RATIO 12:1",
                                           "RATIO 8:1",
                                           "RATIO 4:1",
                                           "METER: gain reduction",
                                           "METER: output, 0 VU = +8 dBu",
                                           "METER: output, 0 VU = +4 dBu",
                                           "METER: off"};
        const char* tail = "";
        if (id < 44) {
            int r = ratio();
            // With ratio 4 or 5 no single button describes the ratio in use, so the text adds
            // which mode applies.
            tail = r == 4 ? "  (all buttons in)" : r == 5 ? "  (variable ratio active)" : "";
        }
        std::snprintf(buf, size, "%s%s", BTN[id - 40], tail);
    } else if (id >= 60 && id <= 68) {
        static const char* const DESC[9] = {
            "VAR RATIO (Cali76): continuous 4:1 ... 20:1, tap slides along both ratio chains",
            "DRY (Cali76): uncompressed input mixed in",
            "SIDECHAIN HPF (Cali76 Bass)",
            "THRU: input of stage 2 (Cali76 Stacked)",
            "ATTACK stage 2",
            "RELEASE stage 2",
            "OUTPUT stage 2",
            "INPUT LEVEL",
            "OUTPUT LEVEL (digital)"};
        char val[40];
        skText(id - 60, val, sizeof val);
        std::snprintf(buf, size, "%s  %s", DESC[id - 60], val);
    } else if (id == OversampleRealtime || id == OversampleOffline) {
        const int which = id - OversampleRealtime;
        const int f = oversample(which);
        char cost[48] = "";
        // The latency callback is optional; without it the text leaves the cost out.
        if (oversampleLatency) {
            const int n = oversampleLatency(f);
            if (n > 0)
                std::snprintf(cost, sizeof cost, "adds %d samples of latency; ", n);
            else
                std::snprintf(cost, sizeof cost, "no added latency; ");
        }
        // The real-time factor changes the latency, so it waits for the host to restart the
        // plug-in; the offline one is only used when the host renders offline.
        std::snprintf(buf, size, "Oversampling for %s: %dx (%s%s)",
                      which == 0 ? "real-time processing" : "offline rendering", f, cost,
                      which == 0 ? "takes effect when the host restarts the plug-in"
                                 : "used when the host renders offline");
    } else if (id == 0 || id == 1) {
        double v = getParam(KPARAM[id]);
        const int taper = int(std::clamp(std::lround(getParam(param::Taper)), 0L, 2L));
        // taper takes the travel as 0 to 1, and its result is shown as a percentage of the pot.
        const double pot = vela::taper(v / 10, taper) * 100;
        const char* name = taper == 2 ? "linear" : (taper == 1 ? "log 10 %" : "log 15 %");
        std::snprintf(buf, size, "%s  %.*f  (pot %.0f %%, %s)", KNAME[id], decimals(v), v, pot, name);
    } else if (id == 2 || id == 3) {
        double v = getParam(KPARAM[id]);
        // With ATTACK switched off the text stays empty and the graph's title row shows no
        // description.
        if (id == 2 && v < 0.5)
            return;
        const double w = std::max(v, 1.0);
        std::snprintf(buf, size, "%s  %.*f  (%s)", KNAME[id], decimals(w), w,
                      id == 2 ? "1 slow ... 7 fast, about 0.8 ms ... 20 us"
                              : "1 slow ... 7 fast, about 1.1 s ... 50 ms");
    }
}

// ---- hit tests -------------------------------------------------------------------------

int Gui::hitKnob(double x, double y) const
{
    // Before the window has a width the scales would be zero and the divisions below meaningless.
    if (winWidth <= 0)
        return -1;
    // Window pixels are divided back into panel units (s) and strip units (t). In a window 1000
    // pixels wide s is 0.5, so the pixel (210, 89) becomes (420, 178), the centre of INPUT.
    double s = winWidth / 2000.0, t = winWidth / 1200.0;
    double px = x / s, py = y / s;
    for (int k = 0; k < 4; ++k) {
        // The target reaches a fifth beyond the knob's radius, which also takes in the hover ring
        // at 1.1 times the radius.
        double dx = px - VELAKNOB[k].x, dy = py - VELAKNOB[k].y, r = 1.2 * VELAKNOB[k].r;
        if (dx * dx + dy * dy <= r * r)
            return k;
    }
    // The faceplate's height is taken off in pixels before dividing, the reverse of the
    // transformation in drawTo.
    double qx = x / t, qy = (y - 320 * s) / t;
    for (int j = 0; j < 9; ++j) {
        double dx = qx - SK_X[j], dy = qy - SK_Y[j];
        // 900 is the square of a 30 unit radius, just outside the hover ring of 28.
        if (dx * dx + dy * dy <= 900)
            return 60 + j;
    }
    return -1;
}

int Gui::hitButton(double x, double y) const
{
    if (winWidth <= 0)
        return -1;
    double s = winWidth / 2000.0;
    double px = x / s, py = y / s;
    // The buttons are 64 by 38 units, so half sizes of 35 and 22 leave a margin of 3 on each side.
    for (int k = 0; k < 8; ++k)
        if (std::fabs(px - VELABTN[k].x) <= 35 && std::fabs(py - VELABTN[k].y) <= 22)
            return 40 + k;
    return -1;
}

// Returns 0 for the ratio, 1 for the filter, 2 for the stack, 3 for the taper, or -1. half becomes
// 0 above the switch's centre line and 1 from there down, and stays -1 when no switch is hit.
int Gui::hitSwitch(double x, double y, int& half) const
{
    half = -1;
    if (winWidth <= 0)
        return -1;
    double s = winWidth / 2000.0, t = winWidth / 1200.0;
    double qx = x / t, qy = (y - 320 * s) / t;
    int sw = -1;
    if (qx < 28) {
        return -1;
    } else if (qx <= 166) {
        if (qy >= 36 && qy <= 158) {
            sw = 0;
            half = qy >= 98;
        } else if (qy >= 176 && qy <= 298) {
            sw = 3;
            half = qy >= 238;
        }
    } else if (qy >= 36 && qy <= 158) {
        if (qx >= 438 && qx <= 536)
            sw = 1;
        else if (qx >= 658 && qx <= 756)
            sw = 2;
        if (sw >= 0)
            half = qy >= 98;
    }
    return sw;
}

bool Gui::hitRefLine(double x, double y) const
{
    if (winWidth <= 0)
        return false;
    double s = winWidth / 2000.0, t = winWidth / 1200.0;
    double qx = x / t, qy = (y - 320 * s) / t;
    // Surrounds the text that drawStrip centres on x = 960 with y = 292.
    return std::fabs(qx - 960) < 85 && qy > 280 && qy < 298;
}

int Gui::hitOversample(double x, double y) const
{
    if (winWidth <= 0 || !setOversample)
        return -1;
    const double s = winWidth / 2000.0, t = winWidth / 1200.0;
    const double qx = x / t, qy = (y - 320 * s) / t;
    // The row label belongs to the target too: the box alone is small to hit.
    for (int k = 0; k < 2; ++k) {
        const Box& b = OVERSAMPLE_BOX[k];
        if (qx >= OVERSAMPLE_LABEL_X - 2 && qx <= b.x + b.w + 1 && qy >= b.y - 2 && qy <= b.y + b.h + 2)
            return OversampleRealtime + k;
    }
    return -1;
}

// ---- editing ---------------------------------------------------------------------------

void Gui::setKnob(int id, double u, bool fine)
{
    // std::clamp would let a NaN through to the parameter, so values that are not finite are
    // refused first.
    if (!std::isfinite(u))
        return;
    u = std::clamp(u, 0.0, 10.0);
    // Values step by a tenth (whole hertz, whole millivolts, half decibels); a fine adjustment
    // steps ten times more finely (the output level by a tenth of a decibel).
    const double f = fine ? FINE : 1;
    // Rounds x to a multiple of 1 / (steps * f). With ten steps and f = 1, 4.237 becomes 42 / 10 =
    // 4.2.
    auto Q = [f](double x, double steps) { return R(x * steps * f) / (steps * f); };
    double v;
    if (id >= 0 && id < 4) {
        switch (id) {
        case 2: {
            double q = (u - 1) / 9;
            // Positions below 0.5 switch off, those from 0.5 to 1 give the lowest value 1, and the
            // rest runs evenly up to 7: 5.5 gives q = 0.5 and a value of 4. Nothing between 0 and
            // 1 is ever written.
            v = u < 0.5 ? 0 : q <= 0 ? 1.0 : q >= 1 ? 7.0 : Q(6 * q + 1, 10);
            break;
        }
        case 3: v = Q(6 * u / 10 + 1, 10); break;
        default: v = Q(u, 10); break;
        }
        setParam(KPARAM[id], v);
        return;
    }
    if (id < 60 || id > 68)
        return;
    double p = u / 10;
    switch (id) {
    case 60: v = Q(16 * p + 4, 10); break;
    // Equal travel multiplies the frequency by an equal factor: half way is 20 * sqrt(30), about
    // 109.5, rounded to 110 Hz.
    case 62: v = Q(20 * std::pow(30.0, p), 1); break;
    case 64: v = p < 0.05 ? 0 : p <= 0.1 ? 1.0 : Q((p - 0.1) * 6 / 0.9 + 1, 10); break;
    case 65: v = Q(6 * p + 1, 10); break;
    case 67: v = Q(10 * std::pow(1000.0, p), 1); break;
    // Doubling before and halving after the rounding gives steps of half a decibel, so 0.3 becomes
    // 0.5. With fine set, Q is used instead.
    case 68: v = fine ? Q(60 * p - 36, 1) : R(2 * (60 * p - 36)) / 2; break;
    default: v = Q(10 * p, 10); break;  // DRY, THRU, OUTPUT 2
    }
    setParam(SK_P[id - 60], v);
}

// d is the number of positions to move, negative towards the upper one. 0 stands for a plain
// activation, which flips a two-way switch and goes one further on the others.
void Gui::moveSwitch(int sw, int d)
{
    switch (sw) {
    case 0: {
        long r = std::lround(getParam(param::Ratio));
        double v;
        // From any single button, moving up changes nothing, one step down selects all buttons and
        // two or more the variable ratio.
        if (r <= 3)
            v = d < 0 ? double(std::max(r, 0L)) : d >= 2 ? 5 : 4;
        else if (r == 4)
            v = d < 0 ? 0 : 5;
        else
            v = d < 0 ? 4 : d == 0 ? 0 : 5;
        setParam(param::Ratio, v);
        break;
    }
    case 1:
    case 2: {
        int p = sw == 1 ? param::HpfOn : param::Stack;
        double v = d == 0 ? (getParam(p) <= 0.5 ? 1 : 0) : d > 0 ? 1 : 0;
        setParam(p, v);
        break;
    }
    case 3: {
        double v = double(std::lround(getParam(param::Taper)) + (d == 0 ? 1 : d));
        // Stops at either end, while a plain activation of the ratio switch wraps round.
        setParam(param::Taper, std::clamp(v, 0.0, 2.0));
        break;
    }
    default: break;
    }
}

void Gui::stepOversample(int which, int d)
{
    if (!setOversample || (which != 0 && which != 1))
        return;
    static const int FACTORS[3] = {1, 2, 4};
    const int f = oversample(which);
    const int k = f == 4 ? 2 : f == 2 ? 1 : 0;
    // Adding 2 modulo 3 is a step back, so both directions wrap: back from 1x gives (0 + 2) % 3 =
    // 2, which is 4x.
    setOversample(which, FACTORS[(k + (d < 0 ? 2 : 1)) % 3]);
}

// Does nothing without a drag, so callers need not test first. dragId is cleared before the
// callback, so a nested call would return at once instead of closing the gesture twice.
void Gui::endDrag()
{
    if (dragId < 0)
        return;
    int p = knobParam(dragId);
    dragId = -1;
    if (p >= 0)
        gesture(p, false);
}

// ---- event loop ------------------------------------------------------------------------

bool Gui::handle(const XEvent& ev)
{
    if (window == 0)
        return false;
    if (ev.type == DestroyNotify && ev.xdestroywindow.window == window) {
        // The server took the window with its parent: no release will come for a drag.
        endDrag();
        // The surface draws on a window that no longer exists. With window at 0, handle ignores
        // further events and pump stops drawing.
        if (surface)
            cairo_surface_destroy(surface);
        surface = nullptr;
        window = 0;
        return false;
    }
    if (ev.xany.window != window)
        return false;

    switch (ev.type) {
    case KeyPress: {
        char text[16];
        KeySym ks = NoSymbol;
        // XLookupString takes a non-const event, hence the cast. Only the key symbol is passed on.
        XLookupString(const_cast<XKeyEvent*>(&ev.xkey), text, sizeof text, &ks, nullptr);
        return onKey(ks);
    }
    case FocusOut: {
        // The host or another window took the keyboard: the name field gives up. Taking the
        // keyboard ourselves also sends a focus-out when the focus followed the pointer before,
        // so the server says who has it now.
        if (naming == Naming::Off || ev.xfocus.mode != NotifyNormal || ev.xfocus.detail == NotifyInferior ||
            ev.xfocus.detail == NotifyPointer)
            return false;
        Window now = 0;
        int revert = 0;
        if (display)
            XGetInputFocus(display, &now, &revert);
        // Without a display, now stays 0 and differs from window, so naming ends in that case too.
        if (now == window)
            return false;
        stopNaming(false);
        return true;
    }
    case ButtonPress:
        // X11 reports wheel turns as presses of buttons 4 (up) and 5 (down).
        if (ev.xbutton.button == Button4 || ev.xbutton.button == Button5)
            return onWheel(ev.xbutton);
        if (ev.xbutton.button == Button3)
            return onBackPress(ev.xbutton);
        return ev.xbutton.button == Button1 && onPress(ev.xbutton);
    case ButtonRelease:
        if (ev.xbutton.button == Button1 && dragId >= 0) {
            endDrag();
            return true;
        }
        return false;
    case MotionNotify: return onMotion(ev.xmotion);
    case LeaveNotify: {
        int old = hoverId;
        hoverId = -1;
        // During a drag the description stays, because the pointer often leaves the window while
        // the knob is still held.
        if (dragId < 0)
            showInfo = false;
        return old >= 0;
    }
    case Expose: return true;
    default: return false;
    }
}

// The wheel over a knob turns it a fifth of a step (a fiftieth with Shift); over a switch it
// moves one position; over an open menu it scrolls the menu.
bool Gui::onWheel(const XButtonEvent& b)
{
    if (menuOpen)
        return onMenuWheel(b.button == Button4 ? -1 : 1);
    const double x = b.x, y = b.y;
    int half;
    int k = hitKnob(x, y);
    if (k >= 0) {
        const bool fine = b.state & ShiftMask;
        const double step = fine ? 0.2 / FINE : 0.2;
        // The step is added to the position worked out from the stored value, and setKnob limits
        // and rounds it. No gesture is opened around a wheel turn.
        setKnob(k, knobPos(k) + (b.button == Button4 ? step : -step), fine);
    } else {
        int sw = hitSwitch(x, y, half);
        if (sw >= 0)
            moveSwitch(sw, b.button == Button4 ? -1 : 1);
    }
    return true;
}

// The left button: the reference line, an oversampling box (Shift steps it back), a knob (a
// drag, or a reset on a double click), a button, a switch.
bool Gui::onPress(const XButtonEvent& b)
{
    const double x = b.x, y = b.y;
    // An open menu takes the click: a preset, or closing it.
    if (menuOpen)
        return onMenuPress(x, y);
    // The bar comes before naming is stopped below, so that a click on it is left to onBarPress.
    const int bar = hitBar(x, y);
    if (bar >= 0)
        return onBarPress(bar);
    // A click anywhere else gives the keyboard back and does what it does.
    if (naming != Naming::Off)
        stopNaming(true);
    const int os = hitOversample(x, y);
    if (os >= 0) {
        stepOversample(os - OversampleRealtime, b.state & ShiftMask ? -1 : 1);
        return true;
    }
    if (hitRefLine(x, y)) {
        if (getParam(param::InputReference) <= 0.5)
            resetPeak();
        else
            setParam(param::InputReference, 0);
        return true;
    }
    int k = hitKnob(x, y);
    if (k >= 0) {
        double tau = double(b.time) / 1000.0;
        // Event times are server milliseconds. A second press on the same knob within 0.35 s
        // resets it and starts no drag.
        if (k == lastClickId && tau - lastClickTime < 0.35) {
            setKnob(k, resetPos(k));
        } else {
            // A drag whose release never arrived is closed first, or its gesture would stay open
            // once dragId is overwritten.
            if (dragId >= 0)
                endDrag();
            dragId = k;
            dragStartY = y;
            dragStartPos = knobPos(k);
            dragFine = b.state & ShiftMask;
            gesture(knobParam(k), true);
        }
        showInfo = true;
        lastClickTime = tau;
        lastClickId = k;
        return true;
    }
    int bt = hitButton(x, y);
    if (bt >= 0) {
        int row = bt - 40;
        if (row < 4)
            setParam(param::Ratio, 3 - row);
        else
            setParam(param::Meter, row - 4);
        return true;
    }
    int half;
    int sw = hitSwitch(x, y, half);
    // The three-way switches move towards the half that was clicked. The two-way ones flip
    // wherever they are hit.
    if (sw == 0 || sw == 3)
        moveSwitch(sw, half ? 1 : -1);
    else if (sw >= 0)
        moveSwitch(sw, 0);
    return sw >= 0;
}

// The right button steps an oversampling box back, as Shift with the left one does; elsewhere
// it does nothing.
bool Gui::onBackPress(const XButtonEvent& b)
{
    if (menuOpen || dragId >= 0)
        return false;
    const int os = hitOversample(b.x, b.y);
    if (os < 0)
        return false;
    if (naming != Naming::Off)
        stopNaming(true);
    stepOversample(os - OversampleRealtime, -1);
    return true;
}

// A drag moves its knob; otherwise the pointer's hover target and the info line follow it.
bool Gui::onMotion(const XMotionEvent& m)
{
    if (dragId >= 0) {
        if (!(m.state & Button1Mask)) {
            // The release went elsewhere (grab lost): the drag is over.
            endDrag();
            return true;
        }
        // Pressing or letting go of Shift mid-drag goes on from where the knob is, at the
        // other speed, instead of jumping.
        const bool fine = m.state & ShiftMask;
        if (fine != dragFine) {
            dragFine = fine;
            dragStartY = m.y;
            dragStartPos = knobPos(dragId);
        }
        double s = winWidth / 2000.0, t = winWidth / 1200.0;
        // Full travel takes 250 panel units or 200 strip units of pointer movement. In a window
        // 1000 pixels wide that is 0.08 of a position per pixel for a panel knob, or 125 pixels in
        // all.
        double sens = (dragId < 60 ? 0.04 / s : 0.05 / t) / (fine ? FINE : 1);
        // Measured from the start of the drag, not from the last value, so the rounding in setKnob
        // cannot add up. y grows downwards, so moving up raises the value.
        setKnob(dragId, dragStartPos + (dragStartY - m.y) * sens, fine);
        return true;
    }
    if (menuOpen) {
        const int row = hitMenu(m.x, m.y);
        const bool changed = row != menuHover;
        menuHover = row;
        return changed;
    }
    int id = hitKnob(m.x, m.y);
    if (id < 0)
        id = hitButton(m.x, m.y);
    if (id < 0)
        id = hitBar(m.x, m.y);
    if (id < 0)
        id = hitOversample(m.x, m.y);
    // Ids from PresetPrev up to but excluding BarEnd belong to the bar and show no description.
    showInfo = id >= 0 && (id < PresetPrev || id >= BarEnd);
    bool changed = id != hoverId;
    hoverId = id;
    return changed;
}

// A text of the values that affect the picture, which pump compares between calls. A value newly
// drawn has to be added here, or a change to it alone brings no new frame. Changes smaller than
// the printed decimals are ignored.
std::string Gui::signature() const
{
    char buf[1024];
    std::size_t n = 0;
    auto put = [&](int r) {
        // snprintf returns the length it would have needed, so n is held at the last byte. Later
        // calls then still have one byte of room and the size never wraps below zero.
        if (r > 0)
            n = std::min(n + std::size_t(r), sizeof buf - 1);
    };
    for (int i = 0; i < N_PARAMS; ++i)
        put(std::snprintf(buf + n, sizeof buf - n, "%.4g|", getParam(i)));
    put(std::snprintf(buf + n, sizeof buf - n, "%.1f|%.1f|%.1f|%.2f|", peakDb, gr1, gr2, needle));
    // The histories go in as a single sum instead of value by value. The factor 3 keeps the two
    // stages apart, so that exchanging their curves changes the sum.
    double sum = 0;
    for (double v : history1)
        sum += v;
    for (double v : history2)
        sum += 3 * v;
    put(std::snprintf(buf + n, sizeof buf - n, "%.1f|%zu|%d|%d|%d|%d|%d|%d", sum, history1.size(),
                      int(live), int(powered), int(dragId), int(hoverId), int(showInfo), int(winWidth)));
    std::string status = statusFn();
    put(std::snprintf(buf + n, sizeof buf - n, "%s", status.c_str()));
    // What the bar shows that the host or a loaded state can change.
    put(std::snprintf(buf + n, sizeof buf - n, "|%d|%d|%d|%s", ab ? ab->active : -1, oversample(0),
                      oversample(1), preset ? preset->name.c_str() : ""));
    return std::string(buf, n);
}

// Returns true only when a frame was drawn. It waits for nothing, so the owner has to call it
// repeatedly.
bool Gui::pump()
{
    bool dirty = false;
    while (display && XPending(display)) {
        XEvent ev;
        XNextEvent(display, &ev);
        if (handle(ev))
            dirty = true;
    }
    // Handling the events above may have been what cleared the window.
    if (window == 0)
        return false;
    std::string sig = signature();
    // A handler that asked for a redraw gets one even when the signature is the same, as after an
    // Expose.
    if (!dirty && sig == lastSignature)
        return false;
    lastSignature = std::move(sig);
    if (!surface)
        return false;
    present();
    return true;
}

}  // namespace velagui
