#pragma once
// The devices of one circuit laid out for the list form of the device function: transistors and
// diodes with their constants by lanes (each kind's in device order, padded to whole vectors by
// repeating its last device), every other device listed for evaluation one at a time. The core
// builds it whenever it applies a setting and hands it to its runner (dk::Runner::devPlan).

#include "dk/dev.h"

namespace vela {

struct DevPlan {
    static constexpr int kLanes = 32;   // transistors (and diodes) in lanes; more go one at a time
    static constexpr int kPadded = kLanes + 8;
    static constexpr int kOthers = 64;
    bool valid = false;                 // false: the list form goes by the runner's order instead
    int nBjt = 0, nDiode = 0, nOther = 0;
    // Transistors: the constants of bjtEquations, first port and where the derivatives go (the
    // device index times dk::kJacobianStride).
    alignas(64) double bjtIs[kPadded], bjtIsBf[kPadded], bjtIsBr[kPadded], bjtInvVaf[kPadded], bjtSign[kPadded];
    alignas(64) int bjtPort[kPadded], bjtJ[kPadded];
    // Diodes: the constants of diodeEquations, port and where the derivative goes.
    alignas(64) double diodeIs[kPadded], diodeIsRev[kPadded], diodeNvt[kPadded];
    alignas(64) int diodePort[kPadded], diodeJ[kPadded];
    int other[kOthers];  // device indices
};

// Lays out the devices devs[order[k]], k < n (the runner's evaluation order), into `plan`. A
// circuit with more devices than the plan has room for gets an invalid plan. Allocates nothing.
void buildPlan(DevPlan& plan, const dk::Dev* devs, const int* order, int n);

}  // namespace vela
