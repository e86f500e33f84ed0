/*
 * Serves requests below the threshold from the ordinary heap and larger ones from
 * huge-page-aligned blocks; release repeats the size test to pick the matching deallocator, so it
 * needs the original byte count.
 */
#include "linalg/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace quorvel {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Rounds up to whole huge pages, 5 MiB to 6 MiB, since aligned_alloc expects a multiple of the
// alignment.
std::size_t rounded(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* take_large_buffer(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes < kLargeBufferBytes) return ::operator new(bytes);
    // Keeps the sum in rounded from wrapping round to a tiny size.
    if (bytes > std::size_t(-1) - kHugePage) throw std::bad_alloc();
    const std::size_t size = rounded(bytes);
    void* memory = std::aligned_alloc(kHugePage, size);
    if (memory == nullptr) throw std::bad_alloc();
    // A hint only: without huge pages the memory is the same, in small pages.
    static_cast<void>(madvise(memory, size, MADV_HUGEPAGE));
    return memory;
}

void release_large_buffer(void* memory, std::size_t bytes) noexcept {
    if (memory == nullptr) return;
    if (bytes == 0) bytes = 1;
    if (bytes < kLargeBufferBytes) ::operator delete(memory);
    else std::free(memory);
}

}  // namespace quorvel
