// The preset bar, the A/B comparison and fine adjustment, driven by hand-made pointer events and
// keys: what reaches the host (one gesture per changed parameter), what the files hold, and
// what the bar shows.
#include <gtest/gtest.h>

#include "plugin/pipeline/state_text.h"
#include "tests/gui/input_rig.h"
#include "tests/support/user_presets.h"

#include <X11/keysym.h>

#include <filesystem>

namespace {

using velagui::Gui;

// Each changed parameter set once through setParam (which makes it a gesture of its own for the
// host), in parameter order, to the value of `want`; nothing else.
void expectChanges(const std::vector<Sent>& sent, const double* before, const double* want)
{
    std::vector<Sent> expect;
    for (int i = 0; i < N_PARAMS; ++i)
        if (soundParam(i) && settingDiffers(i, before[i], want[i]))
            expect.push_back({'v', i, want[i]});
    ASSERT_FALSE(expect.empty()) << "the case changes nothing";
    EXPECT_EQ(sent, expect);
}

// Pixels of the "modified" marker's amber inside the name box.
int markerPixels(Gui& g)
{
    Frame f(g);
    const auto& b = velagui::BAR[velagui::PresetName - 80];
    int n = 0;
    for (double x = b.x; x < b.x + b.w - 20; x += 1)
        for (double y = b.y + 2; y < b.y + b.h - 2; y += 1) {
            const Frame::Px p = f.at(pxStripX(g.winWidth, x), pxStripY(g.winWidth, y));
            n += p.r > 200 && p.g > 150 && p.g < 215 && p.b < 120;
        }
    return n;
}

size_t factoryIndex(const Gui& g, const std::string& name)
{
    for (size_t k = 0; k < g.catalogue.factory.size(); ++k)
        if (g.catalogue.factory[k].name == name) return k;
    ADD_FAILURE() << "no factory preset " << name;
    return 0;
}

TEST(PresetBar, MenuLoadsAFactoryPreset)
{
    InputRig r;
    r.P[param::Meter] = 2;
    r.P[param::Bypass] = 1;
    EXPECT_EQ(markerPixels(r.g), 0);
    EXPECT_TRUE(r.press(r.bx(velagui::PresetName), r.by(velagui::PresetName)));
    ASSERT_TRUE(r.g.menuOpen);
    // A click on a heading keeps the menu; rows are headings and presets in name order.
    r.press(r.bx(velagui::PresetName), r.menuY(0));
    EXPECT_TRUE(r.g.menuOpen);
    const size_t k = factoryIndex(r.g, "Bass, steady");
    const PresetRef want = r.g.catalogue.factory[k];
    double before[N_PARAMS];
    std::copy(r.P, r.P + N_PARAMS, before);
    r.motion(r.bx(velagui::PresetName), r.menuY(int(k) + 1), 0);
    EXPECT_EQ(r.g.menuHover, int(k) + 1);
    r.press(r.bx(velagui::PresetName), r.menuY(int(k) + 1));
    EXPECT_FALSE(r.g.menuOpen);
    expectChanges(r.sent, before, want.values);
    for (int i = 0; i < N_PARAMS; ++i) {
        if (soundParam(i)) {
            EXPECT_EQ(r.P[i], want.values[i]) << i;
        }
    }
    EXPECT_EQ(r.P[param::Meter], 2) << "a preset keeps the meter";
    EXPECT_EQ(r.P[param::Bypass], 1) << "and the host's bypass";
    EXPECT_EQ(r.preset.name, "Bass, steady");
    EXPECT_EQ(r.loaded, std::vector<std::string>{want.key});

    // Unchanged: no marker, also when a host hands the values back rounded to single precision.
    // A knob turned: the marker; turned back: gone again.
    EXPECT_EQ(markerPixels(r.g), 0);
    for (int i = 0; i < N_PARAMS; ++i)
        r.P[i] = static_cast<double>(static_cast<float>(r.P[i]));
    EXPECT_EQ(markerPixels(r.g), 0);
    r.press(r.kx(0), r.ky(0), Button4);
    EXPECT_GT(markerPixels(r.g), 3);
    r.press(r.kx(0), r.ky(0), Button5);
    EXPECT_EQ(markerPixels(r.g), 0);

    // A click outside the open menu closes it and changes nothing.
    r.press(r.bx(velagui::PresetName), r.by(velagui::PresetName));
    ASSERT_TRUE(r.g.menuOpen);
    r.sent.clear();
    EXPECT_TRUE(r.press(r.kx(1), r.ky(1)));
    EXPECT_FALSE(r.g.menuOpen);
    EXPECT_TRUE(r.sent.empty()) << "the click that closes the menu turns no knob";
}

TEST(PresetBar, PreviousAndNextWalkFactoryThenUserPresets)
{
    UserPresetHome home;
    home.write("mine.kestrel-preset", "name: Mine\n0=1.5\n");
    InputRig r;
    r.userDir = home.dir();
    r.press(r.bx(velagui::PresetNext), r.by(velagui::PresetNext));
    ASSERT_FALSE(r.g.catalogue.factory.empty());
    EXPECT_EQ(r.preset.name, r.g.catalogue.factory.front().name) << "from no preset, next is the first";
    r.press(r.bx(velagui::PresetPrev), r.by(velagui::PresetPrev));
    EXPECT_EQ(r.preset.name, "Mine") << "before the first comes the last, the user's";
    EXPECT_EQ(r.P[param::Input], 1.5);
    EXPECT_EQ(r.loaded.back(), home.dir() + "/mine.kestrel-preset");
    r.press(r.bx(velagui::PresetNext), r.by(velagui::PresetNext));
    EXPECT_EQ(r.preset.name, r.g.catalogue.factory.front().name);
}

TEST(PresetBar, SaveNamesTheSettingsAndAsksBeforeReplacing)
{
    UserPresetHome home;
    InputRig r;
    r.userDir = home.dir();
    r.P[param::Input] = 6.5;
    const std::string file = home.dir() + "/Drum room.kestrel-preset";

    EXPECT_FALSE(r.type("x")) << "keys mean nothing while the field is closed";
    r.press(r.bx(velagui::PresetSave), r.by(velagui::PresetSave));
    ASSERT_EQ(r.g.naming, Gui::Naming::Typing);
    r.type("Drum roomm");
    r.g.onKey(XK_BackSpace);
    EXPECT_EQ(r.g.nameText, "Drum room");
    r.g.onKey(XK_Return);
    EXPECT_EQ(r.g.naming, Gui::Naming::Off);
    PresetRef saved;
    std::string error;
    ASSERT_TRUE(readPresetFile(file, saved, error)) << error;
    EXPECT_EQ(saved.name, "Drum room");
    EXPECT_FALSE(saved.differsFrom(r.P));
    EXPECT_EQ(r.preset.key, file);
    EXPECT_EQ(markerPixels(r.g), 0);
    EXPECT_TRUE(r.sent.empty()) << "saving changes no parameter";

    // Refused names stay in the field with the reason; nothing is written.
    struct Case {
        const char* name;
        const char* why;
    };
    const Case refused[] = {
        {"a/b", "a name cannot hold / or \\"},
        {".rc", "a name cannot start with a dot"},
        {"   ", "a preset needs a name"},
        {"bass, STEADY", "a factory preset has that name"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        r.press(r.bx(velagui::PresetSave), r.by(velagui::PresetSave));
        r.g.nameText.clear();
        r.type(c.name);
        r.g.onKey(XK_Return);
        EXPECT_EQ(r.g.naming, Gui::Naming::Typing);
        EXPECT_EQ(r.g.nameNote, c.why);
        r.g.onKey(XK_Escape);
        EXPECT_EQ(r.g.naming, Gui::Naming::Off);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.dir()), {}), 1);

