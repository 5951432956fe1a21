#pragma once
// Replaced global operator new/delete for the pipeline tests: counts the allocations a thread
// makes while it watches, tracks the bytes alive, and can make a chosen allocation fail.
// Not available under ThreadSanitizer, which brings its own allocator (enabled() is false).
#include <cstdint>

namespace allocs {

bool enabled();
// This thread starts or stops counting its allocations.
void watch(bool on);
// Allocations counted on this thread since the last reset.
int64_t count();
void reset();
// Bytes currently allocated through operator new by every thread.
int64_t liveBytes();
// The next allocation on this thread after `skip` more throws std::bad_alloc (-1 disarms).
void failAfter(int skip);

}  // namespace allocs
