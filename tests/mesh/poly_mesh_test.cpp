/*
 * Checks polygon-mesh statistics, edge use counts and vertex compaction against numbers small
 * enough to count by hand. Builders supply a row of points where only connectivity matters, a
 * closed cube and a wrapped grid. The statistics run over a table of meshes; the later tests take
 * edge order, renumbering and out-of-range corners in turn.
 */
#include "mesh/poly_mesh.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

std::vector<Vec3> points(std::size_t n) {
    std::vector<Vec3> p;
    for (std::size_t i = 0; i < n; ++i) p.push_back(Vec3(double(i), 0, 0));
    return p;
}

PolyMesh cube() {
    PolyMesh m;
    for (int i = 0; i < 8; ++i) m.positions.push_back(Vec3(i & 1, (i >> 1) & 1, (i >> 2) & 1));
    m.faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    return m;
}

// Both indices wrap modulo n, so no edge is left open: each vertex meets four quads, and n = 4
// gives 16 vertices and 32 edges. Below n = 3 the two neighbours along a direction coincide and
// edges would merge.
PolyMesh torus_grid(std::uint32_t n) {
    PolyMesh m{points(n * n), {}};
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < n; ++j)
            m.faces.push_back({i * n + j, ((i + 1) % n) * n + j, ((i + 1) % n) * n + (j + 1) % n,
                               i * n + (j + 1) % n});
    return m;
}

TEST(PolyMeshTest, stats_of_small_meshes) {
    struct Case {
        const char* what;
        PolyMesh mesh;
        PolyMeshStats stats;
    };
    // Every used vertex of the open meshes touches a border edge, and no valences are expected for
    // them. In the last case face {1, 2} uses edge 1-2 twice and the pentagon once more, making it
    // non-manifold, while the lone corner {0} gives edge 0-0 a single use, counted as border.
    const Case cases[] = {
        {"empty", {}, {}},
        {"one quad",
         {points(4), {{0, 1, 2, 3}}},
         {.vertices = 4, .edges = 4, .faces = 1, .quads = 1, .border_edges = 4}},
        {"closed cube",
         cube(),
         {.vertices = 8, .edges = 12, .faces = 6, .quads = 6, .irregular_vertices = 8,
          .valences = {{3, 8}}}},
        {"torus grid",
         torus_grid(4),
         {.vertices = 16, .edges = 32, .faces = 16, .quads = 16, .valences = {{4, 16}}}},
        {"back to back triangles",
         {points(3), {{0, 1, 2}, {0, 2, 1}}},
         {.vertices = 3, .edges = 3, .faces = 2, .triangles = 2, .irregular_vertices = 3,
          .valences = {{2, 3}}}},
        {"three faces on one edge and an unused vertex",
         {points(6), {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}},
         {.vertices = 6, .edges = 7, .faces = 3, .triangles = 3, .border_edges = 6,
          .non_manifold_edges = 1}},
        {"faces of one, two and five corners",
         {points(5), {{0}, {1, 2}, {0, 1, 2, 3, 4}, {}}},
         {.vertices = 5, .edges = 6, .faces = 4, .other_faces = 4, .border_edges = 5,
          .non_manifold_edges = 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PolyMeshStats s = poly_mesh_stats(c.mesh);
        EXPECT_EQ(s, c.stats);
        EXPECT_EQ(s.triangles + s.quads + s.other_faces, s.faces);
    }
}

TEST(PolyMeshTest, edge_use_counts_are_ordered_by_key) {
    // A two-corner face runs along its edge and back, so {3, 1} counts edge 1-3 twice, and {5, 5}
    // does the same for 5-5.
    const EdgeUseMap uses = edge_use_counts({{}, {{2, 0, 1}, {3, 1}, {5, 5}}});
    const std::vector<std::pair<EdgeKey, std::uint32_t>> expected{
        {{0, 1}, 1}, {{0, 2}, 1}, {{1, 2}, 1}, {{1, 3}, 2}, {{5, 5}, 2}};
    EXPECT_EQ(std::vector(uses.begin(), uses.end()), expected);
}

TEST(PolyMeshTest, compaction_numbers_by_first_use) {
    PolyMesh m{points(4), {{2, 0, 1}}};
    compact_vertices(m);
    EXPECT_EQ(m.positions, (std::vector<Vec3>{Vec3(2, 0, 0), Vec3(0, 0, 0), Vec3(1, 0, 0)}));
    EXPECT_EQ(m.faces, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2}}));
    // First use already runs 0, 1, 2, 3 and no point is unused, so compaction must change nothing.
    const PolyMesh in_order{points(4), {{0, 1, 2}, {2, 1, 3}}};
    PolyMesh same = in_order;
    compact_vertices(same);
    EXPECT_EQ(same.positions, in_order.positions);
    EXPECT_EQ(same.faces, in_order.faces);
}

TEST(PolyMeshTest, corner_past_the_positions_is_an_internal_fault) {
    PolyMesh broken{points(2), {{0, 1, 2}}};
    EXPECT_THROW(poly_mesh_stats(broken), InternalFault);
    EXPECT_THROW(compact_vertices(broken), InternalFault);
    // Counting edges needs only the corner indices, so the missing third point does not matter
    // here.
    EXPECT_EQ(edge_use_counts(broken).size(), 3u);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
