// The preset bar in the strip's title row: previous and next preset, the preset's name (a menu
// of every preset on a click; a "*" when the settings differ from it), a name field to save the
// settings as the user's own preset, and the A/B comparison. Everything the bar changes goes
// to the host through setParam, one gesture per parameter, as a knob would.
#include "gui/gui.h"
#include "gui/wdg.h"

#include "plugin/pipeline/state_text.h"
#include "plugin/pipeline/text.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velagui {

using wdg::rgb;

// Entries follow the order of BarId, because box looks them up by id minus PresetPrev; a new box
// needs its place in both.
const Box BAR[7] = {
    {392, 6, 20, 20},   // previous preset
    {414, 6, 20, 20},   // next preset
    {438, 6, 240, 20},  // the preset's name; the menu; the name field while saving
    {682, 6, 58, 20},   // save
    {756, 6, 24, 20},   // slot A
    {782, 6, 24, 20},   // slot B
    {808, 6, 48, 20},   // copy the active slot into the other
};

namespace {

// The limit counts UTF-8 bytes, not characters: 80 bytes hold 40 letters such as é.
constexpr size_t MAX_NAME_BYTES = 80;
const Box& box(int id) { return BAR[id - PresetPrev]; }
double menuTop() { return box(PresetName).y + box(PresetName).h + 2; }

// The first byte carries the length and the top bits, each further one six bits behind the prefix
// 10. U+20AC becomes E2 82 AC.
void appendUtf8(std::string& s, unsigned long cp)
{
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
}

// The character a key types, or 0: Latin-1 keysyms are their code points, Unicode keysyms carry
// theirs below 0x01000000.
unsigned long typed(unsigned long ks)
{
    if ((ks >= 0x20 && ks <= 0x7E) || (ks >= 0xA0 && ks <= 0xFF))
        return ks;
    // The keysym 0x010020AC yields U+20AC. Code points below 0xA0 are refused in this form, which
    // keeps out control characters; arrow and function keys match neither range and type nothing.
    if ((ks & 0xFF000000UL) == 0x01000000UL) {
        const unsigned long cp = ks & 0x00FFFFFFUL;
        return cp >= 0xA0 && cp <= 0x10FFFF ? cp : 0;
    }
    return 0;
}

// Continuation bytes look like 10xxxxxx, so bytes are dropped up to and including the first that
// does not: for C3 A9 both go, and no broken sequence is left.
void popUtf8(std::string& s)
{
    while (!s.empty()) {
        const unsigned char c = static_cast<unsigned char>(s.back());
        s.pop_back();
        if ((c & 0xC0) != 0x80)
            break;
    }
}

void boxPath(cairo_t* cr, const Box& b) { wdg::roundRect(cr, b.x, b.y, b.w, b.h, 4); }

// A small filled triangle pointing left (d -1), right (+1) or down (0), centred at (x, y).
void arrow(cairo_t* cr, double x, double y, int d)
{
    if (d == 0) {
        cairo_move_to(cr, x - 4, y - 2);
        cairo_line_to(cr, x + 4, y - 2);
        cairo_line_to(cr, x, y + 3);
    } else {
        cairo_move_to(cr, x - 3 * d, y - 5);
        cairo_line_to(cr, x + 3 * d, y);
        cairo_line_to(cr, x - 3 * d, y + 5);
    }
    cairo_close_path(cr);
    cairo_fill(cr);
}

}  // namespace

// ---- reading --------------------------------------------------------------------------

void Gui::readCatalogue()
{
    catalogue = listPresets(presetDir ? presetDir() : std::string());
    catalogueRead = true;
}

// A loaded preset keeps its name here even after the settings have moved away from it; only
// without one is the catalogue searched, and the first exact match wins. The pointer may lead into
// catalogue, so it must not be kept across a readCatalogue.
const PresetRef* Gui::shownPreset(const double* P)
{
    if (preset && !preset->name.empty())
        return preset;
    if (!catalogueRead)
        readCatalogue();
    for (size_t k = 0; k < catalogue.size(); ++k)
        if (!catalogue[k].differsFrom(P))
            return &catalogue[k];
    return nullptr;
}

