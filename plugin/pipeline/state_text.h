#pragma once
// The text form of settings shared by saved states and preset files: ASCII lines "key=value\n"
// written and read in the C locale whatever the process locale is. Keys 0..19 are the
// parameters, 999 the learned input peak, 1000 the editor's width in pixels, 1001 the active
// comparison slot (0 A, 1 B), 1002 and 1003 the oversampling factors for real-time and offline
// processing (1, 2 or 4), 1100 + i and 1200 + i parameter i in slots A and B. Lines without
// "=" (a preset's name and description), keys that are not decimal integers and keys a reader
// does not know are skipped, so older readers load newer texts.
#include <clocale>
#include <locale.h>
#include <string>
#include <string_view>

#include "plugin/pipeline/param_id.h"

// Widths the editor accepts (pixels); the height follows the panel's aspect ratio.
inline constexpr double EDITOR_MIN_WIDTH = 700;
inline constexpr double EDITOR_MAX_WIDTH = 2600;

inline constexpr int PEAK_KEY = 999;
inline constexpr int EDITOR_WIDTH_KEY = 1000;
inline constexpr int AB_ACTIVE_KEY = 1001;
inline constexpr int AB_SLOT_KEY[2] = {1100, 1200};
inline constexpr int OVERSAMPLE_KEY[2] = {1002, 1003};  // real-time, offline

// Parameters that make the sound: everything but the host's bypass and the meter selector. A
// preset and a comparison slot hold these.
inline bool soundParam(int i) { return i != param::Bypass && i != param::Meter; }

// Switches the calling thread to the C locale for its lifetime. GTK and Qt hosts set the
// process's numeric locale to the user's, and "%.17g" and strtod follow it: a comma-decimal
// locale would write "2,5" and read "2" back. uselocale changes only this thread.
class CLocale {
  public:
    CLocale();
    ~CLocale();
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;

  private:
    locale_t c_;
    locale_t old_ = locale_t(0);
};

// What a text says. Values are clamped to their parameter's range; non-finite ones are skipped.
struct StateText {
    double params[N_PARAMS];    // the text's value, or the parameter's default
    bool seen[N_PARAMS] = {};   // the text has a value for the parameter
    double peak = 0;            // learned input peak (linear, 0..1000); 0 without one
    double editorWidth = -1;    // pixels, within the editor's limits; -1 without one
    int abActive = -1;          // 0 or 1; -1 without one
    int oversample[2] = {};     // real-time and offline oversampling factor (1, 2, 4); 0 without one
    double slots[2][N_PARAMS];  // comparison slots, defaults where the text has none
    bool slotSeen[2] = {};      // the text has any value of the slot
    int paramLines = 0;         // lines that set a parameter
};

StateText parseStateText(std::string_view text);

// "key=value\n" with 17 significant digits, or with the shortest decimal that reads back as
// exactly v (for files people read). Call it with the C locale in force (CLocale).
void appendLine(std::string& out, int key, double v, bool shortest = false);
