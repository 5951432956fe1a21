#pragma once
// Two settings to compare, A and B. The active slot is the live settings themselves; the other
// holds what was live when the user last left it. Only the sound parameters are compared (the
// host's bypass and the meter stay as they are). Kept by the instance, so that closing the
// editor or reloading the project compares as before. Main thread.
#include "plugin/pipeline/param_id.h"

struct AbSlots {
    double values[2][N_PARAMS] = {};  // a slot's settings as last left (the active one: stale)
    bool filled[2] = {false, false};  // the slot has been used; an empty slot starts as a copy
    int active = 0;                   // 0 A, 1 B

    // Leaves the active slot with the live settings `current` and makes `slot` active; returns
    // the settings to make live (a copy of `current` for a slot never used).
    const double* switchTo(int slot, const double* current);
    // The other slot becomes a copy of the live settings.
    void copyActive(const double* current);
    // Slot k's settings: the live ones for the active slot; null for an empty slot.
    const double* slot(int k, const double* current) const;
    void clear() { *this = AbSlots{}; }
};
