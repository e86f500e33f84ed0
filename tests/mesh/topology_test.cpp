/*
 * Checks half-edge pairing, vertex neighbours and the edge lists drawn from them. Half-edge h
 * belongs to triangle h / 3, and the tests build a topology from a mesh, then compare it with the
 * mesh's own corners. One shared helper holds the rules that must survive even irregular input;
 * stricter rules, such as pairing being mutual, are tested only on manifold meshes. The last two
 * tests turn half-edges into vertex pairs, by sharpness and border or by exclusion.
 */
#include "mesh/topology.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/angles.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr std::uint32_t N = kNone;

std::vector<std::uint32_t> list(std::span<const std::uint32_t> s) { return {s.begin(), s.end()}; }

// Opposites run back along the same edge; neighbour lists are ascending,
// unique and symmetric.
void expect_consistent(const TriMesh& m, const Topology& topo) {
    // The loops below index the mesh by half-edge and vertex, so a wrong size must stop the helper
    // first. The assertion leaves only this function; the calling test goes on.
    ASSERT_EQ(topo.opposite.size(), 3 * m.triangles.size());
    for (std::uint32_t h = 0; h < topo.opposite.size(); ++h) {
        const std::uint32_t o = topo.opposite[h];
        if (o == kNone) continue;
        EXPECT_EQ(half_edge_origin(m, o), half_edge_target(m, h));
        EXPECT_EQ(half_edge_target(m, o), half_edge_origin(m, h));
    }
    ASSERT_EQ(topo.neighbours.size(), m.positions.size());
    for (std::uint32_t v = 0; v < m.positions.size(); ++v) {
        const auto n = topo.neighbours[v];
        // Searching with greater_equal finds a neighbour not larger than the one before it, so a
        // repeat such as 0, 3, 3 fails as well as a descent.
        EXPECT_TRUE(std::adjacent_find(n.begin(), n.end(), std::greater_equal<>()) == n.end());
        for (const std::uint32_t w : n) {
            const auto back = topo.neighbours[w];
            // Binary search relies on the ascending order checked above.
            EXPECT_TRUE(std::binary_search(back.begin(), back.end(), v));
        }
    }
}

