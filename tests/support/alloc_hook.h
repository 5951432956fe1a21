#pragma once
// Replaced global operator new/delete and malloc/free for the tests that prove real-time code
// allocates and frees nothing: counts the heap allocations and frees a thread makes while it
// watches (with the call stack of each, so a test can tell whose code it was), tracks the bytes
// alive, and can make a chosen allocation fail. An executable that links it replaces the
// allocator for the whole process; one that loads the module exports it (ENABLE_EXPORTS) so
// that the module binds to it too.
// Under the sanitizers, which bring their own allocator, only operator new and delete are
// counted and can fail: no C allocations, no stacks, no live bytes (enabled() is false).
#include <cstdint>

namespace allocs {

bool enabled();
// This thread starts or stops counting its allocations and frees.
void watch(bool on);
// Allocations and frees counted on this thread since the last reset.
int64_t count();
void reset();
// Bytes currently allocated through operator new by every thread.
int64_t liveBytes();
// The next allocation on this thread after `skip` more throws std::bad_alloc (-1 disarms).
void failAfter(int skip);
// The failure armed by the last failAfter has been thrown.
bool failureThrown();

// Call stacks of the events counted since the last reset, oldest first; only the first
// kMaxStacks are kept.
inline constexpr int kMaxStacks = 16384;
inline constexpr int kMaxDepth = 32;
struct Stack {
    int depth = 0;
    void* frames[kMaxDepth];
};
int stacks();
const Stack& stack(int i);

// Allocations and frees that f() makes on this thread.
template <class Fn>
int64_t allocationsDuring(Fn&& f)
{
    reset();
    watch(true);
    f();
    watch(false);
    return count();
}

}  // namespace allocs
