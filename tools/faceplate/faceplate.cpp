// Draws the Kestrel faceplate (2000 x 320): a dark brushed rack panel with the two large and two
// small knob bodies, their scales at the pointer angles the editor uses, the eight unlit button
// caps, the cream VU meter face around its pivot, and the Kestrel / Orvane legends. Writes a
// baseline JPEG and, optionally, a PNG preview.
#include <cairo.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Image size in pixels. Many coordinates below are literals chosen for it, such as 1936 = 2000 -
// 64 for the right ear, so changing W or H alone does not move them.
constexpr int W = 2000;
constexpr int H = 320;
constexpr double DEG = M_PI / 180.0;

struct Rgb {
    double r, g, b;
};

// Takes colour channels from 0 to 255 but alpha from 0 to 1. It replaces the context's current
// source, including a gradient set before.
void rgb(cairo_t* cr, int r, int g, int b, double a = 1.0)
{
    cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, a);
}

// The face and size stay on the context until the next call. legend measures and draws with
// whatever font is current, so this has to be called first.
void font(cairo_t* cr, double size, bool bold)
{
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Splits UTF-8 text into its characters (cairo refuses partial sequences).
std::vector<std::string> glyphs(const std::string& s)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 1;
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte tells the length of the sequence: a middle dot (C2 B7) takes 2 bytes and a
        // left arrow (E2 86 90) takes 3. Continuation bytes are not checked, so the text must be
        // valid UTF-8.
        if (c >= 0xF0)
            n = 4;
        else if (c >= 0xE0)
            n = 3;
        else if (c >= 0xC0)
            n = 2;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

// Width of a text drawn with extra letter spacing.
double spacedWidth(cairo_t* cr, const std::string& s, double spacing)
{
    double w = 0;
    std::vector<std::string> g = glyphs(s);
    for (std::size_t i = 0; i < g.size(); ++i) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, g[i].c_str(), &e);
        // Spacing goes between characters but not after the last one, which would push centred
        // text off to the left. Three characters with an advance of 10 and a spacing of 5 give 40.
        w += e.x_advance + (i + 1 < g.size() ? spacing : 0);
    }
    return w;
}

// Silk-screened legend: a faint dark under-print one pixel lower, then the ink.
void legend(cairo_t* cr, double x, double y, const std::string& s, Rgb ink, double spacing = 0,
            int align = 0)
{
    double w = spacedWidth(cr, s, spacing);
    // align decides what x means: 0 is the centre, negative the left edge, positive the right
    // edge. With x = 200 and w = 100 the text starts at 150, 200 or 100.
    double x0 = align == 0 ? x - w / 2 : align < 0 ? x : x - w;
    for (int pass = 0; pass < 2; ++pass) {
        double cx = x0;
        if (pass == 0)
            cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
        else
            cairo_set_source_rgb(cr, ink.r, ink.g, ink.b);
        for (const std::string& c : glyphs(s)) {
            cairo_text_extents_t e;
            cairo_text_extents(cr, c.c_str(), &e);
            // Each character is placed from cx because cairo_show_text has no letter spacing of
            // its own. y is the baseline of the text, not its middle.
            cairo_move_to(cr, cx, y + (pass == 0 ? 1.2 : 0));
            cairo_show_text(cr, c.c_str());
            cx += e.x_advance + spacing;
        }
    }
}

void roundRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    // Only builds the path; filling or stroking it consumes it, so callers that want both build it
    // twice. The new sub-path keeps the first arc from being joined to an earlier current point,
    // and cairo adds the straight sides between the corner arcs itself. r should not exceed half
    // of w or h.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

const Rgb CREAM{0.91, 0.89, 0.83};
const Rgb GREY{0.62, 0.64, 0.68};
const Rgb AMBER{0.95, 0.76, 0.31};

// ---- brushed metal -------------------------------------------------------------------------

