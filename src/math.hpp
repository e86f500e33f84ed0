// Seeded randomness and the coarse-to-fine sweeps of the multiresolution
// field solve. Every seeded draw of the library (initial fields, sample
// points, shuffled vertex orders) comes from SplitMix64, so runs from one
// seed draw the same numbers. The sweeps visit the levels of a vertex
// hierarchy from the coarsest (last) to the finest (level 0), smooth each in
// a freshly shuffled vertex order and hand the result down to the next finer
// level.
//
// Assumes: a level type with a `positions` list (its vertex count, at most
// the largest u32) and, found next to that type by argument-dependent lookup,
// the passes smooth_orientation(level, sweeps, order),
// prolong_orientation(coarse, finer), smooth_positions(level, sweeps, order,
// scale) and prolong_positions(coarse, finer).
// Guarantees: each drawing operation advances the caller's generator by
// exactly its number of draws; the sweeps draw one permutation per level, in
// level order from the coarsest, from the one shared stream. Nothing here
// fails or runs on other threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "error.hpp"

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

// The generic loop of both sweeps: for each level from the last to level 0,
// smooth(level, order) with order = random_permutation(vertex count, rng),
// then, above level 0, prolong(level, next finer level). Nothing happens for
// an empty list.
template <class Level, class Smooth, class Prolong>
void sweep_coarse_to_fine(std::vector<Level>& levels, SplitMix64& rng, Smooth&& smooth,
                          Prolong&& prolong) {
    for (std::size_t i = levels.size(); i-- > 0;) {
        Level& level = levels[i];
        const std::size_t n_vertices = level.positions.size();
        QUORVEL_CHECK(n_vertices <= std::numeric_limits<std::uint32_t>::max(),
                      "a hierarchy level numbers its vertices in u32");
        const std::vector<std::uint32_t> order =
            random_permutation(static_cast<std::uint32_t>(n_vertices), rng);
        smooth(level, order);
        if (i > 0) prolong(level, levels[i - 1]);
    }
}

// The orientation sweep: `sweeps` smoothing rounds per level.
template <class Level>
void solve_orientation_coarse_to_fine(std::vector<Level>& levels, SplitMix64& rng,
                                      std::uint64_t sweeps) {
    sweep_coarse_to_fine(
        levels, rng,
        [sweeps](Level& level, const std::vector<std::uint32_t>& order) {
            smooth_orientation(level, sweeps, order);
        },
        [](Level& coarse, Level& finer) { prolong_orientation(coarse, finer); });
}

// The position sweep: `sweeps` rounds per level with `scale` as the lattice
// spacing of the smoothing pass.
template <class Level>
void solve_position_coarse_to_fine(std::vector<Level>& levels, SplitMix64& rng, double scale,
                                   std::uint64_t sweeps) {
    sweep_coarse_to_fine(
        levels, rng,
        [sweeps, scale](Level& level, const std::vector<std::uint32_t>& order) {
            smooth_positions(level, sweeps, order, scale);
        },
        [](Level& coarse, Level& finer) { prolong_positions(coarse, finer); });
}

}  // namespace quorvel
