#pragma once
// Positions of the front-panel controls a circuit is built for.

namespace vela {

struct Setting {
    double input = 0.5;    // input pot rotation 0..1, before taper
    double output = 0.5;   // output pot rotation 0..1, before taper
    double attack = 0.5;   // 0 slowest .. 1 fastest; negative: attack off (no gain reduction)
    double release = 0.5;  // 0 slowest .. 1 fastest
    int ratio = 0;         // 0 4:1, 1 8:1, 2 12:1, 3 20:1, 4 all buttons, 5 variable
    double varRatio = 0;   // variable-ratio tap, 0 (4:1 tap) .. 1 (20:1 tap); ratio 5 only
    bool hpfOn = false;    // side-chain high-pass filter feeds the ratio chain
    double hpfPos = 0;     // filter frequency position 0..1, logarithmic from hpfMin to hpfMax
    int taper = 0;         // pot taper: 0 log (15 % at mid), 1 log (10 % at mid), 2 linear

    // Field-by-field comparison (a NaN field never compares equal).
    bool operator==(const Setting&) const = default;
};

} // namespace vela
