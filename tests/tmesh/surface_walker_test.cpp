#include "tmesh/surface_walker.hpp"

#include <gtest/gtest.h>

#include "support/grid_map_fixtures.hpp"
#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

struct WalkerFixture {
    TriMesh mesh;
    GridMap map;
    Topology topology;

    WalkerFixture(TriMesh m, GridMap g)
        : mesh(std::move(m)), map(std::move(g)), topology(build_topology(mesh)) {}
    explicit WalkerFixture(fixtures::MappedMesh mm) : WalkerFixture(std::move(mm.mesh), std::move(mm.map)) {}

    SurfaceWalker walker() const {
        return new_surface_walker(mesh, topology, map.uv, map.cut_graph.cut, map.cut_graph.transition);
    }
};

// plane(1): triangle 0 = (0,0) (1,0) (1,1), triangle 1 = (0,0) (1,1) (0,1);
// the diagonal is half-edge 2 of triangle 0 and half-edge 0 of triangle 1.
// Triangle 1 is charted turned a quarter clockwise, (x, y) -> (y, -x), and
// the diagonal is a seam with transition 1 into it.
WalkerFixture seam_square() {
    TriMesh mesh = fixtures::plane(1);
    GridMap map = fixtures::planar_map(mesh);
    for (std::size_t c = 3; c < 6; ++c) map.uv[c] = {map.uv[c][1], -map.uv[c][0]};
    map.cut_graph.cut[2] = map.cut_graph.cut[3] = 1;
    map.cut_graph.transition[2] = 1;
    map.cut_graph.transition[3] = 3;
    return {std::move(mesh), std::move(map)};
}

TEST(SurfaceWalkerTest, a_seam_of_transition_one_turns_plus_u_into_minus_v) {
    const WalkerFixture f = seam_square();
    const SurfaceWalker w = f.walker();
    const std::optional<CrossedEdge> x = w.cross_edge(0, 2, 0, 0.5);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->triangle, 1u);
    EXPECT_EQ(x->code, 3);
    // The middle of the diagonal, (0.5, 0.5), in the turned chart.
    EXPECT_NEAR(x->point[0], 0.5, 1e-12);
    EXPECT_NEAR(x->point[1], -0.5, 1e-12);
    // Back across the seam, -v turns into +u again.
    EXPECT_EQ(w.carry_code(3, 3), 0);

    // Walking -u from (0.8, 0.4) by 0.6 crosses the seam at x = 0.4 and
    // ends at (0.2, 0.4), which the turned chart holds as (0.4, -0.2).
    MapPoint p{0.8, 0.4};
    const std::optional<WalkEnd> end = w.walk_straight(0, p, 2, 0.6);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->triangle, 1u);
    EXPECT_NEAR(end->point[0], 0.4, 1e-12);
    EXPECT_NEAR(end->point[1], -0.2, 1e-12);
    const Vec3 q = w.surface_point(end->triangle, end->point);
    EXPECT_NEAR((q - Vec3(0.2, 0.4, 0.0)).norm(), 0.0, 1e-12);
}

