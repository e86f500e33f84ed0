/*
 * Checks the call sequence of the two coarse-to-fine solvers using fake levels that compute
 * nothing. The smooth and prolong overloads append text to a shared log, and the smoothers also
 * save the colour order they receive. Each case compares the log with an expected list, then
 * redraws the orders from a second generator with the same seed.
 */
#include "vertex_field/sweeps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// Fake hierarchy levels: the passes log what they were called with.
struct FakeLevel {
    std::vector<int> colouring;  // only its length, the colour count, matters to the sweeps
    int id = 0;
    // Borrowed from the running case and shared by its levels, so calls on different levels land
    // in one sequence.
    std::vector<std::string>* log = nullptr;
    std::vector<std::vector<std::uint32_t>>* orders = nullptr;
};

// This and the other overloads must stay in FakeLevel's namespace: the solver templates are
// included earlier and find them by argument-dependent lookup.
void smooth_orientation(FakeLevel& level, std::uint64_t sweeps,
                        const std::vector<std::uint32_t>& order) {
    level.log->push_back("smooth orientation " + std::to_string(level.id) + " x" +
                         std::to_string(sweeps));
    level.orders->push_back(order);
}

void prolong_orientation(FakeLevel& coarse, FakeLevel& finer) {
    coarse.log->push_back("prolong orientation " + std::to_string(coarse.id) + ">" +
                          std::to_string(finer.id));
}

void smooth_positions(FakeLevel& level, std::uint64_t sweeps,
                      const std::vector<std::uint32_t>& order, double scale) {
    // std::to_string prints a double with six decimals, so 0.25 is logged as 0.250000.
    level.log->push_back("smooth positions " + std::to_string(level.id) + " x" +
                         std::to_string(sweeps) + " at " + std::to_string(scale));
    level.orders->push_back(order);
}

void prolong_positions(FakeLevel& coarse, FakeLevel& finer) {
    coarse.log->push_back("prolong positions " + std::to_string(coarse.id) + ">" +
                          std::to_string(finer.id));
}

TEST(SweepsTest, sweeps_run_coarse_to_fine_with_one_fresh_colour_order_per_level) {
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;  // colour count of level 0, 1, ...
        bool positions;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"no levels", {}, false, {}},
        {"one level", {5}, false, {"smooth orientation 0 x3"}},
        {"three levels",
         {9, 4, 2},
         false,
         {"smooth orientation 2 x3", "prolong orientation 2>1", "smooth orientation 1 x3",
          "prolong orientation 1>0", "smooth orientation 0 x3"}},
        {"three levels, positions",
         {9, 4, 2},
         true,
         {"smooth positions 2 x3 at 0.250000", "prolong positions 2>1",
          "smooth positions 1 x3 at 0.250000", "prolong positions 1>0",
          "smooth positions 0 x3 at 0.250000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> log;
        std::vector<std::vector<std::uint32_t>> orders;
        std::vector<FakeLevel> levels;
        // Level 0 is the finest; the index becomes the id seen in the log.
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            levels.push_back({std::vector<int>(c.sizes[i]), int(i), &log, &orders});
        SplitMix64 rng{2024};
        if (c.positions) {
            solve_position_coarse_to_fine(levels, rng, 0.25, 3);
        } else {
            solve_orientation_coarse_to_fine(levels, rng, 3);
        }
        EXPECT_EQ(log, c.log);

        // The orders are the permutations of one stream, coarsest level first.
        SplitMix64 replay{2024};
        // A fatal check, because the loop below indexes orders by the number of levels.
        ASSERT_EQ(orders.size(), c.sizes.size());
        // Counts down without unsigned wrap-around. For sizes {9, 4, 2}, orders[0] is matched with
        // a permutation of 2 and orders[2] with one of 9.
        for (std::size_t i = c.sizes.size(); i-- > 0;)
            EXPECT_EQ(orders[c.sizes.size() - 1 - i],
                      random_permutation(std::uint32_t(c.sizes[i]), replay));
        // Equal states show that the solver drew nothing beyond these permutations; with no
        // levels, the seed must be untouched.
        EXPECT_EQ(rng.state, replay.state);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