void brushedPanel(cairo_surface_t* img)
{
    // The fixed seed repeats the same grain on each run with a given standard library. The order
    // of the nd calls matters too: one more draw changes all the noise after it.
    std::mt19937 rng(1176);
    std::normal_distribution<double> nd(0.0, 1.0);
    // The pixels are written behind cairo's back, so pending drawing has to be flushed first and
    // the surface marked dirty afterwards, or cairo may work from stale contents.
    cairo_surface_flush(img);
    unsigned char* d = cairo_image_surface_get_data(img);
    int stride = cairo_image_surface_get_stride(img);
    std::vector<double> streak(W);
    for (int y = 0; y < H; ++y) {
        // long horizontal streaks: white noise smoothed both ways along the row
        for (int x = 0; x < W; ++x)
            streak[x] = nd(rng);
        // Each sweep is a low-pass filter that averages over roughly 1 / 0.045 = 22 pixels. One
        // sweep alone would drag the streaks in its own direction; the sweep back cancels that
        // shift, and the second pass smooths further.
        for (int pass = 0; pass < 2; ++pass) {
            double acc = 0;
            for (int x = 0; x < W; ++x) {
                acc += (streak[x] - acc) * 0.045;
                streak[x] = acc;
            }
            acc = 0;
            for (int x = W - 1; x >= 0; --x) {
                acc += (streak[x] - acc) * 0.045;
                streak[x] = acc;
            }
        }
        double row = nd(rng) * 1.3;
        // Darkens down the panel from 45 towards 34: row 160 gets 45 - 5.5 = 39.5. 11.0 * y is
        // evaluated first, so the division by the integer H is not truncated.
        double base = 45.0 - 11.0 * y / H;
        for (int x = 0; x < W; ++x) {
            // The outer 64 columns on each side are 7 levels brighter, ending exactly where
            // panelEdges draws the folds.
            bool ear = x < 64 || x >= 1936;
            double v = base + (ear ? 7 : 0) + row + streak[x] * 26.0 + nd(rng) * 1.2;
            // broad diagonal sheen, as from a studio light above left
            double u = (x - 560.0 - 0.9 * y) / 430.0;
            // A bell curve centred on x = 560 in the top row and shifted right by 0.9 pixels per
            // row, which gives the slant. At 430 pixels from its centre the 9 levels have dropped
            // to 9 / e, about 3.3.
            v += 9.0 * std::exp(-u * u);
            double u2 = (x - 1780.0 - 0.9 * y) / 300.0;
            v += 5.0 * std::exp(-u2 * u2);
            // Less red and more blue tint the grey slightly cool: v = 40 becomes 38.4, 39.4 and
            // 42.4, stored as 38, 39 and 42.
            double r = v * 0.96, g = v * 0.985, b = v * 1.06;
            // The stride is in bytes and may be larger than W * 4, so the row is located in bytes
            // before the cast; x then steps in whole 32-bit pixels.
            uint32_t* p = reinterpret_cast<uint32_t*>(d + std::size_t(y) * stride) + x;
            // Clamping is required before packing: a value above 255 would spill into the
            // neighbouring channel, and converting a negative double to an unsigned type is
            // undefined.
            auto c = [](double q) { return uint32_t(std::clamp(q, 0.0, 255.0)); };
            *p = 0xFF000000u | (c(r) << 16) | (c(g) << 8) | c(b);
        }
    }
    cairo_surface_mark_dirty(img);
}