TEST(SurfaceWalkerTest, exits_through_an_edge_or_a_vertex) {
    const WalkerFixture f(fixtures::plane(1), fixtures::planar_map(fixtures::plane(1)));
    const SurfaceWalker w = f.walker();
    struct Case {
        const char* what;
        MapPoint from;
        std::uint8_t code;
        ExitKind kind;
        std::uint64_t index;
        MapPoint point;
    };
    const Case cases[] = {
        {"+v to the diagonal", {0.7, 0.2}, 1, ExitKind::Edge, 2, {0.7, 0.7}},
        {"+u to the right side", {0.7, 0.2}, 0, ExitKind::Edge, 1, {1.0, 0.2}},
        // Within 1e-6 of corner 2 along the edge: snapped to the corner.
        {"+v past a corner", {1.0 - 1e-7, 0.2}, 1, ExitKind::Vertex, 2, {1.0, 1.0}},
        {"-u from a corner runs along the edge parallel", {1.0, 0.0}, 2, ExitKind::Vertex, 0, {0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ExitResult e = w.exit_triangle(0, c.from, c.code);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.index, c.index);
        EXPECT_NEAR(e.point[0], c.point[0], 1e-12);
        EXPECT_NEAR(e.point[1], c.point[1], 1e-12);
        EXPECT_GE(e.distance, 0.0);
    }
    // A degenerate map triangle has no way out and barycentric (1, 0, 0).
    WalkerFixture flat(fixtures::plane(1), fixtures::bare_map(fixtures::plane(1)));
    const SurfaceWalker wf = flat.walker();
    EXPECT_EQ(wf.exit_triangle(0, {0.0, 0.0}, 0).kind, ExitKind::None);
    EXPECT_EQ(wf.map_barycentric(0, {0.3, 0.3}), (std::array<double, 3>{1.0, 0.0, 0.0}));
}

TEST(SurfaceWalkerTest, a_direction_along_an_interior_edge_belongs_to_one_triangle) {
    // The diagonal leaves vertex 0 as half-edge 0 of triangle 1 (corner 0 to 1).
    const WalkerFixture f(fixtures::plane(1), fixtures::planar_map(fixtures::plane(1)));
    const SurfaceWalker w = f.walker();
    const WalkerFixture g(fixtures::plane(2), fixtures::planar_map(fixtures::plane(2)));
    const SurfaceWalker wg = g.walker();
    // Centre vertex 4 of plane(2): +u runs along the edge 4 -> 5; count the
    // fan corners it enters.
    const std::uint32_t c = wg.vertex_corner[4];
    std::size_t entered = 0;
    for (const CornerDirection& k : wg.corners_around_vertex(c / 3, c % 3, 0))
        if (wg.enters_triangle(k.triangle, k.corner, 0)) ++entered;
    EXPECT_EQ(entered, 1u);
    // At the border corner 0 of plane(1), +u runs along the border and is
    // let in by the triangle beside it.
    EXPECT_TRUE(w.enters_triangle(0, 0, 0));
    EXPECT_FALSE(w.enters_triangle(0, 0, 2));
}

TEST(SurfaceWalkerTest, corners_around_a_vertex_start_with_the_given_one) {
    const WalkerFixture g(fixtures::plane(2), fixtures::planar_map(fixtures::plane(2)));
    const SurfaceWalker w = g.walker();
    // Interior vertex 4: six triangles, each once, starting at the given corner.
    const std::uint32_t c = w.vertex_corner[4];
    const std::vector<CornerDirection> fan = w.corners_around_vertex(c / 3, c % 3, 1);
    ASSERT_EQ(fan.size(), 6u);
    EXPECT_EQ(fan[0], (CornerDirection{c / 3, c % 3, 1}));
    for (const CornerDirection& k : fan) {
        EXPECT_EQ(g.mesh.triangles[k.triangle][k.corner], 4u);
        EXPECT_EQ(k.code, 1);
    }
    // Border vertex 1 (bottom middle): three triangles, one side then the other.
    const std::uint32_t b = w.vertex_corner[1];
    const std::vector<CornerDirection> border = w.corners_around_vertex(b / 3, b % 3, 0);
    EXPECT_EQ(border.size(), 3u);
    EXPECT_EQ(border[0].triangle, b / 3);
}

TEST(SurfaceWalkerTest, spokes_count_the_quarter_turns_round_a_vertex) {
    for (const std::uint32_t n : {3u, 4u, 5u}) {
        SCOPED_TRACE(n);
        const WalkerFixture f(fixtures::quarter_fan(n));
        const SurfaceWalker w = f.walker();
        const std::vector<CornerDirection> spokes = w.spokes_at_vertex(0);
        ASSERT_EQ(spokes.size(), n);
        // One spoke per triangle, along its edge to the rim: +u in its chart.
        for (const CornerDirection& s : spokes) {
            EXPECT_EQ(s.corner, 0u);
            EXPECT_EQ(s.code, 0);
        }
        // Walking a spoke half a unit stays on the edge to the rim.
        MapPoint p = f.map.uv[3 * spokes[0].triangle];
        const std::optional<WalkEnd> end = w.walk_straight(spokes[0].triangle, p, spokes[0].code, 0.5);
        ASSERT_TRUE(end);
        const Vec3 q = w.surface_point(end->triangle, end->point);
        const Vec3 rim = f.mesh.positions[f.mesh.triangles[spokes[0].triangle][1]];
        EXPECT_NEAR((q - 0.5 * (f.mesh.positions[0] + rim)).norm(), 0.0, 1e-12);
    }
    // A regular interior vertex of a plain map has 4, a straight border vertex 3.
    const WalkerFixture g(fixtures::plane(2), fixtures::planar_map(fixtures::plane(2)));
    EXPECT_EQ(g.walker().spokes_at_vertex(4).size(), 4u);
    EXPECT_EQ(g.walker().spokes_at_vertex(1).size(), 3u);
}

TEST(SurfaceWalkerTest, walk_straight_stops_at_zero_length_a_border_or_the_step_limit) {
    const WalkerFixture g(fixtures::plane(2), fixtures::planar_map(fixtures::plane(2)));
    const SurfaceWalker w = g.walker();
    MapPoint p{0.3, 0.6};
    const std::optional<WalkEnd> still = w.walk_straight(1, p, 0, 0.0);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->triangle, 1u);
    EXPECT_EQ(still->point, (MapPoint{0.3, 0.6}));

    p = {0.3, 0.6};
    EXPECT_FALSE(w.walk_straight(1, p, 0, 2.0));  // runs out at x = 2

    // Round a torus of 4 x 3 quads (24 triangles, so a limit of 64 exits):
    // three units go through, a thousand never end.
    const WalkerFixture torus(fixtures::torus_grid(4, 3));
    const SurfaceWalker wt = torus.walker();
    p = {0.5, 0.25};
    const std::optional<WalkEnd> around = wt.walk_straight(0, p, 0, 5.0);
    ASSERT_TRUE(around);
    const Vec3 q = wt.surface_point(around->triangle, around->point);
    // u = 5.5 is u = 1.5 round the torus.
    const std::uint32_t t1 = 2;  // quad (1, 0), lower triangle
    EXPECT_NEAR((q - wt.surface_point(t1, {1.5, 0.25})).norm(), 0.0, 1e-9);
    p = {0.5, 0.25};
    EXPECT_FALSE(wt.walk_straight(0, p, 0, 1000.0));
}

TEST(SurfaceWalkerTest, a_fan_that_never_closes_is_an_internal_fault) {
    // An opposite table that sends the turn round vertex 0 from triangle 0
    // into triangles 1 and 2 and back and forth between them, never to 0.
    TriMesh mesh;
    mesh.positions.assign(7, Vec3::Zero());
    mesh.triangles = {{0, 1, 2}, {0, 3, 4}, {0, 5, 6}};
    Topology topology = build_topology(mesh);
    topology.opposite.assign(9, kNone);
    topology.opposite[2] = 3;  // triangle 0's arriving edge into triangle 1
    topology.opposite[5] = 6;  // triangle 1's into triangle 2
    topology.opposite[8] = 3;  // triangle 2's back into triangle 1
    const GridMap map = fixtures::planar_map(mesh);
    const SurfaceWalker w =
        new_surface_walker(mesh, topology, map.uv, map.cut_graph.cut, map.cut_graph.transition);
    EXPECT_THROW(w.corners_around_vertex(0, 0, 0), InternalFault);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
