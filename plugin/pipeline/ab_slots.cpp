/*
 * Stores the live settings in the slot being left, then hands back the other slot's; entries that
 * soundParam rejects are never written here, so callers must not apply them from a returned array.
 */
#include "plugin/pipeline/ab_slots.h"

#include <algorithm>

#include "plugin/pipeline/state_text.h"

namespace {
void copySound(double* to, const double* from)
{
    for (int i = 0; i < N_PARAMS; ++i)
        if (soundParam(i)) to[i] = from[i];
}
}  // namespace

const double* AbSlots::switchTo(int slot, const double* current)
{
    slot = slot ? 1 : 0;
    // Saving comes first, so choosing the slot already active returns the live sound values, not
    // stale ones.
    copySound(values[active], current);
    filled[active] = true;
    if (!filled[slot]) {
        copySound(values[slot], current);
        filled[slot] = true;
    }
    active = slot;
    return values[slot];
}

void AbSlots::copyActive(const double* current)
{
    copySound(values[active], current);
    copySound(values[1 - active], current);
    filled[0] = filled[1] = true;
}

const double* AbSlots::slot(int k, const double* current) const
{
    if (k == active) return current;
    return filled[k] ? values[k] : nullptr;
}
