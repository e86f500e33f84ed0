/*
 * Fills a piece's cache with one size analysis more than it keeps and checks which memo gave way.
 */
#include "run/hard_edge_cache.hpp"

#include <gtest/gtest.h>

#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TEST(HardEdgeCacheTest, the_oldest_of_sixteen_size_answers_goes_first) {
    HardEdgeFinder finder(test::test_mesh("sphere966.off"));
    Settings settings = default_settings();
    PieceCache& cache = finder.whole;
    // The targets run from 1000 to 1016, and 1000 has to go. key[1] holds the quad count, so the
    // front must be 1001.
    for (std::uint64_t i = 0; i < 17; ++i) {
        settings.size_target = SizeTarget::Quads{1000 + i};
        ASSERT_TRUE(cached_size_analysis(cache, finder.mesh, settings, TriangleBudget{}, Guides{}));
    }
    ASSERT_EQ(cache.size_memos.size(), 16u);
    EXPECT_EQ(cache.size_memos.front().key[1], 1001u);
    EXPECT_EQ(cache.size_memos.back().key[1], 1016u);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
