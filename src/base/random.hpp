// Seeded randomness. Every seeded draw of the library (initial fields, sample
// points, shuffled vertex orders) comes from SplitMix64, so runs from one
// seed draw the same numbers.
// Guarantees: each drawing operation advances the caller's generator by
// exactly its number of draws. Nothing here fails or runs on other threads.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel {

// SplitMix64 (Steele, Lea, Flood: "Fast splittable pseudorandom number
// generators", OOPSLA 2014). A plain value owned by its user; the seed is the
// initial state, used unchanged.
struct SplitMix64 {
    std::uint64_t state = 0;
};

// One draw; all arithmetic wraps modulo 2^64.
inline std::uint64_t next_u64(SplitMix64& rng) {
    rng.state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = rng.state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in [0, 1): the top 53 bits of one draw times 2^-53.
inline double next_f64(SplitMix64& rng) {
    return double(next_u64(rng) >> 11) * 0x1.0p-53;
}

// A random order of 0 .. n - 1: top-down Fisher–Yates, the index taken as the
// draw modulo the remaining count (no rejection). Draws n - 1 values, none
// for n <= 1.
std::vector<std::uint32_t> random_permutation(std::uint32_t n, SplitMix64& rng);

}  // namespace quorvel