void panelEdges(cairo_t* cr)
{
    // top highlight, bottom shadow
    cairo_pattern_t* t = cairo_pattern_create_linear(0, 0, 0, 6);
    cairo_pattern_add_color_stop_rgba(t, 0, 1, 1, 1, 0.22);
    cairo_pattern_add_color_stop_rgba(t, 1, 1, 1, 1, 0);
    cairo_set_source(cr, t);
    cairo_rectangle(cr, 0, 0, W, 6);
    cairo_fill(cr);
    // The context holds its own reference to its source, so this drops only ours. The gradients
    // below follow the same order of create, set, draw and destroy.
    cairo_pattern_destroy(t);
    cairo_pattern_t* b = cairo_pattern_create_linear(0, H - 8, 0, H);
    cairo_pattern_add_color_stop_rgba(b, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(b, 1, 0, 0, 0, 0.55);
    cairo_set_source(cr, b);
    cairo_rectangle(cr, 0, H - 8, W, 8);
    cairo_fill(cr);
    cairo_pattern_destroy(b);
    // ear folds
    for (double x : {64.0, 1936.0}) {
        // The dark strip ends at x + 0.5, where the light one begins, so the two meet without
        // overlapping and read as a crease.
        rgb(cr, 0, 0, 0, 0.6);
        cairo_rectangle(cr, x - 1, 0, 1.5, H);
        cairo_fill(cr);
        rgb(cr, 255, 255, 255, 0.12);
        cairo_rectangle(cr, x + 0.5, 0, 1, H);
        cairo_fill(cr);
    }
    // rack slots with screws
    for (double x : {32.0, 1968.0})
        for (double y : {58.0, 262.0}) {
            roundRect(cr, x - 17, y - 9, 34, 18, 9);
            rgb(cr, 6, 6, 7);
            cairo_fill(cr);
            roundRect(cr, x - 17, y - 9, 34, 18, 9);
            cairo_set_line_width(cr, 1);
            rgb(cr, 255, 255, 255, 0.14);
            cairo_stroke(cr);
            // Puts the screw off the middle of its slot, 4 to the left in the upper row and 3 to
            // the right in the lower one; 160, half of H, tells the rows apart.
            double sx = x + (y < 160 ? -4 : 3);
            cairo_pattern_t* g = cairo_pattern_create_radial(sx - 3, y - 3, 1, sx, y, 8);
            cairo_pattern_add_color_stop_rgb(g, 0, 0.78, 0.79, 0.8);
            cairo_pattern_add_color_stop_rgb(g, 1, 0.3, 0.31, 0.33);
            cairo_arc(cr, sx, y, 7.5, 0, 2 * M_PI);
            cairo_set_source(cr, g);
            cairo_fill(cr);
            cairo_pattern_destroy(g);
            cairo_set_line_width(cr, 1.8);
            rgb(cr, 30, 31, 34);
            double a = (y < 160 ? 25 : -35) * DEG;
            // Two lines a quarter turn apart form the cross. Both are collected in one path and
            // drawn by the single stroke after the loop.
            for (int k = 0; k < 2; ++k) {
                double aa = a + k * M_PI / 2;
                cairo_move_to(cr, sx - 5 * std::cos(aa), y - 5 * std::sin(aa));
                cairo_line_to(cr, sx + 5 * std::cos(aa), y + 5 * std::sin(aa));
            }
            cairo_stroke(cr);
        }
}

// ---- knobs ---------------------------------------------------------------------------------

// Spun-aluminium cap: concentric machining rings and a two-lobed reflection.
void spunCap(cairo_surface_t* img, double cx, double cy, double R)
{
    // Seeding from the centre gives knobs at different places different rings that still repeat on
    // each run: 420 and 178 give 420 * 7 + 178 = 3118.
    std::mt19937 rng(unsigned(cx * 7 + cy));
    std::normal_distribution<double> nd(0.0, 1.0);
    // Four samples per pixel of radius, matching the r * 4 lookup below. R = 39.68 gives
    // int(158.72) + 2 = 160 samples.
    int nr = int(R * 4) + 2;
    std::vector<double> ring(nr);
    double acc = 0;
    for (int i = 0; i < nr; ++i) {
        acc += (nd(rng) - acc) * 0.5;
        ring[i] = acc;
    }
    cairo_surface_flush(img);
    unsigned char* d = cairo_image_surface_get_data(img);
    int stride = cairo_image_surface_get_stride(img);
    for (int y = int(cy - R - 2); y <= int(cy + R + 2); ++y)
        for (int x = int(cx - R - 2); x <= int(cx + R + 2); ++x) {
            // The box reaches 2 pixels past the cap to take in its soft edge, so a cap near the
            // border would otherwise write outside the image.
            if (x < 0 || y < 0 || x >= W || y >= H)
                continue;
            double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            double r = std::sqrt(dx * dx + dy * dy);
            // The share of the pixel that the cap covers: 1 from half a pixel inside the edge, 0.5
            // on the edge, 0 from half a pixel outside. mix uses it to blend with what is already
            // there, since writing pixels directly gets no antialiasing from cairo.
            double cover = std::clamp(R - r + 0.5, 0.0, 1.0);
            if (cover <= 0)
                continue;
            double th = std::atan2(dy, dx);
            // The product of cosines is a fourth power, so it is positive on both sides: it adds
            // 34 levels at th = -0.75 and again half a turn on, and nothing a quarter turn away.
            // dy is negative above the centre, hence its minus sign.
            double v = 150 + 16 * (-dy / R)  // lighter towards the top
                       + 34 * std::pow(std::cos(th + 0.75), 2.0) * std::cos(th + 0.75) *
                             std::cos(th + 0.75)  // reflection lobes, upper left and lower right
                       + 6 * ring[std::min(nr - 1, int(r * 4))];
            double shade = std::clamp(v, 0.0, 255.0);
            uint32_t* p = reinterpret_cast<uint32_t*>(d + std::size_t(y) * stride) + x;
            double br = (*p >> 16) & 255, bg = (*p >> 8) & 255, bb = *p & 255;
            auto mix = [&](double under, double over) {
                return uint32_t(std::clamp(under + (over - under) * cover, 0.0, 255.0));
            };
            *p = 0xFF000000u | (mix(br, shade * 0.98) << 16) | (mix(bg, shade) << 8) |
                 mix(bb, shade * 1.03);
        }
    cairo_surface_mark_dirty(img);
}

// Paints from back to front, each part covering the middle of the one before. img must be the
// surface cr draws on, because spunCap writes its pixels directly between the cairo calls. With r
// = 64 the step has a radius of 42.24 and the cap 39.68, so a ring of about 2.6 pixels stays
// visible between skirt and cap.
void knobBody(cairo_t* cr, cairo_surface_t* img, double cx, double cy, double r)
{
    // shadow cast down-right
    cairo_pattern_t* sh = cairo_pattern_create_radial(cx + 0.06 * r, cy + 0.12 * r, 0.7 * r,
                                                      cx + 0.06 * r, cy + 0.12 * r, 1.22 * r);
    // Darkest out to 0.7 r and gone at 1.22 r. The skirt drawn next hides most of it, leaving the
    // soft rim that the offset makes wider below and to the right.
    cairo_pattern_add_color_stop_rgba(sh, 0, 0, 0, 0, 0.75);
    cairo_pattern_add_color_stop_rgba(sh, 1, 0, 0, 0, 0);
    cairo_set_source(cr, sh);
    cairo_arc(cr, cx + 0.06 * r, cy + 0.12 * r, 1.22 * r, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(sh);

    // skirt
    cairo_pattern_t* sk = cairo_pattern_create_linear(cx - r, cy - r, cx + r, cy + r);
    cairo_pattern_add_color_stop_rgb(sk, 0, 0.20, 0.205, 0.215);
    cairo_pattern_add_color_stop_rgb(sk, 0.5, 0.085, 0.088, 0.095);
    cairo_pattern_add_color_stop_rgb(sk, 1, 0.035, 0.036, 0.04);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_set_source(cr, sk);
    cairo_fill(cr);
    cairo_pattern_destroy(sk);

    // knurled rim: fine grooves catching the light on the upper-left side
    int n = int(r * 1.1);
    for (int k = 0; k < n; ++k) {
        // Spreads n grooves evenly over the circle: r = 64 gives n = 70, about 5.1 degrees apart.
        double a = 2 * M_PI * k / n;
        // Runs from 0 to 1 and peaks at a = -2.35, which is the upper left because y points down.
        // Opacity therefore varies from 0.05 to 0.21, and each groove needs its own stroke.
        double lit = 0.5 + 0.5 * std::cos(a + 2.35);
        cairo_set_line_width(cr, 1.1);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.05 + 0.16 * lit);
        cairo_move_to(cr, cx + 0.88 * r * std::cos(a), cy + 0.88 * r * std::sin(a));
        cairo_line_to(cr, cx + 0.99 * r * std::cos(a), cy + 0.99 * r * std::sin(a));
        cairo_stroke(cr);
    }
    cairo_arc(cr, cx, cy, r - 0.5, 0, 2 * M_PI);
    cairo_set_line_width(cr, 1);
    rgb(cr, 0, 0, 0, 0.8);
    cairo_stroke(cr);

    // step between skirt and cap
    cairo_arc(cr, cx, cy, 0.66 * r, 0, 2 * M_PI);
    cairo_pattern_t* st = cairo_pattern_create_linear(cx, cy - r, cx, cy + r);
    cairo_pattern_add_color_stop_rgb(st, 0, 0.02, 0.02, 0.02);
    cairo_pattern_add_color_stop_rgb(st, 1, 0.10, 0.10, 0.11);
    cairo_set_source(cr, st);
    cairo_fill(cr);
    cairo_pattern_destroy(st);

    cairo_surface_flush(img);
    // Has to follow the step, because the edge of the cap is blended with the pixels already in
    // the buffer.
    spunCap(img, cx, cy, 0.62 * r);
    cairo_surface_mark_dirty(img);

    // Drawn after the cap, which would otherwise cover the inner half of this line. The gradient
    // spans the whole knob, so the top of the ring is already 19 % of the way from light to dark.
    cairo_arc(cr, cx, cy, 0.62 * r, 0, 2 * M_PI);
    cairo_set_line_width(cr, 1.2);
    cairo_pattern_t* rim = cairo_pattern_create_linear(cx, cy - r, cx, cy + r);
    cairo_pattern_add_color_stop_rgba(rim, 0, 1, 1, 1, 0.55);
    cairo_pattern_add_color_stop_rgba(rim, 1, 0, 0, 0, 0.5);
    cairo_set_source(cr, rim);
    cairo_stroke(cr);
    cairo_pattern_destroy(rim);
}

// Scale marks and numerals around a knob; angles in degrees clockwise from straight up.
void scale(cairo_t* cr, double cx, double cy, double r, const std::vector<double>& angles,
           const std::vector<std::string>& labels, const std::vector<double>& minor, double tick,
           double labelR, double size)
{
    // Sine goes to x and minus cosine to y because angles start at straight up and y points down:
    // a = 90 lands directly to the right of the centre.
    auto at = [&](double a, double rad, double& x, double& y) {
        x = cx + rad * std::sin(a * DEG);
        y = cy - rad * std::cos(a * DEG);
    };
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (double a : minor) {
        double x0, y0, x1, y1;
        // Minor marks are half as long as the numbered ones. With r = 64 and tick = 9 they run
        // from radius 70 to 74.5, the numbered ones from 69 to 78.
        at(a, r + 6, x0, y0);
        at(a, r + 6 + tick * 0.5, x1, y1);
        cairo_set_line_width(cr, 1.6);
        cairo_set_source_rgba(cr, GREY.r, GREY.g, GREY.b, 0.9);
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
    }
    font(cr, size, true);
    // labels is read with the same index, so it needs at least as many entries as angles.
    for (std::size_t i = 0; i < angles.size(); ++i) {
        double x0, y0, x1, y1;
        at(angles[i], r + 5, x0, y0);
        at(angles[i], r + 5 + tick, x1, y1);
        cairo_set_line_width(cr, 2.4);
        cairo_set_source_rgb(cr, CREAM.r, CREAM.g, CREAM.b);
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
        double lx, ly;
        at(angles[i], labelR, lx, ly);
        cairo_text_extents_t e;
        // legend centres the text across lx but takes y as the baseline; moving down by half the
        // height brings the middle of the numeral onto the point.
        cairo_text_extents(cr, labels[i].c_str(), &e);
        legend(cr, lx, ly + e.height / 2, labels[i], CREAM);
    }
    // Restores cairo's default, since round caps would lengthen later strokes by half a line width
    // at each end.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

// ---- buttons -------------------------------------------------------------------------------

void buttonCap(cairo_t* cr, double cx, double cy, const char* label)
{
    // cx and cy are the centre of the cap. The recess reaches 3 pixels further on each side, so a
    // button takes up 70 by 44 pixels plus its outline.
    double w = 64, h = 38, x0 = cx - w / 2, y0 = cy - h / 2;
    // recess in the panel
    roundRect(cr, x0 - 3, y0 - 3, w + 6, h + 6, 7);
    rgb(cr, 5, 5, 6);
    cairo_fill(cr);
    roundRect(cr, x0 - 3, y0 - 3, w + 6, h + 6, 7);
    cairo_set_line_width(cr, 1);
    rgb(cr, 255, 255, 255, 0.10);
    cairo_stroke(cr);
    // cap, standing proud
    roundRect(cr, x0, y0, w, h, 5);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, y0, 0, y0 + h);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.47, 0.49, 0.53);
    cairo_pattern_add_color_stop_rgb(g, 0.12, 0.38, 0.40, 0.44);
    cairo_pattern_add_color_stop_rgb(g, 0.85, 0.25, 0.26, 0.29);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.15, 0.16, 0.18);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    // The face is inset by 4 at the sides and 3 at the top but 7 at the bottom (38 - 3 - 28), so
    // more of the cap shows below it, like a front edge.
    roundRect(cr, x0 + 4, y0 + 3, w - 8, h - 10, 4);
    cairo_pattern_t* f = cairo_pattern_create_linear(0, y0, 0, y0 + h);
    cairo_pattern_add_color_stop_rgb(f, 0, 0.40, 0.42, 0.46);
    cairo_pattern_add_color_stop_rgb(f, 1, 0.31, 0.33, 0.36);
    cairo_set_source(cr, f);
    cairo_fill(cr);
    cairo_pattern_destroy(f);
    font(cr, 15, true);
    cairo_text_extents_t e;
    cairo_text_extents(cr, label, &e);
    rgb(cr, 0, 0, 0, 0.45);
    // x_bearing is the distance from the pen to the first ink, so subtracting it centres the
    // visible shape. The baseline is fixed at cy + 4 and not taken from the text height, which
    // keeps the labels of all buttons level.
    cairo_move_to(cr, cx - e.width / 2 - e.x_bearing, cy + 4 + 1);
    cairo_show_text(cr, label);
    rgb(cr, 226, 228, 232);
    cairo_move_to(cr, cx - e.width / 2 - e.x_bearing, cy + 4);
    cairo_show_text(cr, label);
}