std::vector<Gui::MenuRow> Gui::menuRows() const
{
    // Row numbers and catalogue numbers differ because of the headings. With three factory and two
    // user presets the user heading is row 4 and row 5 holds index 3, user entries being counted
    // after the factory ones. hitMenu, drawMenu and onMenuPress each build this list afresh and
    // rely on getting the same order.
    std::vector<MenuRow> rows;
    rows.push_back({0, -1, "FACTORY PRESETS"});
    for (size_t k = 0; k < catalogue.factory.size(); ++k)
        rows.push_back({1, int(k), nullptr});
    rows.push_back({0, -1, "YOUR PRESETS"});
    for (size_t k = 0; k < catalogue.user.size(); ++k)
        rows.push_back({1, int(catalogue.factory.size() + k), nullptr});
    if (catalogue.user.empty())
        rows.push_back({2, -1, "none yet: SAVE keeps the settings under a name"});
    if (!catalogue.skipped.empty())
        rows.push_back({2, -1, "some of your presets could not be read"});
    return rows;
}

// The canvas ends 512 strip units below the strip's top. The menu starts at 28, and with 8 spare
// that leaves 476 / 18, so 26 rows.
int Gui::menuVisibleRows() const { return int((512 - menuTop() - 8) / MENU_ROW); }

// ---- hit tests ------------------------------------------------------------------------

int Gui::hitBar(double x, double y) const
{
    if (winWidth <= 0)
        return -1;
    const double s = winWidth / 2000.0, t = winWidth / 1200.0;
    const double qx = x / t, qy = (y - 320 * s) / t;
    for (int id = PresetPrev; id < BarEnd; ++id) {
        const Box& b = box(id);
        if (qx >= b.x - 1 && qx <= b.x + b.w + 1 && qy >= b.y - 2 && qy <= b.y + b.h + 2)
            return id;
    }
    return -1;
}

int Gui::hitMenu(double x, double y) const
{
    if (!menuOpen || winWidth <= 0)
        return -1;
    const double s = winWidth / 2000.0, t = winWidth / 1200.0;
    const double qx = x / t, qy = (y - 320 * s) / t;
    const int n = int(menuRows().size());
    const int shown = std::min(menuVisibleRows(), n - menuFirst);
    // The offset of 3 and the row height have to match drawMenu, or clicks land on the wrong row.
    // The rows start at 31, so qy 70 gives 39 / 18, the third row shown.
    const double x0 = box(PresetName).x, y0 = menuTop() + 3;
    if (qx < x0 || qx > x0 + MENU_W || qy < y0 || qy >= y0 + shown * MENU_ROW)
        return -1;
    return menuFirst + int((qy - y0) / MENU_ROW);
}

// ---- actions --------------------------------------------------------------------------

void Gui::applySound(const double* values)
{
    for (int i = 0; i < N_PARAMS; ++i)
        if (soundParam(i) && settingDiffers(i, getParam(i), values[i]))
            setParam(i, values[i]);
}

void Gui::choosePreset(size_t k)
{
    if (k >= catalogue.size())
        return;
    // Taken as a copy, since setParam and presetLoaded run code outside this class while the
    // preset is still needed.
    const PresetRef chosen = catalogue[k];
    applySound(chosen.values);
    if (preset)
        *preset = chosen;
    if (presetLoaded)
        presetLoaded(chosen);
}

void Gui::stepPreset(int d)
{
    // Read first: shownPreset may return a pointer into the catalogue, and a later read would
    // leave it dangling.
    readCatalogue();
    const size_t n = catalogue.size();
    if (n == 0)
        return;
    double P[N_PARAMS];
    for (int i = 0; i < N_PARAMS; ++i)
        P[i] = getParam(i);
    const PresetRef* cur = shownPreset(P);
    size_t k = cur ? catalogue.find(*cur) : SIZE_MAX;
    // With no current entry, forward starts at the first and back at the last. Otherwise going
    // back adds n - 1 before the modulo, which avoids an unsigned underflow: with five entries, 0
    // becomes 4.
    if (k == SIZE_MAX)
        k = d > 0 ? 0 : n - 1;
    else
        k = (k + (d > 0 ? 1 : n - 1)) % n;
    choosePreset(k);
}

