/*
 * Sends the operator new and delete forms defined here through allocate and release, which count
 * events on a watching thread and can throw an armed std::bad_alloc. Under the thread or address
 * sanitizer that pair sits on std::malloc and std::free; otherwise it calls glibc's __libc_
 * functions, and malloc, calloc, realloc and free are replaced as well. The switch, the count and
 * the armed failure are thread-local, while the live bytes and the stack table are shared.
 */
#include "tests/support/alloc_hook.h"

#include <execinfo.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)

namespace {
thread_local bool t_watch = false;
thread_local int64_t t_count = 0;
thread_local int t_failIn = -1;
thread_local bool t_failed = false;

void* allocate(std::size_t n)
{
    if (t_watch) ++t_count;
    // Tests before it decrements: failAfter(2) lets two calls pass and throws on the third, which
    // leaves -1 and so disarms itself.
    if (t_failIn >= 0 && t_failIn-- == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    // operator new may not return null for size 0, but malloc(0) may, so one byte is requested.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void release(void* p)
{
    if (p && t_watch) ++t_count;
    std::free(p);
}
}  // namespace

namespace allocs {
bool enabled() { return false; }
void watch(bool on) { t_watch = on; }
int64_t count() { return t_count; }
void reset() { t_count = 0; }
int64_t liveBytes() { return 0; }
void failAfter(int skip)
{
    t_failIn = skip;
    t_failed = false;
}
bool failureThrown() { return t_failed; }
int stacks() { return 0; }
const Stack& stack(int)
{
    static Stack none;
    return none;
}
}  // namespace allocs

#else

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {
thread_local bool t_watch = false;
thread_local bool t_inHook = false;  // backtrace itself may allocate: not counted
thread_local int64_t t_count = 0;
thread_local int t_failIn = -1;
thread_local bool t_failed = false;
std::atomic<int64_t> g_live{0};
// Only one thread watches at a time in these tests; the stacks belong to it.
allocs::Stack g_stacks[allocs::kMaxStacks];
std::atomic<int> g_nStacks{0};

// The first backtrace loads the unwinder (and allocates): done once before anyone watches.
[[maybe_unused]] const bool g_unwinderLoaded = [] {
    void* f[2];
    return backtrace(f, 2) >= 0;
}();

// One counted event: its number and where it came from.
void counted()
{
    // Without t_inHook, an allocation inside backtrace would come back here and recurse.
    if (!t_watch || t_inHook) return;
    ++t_count;
    // The index keeps growing past the table: later events still count but have no stack, and
    // stacks() clamps the number.
    const int k = g_nStacks.fetch_add(1);
    if (k >= allocs::kMaxStacks) return;
    t_inHook = true;
    g_stacks[k].depth = backtrace(g_stacks[k].frames, allocs::kMaxDepth);
    t_inHook = false;
}

void* allocate(std::size_t n)
{
    counted();
    if (t_failIn >= 0 && t_failIn-- == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    // Calling plain malloc here would count the same allocation twice.
    void* p = __libc_malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    g_live += static_cast<int64_t>(malloc_usable_size(p));
    return p;
}

void release(void* p)
{
    if (!p) return;
    counted();
    // Must be read before the block is freed; allocate adds the same usable size, so the two
    // balance.
    g_live -= static_cast<int64_t>(malloc_usable_size(p));
    __libc_free(p);
}
}  // namespace

// C allocations count too (the same thread-local switch); they are not part of liveBytes.
extern "C" {
void* malloc(std::size_t n)
{
    counted();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t m)
{
    counted();
    return __libc_calloc(n, m);
}
void* realloc(void* p, std::size_t n)
{
    counted();
    return __libc_realloc(p, n);
}
void free(void* p)
{
    if (p) counted();
    __libc_free(p);
}
}

namespace allocs {
bool enabled() { return true; }
void watch(bool on) { t_watch = on; }
int64_t count() { return t_count; }
void reset()
{
    t_count = 0;
    g_nStacks = 0;
}
int64_t liveBytes() { return g_live.load(); }
void failAfter(int skip)
{
    t_failIn = skip;
    t_failed = false;
}
bool failureThrown() { return t_failed; }
int stacks() { return std::min(g_nStacks.load(), kMaxStacks); }
const Stack& stack(int i) { return g_stacks[i]; }
}  // namespace allocs

#endif

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    // Turns a real shortage and an armed failure alike into the null that the nothrow form
    // promises.
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
