#pragma once
// Parameter ids. An id is both the row of the parameter table and the CLAP parameter id that
// hosts store automation and saved projects under, so the numbering never changes.
// Dependency-free: the editor names parameters by these ids too.
#include <cstdint>

namespace param {

enum Id : uint32_t {
    Input = 0,            // stage-1 input knob, 0..10
    Output = 1,           // stage-1 output knob, 0..10
    Attack = 2,           // stage-1 attack, 1 slow .. 7 fast; below 0.5 off
    Release = 3,          // stage-1 release, 1 slow .. 7 fast
    Ratio = 4,            // ratio buttons, label index
    VarRatio = 5,         // continuous ratio used by the "Variable" button, 4..20
    Meter = 6,            // what the editor's meter shows; no effect on the audio
    Dry = 7,              // dry blend knob, 0..10
    HpfOn = 8,            // side-chain high-pass on/off
    HpfFreq = 9,          // side-chain high-pass frequency (Hz)
    Stack = 10,           // second stage on/off
    Thru = 11,            // stage-2 input knob
    Attack2 = 12,         // stage-2 attack
    Release2 = 13,        // stage-2 release
    Output2 = 14,         // stage-2 output knob
    InputLevel = 15,      // circuit input at digital full scale (mV peak)
    InputReference = 16,  // 0 learned peak of the input, 1 fixed 0 dBFS
    OutputLevel = 17,     // digital output level (dB)
    Taper = 18,           // taper law of the input and output pots, label index
    Bypass = 19,          // the host's bypass: the input passes through, the circuit rests
    Count = 20
};

}  // namespace param

inline constexpr int N_PARAMS = param::Count;
