// velagui::Gui::drawTo: one complete editor frame. Panel units (2000 x 320) for the
// faceplate, strip units (1200 wide) for everything below it.
#include "gui/gui.h"
#include "gui/wdg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velagui {

using wdg::rgb;

namespace {

// Factor from degrees to radians. The angle helpers below return degrees, while cairo_rotate takes
// radians.
constexpr double DEG = M_PI / 180.0;

// Pointer angle in degrees for panel knob row and parameter value v, not its 0 to 10 position. 0
// is straight up and positive turns clockwise. INPUT and OUTPUT take the default case, where 0 to
// 10 sweeps -150 to 150, so 5 points straight up.
double panelKnobAngle(int row, double v)
{
    switch (row) {
    case 2: {
        // Below 0.5 the value means off and gets the stop at -150. The range 1 to 7 starts at
        // -120, so a gap of 30 degrees sets off apart from 1; a value of 4 gives 45 * 3 - 120 =
        // 15.
        if (v < 0.5)
            return -150;
        double w = std::max(v, 1.0);
        return w >= 7 ? 150 : 45 * (w - 1) - 120;
    }
    case 3: {
        // This knob has no off position, so 1 to 7 use the full 300 degrees: 4 gives 50 * 3 - 150
        // = 0, straight up.
        double w = std::max(v, 1.0);
        return w >= 7 ? 150 : 50 * (w - 1) - 150;
    }
    default: return 30 * v - 150;
    }
}

// Needle deflection in degrees for a level x in decibels. The scale follows amplitude, not
// decibels, so it is stretched at the right-hand end like that of a real VU meter.
double needleAngle(double x)
{
    if (x >= 4.5)
        x = 4.5;
    if (x <= -25)
        return -45;
    // Below -20 a straight line of 0.6 degrees per decibel takes over. It meets the curve at -42
    // and reaches the rest angle of -45 at -25, so the needle does not jump at either end.
    if (x < -20)
        return -42 - (-20 - x) * 0.6;
    // The constants put -20 at -42 degrees and +3 at +42: 10^(3/20) - 0.1 is the divisor 1.3125. A
    // level of 0 lands near 15.6 degrees.
    double a = (std::pow(10.0, x / 20) - 0.1) * 84 / 1.3125375446227543 - 42;
    // The right-hand stop, reached at about x = 3.6.
    return std::min(a, 49.0);
}

// Graph y for g decibels of gain reduction, growing downwards: 0 gives 34, 15 gives 102 and 30
// gives 170. Values outside are held at the edges. The grid lines use this function too, so they
// stay aligned with the curves.
double grY(double g)
{
    if (g <= 0)
        return 34;
    if (g >= 30)
        return 170;
    return 34 + 136 * g / 30;
}

// Strokes h, oldest value first, with the colour and line width the caller has set. A single point
// makes no line, so fewer than two draw nothing.
void curve(cairo_t* cr, const std::vector<double>& h)
{
    std::size_t n = h.size();
    if (n < 2)
        return;
    for (std::size_t i = 0; i < n; ++i) {
        // The newest value is pinned to x = 1182 and older ones run left in steps of 1124 / 239,
        // about 4.7 units. A history of 240 values therefore starts at x = 58, the left end of the
        // grid, and a shorter one fills only the right-hand part.
        double x = 1182 - double(n - 1 - i) * 1124 / 239;
        if (i == 0)
            cairo_move_to(cr, x, grY(h[i]));
        else
            cairo_line_to(cr, x, grY(h[i]));
    }
    cairo_stroke(cr);
}

}  // namespace

// Later layers cover earlier ones, so the order of the calls matters. P is a copy of the
// parameters for the drawing functions that take it; ratio, knobPos and skText read getParam again
// for themselves.
void Gui::drawTo(cairo_t* cr)
{
    double P[N_PARAMS];
    for (int i = 0; i < N_PARAMS; ++i)
        P[i] = getParam(i);
    // Every scale follows from the width alone. At 1000 pixels a panel unit is 0.5 pixel, the
    // faceplate is 160 pixels high and a strip unit is about 0.83 pixel.
    const double w = winWidth;

    // 2. background
    rgb(cr, 10, 10, 10);
    cairo_paint(cr);
    drawFaceplate(cr, w / 2000.0);
    drawPanel(cr, w / 2000.0, P);
    // The strip below the faceplate, in strip units (1200 wide).
    cairo_save(cr);
    // The translation comes before the scaling because the faceplate height is given in pixels
    // here. The hit tests undo the same two steps, so a change here must be made there too.
    cairo_translate(cr, 0, 320 * (w / 2000.0));
    cairo_scale(cr, w / 1200.0, w / 1200.0);
    drawStrip(cr, P);
    drawGraph(cr, P[param::Stack] > 0.5);
    drawMenu(cr);  // over everything else
    cairo_restore(cr);
}