void Gui::switchSlot(int k)
{
    if (!ab || k == ab->active)
        return;
    double cur[N_PARAMS], to[N_PARAMS];
    for (int i = 0; i < N_PARAMS; ++i)
        cur[i] = getParam(i);
    // switchTo gets the live settings along with the slot. Its result is copied before applySound
    // runs, so setParam calls cannot alter the target halfway through.
    const double* v = ab->switchTo(k, cur);
    std::copy(v, v + N_PARAMS, to);
    applySound(to);
}

void Gui::copySlot()
{
    if (!ab)
        return;
    double cur[N_PARAMS];
    for (int i = 0; i < N_PARAMS; ++i)
        cur[i] = getParam(i);
    // The live settings are handed over and no parameter is set here.
    ab->copyActive(cur);
}

void Gui::startNaming()
{
    naming = Naming::Typing;
    // A user preset's name is offered again for saving over; a factory name would be refused by
    // commitName, so the field starts empty.
    nameText = preset && !preset->factory ? preset->name : std::string();
    nameNote.clear();
    // The host's window has the keyboard; the field takes it until Enter, Escape or a click
    // elsewhere.
    if (display && window) {
        int revert = 0;
        // The holder must be noted before XSetInputFocus takes the keyboard, since stopNaming
        // returns it there. Key presses are selected first, so that keys typed right after the
        // change arrive.
        XGetInputFocus(display, &focusBefore, &revert);
        XSelectInput(display, window, NAMING_EVENT_MASK);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    }
}

void Gui::stopNaming(bool giveBack)
{
    naming = Naming::Off;
    nameNote.clear();
    if (display && window)
        XSelectInput(display, window, EVENT_MASK);
    if (giveBack && display && window) {
        // None and PointerRoot name no real window, and our own would keep the keyboard here; in
        // those cases the parent gets it.
        const bool before = focusBefore != None && focusBefore != PointerRoot && focusBefore != window;
        const Window to = before ? focusBefore : parentWindow;
        if (to)
            XSetInputFocus(display, to, RevertToParent, CurrentTime);
    }
    focusBefore = 0;
}

void Gui::commitName(bool replace)
{
    // Saving takes two rounds when the name is taken: the first call passes replace false, gets
    // Exists and moves to Confirm, and the next Enter or press of the button comes back with
    // replace true. A refusal or failure returns to Typing with the reason in nameNote and the
    // text kept.
    const std::string name(trimmed(nameText));
    std::string problem = presetNameProblem(name);
    if (problem.empty())
        for (const PresetRef& f : catalogue.factory)
            if (sameIgnoringCase(f.name, name))
                problem = "a factory preset has that name";
    if (!problem.empty()) {
        nameNote = problem;
        naming = Naming::Typing;
        return;
    }
    double cur[N_PARAMS];
    for (int i = 0; i < N_PARAMS; ++i)
        cur[i] = getParam(i);
    std::string path, error;
    const std::string dir = presetDir ? presetDir() : std::string();
    const SaveOutcome o = saveUserPreset(dir, name, cur, replace, path, error);
    if (o == SaveOutcome::Exists) {
        naming = Naming::Confirm;  // the panel asks before replacing
        return;
    }
    if (o == SaveOutcome::Failed) {
        nameNote = error;
        naming = Naming::Typing;
        return;
    }
    // The catalogue in memory predates the save, so it is read again. The entry is found by its
    // path and becomes the loaded preset, so the bar names it.
    readCatalogue();
    for (const PresetRef& u : catalogue.user)
        if (u.key == path && preset)
            *preset = u;
    stopNaming(true);
}

