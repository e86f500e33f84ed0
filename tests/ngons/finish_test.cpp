#include "ngons/finish.hpp"

#include <gtest/gtest.h>

#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// The side lists of one run, owned, with the view finish_ngons takes.
struct Lists {
    std::vector<VertexPair> hard_edges, guide_edges, sharp_curve_edges, curve_edges;
    std::vector<std::uint32_t> curve_numbers;
    std::vector<Vec3> pole_points;
    std::vector<std::uint32_t> kept_poles;
    std::vector<Crease> creases;
    std::vector<std::uint32_t> face_groups;
    std::uint64_t merged_faces = 0;
    PolyMeshStats stats;

    NgonSides sides() {
        return {hard_edges, guide_edges, sharp_curve_edges, curve_edges, curve_numbers,
                pole_points, kept_poles,  creases,           face_groups, merged_faces, stats};
    }
};

// Two quads folded at 90 degrees along their shared edge, behind a stray
// vertex 0: nothing merges, and every list moves down by one vertex.
TEST(FinishTest, with_nothing_to_merge_only_unused_vertices_go) {
    PolyMesh fold;
    fold.positions = {{9, 9, 9}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 1}};
    fold.faces = {{1, 2, 3, 4}, {2, 5, 6, 3}};
    Lists lists;
    lists.hard_edges = {{3, 2}};
    lists.guide_edges = {{1, 2}};
    lists.sharp_curve_edges = {{5, 6}};
    lists.curve_edges = {{4, 1}, {6, 3}};
    lists.curve_numbers = {7, 8};
    lists.creases = {{2, 3, 1.0}, {5, 6, 0.25}};
    lists.merged_faces = 4;
    const PolyMesh merged = finish_ngons(fold, lists.sides());

    EXPECT_EQ(merged.faces, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2, 3}, {1, 4, 5, 2}}));
    EXPECT_EQ(lists.hard_edges, (std::vector<VertexPair>{{2, 1}}));  // orientation kept
    EXPECT_EQ(lists.guide_edges, (std::vector<VertexPair>{{0, 1}}));
    EXPECT_EQ(lists.sharp_curve_edges, (std::vector<VertexPair>{{4, 5}}));
    EXPECT_EQ(lists.curve_edges, (std::vector<VertexPair>{{3, 0}, {5, 2}}));
    EXPECT_EQ(lists.curve_numbers, (std::vector<std::uint32_t>{7, 8}));
    EXPECT_EQ(lists.creases, (std::vector<Crease>{{1, 2, 1.0}, {4, 5, 0.25}}));
    EXPECT_EQ(lists.merged_faces, 4u);
    EXPECT_EQ(lists.stats, poly_mesh_stats(merged));
}

// A light crease across the middle of a 2 x 2 grid: each row merges into a
// strip. The crease's edge (3, 4) is raised to 1, the other middle edge gets
// a new crease, border sides of the strips get none; the creases come out
// a < b and sorted although renumbering turned them round.
TEST(FinishTest, sides_between_merged_polygons_become_full_creases) {
    Lists lists;
    lists.creases = {{4, 3, 0.5}};
    lists.face_groups = {5, 5, 6, 6};
    const PolyMesh merged = finish_ngons(fixtures::quad_grid(2, 2), lists.sides());
    ASSERT_EQ(merged.faces.size(), 2u);
    EXPECT_EQ(lists.merged_faces, 2u);
    EXPECT_EQ(lists.face_groups, (std::vector<std::uint32_t>{5, 6}));
    ASSERT_EQ(lists.creases.size(), 2u);
    for (std::size_t i = 0; i < lists.creases.size(); ++i) {
        const Crease& c = lists.creases[i];
        SCOPED_TRACE(i);
        EXPECT_LT(c.a, c.b);
        EXPECT_EQ(c.weight, 1.0);
        EXPECT_EQ(merged.positions[c.a].y(), 1.0);
        EXPECT_EQ(merged.positions[c.b].y(), 1.0);
        if (i > 0) {
            EXPECT_LT(std::pair(lists.creases[i - 1].a, lists.creases[i - 1].b), std::pair(c.a, c.b));
        }
    }
    EXPECT_EQ(lists.stats.faces, 2u);
    EXPECT_EQ(lists.stats.quads, 0u);
}

// A 2 x 2 grid merges whole: its centre vertex goes, and with it a pole
// whose nearest vertex it was and a hard edge that ended there.
TEST(FinishTest, poles_and_pairs_at_vertices_merged_away_are_dropped) {
    Lists lists;
    lists.pole_points = {{1.1, 0.9, 0.2}, {0.1, 0, 0}, {2, 2, 0}};
    lists.hard_edges = {{0, 4}};
    lists.curve_edges = {{4, 8}};
    lists.curve_numbers = {3};
    const PolyMesh merged = finish_ngons(fixtures::quad_grid(2, 2), lists.sides());
    ASSERT_EQ(merged.faces.size(), 1u);
    EXPECT_EQ(lists.kept_poles, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(lists.hard_edges.empty());
    EXPECT_TRUE(lists.curve_edges.empty());
    EXPECT_TRUE(lists.curve_numbers.empty());
    EXPECT_TRUE(lists.creases.empty());  // a lone polygon has no side with a face across
    EXPECT_TRUE(lists.face_groups.empty());
    EXPECT_EQ(lists.merged_faces, 1u);
}

// Hard edges, both further lists and curve edges are never merged across.
TEST(FinishTest, every_edge_list_blocks_merging) {
    for (int list = 0; list < 4; ++list) {
        SCOPED_TRACE(list);
        Lists lists;
        std::vector<VertexPair>* lists_of[] = {&lists.hard_edges, &lists.guide_edges,
                                               &lists.sharp_curve_edges, &lists.curve_edges};
        lists_of[list]->push_back({4, 1});
        if (list == 3) lists.curve_numbers = {0};
        const PolyMesh merged = finish_ngons(fixtures::quad_grid(2, 1), lists.sides());
        EXPECT_EQ(merged.faces.size(), 2u);
        EXPECT_EQ(lists.merged_faces, 0u);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