// 3. The faceplate, scaled once per window width (s: pixels per panel unit).
void Gui::drawFaceplate(cairo_t* cr, double s)
{
    // The exact comparison of doubles works because the same width yields the same quotient.
    // dropSurfaces sets the stored scale back to 0 along with the surface.
    if (!panelCache || panelCacheScale != s) {
        if (panelCache)
            cairo_surface_destroy(panelCache);
        // Rounded up so that a fractional last row or column is still covered: 320 * 0.5005 =
        // 160.16 needs 161 rows.
        panelCache = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(std::ceil(2000 * s)),
                                                int(std::ceil(320 * s)));
        cairo_t* pc = cairo_create(panelCache);
        cairo_scale(pc, s, s);
        if (panelImage) {
            cairo_set_source_surface(pc, panelImage, 0, 0);
            // The filter belongs to the source pattern, so it can only be set after the image has
            // become the source.
            cairo_pattern_set_filter(cairo_get_source(pc), CAIRO_FILTER_GOOD);
        } else {
            rgb(pc, 24, 25, 28);
        }
        cairo_rectangle(pc, 0, 0, 2000, 320);
        cairo_fill(pc);
        cairo_destroy(pc);
        panelCacheScale = s;
    }
    // cr carries no scaling at this point and the cache is already in window pixels, so this is a
    // plain copy without resampling.
    cairo_set_source_surface(cr, panelCache, 0, 0);
    cairo_rectangle(cr, 0, 0, 2000 * s, 320 * s);
    cairo_fill(cr);

}

