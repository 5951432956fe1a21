// Vectors whose storage starts on a 64-byte boundary, for data the per-sample kernels load a
// whole vector register at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace dk {

// Takes its storage from the plain operator new (so allocation counters and sanitizers see it)
// with room to move the start to the next 64-byte boundary; the block's own address is kept in
// the word before that start.
template <class T>
struct Aligned64 {
    using value_type = T;
    static constexpr std::size_t kAlign = 64;
    Aligned64() = default;
    template <class U>
    Aligned64(const Aligned64<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > (static_cast<std::size_t>(-1) - kAlign) / sizeof(T)) throw std::bad_alloc();
        void* raw = ::operator new(n * sizeof(T) + kAlign);
        const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(raw) + kAlign) & ~(kAlign - 1);
        reinterpret_cast<void**>(at)[-1] = raw;
        return reinterpret_cast<T*>(at);
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(reinterpret_cast<void**>(p)[-1]); }
    template <class U>
    bool operator==(const Aligned64<U>&) const noexcept { return true; }
};

template <class T>
using AlignedVector = std::vector<T, Aligned64<T>>;

}  // namespace dk
