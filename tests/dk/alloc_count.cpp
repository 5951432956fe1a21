// Counts heap allocations while enabled, to prove that per-sample code allocates nothing.
#include "alloc_count.h"

#include <cstdlib>
#include <new>

namespace dktest {
std::atomic<bool> g_countAllocs{false};
std::atomic<long> g_allocs{0};
}  // namespace dktest

// Counts the request before trying malloc, so a failing one counts too. Zero bytes become one,
// since malloc(0) may return null, which would be mistaken for exhaustion.
void* operator new(std::size_t n) {
    if (dktest::g_countAllocs.load(std::memory_order_relaxed)) dktest::g_allocs.fetch_add(1);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Forwards to the scalar form, so an array allocation counts once.
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