// 4.-8. The panel's overlays in panel units: power lamp, buttons, VU needle, knob pointers.
void Gui::drawPanel(cairo_t* cr, double s, const double* P)
{
    cairo_save(cr);
    cairo_scale(cr, s, s);

    // The POWER pilot lamp (drawn dark on the faceplate) glows while the host has the plug-in
    // active, idle or not, like the hardware's while it is switched on.
    if (powered) {
        // The glow fades to full transparency at its rim and is painted first, so that the smaller
        // jewel lies on top of it. The jewel's inner circle is shifted up and left by 4 units,
        // which makes the highlight sit off centre.
        cairo_pattern_t* glow = cairo_pattern_create_radial(POWER_X, POWER_Y, 0, POWER_X, POWER_Y, 30);
        cairo_pattern_add_color_stop_rgba(glow, 0, 1.0, 0.35, 0.15, 0.55);
        cairo_pattern_add_color_stop_rgba(glow, 1, 1.0, 0.35, 0.15, 0.0);
        cairo_set_source(cr, glow);
        cairo_arc(cr, POWER_X, POWER_Y, 30, 0, 2 * M_PI);
        cairo_fill(cr);
        // cairo_set_source took its own reference, so the pattern can be released here while it is
        // still the source.
        cairo_pattern_destroy(glow);
        cairo_pattern_t* jewel = cairo_pattern_create_radial(POWER_X - 4, POWER_Y - 4, 1, POWER_X, POWER_Y, 12);
        cairo_pattern_add_color_stop_rgb(jewel, 0, 1.0, 0.93, 0.80);
        cairo_pattern_add_color_stop_rgb(jewel, 0.4, 1.0, 0.36, 0.16);
        cairo_pattern_add_color_stop_rgb(jewel, 1, 0.75, 0.10, 0.04);
        cairo_set_source(cr, jewel);
        cairo_arc(cr, POWER_X, POWER_Y, 12, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_pattern_destroy(jewel);
    }

    const int rsel = ratio();
    const int msel = int(std::clamp(std::lround(P[param::Meter]), 0L, 3L));
    for (int k = 0; k < 8; ++k) {
        const Button& b = VELABTN[k];
        double x0 = b.x - b.w / 2, y0 = b.y - b.h / 2;
        // Buttons 0 to 3 read 20, 12, 8, 4 from the top while the ratio values run 0 to 3 from 4:1
        // upwards, hence 3 - k: ratio 3 lights button 0. Ratio 4 lights all four and ratio 5 none.
        // Buttons 4 to 7 stand for meter values 0 to 3.
        bool lit = k < 4 ? (rsel == 4 || rsel == 3 - k) : msel == k - 4;
        if (lit) {
            wdg::roundRect(cr, x0, y0, b.w, b.h, 5);
            rgb(cr, 35, 38, 44);
            cairo_fill(cr);
            wdg::roundRect(cr, x0 + 3, y0 + 6, b.w - 6, b.h - 8, 4);
            rgb(cr, 156, 162, 172);
            cairo_fill(cr);
            wdg::font(cr, 15, true);
            rgb(cr, 22, 24, 28);
            wdg::textCentred(cr, b.x, b.y + 8, b.label);
            wdg::roundRect(cr, x0 + 1, y0 + 1, b.w - 2, b.h - 2, 5);
            cairo_set_line_width(cr, 2.5);
            rgb(cr, 242, 193, 78);
            cairo_stroke(cr);
        }
        // Button ids are 40 plus the table index, as hitButton returns them.
        if (hoverId == 40 + k) {
            wdg::roundRect(cr, x0 - 4, y0 - 4, b.w + 8, b.h + 8, 7);
            cairo_set_line_width(cr, 2);
            rgb(cr, 208, 154, 16);
            cairo_stroke(cr);
        }
    }

    // VU meter
    const long m = std::lround(P[param::Meter]);
    // Meter value 3 is off. The shade goes over the dial but under the needle, which is drawn
    // next.
    if (m > 2 || !live) {
        rgb(cr, 0, 0, 0, 0.45);
        cairo_rectangle(cr, 1170, 40, 370, 246);
        cairo_fill(cr);
    }
    {
        // Switched off, the needle parks at -49, further left than the -45 that needleAngle gives
        // at its lowest.
        double a = m > 2 ? -49 : needleAngle(needle);
        // The pivot at y = 330 lies below the panel's 320 units. Dividing by the cosine starts the
        // needle on one horizontal line at every angle, just above y = 286 where the dial shade
        // ends: upright, r0 is 46 and the needle starts at y = 284.
        double r0 = 44 / std::cos(a * DEG) + 2;
        cairo_save(cr);
        cairo_translate(cr, 1355, 330);
        cairo_rotate(cr, a * DEG);
        cairo_set_line_width(cr, 3);
        // A translucent copy, shifted by 3 units, serves as the shadow and has to be drawn before
        // the needle itself.
        rgb(cr, 0, 0, 0, 0.25);
        cairo_move_to(cr, 3, -r0);
        cairo_line_to(cr, 3, -240);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 2.2);
        rgb(cr, 22, 22, 26);
        cairo_move_to(cr, 0, -r0);
        cairo_line_to(cr, 0, -240);
        cairo_stroke(cr);
        cairo_restore(cr);
    }

    // panel knob pointers
    for (int i = 0; i < 4; ++i) {
        const PanelKnob& k = VELAKNOB[i];
        cairo_save(cr);
        cairo_translate(cr, k.x, k.y);
        cairo_rotate(cr, panelKnobAngle(i, P[KPARAM[i]]) * DEG);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_width(cr, i < 2 ? 5 : 4);
        rgb(cr, 22, 24, 28);
        // The pointer is drawn straight up and turned by the rotation above. Its lengths are
        // fractions of the knob radius, so the same code fits both sizes; for a radius of 64 the
        // dark part ends at 37 units.
        cairo_move_to(cr, 0, -0.12 * k.r);
        cairo_line_to(cr, 0, -0.58 * k.r);
        cairo_stroke(cr);
        rgb(cr, 242, 242, 242);
        cairo_move_to(cr, 0, -0.70 * k.r);
        cairo_line_to(cr, 0, -0.95 * k.r);
        cairo_stroke(cr);
        cairo_restore(cr);
        if (dragId == i || hoverId == i) {
            // cairo_arc draws a line from the current point if there is one, so the path is
            // emptied first.
            cairo_new_path(cr);
            cairo_arc(cr, k.x, k.y, 1.1 * k.r, 0, 2 * M_PI);
            cairo_set_line_width(cr, 3);
            rgb(cr, 208, 154, 16);
            cairo_stroke(cr);
        }
    }
    cairo_restore(cr);

}

