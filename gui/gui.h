#pragma once
// The editor model: one embedded X11 window drawn with cairo, the panel geometry shared by
// drawing and hit testing, pointer input, and the frame decision of each tick.
//
// Everything here runs on the host's main thread with the instance's guiMutex held. The
// model reaches its instance only through the callbacks and the two records below.
#include <X11/Xlib.h>
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin/pipeline/ab_slots.h"
#include "plugin/pipeline/param_id.h"
#include "plugin/pipeline/preset_library.h"

namespace velagui {

// Design canvas: 2000 units wide; the window height follows the width at this ratio.
constexpr double CANVAS_W = 2000.0;
constexpr double CANVAS_H = 1173.3333333333335;
constexpr int HISTORY_LEN = 240;
// Centre of the POWER pilot lamp on the faceplate (panel units).
constexpr double POWER_X = 1810.0;
constexpr double POWER_Y = 206.0;

struct Button {
    const char* label;
    double x, y, w, h;  // centre and size, panel units
};
struct PanelKnob {
    double x, y, r;  // centre and radius, panel units
};

extern const Button VELABTN[8];      // control ids 40..47: rows 0-3 ratio, 4-7 meter
extern const PanelKnob VELAKNOB[4];  // control ids 0..3
extern const int KPARAM[4];
extern const char* const KNAME[4];
extern const double SK_X[9];  // strip knobs, control ids 60..68, strip units
extern const double SK_Y[9];
extern const int SK_P[9];
extern const char* const SK_LABEL[9];

// Travel position (0..10) that a double click on the knob restores.
double resetPos(int id);

// The preset bar in the strip's title row (strip units): control ids 80..86.
struct Box {
    double x, y, w, h;
};
enum BarId { PresetPrev = 80, PresetNext, PresetName, PresetSave, SlotA, SlotB, SlotCopy, BarEnd };
extern const Box BAR[7];
// The oversampling selector beside the gain-reduction meters (strip units): control ids 90
// (real time) and 91 (offline), each a box showing its factor, its row label left of it.
enum OversampleId { OversampleRealtime = 90, OversampleOffline };
extern const Box OVERSAMPLE_BOX[2];
constexpr double OVERSAMPLE_LABEL_X = 730;
// The preset menu drops from the name box over the strip and the graph.
constexpr double MENU_W = 300, MENU_ROW = 18;
// Events the editor window selects. Key presses only while the name field has the keyboard:
// otherwise they go on to the host's window (its shortcuts), also when a host hands the
// keyboard focus on to the editor.
constexpr long EVENT_MASK = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
    LeaveWindowMask | StructureNotifyMask | FocusChangeMask;
constexpr long NAMING_EVENT_MASK = EVENT_MASK | KeyPressMask;
// Fine adjustment (Shift held) moves a knob this many times more finely.
constexpr double FINE = 10;

struct Gui {
    Display* display = nullptr;
    Window window = 0;
    Window parentWindow = 0;
    cairo_surface_t* surface = nullptr;
    cairo_surface_t* panelImage = nullptr;
    int32_t winWidth = 0;
    int32_t winHeight = 0;
    std::function<double(int)> getParam;
    std::function<void(int, double)> setParam;
    std::function<std::string()> statusFn;
    std::function<void(int, bool)> gesture;
    double peakDb = -999;
    std::function<void()> resetPeak;
    // The instance's oversampling choices, `which` 0 for real time and 1 for offline, factors
    // 1, 2 or 4. They are no parameters: the instance keeps them and saves them with its state.
    // Without getOversample the panel shows 1x; without setOversample the boxes take no clicks.
    // oversampleLatency (factor -> host samples) lets the info line say what a factor costs.
    std::function<int(int)> getOversample;
    std::function<void(int, int)> setOversample;
    std::function<int(int)> oversampleLatency;
    double gr1 = 0;
    double gr2 = 0;
    bool live = false;
    bool powered = false;  // the host has the plug-in active: the POWER lamp glows
    double needle = 0;
    std::vector<double> history1;
    std::vector<double> history2;
    int32_t dragId = -1;
    double dragStartY = 0;
    double dragStartPos = 0;
    int32_t hoverId = -1;
    bool showInfo = false;
    double lastClickTime = 0;
    int32_t lastClickId = -2;
    cairo_surface_t* panelCache = nullptr;
    double panelCacheScale = 0;
    std::string lastSignature;
    bool dragFine = false;  // the drag in progress moves finely (Shift)