// ---- VU meter ------------------------------------------------------------------------------

double vuAngle(double db) { return (std::pow(10.0, db / 20) - 0.1) * 84 / 1.3125375446227543 - 42; }

void vuMeter(cairo_t* cr)
{
    // The pivot lies below the face, which ends at y = 286, and even below the 320 rows of the
    // image. Only the upper part of the circle shows: with R = 196 the top of the arc is at y =
    // 134.
    const double px = 1355, py = 330;
    const double X0 = 1170, Y0 = 40, WW = 370, HH = 246;
    // bezel
    roundRect(cr, X0 - 14, Y0 - 14, WW + 28, HH + 28, 10);
    cairo_pattern_t* bz = cairo_pattern_create_linear(0, Y0 - 14, 0, Y0 + HH + 14);
    cairo_pattern_add_color_stop_rgb(bz, 0, 0.30, 0.31, 0.33);
    cairo_pattern_add_color_stop_rgb(bz, 0.5, 0.10, 0.10, 0.11);
    cairo_pattern_add_color_stop_rgb(bz, 1, 0.04, 0.04, 0.045);
    cairo_set_source(cr, bz);
    cairo_fill(cr);
    cairo_pattern_destroy(bz);
    roundRect(cr, X0 - 14, Y0 - 14, WW + 28, HH + 28, 10);
    cairo_set_line_width(cr, 1);
    rgb(cr, 255, 255, 255, 0.18);
    cairo_stroke(cr);

    // face
    cairo_save(cr);
    // The clip confines the painting to the face until the restore at the end; cairo_paint fills
    // all it can reach and would cover the panel without it. The bezel is larger than the face, so
    // it has to be drawn before this.
    cairo_rectangle(cr, X0, Y0, WW, HH);
    cairo_clip(cr);
    cairo_pattern_t* fg = cairo_pattern_create_radial(px, py - 80, 20, px, py - 80, 330);
    cairo_pattern_add_color_stop_rgb(fg, 0, 0.985, 0.955, 0.86);
    cairo_pattern_add_color_stop_rgb(fg, 1, 0.87, 0.82, 0.69);
    cairo_set_source(cr, fg);
    cairo_paint(cr);
    cairo_pattern_destroy(fg);

    const double R = 196;
    auto pt = [&](double a, double rad, double& x, double& y) {
        x = px + rad * std::sin(a * DEG);
        y = py - rad * std::cos(a * DEG);
    };
    // red band from 0 to +3
    cairo_set_line_width(cr, 7);
    cairo_set_source_rgb(cr, 0.72, 0.12, 0.09);
    cairo_new_path(cr);
    // vuAngle is linear in the voltage ratio 10^(dB / 20), not in decibels: -20 gives 0.1 and -42
    // degrees, 0 gives 1 and about 15.6, +3 gives 1.41 and +42. Subtracting 90 converts from
    // straight up to cairo's zero on the x axis. A width of 7 around R + 3.5 fills the band from R
    // to R + 7.
    cairo_arc(cr, px, py, R + 3.5, (vuAngle(0) - 90) * DEG, (vuAngle(3) - 90) * DEG);
    cairo_stroke(cr);
    // main arc
    cairo_set_line_width(cr, 1.6);
    cairo_set_source_rgb(cr, 0.10, 0.09, 0.08);
    cairo_new_path(cr);
    cairo_arc(cr, px, py, R, (vuAngle(-20) - 90) * DEG, (vuAngle(3) - 90) * DEG);
    cairo_stroke(cr);

    struct Mark {
        double db;
        const char* text;
    };
    const Mark major[] = {{-20, "20"}, {-10, "10"}, {-7, "7"}, {-5, "5"}, {-3, "3"}, {-2, "2"},
                          {-1, "1"},   {0, "0"},    {1, "1"},  {2, "2"},  {3, "3"}};
    for (const Mark& m : major) {
        double a = vuAngle(m.db), x0, y0, x1, y1;
        pt(a, R, x0, y0);
        pt(a, R + 14, x1, y1);
        cairo_set_line_width(cr, 2);
        // Marks above 0 take the colour of the red band; 0 itself, where the band starts, stays
        // dark.
        if (m.db > 0)
            cairo_set_source_rgb(cr, 0.72, 0.12, 0.09);
        else
            cairo_set_source_rgb(cr, 0.10, 0.09, 0.08);
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
        double lx, ly;
        // The numerals are centred 13 pixels beyond the outer ends of the marks, on the same ray
        // from the pivot.
        pt(a, R + 27, lx, ly);
        font(cr, 15, true);
        cairo_text_extents_t e;
        cairo_text_extents(cr, m.text, &e);
        cairo_move_to(cr, lx - e.width / 2 - e.x_bearing, ly + e.height / 2);
        cairo_show_text(cr, m.text);
    }
    const double minor[] = {-15, -8, -6, -4, -2.5, -1.5, -0.5, 0.5, 1.5, 2.5};
    for (double db : minor) {
        double a = vuAngle(db), x0, y0, x1, y1;
        pt(a, R, x0, y0);
        // Half the length of the numbered marks, and no text.
        pt(a, R + 7, x1, y1);
        cairo_set_line_width(cr, 1.3);
        if (db > 0)
            cairo_set_source_rgb(cr, 0.72, 0.12, 0.09);
        else
            cairo_set_source_rgb(cr, 0.10, 0.09, 0.08);
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
    }
    // minus and plus signs at the ends of the scale
    font(cr, 20, true);
    cairo_set_source_rgb(cr, 0.10, 0.09, 0.08);
    // The two signs have fixed coordinates, so they do not follow a change of pivot or R. They
    // stand above the end numerals, which pt places near (1206, 164) and (1504, 164).
    cairo_move_to(cr, 1186, 104);
    cairo_show_text(cr, "\u2212");
    cairo_set_source_rgb(cr, 0.72, 0.12, 0.09);
    cairo_move_to(cr, 1510, 104);
    cairo_show_text(cr, "+");

    font(cr, 34, true);
    cairo_set_source_rgb(cr, 0.12, 0.11, 0.10);
    cairo_text_extents_t e;
    cairo_text_extents(cr, "VU", &e);
    cairo_move_to(cr, px - e.width / 2 - e.x_bearing, 226);
    cairo_show_text(cr, "VU");
    font(cr, 10, true);
    cairo_text_extents(cr, "ORVANE", &e);
    cairo_set_source_rgb(cr, 0.35, 0.32, 0.27);
    cairo_move_to(cr, px - e.width / 2 - e.x_bearing, 248);
    cairo_show_text(cr, "ORVANE");

    // needle well at the bottom edge
    cairo_pattern_t* wl = cairo_pattern_create_linear(0, Y0 + HH - 18, 0, Y0 + HH);
    cairo_pattern_add_color_stop_rgba(wl, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(wl, 1, 0, 0, 0, 0.28);
    // Darkens just the last 18 rows of the face, from nothing to 28 % black at the edge.
    cairo_set_source(cr, wl);
    cairo_rectangle(cr, X0, Y0 + HH - 18, WW, 18);
    cairo_fill(cr);
    cairo_pattern_destroy(wl);
    // glass: a soft glare across the upper part, inner shadow at the edges
    cairo_pattern_t* gl = cairo_pattern_create_linear(X0, Y0, X0 + 160, Y0 + 220);
    // Fades along the diagonal from the upper left corner. Past its last stop a gradient keeps the
    // end colour, here fully transparent, so painting the entire clip changes only the part near
    // that corner.
    cairo_pattern_add_color_stop_rgba(gl, 0, 1, 1, 1, 0.20);
    cairo_pattern_add_color_stop_rgba(gl, 0.55, 1, 1, 1, 0.05);
    cairo_pattern_add_color_stop_rgba(gl, 1, 1, 1, 1, 0);
    cairo_set_source(cr, gl);
    cairo_paint(cr);
    cairo_pattern_destroy(gl);
    cairo_rectangle(cr, X0 + 2, Y0 + 2, WW - 4, HH - 4);
    cairo_set_line_width(cr, 5);
    rgb(cr, 0, 0, 0, 0.22);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// ---- brand marks ---------------------------------------------------------------------------

// A stylised falcon in a stoop: two swept wings and a tail, our own mark.
void emblem(cairo_t* cr, double cx, double cy, double s, Rgb c)
{
    cairo_save(cr);
    // The outline is given in its own units around the origin, from -34 to 34 across and -16 to 14
    // down. Translating before scaling keeps cx and cy in panel pixels; s = 1.35 makes the mark
    // about 92 pixels wide.
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, s, s);
    cairo_move_to(cr, 0, -10);
    cairo_curve_to(cr, 8, -12, 20, -9, 34, -16);
    cairo_curve_to(cr, 26, -4, 14, 0, 5, 2);
    cairo_line_to(cr, 3, 14);
    cairo_line_to(cr, 0, 10);
    cairo_line_to(cr, -3, 14);
    cairo_line_to(cr, -5, 2);
    cairo_curve_to(cr, -14, 0, -26, -4, -34, -16);
    cairo_curve_to(cr, -20, -9, -8, -12, 0, -10);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
    cairo_save(cr);
    cairo_translate(cr, 0, 0.8);
    cairo_fill_preserve(cr);
    cairo_restore(cr);
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_fill(cr);
    cairo_restore(cr);
}

void pilotLamp(cairo_t* cr, double cx, double cy)
{
    cairo_arc(cr, cx, cy, 17, 0, 2 * M_PI);
    cairo_pattern_t* b = cairo_pattern_create_linear(cx, cy - 17, cx, cy + 17);
    cairo_pattern_add_color_stop_rgb(b, 0, 0.75, 0.76, 0.78);
    cairo_pattern_add_color_stop_rgb(b, 1, 0.22, 0.23, 0.25);
    cairo_set_source(cr, b);
    cairo_fill(cr);
    cairo_pattern_destroy(b);
    cairo_arc(cr, cx, cy, 12, 0, 2 * M_PI);
    cairo_pattern_t* j = cairo_pattern_create_radial(cx - 4, cy - 4, 1, cx, cy, 12);
    // The inner circle is moved up and left from the middle of the lamp, which puts the bright
    // spot there.
    cairo_pattern_add_color_stop_rgb(j, 0, 0.95, 0.62, 0.45);
    cairo_pattern_add_color_stop_rgb(j, 0.35, 0.55, 0.10, 0.06);
    cairo_pattern_add_color_stop_rgb(j, 1, 0.22, 0.03, 0.02);
    cairo_set_source(cr, j);
    cairo_fill(cr);
    cairo_pattern_destroy(j);
    // facets
    cairo_set_line_width(cr, 0.8);
    cairo_set_source_rgba(cr, 1, 0.8, 0.7, 0.25);
    // Six spokes 60 degrees apart from radius 5 to 11, just inside the jewel's 12; they share one
    // path and one stroke.
    for (int k = 0; k < 6; ++k) {
        double a = k * M_PI / 3;
        cairo_move_to(cr, cx + 5 * std::cos(a), cy + 5 * std::sin(a));
        cairo_line_to(cr, cx + 11 * std::cos(a), cy + 11 * std::sin(a));
    }
    cairo_stroke(cr);
}

// A dark row with a light row below it looks engraved. Filled rectangles on whole coordinates
// cover exact pixel rows, where a stroke of width 1 along y would straddle two.
void rule(cairo_t* cr, double x0, double x1, double y)
{
    rgb(cr, 0, 0, 0, 0.6);
    cairo_rectangle(cr, x0, y, x1 - x0, 1);
    cairo_fill(cr);
    rgb(cr, 255, 255, 255, 0.13);
    cairo_rectangle(cr, x0, y + 1, x1 - x0, 1);
    cairo_fill(cr);
}

// Later calls paint over earlier ones. brushedPanel overwrites every pixel, so it must come first.
// Fonts carry over from one call to the next, and scale and buttonCap change them, which is why a
// font call precedes the legends that follow those.
void draw(cairo_surface_t* img)
{
    brushedPanel(img);
    cairo_t* cr = cairo_create(img);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    panelEdges(cr);

    // left brand block
    emblem(cr, 200, 62, 1.35, AMBER);
    font(cr, 42, true);
    legend(cr, 200, 150, "KESTREL", CREAM, 5);
    font(cr, 12.5, true);
    legend(cr, 200, 180, "FET LIMITING AMPLIFIER", GREY, 2.4);
    rgb(cr, 242, 193, 78, 0.85);
    // Spans 106 to 294, centred on x = 200 like the legends of this block.
    cairo_rectangle(cr, 106, 198, 188, 2);
    cairo_fill(cr);
    font(cr, 11, false);
    legend(cr, 200, 226, "TWO STAGES \u00b7 DISCRETE CLASS A", GREY, 1.2);
    font(cr, 16, true);
    legend(cr, 200, 272, "ORVANE", CREAM, 6);

    // knob names
    font(cr, 15, true);
    legend(cr, 420, 50, "INPUT", CREAM, 3);
    legend(cr, 610, 50, "OUTPUT", CREAM, 3);
    legend(cr, 790, 50, "ATTACK", CREAM, 3);
    legend(cr, 930, 50, "RELEASE", CREAM, 3);
    rule(cr, 360, 1000, 62);

    // knob bodies and scales
    std::vector<double> a10, m10;
    std::vector<std::string> l10;
    for (int v = 0; v <= 10; ++v) {
        // Eleven marks 30 degrees apart: 0 is at -150, 5 straight up, 10 at 150. The minor marks
        // sit halfway between, from -135 to 135.
        a10.push_back(30.0 * v - 150);
        l10.push_back(std::to_string(v));
        if (v < 10)
            m10.push_back(30.0 * v - 135);
    }
    for (double cx : {420.0, 610.0}) {
        // The scale goes first, so the knob's shadow, which reaches 1.22 r = 78, falls over the
        // marks.
        scale(cr, cx, 178, 64, a10, l10, m10, 9, 86, 13);
        knobBody(cr, img, cx, 178, 64);
    }
    std::vector<double> aa{-150}, ar;
    std::vector<std::string> la{"OFF"}, lr;
    for (int v = 1; v <= 7; ++v) {
        // After OFF at -150, the numbers 1 to 7 run from -120 to 150 in steps of 45.
        aa.push_back(v == 7 ? 150 : 45.0 * (v - 1) - 120);
        la.push_back(std::to_string(v));
        // This scale has no OFF position, so 1 to 7 use the full sweep from -150 to 150 in steps
        // of 50.
        ar.push_back(v == 7 ? 150 : 50.0 * (v - 1) - 150);
        lr.push_back(std::to_string(v));
    }
    scale(cr, 790, 178, 42, aa, la, {}, 7, 64, 11.5);
    knobBody(cr, img, 790, 178, 42);
    scale(cr, 930, 178, 42, ar, lr, {}, 7, 62, 11.5);
    knobBody(cr, img, 930, 178, 42);
    font(cr, 9.5, true);
    legend(cr, 860, 296, "SLOW  \u2190  \u2192  FAST", GREY, 1.5);

    // buttons
    font(cr, 15, true);
    legend(cr, 1070, 50, "RATIO", CREAM, 3);
    legend(cr, 1640, 50, "METER", CREAM, 3);
    const char* ratioL[4] = {"20", "12", "8", "4"};
    const char* meterL[4] = {"GR", "+8", "+4", "OFF"};
    for (int k = 0; k < 4; ++k) {
        // Centres at 82, 136, 190 and 244; with recesses 44 high this leaves 10 pixels between
        // neighbours.
        buttonCap(cr, 1070, 82 + 54 * k, ratioL[k]);
        buttonCap(cr, 1640, 82 + 54 * k, meterL[k]);
    }
    font(cr, 10, true);
    legend(cr, 1070, 296, ": 1", GREY, 1);
    legend(cr, 1640, 296, "VU", GREY, 1);

    vuMeter(cr);

    // right brand block
    emblem(cr, 1810, 70, 1.0, CREAM);
    font(cr, 24, true);
    legend(cr, 1810, 124, "ORVANE", CREAM, 6);
    font(cr, 10.5, false);
    legend(cr, 1810, 144, "AUDIO WORKS", GREY, 3);
    rule(cr, 1720, 1900, 160);
    pilotLamp(cr, 1810, 206);
    font(cr, 10, true);
    legend(cr, 1810, 242, "POWER", GREY, 2);
    font(cr, 9, false);
    legend(cr, 1810, 282, "MODEL K-15  \u00b7  SERIAL 0A2716", GREY, 1);

    // A cairo context keeps its first error and ignores drawing after it, so one check at the end
    // covers all calls made on cr. The error is only reported, and main still goes on to write the
    // image.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        std::fprintf(stderr, "cairo: %s\n", cairo_status_to_string(cairo_status(cr)));
    cairo_destroy(cr);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s out.jpg [preview.png]\n", argv[0]);
        return 2;
    }
    // This format stores a pixel as one 32-bit number in native byte order, with red in bits 16 to
    // 23 and the top byte unused. The direct pixel code here and in the drawing functions depends
    // on that layout.
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    draw(img);
    cairo_surface_flush(img);
    const unsigned char* d = cairo_image_surface_get_data(img);
    int stride = cairo_image_surface_get_stride(img);
    // The JPEG writer expects rows of three bytes per pixel without padding, so the pixels are
    // copied out of the cairo buffer without its stride and unused byte.
    std::vector<unsigned char> px(std::size_t(W) * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint32_t p = reinterpret_cast<const uint32_t*>(d + std::size_t(y) * stride)[x];
            unsigned char* o = &px[(std::size_t(y) * W + x) * 3];
            // 0xFF26272A, for example, becomes the bytes 38, 39 and 42.
            o[0] = (p >> 16) & 255;
            o[1] = (p >> 8) & 255;
            o[2] = p & 255;
        }
    // 92 is the quality on a scale up to 100; the call returns 0 on failure, which ends the
    // program before the preview is written.
    if (!stbi_write_jpg(argv[1], W, H, 3, px.data(), 92)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    // The preview comes from the surface itself and so carries no JPEG loss; the surface must
    // still be alive here.
    if (argc > 2)
        cairo_surface_write_to_png(img, argv[2]);
    cairo_surface_destroy(img);
    return 0;
}