// 9.-13. The strip: header and status, switches, knobs, the reference line, the
// gain-reduction meters and the oversampling selector beside them.
void Gui::drawStrip(cairo_t* cr, const double* P)
{
    const int rsel = ratio();
    // 9. strip
    rgb(cr, 25, 27, 31);
    cairo_rectangle(cr, 0, 0, 1200, 312);
    cairo_fill(cr);
    rgb(cr, 42, 45, 51);
    cairo_rectangle(cr, 0, 0, 1200, 1);
    cairo_fill(cr);
    wdg::font(cr, 13, true);
    rgb(cr, 141, 145, 154);
    wdg::textLeft(cr, 16, 20, "CALI76 EXTENSIONS");
    wdg::font(cr, 12, false);
    rgb(cr, 108, 112, 121);
    wdg::textLeft(cr, 200, 20, "PLUGIN VERSION 1.5");
    drawBar(cr, P);
    {
        // The local string keeps the text behind c_str() alive until textRight has returned.
        std::string status = statusFn();
        rgb(cr, 141, 145, 154);
        wdg::textRight(cr, 1184, 20, status.c_str());
    }

    // 10. toggle switches
    {
        static const char* const RATIO_L[3] = {"BUTTONS", "ALL", "VARIABLE"};
        static const char* const ONOFF_L[2] = {"OFF", "ON"};
        static const char* const TAPER_L[3] = {"LOG 15 %", "LOG 10 %", "LINEAR"};
        // Ratio values 0 to 3 all count as the BUTTONS position, 4 is ALL and 5 is VARIABLE.
        // moveSwitch steps between the same three positions.
        int rs = rsel <= 3 ? 0 : rsel == 4 ? 1 : 2;
        wdg::toggle(cr, 60, 98, rs, 3, "RATIO", RATIO_L, nullptr, false);
        wdg::toggle(cr, 470, 98, P[param::HpfOn] > 0.5 ? 1 : 0, 2, "SC HPF", ONOFF_L, nullptr, false);
        wdg::toggle(cr, 690, 98, P[param::Stack] > 0.5 ? 1 : 0, 2, "STACK", ONOFF_L, nullptr, false);
        int ts = int(std::clamp(std::lround(P[param::Taper]), 0L, 2L));
        wdg::toggle(cr, 60, 238, ts, 3, "POT TAPER", TAPER_L, nullptr, false);
    }

    // 11. strip knobs
    const bool hpfOn = P[param::HpfOn] > 0.5, stackOn = P[param::Stack] > 0.5;
    for (int j = 0; j < 9; ++j) {
        double X = SK_X[j], Y = SK_Y[j];
        // knobPos runs from 0 to 10; p is the same travel as 0 to 1. The pointer turns 300 degrees
        // over it, so 0.5 is straight up.
        double p = knobPos(60 + j) / 10;
        cairo_new_path(cr);
        cairo_arc(cr, X, Y, 22, 0, 2 * M_PI);
        rgb(cr, 12, 12, 12);
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, 1.5);
        rgb(cr, 69, 71, 76);
        cairo_stroke(cr);

        cairo_save(cr);
        cairo_translate(cr, X, Y);
        cairo_rotate(cr, (300 * p - 150) * DEG);
        cairo_set_line_width(cr, 4);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        rgb(cr, 242, 242, 238);
        cairo_move_to(cr, 0, -6);
        cairo_line_to(cr, 0, -19);
        cairo_stroke(cr);
        cairo_restore(cr);

        if (dragId == 60 + j || hoverId == 60 + j) {
            cairo_new_path(cr);
            cairo_arc(cr, X, Y, 28, 0, 2 * M_PI);
            cairo_set_line_width(cr, 3);
            rgb(cr, 255, 211, 77);
            cairo_stroke(cr);
        }
        // A knob is dimmed while its function is out of use: VAR RATIO outside the variable ratio,
        // HPF FREQ with the filter off, and the four stage 2 knobs without the stack. This is only
        // a matter of colour, since hitKnob still finds them.
        bool dim = (j == 0 && rsel != 5) || (j == 2 && !hpfOn) || (j >= 3 && j <= 6 && !stackOn);
        wdg::font(cr, 13, true);
        if (dim)
            rgb(cr, 106, 106, 104);
        else
            rgb(cr, 220, 222, 226);
        wdg::textCentred(cr, X, Y + 42, SK_LABEL[j]);
        char val[40];
        skText(j, val, sizeof val);
        wdg::font(cr, 12, false);
        if (dim)
            rgb(cr, 106, 106, 104);
        else
            rgb(cr, 207, 209, 214);
        wdg::textCentred(cr, X, Y + 59, val);
    }

    // 12. reference line
    {
        char ref[64];
        // Any peakDb below -900 stands for no peak yet. The text doubles as a button: onPress
        // resets the peak in the automatic mode and otherwise returns to that mode.
        if (P[param::InputReference] > 0.5)
            std::snprintf(ref, sizeof ref, "at 0 dBFS (old) \u00b7 click: auto");
        else if (peakDb < -900)
            std::snprintf(ref, sizeof ref, "at your peak (not heard yet)");
        else
            std::snprintf(ref, sizeof ref, "at your peak (%.1f dBFS) \u00b7 reset", peakDb);
        wdg::font(cr, 11, false);
        rgb(cr, 154, 158, 166);
        wdg::textCentred(cr, 960, 292, ref);
    }

    // 13. gain-reduction meters
    wdg::font(cr, 13, true);
    rgb(cr, 220, 222, 226);
    wdg::textLeft(cr, 250, 192, "GAIN REDUCTION");
    for (int row = 0; row < (stackOn ? 2 : 1); ++row) {
        double y0 = row == 0 ? 204 : 234;
        double g = row == 0 ? gr1 : gr2;
        wdg::font(cr, 11, false);
        rgb(cr, 154, 158, 166);
        wdg::textLeft(cr, 250, y0 + 15, row == 1 ? "stage 2" : stackOn ? "stage 1" : "");
        for (int n = 0; n < 10; ++n) {
            wdg::roundRect(cr, 310 + 30 * n, y0, 22, 18, 3);
            // Segment n lights from 2n + 1 decibels, so 6 dB lights three (thresholds 1, 3 and 5)
            // and 19 dB all ten. The colour changes at segments 6 and 8, that is from 13 and 17
            // dB.
            if (live && g >= 2 * n + 1) {
                if (n <= 5)
                    rgb(cr, 242, 242, 242);
                else if (n <= 7)
                    rgb(cr, 255, 217, 138);
                else
                    rgb(cr, 255, 138, 106);
            } else {
                rgb(cr, 42, 44, 49);
            }
            cairo_fill(cr);
        }
        char gv[24];
        if (live)
            std::snprintf(gv, sizeof gv, "%.1f dB", g);
        else
            std::snprintf(gv, sizeof gv, "-");
        wdg::font(cr, 12, false);
        rgb(cr, 207, 209, 214);
        wdg::textLeft(cr, 616, y0 + 14, gv);
    }
    wdg::font(cr, 10, false);
    rgb(cr, 108, 112, 121);
    for (int num : {2, 6, 10, 14, 18}) {
        char nb[8];
        std::snprintf(nb, sizeof nb, "%d", num);
        // Segment n is centred on x = 321 + 30n, so a figure of 2n falls below its middle: 6
        // stands at 411, under the segment from 400 to 422. The figures move down when the second
        // row is shown.
        wdg::textCentred(cr, 321 + 15 * num, stackOn ? 300 : 274, nb);
    }

    drawOversample(cr);
}

