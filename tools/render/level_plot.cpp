/*
 * Draws a finished level meter's results as a PNG with two panels over one time axis: input and
 * output levels above, their difference below. writeLevelPlot() first picks the axis ranges from
 * the data, then builds a Panel for each graph, and the helpers use its px() and py() to turn
 * seconds and dB into pixels. Drawing order matters, since later shapes cover earlier ones. The
 * picture is built in memory and reaches the disk only at the end.
 */
#include "tools/render/level_plot.h"

#include "tools/render/render_error.h"
#include "tools/render/temporary_file.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace render {

namespace {

constexpr int WIDTH = 1400;
constexpr int HEIGHT = 860;
constexpr double LEFT = 96, RIGHT = 36;

struct Rgb {
    double r, g, b;
};
constexpr Rgb INPUT_COLOUR{0.36, 0.55, 0.80};
constexpr Rgb OUTPUT_COLOUR{0.93, 0.50, 0.13};
constexpr Rgb GAIN_COLOUR{0.80, 0.18, 0.25};
constexpr Rgb INK{0.12, 0.12, 0.14};
constexpr Rgb GRID{0.86, 0.87, 0.89};

// Rounds range / targetTicks up to 1, 2, 2.5, 5 or 10 times a power of ten: a range of 100 with 6
// ticks gives 16.7 and so a step of 20. The range must be above 0 for the logarithm.
double niceStep(double range, int targetTicks) {
    double raw = range / std::max(1, targetTicks);
    double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (raw <= m * mag) return m * mag;
    return 10 * mag;
}

std::string label(double v, double step) {
    char buf[32];
    if (step >= 1 || std::fabs(v) < 1e-9)
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else if (step >= 0.1)
        std::snprintf(buf, sizeof buf, "%.1f", v);
    else
        std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

void colour(cairo_t* cr, Rgb c, double a = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// y is the baseline. alignX is the share of the text's width that lies left of x: 0 starts at x,
// 0.5 centres on it, 1 ends there.
void text(cairo_t* cr, double x, double y, const std::string& s, double size, double alignX = 0,
          bool bold = false) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_move_to(cr, x - alignX * e.x_advance, y);
    cairo_show_text(cr, s.c_str());
}

// A panel: a value range drawn into a rectangle, with time on the x axis.
struct Panel {
    double x0, y0, w, h;  // pixels
    double t1;            // seconds at the right edge
    double v0, v1;        // value at the bottom and top
    double px(double t) const { return x0 + w * t / t1; }
    // Pixels grow downwards, so the value is flipped. With y0 = 92, h = 430 and a range of -60 to
    // 0, -30 lands on 307 and anything under -60 on the bottom edge, 522. v1 must be above v0.
    double py(double v) const { return y0 + h * (1 - (std::clamp(v, v0, v1) - v0) / (v1 - v0)); }
};

void drawFrame(cairo_t* cr, const Panel& p, const std::string& yLabel, bool timeLabels) {
    colour(cr, {1, 1, 1});
    cairo_rectangle(cr, p.x0, p.y0, p.w, p.h);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1);
    double vStep = niceStep(p.v1 - p.v0, 6);
    // Starts at the first multiple of the step inside the range, so the lines fall on round
    // values. The small tolerance keeps the top line when repeated adding overshoots slightly.
    for (double v = std::ceil(p.v0 / vStep) * vStep; v <= p.v1 + 1e-9; v += vStep) {
        colour(cr, GRID);
        cairo_move_to(cr, p.x0, std::round(p.py(v)) + 0.5);
        cairo_line_to(cr, p.x0 + p.w, std::round(p.py(v)) + 0.5);
        cairo_stroke(cr);
        colour(cr, INK);
        text(cr, p.x0 - 8, p.py(v) + 4.5, label(v, vStep), 13, 1);
    }
    double tStep = niceStep(p.t1, 12);
    for (double t = 0; t <= p.t1 + 1e-9; t += tStep) {
        colour(cr, GRID);
        cairo_move_to(cr, std::round(p.px(t)) + 0.5, p.y0);
        cairo_line_to(cr, std::round(p.px(t)) + 0.5, p.y0 + p.h);
        cairo_stroke(cr);
        if (timeLabels) {
            colour(cr, INK);
            text(cr, p.px(t), p.y0 + p.h + 18, label(t, tStep), 13, 0.5);
        }
    }
    // The border comes after the grid so that the grid lines don't cut through it.
    colour(cr, INK);
    cairo_rectangle(cr, p.x0 + 0.5, p.y0 + 0.5, p.w - 1, p.h - 1);
    cairo_stroke(cr);
    // Moves the origin to the middle of the panel's left side and turns it a quarter, so the label
    // reads upwards. The restore puts the coordinates back for later drawing.
    cairo_save(cr);
    cairo_translate(cr, 26, p.y0 + p.h / 2);
    cairo_rotate(cr, -M_PI / 2);
    text(cr, 0, 0, yLabel, 14, 0.5);
    cairo_restore(cr);
}

// Draws a curve, leaving gaps where the values are NaN.
void drawCurve(cairo_t* cr, const Panel& p, const std::vector<float>& v, double dt, Rgb c, double width,
               bool fillBelow) {
    cairo_save(cr);
    // py() already limits the values; the clip also trims the line's thickness at the panel's
    // edges.
    cairo_rectangle(cr, p.x0, p.y0, p.w, p.h);
    cairo_clip(cr);
    // The fill does not look for gaps, so its values must be free of NaN. The input levels are,
    // because toDb() turns NaN into the floor.
    if (fillBelow) {
        cairo_move_to(cr, p.px(0), p.py(p.v0));
        for (size_t i = 0; i < v.size(); ++i) cairo_line_to(cr, p.px((i + 0.5) * dt), p.py(v[i]));
        cairo_line_to(cr, p.px(v.size() * dt), p.py(p.v0));
        cairo_close_path(cr);
        colour(cr, c, 0.25);
        cairo_fill(cr);
    }
    bool open = false;
    for (size_t i = 0; i < v.size(); ++i) {
        if (std::isnan(v[i])) {
            open = false;
            continue;
        }
        // Each point sits at the middle of its window, half a step after the window's start.
        double x = p.px((i + 0.5) * dt), y = p.py(v[i]);
        if (open)
            cairo_line_to(cr, x, y);
        else
            cairo_move_to(cr, x, y);
        open = true;
    }
    colour(cr, c);
    cairo_set_line_width(cr, width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void legendEntry(cairo_t* cr, double x, double y, Rgb c, const std::string& s) {
    colour(cr, c);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, x, y - 5);
    cairo_line_to(cr, x + 26, y - 5);
    cairo_stroke(cr);
    colour(cr, INK);
    text(cr, x + 34, y, s, 14);
}

}  // namespace

void writeLevelPlot(const std::string& path, const LevelMeter& meter, const std::string& title,
                    const std::string& subtitle) {
    const auto& in = meter.inputDb();
    const auto& out = meter.outputDb();
    const auto gain = meter.gainChangeDb();
    const double dt = meter.windowSeconds();
    // At least one window long, so that an empty meter does not make px() divide by zero.
    const double t1 = std::max(dt, in.size() * dt);

    double top = std::max(meter.inputPeakDb(), meter.outputPeakDb());
    // The top goes up to the next multiple of 6 dB but never below 0: a peak of 2.5 dB gives 6,
    // one of -3 gives 0. Peaks are never below the RMS curves, so those fit as well.
    double lvlTop = std::max(0.0, std::ceil(top / 6) * 6);
    double lvlBottom = std::min(-60.0, lvlTop - 60);
    // The gain axis spans nearly all windows but not a stray few (a plug-in's start-up,
    // a click), which would squash everything else into a line.
    std::vector<float> sorted;
    for (float g : gain)
        if (!std::isnan(g)) sorted.push_back(g);
    std::sort(sorted.begin(), sorted.end());
    double gMin = 0, gMax = 0;
    if (!sorted.empty()) {
        // Leaves out 0.5 % of the windows at each end: with 1000 windows the limits are entries 5
        // and 994, with fewer than 200 nothing is left out. Windows beyond the limits are drawn at
        // the panel's edge.
        gMin = std::min<double>(0, sorted[sorted.size() / 200]);
        gMax = std::max<double>(0, sorted[sorted.size() - 1 - sorted.size() / 200]);
    }
    // Adds at least 1 dB on both sides: -7.3 becomes -9 and 0 becomes 1. Even without a single
    // usable window the axis runs from -1 to 1, so its range is never zero.
    gMin = std::floor(gMin - 1), gMax = std::ceil(gMax + 1);

    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, WIDTH, HEIGHT), &cairo_surface_destroy);
    // Declared after the surface and so released before it.
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> ctx(cairo_create(surface.get()), &cairo_destroy);
    cairo_t* cr = ctx.get();
    colour(cr, {0.96, 0.96, 0.97});
    cairo_paint(cr);

    colour(cr, INK);
    text(cr, LEFT, 34, title, 20, 0, true);
    text(cr, LEFT, 58, subtitle, 14);

    const double plotW = WIDTH - LEFT - RIGHT;
    // The panels take up 92 to 522 and 560 to 800 pixels in height; the gap holds the lower
    // legend, and the space below 800 the time labels.
    Panel levels{LEFT, 92, plotW, 430, t1, lvlBottom, lvlTop};
    Panel change{LEFT, 560, plotW, 240, t1, gMin, gMax};

    // The text names the meter's default window, so it must change if a meter with another window
    // length is plotted.
    drawFrame(cr, levels, "level (dBFS, 10 ms RMS)", false);
    drawCurve(cr, levels, in, dt, INPUT_COLOUR, 1.4, true);
    drawCurve(cr, levels, out, dt, OUTPUT_COLOUR, 1.6, false);
    legendEntry(cr, WIDTH - RIGHT - 230, levels.y0 - 10, INPUT_COLOUR, "input");
    legendEntry(cr, WIDTH - RIGHT - 120, levels.y0 - 10, OUTPUT_COLOUR, "output");

    drawFrame(cr, change, "gain change (dB)", true);
    colour(cr, INK, 0.6);
    cairo_set_line_width(cr, 1);
    // Marks 0 dB, no change in level. It always lies inside the panel because gMin is below 0 and
    // gMax above.
    cairo_move_to(cr, change.x0, std::round(change.py(0)) + 0.5);
    cairo_line_to(cr, change.x0 + change.w, std::round(change.py(0)) + 0.5);
    cairo_stroke(cr);
    drawCurve(cr, change, gain, dt, GAIN_COLOUR, 1.6, false);
    // The -60 here repeats LevelMeter::GAIN_GATE_DB and has to follow it.
    legendEntry(cr, WIDTH - RIGHT - 470, change.y0 - 10, GAIN_COLOUR, "output level minus input level (input above -60 dBFS)");

    colour(cr, INK);
    text(cr, LEFT + plotW / 2, HEIGHT - 16, "time (s)", 14, 0.5);

    cairo_surface_flush(surface.get());
    TemporaryFile temp(path);
    cairo_status_t st = cairo_surface_write_to_png(surface.get(), temp.path().c_str());
    // Throwing here leaves before commit(), which is reached only after the whole picture has been
    // written to the temporary path.
    if (st != CAIRO_STATUS_SUCCESS) throw RenderError("cannot write plot " + path + ": " + cairo_status_to_string(st));
    temp.commit();
}

}  // namespace render
