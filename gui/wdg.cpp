/*
 * Draws a bat-handle toggle switch with cairo, along with the text, colour and rounded-rectangle
 * helpers it is built from. Control enters at toggle, which clamps its arguments and then paints
 * back to front, so each part covers what was drawn before it. Nothing is kept between calls; the
 * only shared state is the cairo context, whose source, font, line width and current point are
 * left changed.
 */
#include "gui/wdg.h"

#include <cmath>

namespace wdg {

void font(cairo_t* cr, double size, bool bold)
{
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Subtracting x_bearing, the gap between the text origin and its first ink, puts the ink itself at
// x instead of the origin. y is the baseline.
void textLeft(cairo_t* cr, double x, double y, const char* text)
{
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    cairo_move_to(cr, x - e.x_bearing, y);
    cairo_show_text(cr, text);
}

// With x = 100, a width of 40 and a bearing of 2 the origin lands at 78, so the ink spans 80 to
// 120.
void textCentred(cairo_t* cr, double x, double y, const char* text)
{
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    cairo_move_to(cr, x - e.width / 2 - e.x_bearing, y);
    cairo_show_text(cr, text);
}

void textRight(cairo_t* cr, double x, double y, const char* text)
{
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    cairo_move_to(cr, x - e.width - e.x_bearing, y);
    cairo_show_text(cr, text);
}

void roundRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    // Text drawn earlier leaves a current point behind; without a new sub-path the first arc would
    // be joined to it by a stray line.
    cairo_new_sub_path(cr);
    // Each cairo_arc also draws a line from the previous arc's end to its own start, which gives
    // the straight sides. The path is only built here; the caller fills or strokes it.
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void rgb(cairo_t* cr, int r, int g, int b, double a)
{
    if (a >= 1.0)
        cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
    else
        cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, a);
}

namespace {

// Shades a disc of radius r with a highlight at (fx, fy). Callers pass r1 slightly larger than r,
// so the disc's rim stops just short of the darkest colour.
void ball(cairo_t* cr, double x, double y, double r, double fx, double fy, double r1,
          double mid, double edge, bool disabled)
{
    cairo_pattern_t* g = cairo_pattern_create_radial(fx, fy, 1, x, y, r1);
    double k = disabled ? 0.6 : 1.0;
    cairo_pattern_add_color_stop_rgb(g, 0, k, k, k);
    cairo_pattern_add_color_stop_rgb(g, 0.6, mid * k, (mid + 0.01) * k, (mid + 0.03) * k);
    cairo_pattern_add_color_stop_rgb(g, 1, edge * k, (edge + 0.01) * k, (edge + 0.03) * k);
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    // The context holds its own reference to the pattern, so this releases only ours.
    cairo_pattern_destroy(g);
}

}  // namespace

namespace {

// The switch's plate.
void togglePlate(cairo_t* cr, double X, double Y)
{
    roundRect(cr, X - 19, Y - 36, 38, 72, 6);
    cairo_pattern_t* pg = cairo_pattern_create_linear(0, Y - 36, 0, Y + 36);
    cairo_pattern_add_color_stop_rgb(pg, 0, 0.17, 0.18, 0.20);
    cairo_pattern_add_color_stop_rgb(pg, 1, 0.08, 0.085, 0.095);
    cairo_set_source(cr, pg);
    // Keeps the path for the outline below; a plain cairo_fill would clear it.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(pg);
    cairo_set_line_width(cr, 1.2);
    rgb(cr, 62, 65, 72);
    cairo_stroke(cr);
}

// The position lamps, one per position from the top.
void toggleLamps(cairo_t* cr, double X, double Y, int sel, int n, bool disabled)
{
    const double lampY3[3] = {Y - 27, Y, Y + 27};
    // Two positions use the outer rows, so sel = 1 lights the bottom lamp, not the middle one.
    const double lampY2[2] = {Y - 27, Y + 27};
    for (int k = 0; k < n; ++k) {
        double ly = n == 3 ? lampY3[k] : lampY2[k];
        if (k == sel && !disabled)
            rgb(cr, 255, 217, 138);
        else
            rgb(cr, 80, 83, 90);
        cairo_arc(cr, X + 13, ly, 2, 0, 2 * M_PI);
        cairo_fill(cr);
    }
}

// The hexagonal nut the lever comes out of.
void toggleNut(cairo_t* cr, double X, double Y)
{
    for (int k = 0; k < 6; ++k) {
        // Corners fall at 30, 90, ... 330 degrees, which puts one point straight up and one
        // straight down.
        double a = (30.0 + 60.0 * k) * M_PI / 180.0;
        double px = X + 13 * std::cos(a), py = Y + 13 * std::sin(a);
        if (k == 0)
            cairo_move_to(cr, px, py);
        else
            cairo_line_to(cr, px, py);
    }
    cairo_close_path(cr);
    cairo_pattern_t* ng = cairo_pattern_create_linear(X - 13, Y - 13, X + 13, Y + 13);
    cairo_pattern_add_color_stop_rgb(ng, 0, 0.9, 0.9, 0.91);
    cairo_pattern_add_color_stop_rgb(ng, 0.5, 0.62, 0.63, 0.65);
    cairo_pattern_add_color_stop_rgb(ng, 1, 0.38, 0.39, 0.41);
    cairo_set_source(cr, ng);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(ng);
    cairo_set_line_width(cr, 1);
    rgb(cr, 43, 44, 48);
    cairo_stroke(cr);
    rgb(cr, 27, 28, 31);
    cairo_arc(cr, X, Y, 7.5, 0, 2 * M_PI);
    cairo_fill(cr);
}

// The lever: up, down, or a ball in the middle of a three-way switch.
void toggleLever(cairo_t* cr, double X, double Y, int sel, int n, bool disabled)
{
    bool middle = n == 3 && sel == 1;
    if (middle) {
        ball(cr, X, Y, 9, X - 3, Y - 3, 10, 0.75, 0.42, disabled);
    } else {
        bool top = sel == 0;
        double T = top ? Y - 31 : Y + 31;
        double d = top ? -1 : 1;
        // The shadow goes first so the lever covers most of it. Its tip is shifted right and 3
        // down whichever way the lever points.
        cairo_move_to(cr, X - 2, Y);
        cairo_line_to(cr, X + 6, T + 3);
        cairo_line_to(cr, X + 12, T + 3);
        cairo_line_to(cr, X + 5, Y);
        cairo_close_path(cr);
        rgb(cr, 0, 0, 0, 0.35);
        cairo_fill(cr);

        cairo_move_to(cr, X - 3.5, Y);
        cairo_line_to(cr, X - 5.5, T);
        cairo_line_to(cr, X + 5.5, T);
        cairo_line_to(cr, X + 3.5, Y);
        cairo_close_path(cr);
        double k = disabled ? 0.6 : 1.0;
        cairo_pattern_t* sg = cairo_pattern_create_linear(X - 6, 0, X + 6, 0);
        cairo_pattern_add_color_stop_rgb(sg, 0, 0.5 * k, 0.51 * k, 0.53 * k);
        cairo_pattern_add_color_stop_rgb(sg, 0.45, 0.97 * k, 0.97 * k, 0.98 * k);
        cairo_pattern_add_color_stop_rgb(sg, 1, 0.45 * k, 0.46 * k, 0.48 * k);
        cairo_set_source(cr, sg);
        cairo_fill(cr);
        cairo_pattern_destroy(sg);

        // The highlight sits on the knob's side nearer the nut: T + 1 when up, T - 3 when down.
        ball(cr, X, T, 7, X - 2, T - 2 * d - 1, 7.5, 0.78, 0.45, disabled);
    }
}

// The positions' labels beside the switch, the selected one lit.
void toggleLabels(cairo_t* cr, double X, double Y, int sel, int n, const char* const* labels, bool disabled)
{
    // Baselines lie 5 below the lamp centres (-27 + 5 = -22), so the text looks level with its
    // lamp.
    const double base3[3] = {Y - 22, Y + 5, Y + 32};
    const double base2[2] = {Y - 22, Y + 32};
    for (int k = 0; k < n; ++k) {
        bool on = k == sel && !disabled;
        font(cr, 12.5, on);
        if (on)
            rgb(cr, 255, 217, 138);
        else
            rgb(cr, 141, 145, 154);
        textLeft(cr, X + 24, n == 3 ? base3[k] : base2[k], labels[k]);
    }
}

}  // namespace

void toggle(cairo_t* cr, double X, double Y, int sel, int n, const char* title,
            const char* const* labels, const char* note, bool disabled)
{
    // n is clamped before sel because sel's limit depends on it: n = 5, sel = 7 becomes 3 and 2.
    // This keeps the row tables in bounds. labels is read up to the clamped n, so it needs at
    // least two entries.
    if (n < 2)
        n = 2;
    if (n > 3)
        n = 3;
    if (sel < 0)
        sel = 0;
    if (sel >= n)
        sel = n - 1;

    if (title) {
        font(cr, 14, true);
        rgb(cr, 220, 222, 226);
        textCentred(cr, X, Y - 48, title);
    }

    togglePlate(cr, X, Y);
    toggleLamps(cr, X, Y, sel, n, disabled);
    toggleNut(cr, X, Y);
    toggleLever(cr, X, Y, sel, n, disabled);
    toggleLabels(cr, X, Y, sel, n, labels, disabled);

    if (note) {
        font(cr, 10, false);
        rgb(cr, 108, 112, 121);
        textCentred(cr, X, Y + 50, note);
    }
}

}  // namespace wdg
