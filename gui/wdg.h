#pragma once
// Small drawing widgets shared by the editor's strip.
#include <cairo.h>

namespace wdg {

// Vertical bat-handle toggle switch of two or three positions centred at (x, y), position 0
// at the top. `title` (may be null) goes above the plate, `labels` (n entries) to the right.
// `note`, when not null, is written small under the plate; `disabled` greys the lever and
// the labels out. The editor always passes null and false.
void toggle(cairo_t* cr, double x, double y, int sel, int n, const char* title,
            const char* const* labels, const char* note = nullptr, bool disabled = false);

// Text helpers: font face "Sans", size in current units.
void font(cairo_t* cr, double size, bool bold);
void textLeft(cairo_t* cr, double x, double y, const char* text);
void textCentred(cairo_t* cr, double x, double y, const char* text);
void textRight(cairo_t* cr, double x, double y, const char* text);
void roundRect(cairo_t* cr, double x, double y, double w, double h, double r);
void rgb(cairo_t* cr, int r, int g, int b, double a = 1.0);

}  // namespace wdg
