// The runner's arithmetic for processors with AVX2 and FMA (this file is compiled with both).
#define DK_ISA avx2
#define DK_WIDTH 4
#define DK_ISA_NAME "avx2"
#define DK_ISA_ENUM Isa::avx2
#include "dk/kernels.inc"

namespace dk {
const Kernels& kernelsAvx2() noexcept { return avx2::table; }
}  // namespace dk
