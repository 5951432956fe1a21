#pragma once
// A velagui::Gui wired to a plain parameter array instead of a plug-in instance, recording what
// the editor sends back.
#include "gui/gui.h"
#include "plugin/pipeline/param_table.h"

#include <cairo.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

struct Sent {
    char what;  // 'v' value, 'b' gesture begin, 'e' gesture end
    int param;
    double value;
    bool operator==(const Sent& o) const
    {
        return what == o.what && param == o.param && value == o.value;
    }
};

struct GuiRig {
    velagui::Gui g;
    double P[N_PARAMS];
    std::vector<Sent> sent;
    int peakResets = 0;
    std::string status = "CPU 3 % of one core \u00b7 48000 Hz";
    AbSlots ab;
    PresetRef preset;
    std::string userDir;              // the user's preset folder; empty: none
    std::vector<std::string> loaded;  // what presetLoaded told the host: key or path
    int oversample[2] = {1, 1};       // real-time and offline factor, as the instance keeps them
    std::vector<std::pair<int, int>> oversampleSent;  // (which, factor) given to setOversample

    explicit GuiRig(int width = 1200)
    {
        for (int i = 0; i < N_PARAMS; ++i)
            P[i] = PD[i].def;
        g.getParam = [this](int i) { return P[i]; };
        g.setParam = [this](int i, double v) {
            v = clampParam(i, v);
            if (v == P[i])
                return;
            P[i] = v;
            sent.push_back({'v', i, v});
        };
        g.gesture = [this](int i, bool begin) { sent.push_back({begin ? 'b' : 'e', i, 0}); };
        g.statusFn = [this] { return status; };
        g.resetPeak = [this] { ++peakResets; };
        g.ab = &ab;
        g.preset = &preset;
        g.presetDir = [this] { return userDir; };
        g.presetLoaded = [this](const PresetRef& r) { loaded.push_back(r.key); };
        g.getOversample = [this](int which) { return oversample[which]; };
        g.setOversample = [this](int which, int factor) {
            oversampleSent.push_back({which, factor});
            oversample[which] = factor;
        };
        g.oversampleLatency = [](int factor) { return factor == 4 ? 79 : factor == 2 ? 73 : 0; };
        g.winWidth = width;
        g.winHeight = int(std::lround(width * velagui::CANVAS_H / velagui::CANVAS_W));
    }
};

// An image the size of the rig's window with one frame drawn into it.
struct Frame {
    cairo_surface_t* img = nullptr;
    int w = 0, h = 0;
    explicit Frame(velagui::Gui& g)
    {
        w = g.winWidth;
        h = g.winHeight;
        img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* cr = cairo_create(img);
        g.drawTo(cr);
        cairo_destroy(cr);
        cairo_surface_flush(img);
    }
    ~Frame() { cairo_surface_destroy(img); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    struct Px {
        int r, g, b;
    };
    Px at(double x, double y) const
    {
        int xi = int(x), yi = int(y);
        const unsigned char* d = cairo_image_surface_get_data(img);
        uint32_t v = reinterpret_cast<const uint32_t*>(d + yi * cairo_image_surface_get_stride(img))[xi];
        return {int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
    }
    void save(const std::string& name) const { cairo_surface_write_to_png(img, name.c_str()); }
};

// Pixel coordinates of panel units and strip units at window width w.
inline double pxPanel(int w, double u) { return u * w / 2000.0; }
inline double pxStripX(int w, double q) { return q * w / 1200.0; }
inline double pxStripY(int w, double q) { return 320.0 * w / 2000.0 + q * w / 1200.0; }