    // The same name again: the panel asks; Escape keeps the file, Enter replaces it.
    const std::string first = UserPresetHome::read(file);
    r.P[param::Input] = 3;
    for (bool confirm : {false, true}) {
        r.press(r.bx(velagui::PresetSave), r.by(velagui::PresetSave));
        EXPECT_EQ(r.g.nameText, "Drum room") << "a user preset's own name is offered";
        r.g.onKey(XK_KP_Enter);
        ASSERT_EQ(r.g.naming, Gui::Naming::Confirm);
        EXPECT_EQ(UserPresetHome::read(file), first);
        r.g.onKey(confirm ? XK_Return : XK_Escape);
        EXPECT_EQ(r.g.naming, Gui::Naming::Off);
    }
    ASSERT_TRUE(readPresetFile(file, saved, error));
    EXPECT_EQ(saved.values[param::Input], 3);

    // A click elsewhere gives up the field and does what it does there.
    r.press(r.bx(velagui::PresetSave), r.by(velagui::PresetSave));
    r.type(" more");
    r.sent.clear();
    r.press(r.sx(2), r.sy(2), Button4);  // wheel: no effect on the field
    EXPECT_EQ(r.g.naming, Gui::Naming::Typing);
    r.press(r.kx(0), r.ky(0));
    EXPECT_EQ(r.g.naming, Gui::Naming::Off);
    EXPECT_EQ(r.g.dragId, 0);
    EXPECT_FALSE(std::filesystem::exists(home.dir() + "/Drum room more.kestrel-preset"));
}

