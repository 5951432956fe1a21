// The list form of the device function for processors with AVX-512: transistors and diodes
// eight at a time, a rest of four or fewer four at a time (model/device_lists.h). Compiled with
// AVX-512 and without fused multiply-adds (-ffp-contract=off), so that each device gets the
// same bits as devFn gives it alone.
#include "model/devices.h"

#if defined(__x86_64__) && defined(__AVX512F__)

#include "model/device_lists.h"

namespace vela {
void devsFnAvx512(const dk::DevList* lists, int count) { evaluateLists<8>(lists, count); }
}  // namespace vela

#endif
