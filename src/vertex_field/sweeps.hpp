// The coarse-to-fine sweeps of the multiresolution field solve. They visit
// the levels of a vertex hierarchy from the coarsest (last) to the finest
// (level 0), smooth each in a freshly shuffled order of its colours and hand
// the result down to the next finer level. A pass updates the vertices of one
// colour at a time, in parallel, so the shuffle is of colours, not vertices.
//
// Assumes: a level type with a `colouring` of `size()` colours (at most the
// largest u32) and, found next to that type by argument-dependent lookup,
// the passes smooth_orientation(level, sweeps, order),
// prolong_orientation(coarse, finer), smooth_positions(level, sweeps, order,
// scale) and prolong_positions(coarse, finer).
// Guarantees: one permutation per level, in level order from the coarsest,
// from the one shared stream. Nothing here fails; the generator is used on
// the calling thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/error.hpp"
#include "base/random.hpp"

namespace quorvel {

// Vertices per task when a pass updates one colour in parallel: an update is
// about a microsecond, so smaller blocks would cost more to hand out than to
// run. Colours this small or smaller run on the calling thread.
inline constexpr std::size_t kSweepGrain = 256;

// The generic loop of both sweeps: for each level from the last to level 0,
// smooth(level, order) with order = random_permutation(colour count, rng),
// then, above level 0, prolong(level, next finer level). Nothing happens for
// an empty list.
template <class Level, class Smooth, class Prolong>
void sweep_coarse_to_fine(std::vector<Level>& levels, SplitMix64& rng, Smooth&& smooth,
                          Prolong&& prolong) {
    for (std::size_t i = levels.size(); i-- > 0;) {
        Level& level = levels[i];
        const std::size_t n_colours = level.colouring.size();
        QUORVEL_CHECK(n_colours <= std::numeric_limits<std::uint32_t>::max(),
                      "a hierarchy level numbers its colours in u32");
        const std::vector<std::uint32_t> order =
            random_permutation(static_cast<std::uint32_t>(n_colours), rng);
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
