// The list form of the device function for processors with AVX2: transistors and diodes four at
// a time (model/device_lists.h). Compiled with AVX2 and without fused multiply-adds
// (-ffp-contract=off), so that each device gets the same bits as devFn gives it alone.
#include "model/devices.h"

#if defined(__x86_64__) && defined(__AVX2__)

#include "model/device_lists.h"

namespace vela {
void devsFnAvx2(const dk::DevList* lists, int count) { evaluateLists<4>(lists, count); }
}  // namespace vela

#endif