// ---- input ----------------------------------------------------------------------------

bool Gui::onBarPress(int id)
{
    if (id == PresetName) {
        if (naming != Naming::Off)
            return true;  // a click into the field it already is
        readCatalogue();
        menuOpen = true;
        menuHover = -1;
        menuFirst = 0;
        // The menu opens scrolled to the preset shown, when it would be out of sight.
        double P[N_PARAMS];
        for (int i = 0; i < N_PARAMS; ++i)
            P[i] = getParam(i);
        const std::vector<MenuRow> rows = menuRows();
        if (const PresetRef* cur = shownPreset(P)) {
            const size_t k = catalogue.find(*cur);
            // Puts the preset on the last row but one: with 26 rows visible, row 30 gives 30 - 26
            // + 2 = 6, so rows 6 to 31 show. Row 20 gives a negative number and the menu starts at
            // the top.
            for (size_t r = 0; r < rows.size(); ++r)
                if (rows[r].kind == 1 && size_t(rows[r].index) == k)
                    menuFirst = std::max(0, int(r) - menuVisibleRows() + 2);
        }
        return true;
    }
    if (id == PresetSave) {
        if (naming == Naming::Off) {
            // commitName compares against the factory names, so the catalogue must be there before
            // naming starts.
            readCatalogue();
            startNaming();
        } else {
            commitName(naming == Naming::Confirm);
        }
        return true;
    }
    if (naming != Naming::Off)
        stopNaming(true);
    switch (id) {
    case PresetPrev: stepPreset(-1); break;
    case PresetNext: stepPreset(1); break;
    case SlotA: switchSlot(0); break;
    case SlotB: switchSlot(1); break;
    case SlotCopy: copySlot(); break;
    default: break;
    }
    return true;
}

bool Gui::onMenuPress(double x, double y)
{
    // The hit test has to come before menuOpen is cleared, because hitMenu answers -1 for a closed
    // menu. A press outside gives -1 too: it closes the menu and does nothing else.
    const int row = hitMenu(x, y);
    const std::vector<MenuRow> rows = menuRows();
    if (row >= 0 && size_t(row) < rows.size() && rows[size_t(row)].kind != 1)
        return false;  // a heading: the menu stays
    menuOpen = false;
    menuHover = -1;
    if (row >= 0)
        choosePreset(size_t(rows[size_t(row)].index));
    return true;
}

bool Gui::onMenuWheel(int d)
{
    const int n = int(menuRows().size());
    // Three rows per notch, held between the top and the last full page: with 40 rows and 26
    // visible the limit is 14, so 12 goes to 14.
    const int last = std::max(0, n - menuVisibleRows());
    const int first = std::clamp(menuFirst + 3 * d, 0, last);
    const bool changed = first != menuFirst;
    menuFirst = first;
    menuHover = -1;
    return changed;
}

bool Gui::onKey(unsigned long ks)
{
    if (naming == Naming::Off)
        return false;
    switch (ks) {
    case XK_Escape: stopNaming(true); return true;
    case XK_Return:
    case XK_KP_Enter: commitName(naming == Naming::Confirm); return true;
    case XK_BackSpace:
        // While the question is up, Backspace only takes it back and leaves the name as it was.
        if (naming == Naming::Confirm)
            naming = Naming::Typing;
        else
            popUtf8(nameText);
        nameNote.clear();
        return true;
    default: break;
    }
    const unsigned long cp = typed(ks);
    if (cp == 0)
        return false;
    // A new character changes the name, so a pending question to replace no longer applies.
    naming = Naming::Typing;
    nameNote.clear();
    std::string more = nameText;
    appendUtf8(more, cp);
    // The character is tried on a copy, so at the limit it is refused whole and never cut in the
    // middle.
    if (more.size() <= MAX_NAME_BYTES)
        nameText = std::move(more);
    return true;
}

// ---- drawing --------------------------------------------------------------------------

