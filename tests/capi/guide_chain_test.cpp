/*
 * Pins which paths chain_guide_edges builds from an unordered list of vertex pairs, and in what
 * order they come. The first test compares whole path lists, so vertex order, the closed flag and
 * path order all matter. The second counts edges over a large grid.
 */
#include "guide_chain.hpp"

#include <gtest/gtest.h>

namespace quorvel::capi {
namespace {
namespace QUORVEL_UNITY_ID {

using Edges = std::vector<std::array<std::uint32_t, 2>>;

TEST(GuideChainTest, paths_in_the_fixed_order) {
    struct Case {
        const char* what;
        Edges edges;
        std::vector<GuidePath> paths;
    };
    const Case cases[] = {
        {"a triangle loop", {{5, 7}, {7, 9}, {9, 5}}, {{{5, 7, 9}, true}}},
        {"a junction splits the chain", {{0, 1}, {1, 2}, {1, 3}},
         {{{0, 1}, false}, {{1, 2}, false}, {{1, 3}, false}}},
        {"edges in any order make one path", {{5, 6}, {4, 5}}, {{{4, 5, 6}, false}}},
        {"ends before loops", {{10, 11}, {11, 12}, {12, 10}, {0, 1}},
         {{{0, 1}, false}, {{10, 11, 12}, true}}},
        {"an edge given twice closes nothing", {{3, 4}, {4, 3}}, {{{3, 4}, false}}},
        {"a chain through a junction continues after it",
         {{0, 1}, {1, 2}, {2, 3}, {2, 4}},
         {{{0, 1, 2}, false}, {{2, 3}, false}, {{2, 4}, false}}},
        {"no edges", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chain_guide_edges(c.edges), c.paths);
    }
}

TEST(GuideChainTest, every_edge_lands_in_exactly_one_path) {
    // A grid of guide edges: junctions of degree 3 and 4 everywhere.
    Edges edges;
    const std::uint32_t n = 30;
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < n; ++j) {
            // Each vertex adds only its neighbours at j + 1 and i + 1, so no edge is listed twice:
            // 2 * 30 * 29 = 1740 edges. A repeated edge would be covered once but counted twice in
            // edges.size().
            if (j + 1 < n) edges.push_back({i * n + j, i * n + j + 1});
            if (i + 1 < n) edges.push_back({i * n + j, (i + 1) * n + j});
        }
    std::size_t covered = 0;
    // An open path of k vertices uses k - 1 edges; a closed one uses k, as its last vertex joins
    // the first without being repeated.
    for (const GuidePath& p : chain_guide_edges(edges))
        covered += p.vertices.size() - (p.closed ? 0 : 1);
    EXPECT_EQ(covered, edges.size());
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel::capi
