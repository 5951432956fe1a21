// A nonlinear device attached to consecutive ports of a netlist.
#pragma once

namespace dk {

// Values kept per device for its derivative matrix: np x np of them are used (np <= 4).
inline constexpr int kJacobianStride = 16;

struct Dev {
    int kind = 0;                    // device model code, interpreted only by the device function
    int firstPort = 0;               // index of the device's first port in Net::ports
    int np = 0;                      // number of ports, 1 to 4
    const void* params = nullptr;    // device parameter record, read only by the device function
};

}  // namespace dk
