#pragma once
// Oversampling: the circuit runs at 1, 2 or 4 times the host's rate. The user picks one factor
// for real-time processing and one for offline rendering (saved in the state, shown on the
// panel, not automatable); the host's render mode, where it gives one, says which applies.
// A factor takes effect at the next activation: changing the factor in force while the instance
// is active asks the host to restart it, since the latency changes with it. Main thread only.
#include <cstdint>

#include "plugin/abi/clap_compat.h"

struct Plugin;

inline constexpr int OVERSAMPLE_REALTIME = 0;  // index of the real-time choice
inline constexpr int OVERSAMPLE_OFFLINE = 1;   // index of the offline choice

inline bool validOversample(int factor) { return factor == 1 || factor == 2 || factor == 4; }

// Latency of a factor (host samples): 0 at 1x.
uint32_t oversampleLatency(int factor);

// The factor the host's render mode selects now (the one the next activation runs).
int oversampleWanted(const Plugin* p);

// Stores choice `which` (OVERSAMPLE_REALTIME or OVERSAMPLE_OFFLINE); an invalid factor is
// ignored. Then as oversampleChanged.
void setOversample(Plugin* p, int which, int factor);

// After the choices or the render mode changed: an active instance whose factor in force no
// longer matches asks the host for a restart; an inactive one whose latency changed tells the
// host's latency extension.
void oversampleChanged(Plugin* p);

// Tells the host's latency extension of `latency` when it differs from what the host was last
// told. Only while the instance is inactive (or activating).
void reportLatency(Plugin* p, uint32_t latency);

extern const clap_plugin_render EXT_RENDER;
