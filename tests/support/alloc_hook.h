#pragma once
// Replaced global operator new/delete and malloc/free for the pipeline tests: counts the heap
// allocations and frees a thread makes while it watches (with the call stack of each, so a test
// can tell whose code it was), tracks the bytes alive, and can make a chosen allocation fail.
// Not available under the sanitizers, which bring their own allocator (enabled() is false).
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

}  // namespace allocs
