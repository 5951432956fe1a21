/*
 * Detects at run time which instruction sets the processor offers and settles on one for the
 * process. The choice starts from the widest set that runs and can then be lowered by name through
 * the environment.
 */
#include "dk/isa.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace dk {

bool runs(Isa isa) noexcept {
#if defined(__x86_64__)
    // Needed before the feature queries when a static initialiser calls this ahead of the
    // library's own constructors.
    __builtin_cpu_init();
    switch (isa) {
        case Isa::base: return true;
        case Isa::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        // Requiring avx2 as well keeps the sets nested, so any set narrower than a running one
        // also runs; bestIsa relies on this when it narrows without asking again.
        case Isa::avx512:
            return runs(Isa::avx2) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    }
    return false;
#else
    return isa == Isa::base;
#endif
}

const char* isaName(Isa isa) noexcept {
    switch (isa) {
        case Isa::base: return "base";
        case Isa::avx2: return "avx2";
        case Isa::avx512: return "avx512";
    }
    return "?";
}

Isa bestIsa() noexcept {
    static const Isa chosen = [] {
        // Candidates go from narrow to wide, so the last that runs wins. With best at avx2 (1), a
        // request for avx512 fails 2 < 1 and changes nothing, while base passes 0 < 1.
        Isa best = Isa::base;
        for (Isa i : {Isa::avx2, Isa::avx512})
            if (runs(i)) best = i;
        // Only narrows the choice: the variable selects among the sets the processor runs.
        if (const char* want = std::getenv("KESTREL_ISA"))
            for (Isa i : {Isa::base, Isa::avx2, Isa::avx512})
                if (std::strcmp(want, isaName(i)) == 0 && static_cast<int>(i) < static_cast<int>(best)) best = i;
        return best;
    }();
    return chosen;
}

}  // namespace dk