// The oversampling selector: a caption over two rows, each a label and a box with the factor,
// the box lit above 1x as the preset bar lights what is in use. Without a way to change the
// factors their figures are dim.
void Gui::drawOversample(cairo_t* cr)
{
    static const char* const ROW[2] = {"Real-time", "Offline"};
    wdg::font(cr, 13, true);
    rgb(cr, 220, 222, 226);
    wdg::textLeft(cr, OVERSAMPLE_LABEL_X, 192, "OVERSAMPLING");
    for (int k = 0; k < 2; ++k) {
        const Box& b = OVERSAMPLE_BOX[k];
        // Relies on the ids of the two boxes being consecutive, real-time first, as hitOversample
        // does.
        const bool hover = hoverId == OversampleRealtime + k;
        const int f = oversample(k);
        const bool lit = f > 1;
        wdg::font(cr, 11, false);
        rgb(cr, 154, 158, 166);
        wdg::textLeft(cr, OVERSAMPLE_LABEL_X, b.y + 14, ROW[k]);
        wdg::roundRect(cr, b.x, b.y, b.w, b.h, 4);
        if (lit)
            rgb(cr, 64, 55, 30);
        else
            rgb(cr, 34, 37, 42);
        // Keeps the path, so that the stroke below outlines the same rounded box.
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, hover ? 1.5 : 1);
        if (hover)
            rgb(cr, 208, 154, 16);
        else
            rgb(cr, 62, 65, 72);
        cairo_stroke(cr);
        char text[8];
        std::snprintf(text, sizeof text, "%dx", f);
        wdg::font(cr, 11, true);
        // Without the callback hitOversample finds no box either, so the dim figure marks a
        // control that does not react.
        if (!setOversample)
            rgb(cr, 108, 112, 121);
        else if (lit)
            rgb(cr, 255, 217, 138);
        else
            rgb(cr, 190, 193, 200);
        wdg::textCentred(cr, b.x + b.w / 2, b.y + 14.5, text);
    }
}

