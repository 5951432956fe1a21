// The runner's arithmetic for processors with AVX-512 (this file is compiled with its F, DQ, BW
// and VL subsets).
#define DK_ISA avx512
#define DK_WIDTH 8
#define DK_ISA_NAME "avx512"
#define DK_ISA_ENUM Isa::avx512
#include "dk/kernels.inc"

namespace dk {
const Kernels& kernelsAvx512() noexcept { return avx512::table; }
}  // namespace dk
