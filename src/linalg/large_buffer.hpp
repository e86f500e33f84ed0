// Memory for the buffers of many megabytes that a sparse solve fills once
// (factor panels, entry lists, assembly keys): taken in whole huge pages
// where the system grants them. Fresh memory costs a page fault per 4 KB at
// its first touch; on a map system of 10^5 unknowns those faults cost more
// than writing the values, and each new map problem touches its buffers
// afresh. Smaller buffers come from the ordinary heap.
//
// Guarantees: only where the memory comes from changes, never what is
// stored; the hint is ignored where huge pages are off.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace quorvel {

// Bytes from which a buffer is taken in huge pages.
inline constexpr std::size_t kLargeBufferBytes = std::size_t(4) << 20;

// `bytes` of uninitialised memory (at least 1), released by
// release_large_buffer with the same size. Throws std::bad_alloc.
void* take_large_buffer(std::size_t bytes);
void release_large_buffer(void* memory, std::size_t bytes) noexcept;

template <class T>
struct LargeBufferAllocator {
    using value_type = T;
    LargeBufferAllocator() = default;
    template <class U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(take_large_buffer(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { release_large_buffer(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const LargeBufferAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using LargeVector = std::vector<T, LargeBufferAllocator<T>>;

// An uninitialised array of doubles that keeps its size for its release.
struct LargeArrayDelete {
    std::size_t bytes = 0;
    void operator()(double* p) const noexcept { release_large_buffer(p, bytes); }
};
using LargeArray = std::unique_ptr<double[], LargeArrayDelete>;

// `count` doubles (at least one), unfilled.
inline LargeArray large_array(std::size_t count) {
    if (count == 0) count = 1;
    if (count > std::size_t(-1) / sizeof(double)) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(double);
    return LargeArray(static_cast<double*>(take_large_buffer(bytes)), LargeArrayDelete{bytes});
}

}  // namespace quorvel
