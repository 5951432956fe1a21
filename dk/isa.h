// The instruction sets the per-sample arithmetic is compiled for, and which one this process uses.
#pragma once

namespace dk {

enum class Isa { base = 0, avx2 = 1, avx512 = 2 };  // x86-64 baseline; AVX2 with FMA; AVX-512

// True when this processor runs `isa` (AVX-512: the F, DQ, BW and VL subsets).
bool runs(Isa isa) noexcept;

// The widest set this processor runs, or a narrower one named by the environment variable
// KESTREL_ISA ("base", "avx2" or "avx512"), so that benchmarks and checks can measure the paths
// most processors take. A name this processor cannot run, or no name, leaves the widest. Read
// once; the same for the life of the process.
Isa bestIsa() noexcept;

// The set's name as KESTREL_ISA spells it.
const char* isaName(Isa isa) noexcept;

}  // namespace dk
