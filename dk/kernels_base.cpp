// The runner's arithmetic for any x86-64 processor.
#define DK_ISA base
#include "dk/kernels.inc"

namespace dk {
const Kernels& kernelsBase() noexcept { return base::table; }
}  // namespace dk
