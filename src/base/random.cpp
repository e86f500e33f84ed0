/*
 * Shuffles the list 0 to n - 1 in place, from the back.
 */
#include "base/random.hpp"

#include <numeric>
#include <utility>

namespace quorvel {

std::vector<std::uint32_t> random_permutation(std::uint32_t n, SplitMix64& rng) {
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    for (std::uint64_t j = n; j >= 2; --j) {
        // k may equal j - 1, which leaves that entry in place.
        const std::uint64_t k = next_u64(rng) % j;
        std::swap(order[j - 1], order[k]);
    }
    return order;
}

}  // namespace quorvel