    // Presets and comparison. The instance owns the slots and the record of the preset last
    // loaded; presetLoaded tells the host about a preset chosen on the panel, presetDir names
    // the user's folder.
    AbSlots* ab = nullptr;
    PresetRef* preset = nullptr;
    std::function<void(const PresetRef&)> presetLoaded;
    std::function<std::string()> presetDir;
    PresetCatalogue catalogue;  // read when the editor opens, the menu opens or a preset is saved
    bool catalogueRead = false;
    bool menuOpen = false;
    int menuFirst = 0;   // first menu row shown (the menu scrolls when it is taller than the window)
    int menuHover = -1;  // menu row under the pointer
    enum class Naming { Off, Typing, Confirm };
    Naming naming = Naming::Off;  // the name field of "save" has the keyboard
    std::string nameText;         // what was typed
    std::string nameNote;         // why the name was refused, shown until the next key
    Window focusBefore = 0;       // who had the keyboard before the name field took it

    Gui() = default;
    ~Gui();  // releases the cairo surfaces still held (window and display belong to the owner)
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    // Rendering.
    void drawTo(cairo_t* cr);
    void drawFaceplate(cairo_t* cr, double s);
    void drawPanel(cairo_t* cr, double s, const double* P);
    void drawStrip(cairo_t* cr, const double* P);
    void drawGraph(cairo_t* cr, bool stackOn);
    void drawOversample(cairo_t* cr);
    void present();  // one full frame to the window, in one step
    void decodePanel();  // fills panelImage from the embedded faceplate if still empty
    void dropSurfaces();  // surface and panelCache (the window is going away)

    // Reading the controls.
    int ratio() const;  // ratio selector 0..5
    void skText(int index, char* buf, std::size_t size) const;
    void infoText(char* buf, std::size_t size) const;  // "" when nothing to say
    double knobPos(int id) const;  // travel position 0..10
    int knobParam(int id) const;
    int oversample(int which) const;  // 1, 2 or 4

    // Pointer input.
    int hitKnob(double x, double y) const;
    int hitSwitch(double x, double y, int& half) const;
    int hitButton(double x, double y) const;  // 40..47 or -1
    bool hitRefLine(double x, double y) const;
    int hitOversample(double x, double y) const;  // 90, 91 or -1; -1 also without setOversample
    void setKnob(int id, double u, bool fine = false);
    void moveSwitch(int sw, int d);
    void stepOversample(int which, int d);  // d +1: 1x, 2x, 4x, 1x ...; -1 the other way round
    void endDrag();  // ends a drag in progress together with its gesture

    // Drains the display's events, handles those for the window, and presents a frame when
    // something visible changed. Returns true when a frame was presented.
    bool pump();
    bool handle(const XEvent& ev);  // one event; true when it asks for a frame
    bool onWheel(const XButtonEvent& b);
    bool onPress(const XButtonEvent& b);
    bool onMotion(const XMotionEvent& m);
    bool onBackPress(const XButtonEvent& b);  // the right button: steps a selector back
    bool onKey(unsigned long keysym);  // a key while the name field has the keyboard
    std::string signature() const;

    // Presets and comparison (gui/preset_bar.cpp).
    void drawBar(cairo_t* cr, const double* P);
    void drawMenu(cairo_t* cr);
    int hitBar(double x, double y) const;    // 80..86 or -1
    int hitMenu(double x, double y) const;   // menu row, or -1 outside the menu
    bool onBarPress(int id);
    bool onMenuPress(double x, double y);
    bool onMenuWheel(int d);
    void readCatalogue();
    // The preset the bar names: the one last loaded, else one whose settings are exactly the
    // live ones; null when none.
    const PresetRef* shownPreset(const double* P);
    void choosePreset(size_t k);  // loads catalogue entry k through the editor's own path
    void stepPreset(int d);       // previous (-1) or next (+1) preset
    void applySound(const double* values);  // each differing sound parameter as one gesture
    void switchSlot(int k);
    void copySlot();
    void startNaming();
    void stopNaming(bool giveBack);
    void commitName(bool replace);
    struct MenuRow {
        int kind;  // 0 heading, 1 preset (index into the catalogue), 2 a note
        int index;
        const char* text;
    };
    std::vector<MenuRow> menuRows() const;
    int menuVisibleRows() const;
};

}  // namespace velagui
