/*
 * Holds the parameters as separate atomics, filled from the table's defaults.
 */
#include "plugin/pipeline/shared.h"

#include "plugin/pipeline/param_table.h"

Shared::Shared()
{
    for (int i = 0; i < N_PARAMS; ++i) params[i].store(PD[i].def);
}

ParamValues Shared::snapshot() const
{
    ParamValues v;
    for (int i = 0; i < N_PARAMS; ++i) v[i] = params[i].load();
    return v;
}

void Shared::setParam(int id, double v)
{
    params[id].exchange(clampParam(id, v));
    // Raised after the store, so whoever sees the flag finds the new value.
    paramsChanged.store(true);
}