TEST(TopologyTest, closed_manifold_meshes_pair_every_half_edge) {
    for (const TriMesh& m : {fixtures::cube(), fixtures::tetrahedron(), test::test_mesh("blobby_3cc.off")}) {
        const Topology topo = build_topology(m);
        expect_consistent(m, topo);
        EXPECT_EQ(topo.duplicate_half_edges, 0u);
        std::size_t borders = 0;
        for (std::uint32_t h = 0; h < topo.opposite.size(); ++h) {
            if (topo.opposite[h] == kNone) {
                ++borders;
                continue;
            }
            // Mutual pairing holds only where at most two half-edges share an edge, so it is not
            // in expect_consistent: with three triangles on an edge, half-edge 0 names 3 but 3
            // names 6.
            EXPECT_EQ(topo.opposite[topo.opposite[h]], h);
        }
        // blobby has holes; the fixtures are closed.
        if (m.triangles.size() < 20) {
            EXPECT_EQ(borders, 0u);
        }
    }
    const Topology cube = build_topology(fixtures::cube());
    // A cube corner has three cube edges; the other two neighbours come from face diagonals added
    // by triangulation.
    EXPECT_EQ(list(cube.neighbours[0]), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
}

TEST(TopologyTest, irregular_edges_follow_the_last_reverse_half_edge) {
    struct Case {
        const char* what;
        TriMesh mesh;
        std::vector<std::uint32_t> opposite;
        std::uint64_t duplicates;
    };
    const std::vector<Vec3> p{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    const Case cases[] = {
        {"single triangle", {p, {{0, 1, 2}}}, {N, N, N}, 0},
        // Both triangles run 0 -> 1: no opposite on that edge.
        {"inconsistent orientation", {p, {{0, 1, 2}, {0, 1, 3}}}, {N, N, N, N, N, N}, 1},
        // Half-edges 0 and 6 run 0 -> 1, half-edge 3 runs back: both name 3,
        // and 3 names the larger of them.
        {"three triangles on an edge",
         {p, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}},
         {3, N, N, 6, N, N, 3, N, N},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Topology topo = build_topology(c.mesh);
        expect_consistent(c.mesh, topo);
        EXPECT_EQ(topo.opposite, c.opposite);
        EXPECT_EQ(topo.duplicate_half_edges, c.duplicates);
        // The standalone pairing must agree with the full build, on irregular edges too.
        const auto [opposite, duplicates] = opposite_half_edges(c.mesh);
        EXPECT_EQ(opposite, topo.opposite);
        EXPECT_EQ(duplicates, topo.duplicate_half_edges);
    }
}

TEST(TopologyTest, neighbours_are_sorted_and_include_degenerate_sides) {
    // The second triangle repeats corner 0, so its side 0 -> 0 makes vertex 0 its own neighbour.
    // Vertex 2 is reached only through that triangle and lists 0 once, although two sides join
    // them.
    const TriMesh m{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{3, 1, 0}, {0, 0, 2}}};
    const Topology topo = build_topology(m);
    EXPECT_EQ(list(topo.neighbours[0]), (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(list(topo.neighbours[1]), (std::vector<std::uint32_t>{0, 3}));
    EXPECT_EQ(list(topo.neighbours[2]), (std::vector<std::uint32_t>{0}));
    EXPECT_THROW(topo.neighbours[4], InternalFault);
}

TEST(TopologyTest, feature_edges_take_sharp_and_border_edges) {
    const TriMesh cube = fixtures::cube();
    const TriMesh open = fixtures::open_cube();
    // A flat square of two triangles, and one with a zero-area triangle
    // folded along the diagonal.
    const TriMesh square{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}};
    const TriMesh sliver{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}}, {{0, 1, 3}, {1, 0, 2}}};
    struct Case {
        const char* what;
        const TriMesh* mesh;
        std::optional<double> angle;
        bool borders;
        std::size_t count;
    };
    // Cube edges bend by 90 degrees and face diagonals by 0, so 30 degrees picks the 12 cube edges
    // and 95 picks none. The open cube keeps 8 sharp edges and adds 4 on the rim. In the sliver
    // case the collinear triangle has no normal to measure an angle from, and its shared edge must
    // not count as sharp.
    const Case cases[] = {
        {"cube edges", &cube, 30 * kRadiansPerDegree, false, 12},
        {"cube with borders flag", &cube, 30 * kRadiansPerDegree, true, 12},
        {"cube, angle above 90", &cube, 95 * kRadiansPerDegree, false, 0},
        {"open cube edges and rim", &open, 30 * kRadiansPerDegree, true, 12},
        {"open cube rim only", &open, std::nullopt, true, 4},
        {"no angle, no borders", &open, std::nullopt, false, 0},
        {"flat at angle 0: equal is not below", &square, 0.0, false, 0},
        {"zero-area neighbour", &sliver, 1 * kRadiansPerDegree, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Topology topo = build_topology(*c.mesh);
        const auto pairs = feature_edges(*c.mesh, topo, c.angle, c.borders);
        EXPECT_EQ(pairs.size(), c.count);
        // Each pair is the (origin, target) of a half-edge, in half-edge order.
        std::uint32_t last = 0;
        // The search resumes just past the previous match, so a pair out of half-edge order runs
        // off the end and fails the assertion below.
        for (const VertexPair& e : pairs) {
            std::uint32_t h = last;
            while (h < topo.opposite.size() &&
                   (half_edge_origin(*c.mesh, h) != e.first || half_edge_target(*c.mesh, h) != e.second))
                ++h;
            ASSERT_LT(h, topo.opposite.size());
            last = h + 1;
        }
    }
}

TEST(TopologyTest, edge_pairs_except_drops_known_edges_in_either_direction) {
    const TriMesh cube = fixtures::cube();
    const std::vector<std::uint64_t> half_edges{0, 1, 2, 5};  // 0->2, 2->1, 1->0, 2->0
    // Key {0, 2} removes both 0 -> 2 and 2 -> 0, while {3, 7} matches none of the listed
    // half-edges and has no effect.
    const std::set<EdgeKey> excluded{{0, 2}, {3, 7}};
    EXPECT_EQ(edge_pairs_except(cube, half_edges, excluded),
              (std::vector<VertexPair>{{2, 1}, {1, 0}}));
    EXPECT_EQ(edge_pairs_except(cube, half_edges, {}).size(), 4u);
    // Twelve triangles have half-edges 0 to 35, so 36 is the first one outside.
    const std::vector<std::uint64_t> outside{36};
    EXPECT_THROW(edge_pairs_except(cube, outside, {}), InternalFault);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
