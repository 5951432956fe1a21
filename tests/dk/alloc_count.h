#pragma once

#include <atomic>

namespace dktest {
extern std::atomic<bool> g_countAllocs;
extern std::atomic<long> g_allocs;

// Number of operator new calls made by f().
template <class Fn>
long allocationsDuring(Fn&& f) {
    g_allocs = 0;
    g_countAllocs = true;
    f();
    g_countAllocs = false;
    return g_allocs.load();
}
}  // namespace dktest
