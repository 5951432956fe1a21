// The runner's arithmetic for any x86-64 processor (SSE2: two doubles or four floats a vector).
#define DK_ISA base
#define DK_WIDTH 2
#define DK_ISA_NAME "base"
#define DK_ISA_ENUM Isa::base
#include "dk/kernels.inc"

namespace dk {
const Kernels& kernelsBase() noexcept { return base::table; }
}  // namespace dk