TEST(PresetBar, CompareAAndB)
{
    InputRig r;
    auto click = [&](int id) { r.press(r.bx(id), r.by(id)); };
    // B starts as a copy: switching to it changes nothing.
    click(velagui::SlotB);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(r.ab.active, 1);
    r.g.setKnob(0, 8);     // INPUT 8 in B
    r.g.setKnob(68, 7.5);  // OUTPUT level +9 dB in B
    double b[N_PARAMS];
    std::copy(r.P, r.P + N_PARAMS, b);
    r.sent.clear();
    click(velagui::SlotA);
    double a[N_PARAMS];
    for (int i = 0; i < N_PARAMS; ++i) a[i] = PD[i].def;
    expectChanges(r.sent, b, a);
    r.sent.clear();
    click(velagui::SlotB);
    expectChanges(r.sent, a, b);
    r.sent.clear();
    click(velagui::SlotB);
    EXPECT_TRUE(r.sent.empty()) << "the active slot again: nothing";
    // Copy B to A: both the same, switching changes nothing.
    click(velagui::SlotCopy);
    click(velagui::SlotA);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(r.ab.active, 0);
}

// Shift makes a drag or a wheel step ten times finer; pressing or releasing it mid-drag goes on
// from where the knob is.
TEST(Input, ShiftAdjustsTenTimesMoreFinely)
{
    struct Case {
        const char* what;
        int knob;           // control id
        bool wheel;         // else a drag of 30 px up
        unsigned state;
        double want;
    };
    const Case cases[] = {
        {"INPUT drag", 0, false, 0, 7.0},
        {"INPUT drag with Shift", 0, false, ShiftMask, 5.2},
        {"INPUT wheel", 0, true, 0, 5.2},
        {"INPUT wheel with Shift", 0, true, ShiftMask, 5.02},
        {"OUTPUT level wheel", 68, true, 0, 1.0},
        {"OUTPUT level wheel with Shift", 68, true, ShiftMask, 0.1},
        {"OUTPUT level drag with Shift", 68, false, ShiftMask, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InputRig r;
        r.P[param::Input] = 5;
        const double x = c.knob < 60 ? r.kx(c.knob) : r.sx(c.knob - 60);
        const double y = c.knob < 60 ? r.ky(c.knob) : r.sy(c.knob - 60);
        const int p = r.g.knobParam(c.knob);
        if (c.wheel) {
            r.press(x, y, Button4, 1000, c.state);
        } else {
            r.press(x, y, Button1, 1000, c.state);
            r.motion(x, y - 15, Button1Mask | c.state);
            r.motion(x, y - 30, Button1Mask | c.state);
            r.release(x, y - 30);
        }
        EXPECT_NEAR(r.P[p], c.want, 1e-9);
    }

    InputRig r;
    r.P[param::Input] = 5;
    r.press(r.kx(0), r.ky(0));
    r.motion(r.kx(0), r.ky(0) - 30);
    EXPECT_DOUBLE_EQ(r.P[param::Input], 7.0);
    r.motion(r.kx(0), r.ky(0) - 30, Button1Mask | ShiftMask);
    EXPECT_DOUBLE_EQ(r.P[param::Input], 7.0) << "no jump when Shift goes down";
    r.motion(r.kx(0), r.ky(0) - 60, Button1Mask | ShiftMask);
    EXPECT_NEAR(r.P[param::Input], 7.2, 1e-9);
    r.motion(r.kx(0), r.ky(0) - 60);
    r.motion(r.kx(0), r.ky(0) - 75);
    EXPECT_NEAR(r.P[param::Input], 8.2, 1e-9);
    r.release(r.kx(0), r.ky(0) - 75);
}

}  // namespace