void Gui::drawBar(cairo_t* cr, const double* P)
{
    wdg::font(cr, 11, true);
    rgb(cr, 141, 145, 154);
    wdg::textLeft(cr, 340, 20, "PRESET");

    auto frame = [&](int id, bool lit) {
        boxPath(cr, box(id));
        if (lit)
            rgb(cr, 64, 55, 30);
        else
            rgb(cr, 34, 37, 42);
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, hoverId == id ? 1.5 : 1);
        if (hoverId == id)
            rgb(cr, 208, 154, 16);
        else
            rgb(cr, 62, 65, 72);
        cairo_stroke(cr);
    };
    auto label = [&](int id, const char* text, bool lit) {
        const Box& b = box(id);
        wdg::font(cr, 11, true);
        if (lit)
            rgb(cr, 255, 217, 138);
        else
            rgb(cr, 190, 193, 200);
        wdg::textCentred(cr, b.x + b.w / 2, b.y + 14.5, text);
    };

    frame(PresetPrev, false);
    frame(PresetNext, false);
    rgb(cr, 207, 209, 214);
    arrow(cr, box(PresetPrev).x + 10, box(PresetPrev).y + 10, -1);
    arrow(cr, box(PresetNext).x + 10, box(PresetNext).y + 10, 1);

    // The name: the preset's, with "*" when the settings differ from it, or the name field.
    const Box& nb = box(PresetName);
    // The clip set below must end with the field, or the arrow and the buttons drawn later would
    // be cut away.
    cairo_save(cr);
    if (naming != Naming::Off) {
        boxPath(cr, nb);
        rgb(cr, 12, 12, 12);
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, 1.5);
        rgb(cr, 242, 193, 78);
        cairo_stroke(cr);
        cairo_rectangle(cr, nb.x + 2, nb.y, nb.w - 4, nb.h);
        cairo_clip(cr);
        wdg::font(cr, 12, false);
        if (!nameNote.empty()) {
            rgb(cr, 255, 138, 106);
            wdg::textLeft(cr, nb.x + 8, nb.y + 15, nameNote.c_str());
        } else if (naming == Naming::Confirm) {
            const std::string ask = "replace \u201c" + std::string(trimmed(nameText)) + "\u201d?";
            rgb(cr, 255, 217, 138);
            wdg::textLeft(cr, nb.x + 8, nb.y + 15, ask.c_str());
        } else {
            rgb(cr, 242, 242, 242);
            cairo_text_extents_t e;
            // x_advance counts trailing spaces, which the ink width does not, so the cursor moves
            // when a space is typed.
            cairo_text_extents(cr, nameText.c_str(), &e);
            // Long names scroll so that the end, where the typing happens, stays in view.
            const double x0 = std::min(nb.x + 8, nb.x + nb.w - 12 - e.x_advance);
            // A name 100 wide starts at 446; one 300 wide starts at 438 + 240 - 12 - 300 = 366, so
            // it ends at 666, inside the box.
            wdg::textLeft(cr, x0, nb.y + 15, nameText.c_str());
            cairo_rectangle(cr, x0 + e.x_advance + 1.5, nb.y + 4, 1.2, nb.h - 8);
            cairo_fill(cr);
        }
    } else {
        frame(PresetName, menuOpen);
        const PresetRef* shown = shownPreset(P);
        cairo_rectangle(cr, nb.x + 2, nb.y, nb.w - 22, nb.h);
        cairo_clip(cr);
        wdg::font(cr, 12, false);
        if (shown) {
            rgb(cr, 220, 222, 226);
            wdg::textLeft(cr, nb.x + 8, nb.y + 15, shown->name.c_str());
            // The star can only appear for a loaded preset, since a match found in the catalogue
            // differs in nothing.
            if (shown->differsFrom(P)) {
                cairo_text_extents_t e;
                // Measured before the font changes for the star; otherwise the star would not sit
                // right after the name.
                cairo_text_extents(cr, shown->name.c_str(), &e);
                wdg::font(cr, 13, true);
                rgb(cr, 242, 193, 78);
                wdg::textLeft(cr, nb.x + 8 + e.x_advance + 4, nb.y + 16, "*");
            }
        } else {
            rgb(cr, 108, 112, 121);
            wdg::textLeft(cr, nb.x + 8, nb.y + 15, "no preset");
        }
    }
    cairo_restore(cr);
    if (naming == Naming::Off) {
        rgb(cr, 207, 209, 214);
        arrow(cr, nb.x + nb.w - 11, nb.y + 10, 0);
    }

    frame(PresetSave, naming != Naming::Off);
    label(PresetSave, naming == Naming::Confirm ? "REPLACE" : "SAVE", naming != Naming::Off);
    const int active = ab ? ab->active : 0;
    frame(SlotA, active == 0);
    label(SlotA, "A", active == 0);
    frame(SlotB, active == 1);
    label(SlotB, "B", active == 1);
    frame(SlotCopy, false);
    label(SlotCopy, active == 0 ? "A\u2192B" : "B\u2192A", false);
}

