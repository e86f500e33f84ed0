#include "base/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TEST(RandomTest, splitmix64_is_the_published_generator) {
    SplitMix64 rng{0};
    EXPECT_EQ(next_u64(rng), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(rng.state, 0x9E3779B97F4A7C15ull);

    // next_f64 takes the top 53 bits of one draw.
    SplitMix64 a{12345}, b{12345};
    for (int i = 0; i < 1000; ++i) {
        const double x = next_f64(a);
        EXPECT_EQ(x, double(next_u64(b) >> 11) / 9007199254740992.0);
        EXPECT_TRUE(x >= 0.0 && x < 1.0);
    }
    EXPECT_EQ(a.state, b.state);
}

TEST(RandomTest, random_permutation_draws_once_per_swap) {
    struct Case {
        std::uint32_t n;
        std::uint64_t draws;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{7, 6}, Case{1000, 999}}) {
        SCOPED_TRACE(c.n);
        SplitMix64 rng{42}, reference{42};
        const auto order = random_permutation(c.n, rng);
        for (std::uint64_t i = 0; i < c.draws; ++i) next_u64(reference);
        EXPECT_EQ(rng.state, reference.state);
        auto sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (std::uint32_t i = 0; i < c.n; ++i) ASSERT_EQ(sorted[i], i);
    }
    // From state 0 the one draw is odd, so the two entries stay.
    SplitMix64 rng{0};
    EXPECT_EQ(random_permutation(2, rng), (std::vector<std::uint32_t>{0, 1}));
    // The next draw decides the next swap: remainders follow the stream.
    SplitMix64 again{0};
    const auto three = random_permutation(3, again);
    SplitMix64 replay{0};
    std::vector<std::uint32_t> expected{0, 1, 2};
    std::swap(expected[2], expected[next_u64(replay) % 3]);
    std::swap(expected[1], expected[next_u64(replay) % 2]);
    EXPECT_EQ(three, expected);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