// 14. The gain-reduction history of the last 4 s, below the strip.
void Gui::drawGraph(cairo_t* cr, bool stackOn)
{
    // 14. graph
    cairo_save(cr);
    cairo_translate(cr, 0, 312);
    rgb(cr, 20, 22, 26);
    cairo_rectangle(cr, 0, 0, 1200, 200);
    cairo_fill(cr);
    wdg::font(cr, 13, true);
    rgb(cr, 200, 204, 212);
    wdg::textLeft(cr, 58, 22, "GAIN REDUCTION  (last 4 s)");
    // The control under the pointer (or being dragged), described in the graph's title row.
    char info[160];
    // infoText is skipped when showInfo is off, and it can leave the text empty itself; the test
    // below covers both cases.
    info[0] = 0;
    if (showInfo)
        infoText(info, sizeof info);
    if (info[0]) {
        wdg::font(cr, 12, false);
        rgb(cr, 242, 193, 78);
        wdg::textLeft(cr, 290, 22, info);
    }
    wdg::font(cr, 11, false);
    for (int g = 0; g <= 30; g += 6) {
        double y = grY(g);
        rgb(cr, 42, 45, 51);
        cairo_rectangle(cr, 58, y, 1124, 1);
        cairo_fill(cr);
        char nb[8];
        if (g == 0)
            std::snprintf(nb, sizeof nb, "0");
        else
            std::snprintf(nb, sizeof nb, "-%d", g);
        rgb(cr, 141, 145, 154);
        wdg::textRight(cr, 50, y + 4, nb);
    }
    rgb(cr, 141, 145, 154);
    wdg::textCentred(cr, 1182, 188, "now");
    for (int k = 1; k <= 4; ++k) {
        char nb[8];
        std::snprintf(nb, sizeof nb, "-%d s", k);
        // The 1124 units of the time axis stand for 4 s, which makes 281 per second and puts -4 s
        // at x = 58.
        wdg::textCentred(cr, 1182 - k * 281, 188, nb);
    }
    cairo_set_line_width(cr, 2);
    // Stage 2 is drawn first, so stage 1 stays visible where the two curves coincide.
    if (stackOn) {
        rgb(cr, 232, 178, 60);
        curve(cr, history2);
        rgb(cr, 98, 160, 230);
        curve(cr, history1);
        wdg::font(cr, 12, true);
        rgb(cr, 98, 160, 230);
        wdg::textLeft(cr, 1042, 22, "stage 1");
        rgb(cr, 232, 178, 60);
        wdg::textLeft(cr, 1112, 22, "stage 2");
    } else {
        rgb(cr, 98, 160, 230);
        curve(cr, history1);
    }
    cairo_restore(cr);
}

}  // namespace velagui