void Gui::drawMenu(cairo_t* cr)
{
    if (!menuOpen)
        return;
    const std::vector<MenuRow> rows = menuRows();
    const int shown = std::min(menuVisibleRows(), int(rows.size()) - menuFirst);
    if (shown <= 0)
        return;
    const double x0 = box(PresetName).x, y0 = menuTop(), h = shown * MENU_ROW + 6;
    rgb(cr, 0, 0, 0, 0.4);
    cairo_rectangle(cr, x0 + 3, y0 + 3, MENU_W, h);
    cairo_fill(cr);
    wdg::roundRect(cr, x0, y0, MENU_W, h, 4);
    rgb(cr, 30, 32, 37);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    rgb(cr, 62, 65, 72);
    cairo_stroke(cr);

    size_t current = SIZE_MAX;
    // Only a loaded preset is marked; one that merely matches the settings is named in the bar but
    // not highlighted here. SIZE_MAX equals no row's index.
    if (preset && !preset->name.empty())
        current = catalogue.find(*preset);
    for (int r = 0; r < shown; ++r) {
        const int row = menuFirst + r;
        const MenuRow& m = rows[size_t(row)];
        const double y = y0 + 3 + r * MENU_ROW;
        if (m.kind == 0) {
            wdg::font(cr, 10, true);
            rgb(cr, 141, 145, 154);
            wdg::textLeft(cr, x0 + 10, y + 13, m.text);
            continue;
        }
        if (m.kind == 2) {
            wdg::font(cr, 11, false);
            rgb(cr, 108, 112, 121);
            wdg::textLeft(cr, x0 + 18, y + 13, m.text);
            continue;
        }
        if (row == menuHover) {
            rgb(cr, 64, 55, 30);
            cairo_rectangle(cr, x0 + 2, y, MENU_W - 4, MENU_ROW);
            cairo_fill(cr);
        }
        const bool isCurrent = size_t(m.index) == current;
        wdg::font(cr, 12, isCurrent);
        if (isCurrent)
            rgb(cr, 255, 217, 138);
        else
            rgb(cr, 220, 222, 226);
        cairo_save(cr);
        // Long names are cut short of the scroll arrows at the right.
        cairo_rectangle(cr, x0 + 2, y, MENU_W - 20, MENU_ROW);
        cairo_clip(cr);
        wdg::textLeft(cr, x0 + 18, y + 13, catalogue[size_t(m.index)].name.c_str());
        cairo_restore(cr);
    }
    // More rows above or below: the wheel scrolls.
    rgb(cr, 141, 145, 154);
    // Drawn out here because arrow has no upward form.
    if (menuFirst > 0) {
        cairo_move_to(cr, x0 + MENU_W - 14, y0 + 12);
        cairo_line_to(cr, x0 + MENU_W - 6, y0 + 12);
        cairo_line_to(cr, x0 + MENU_W - 10, y0 + 7);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
    if (menuFirst + shown < int(rows.size()))
        arrow(cr, x0 + MENU_W - 10, y0 + h - 9, 0);
}

}  // namespace velagui
