#include "tmesh/walls.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "support/grid_map_fixtures.hpp"
#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// plane(n) mapped by x and y with the border and the given held edges as
// walls; vertex (i, j) is j * (n + 1) + i.
struct PlaneWalls {
    TriMesh mesh;
    GridMap map;
    Topology topology;
    std::vector<std::uint8_t> singular;
    std::vector<std::uint8_t> walls;
    std::vector<std::uint8_t> held;

    PlaneWalls(std::uint32_t n, const std::vector<VertexPair>& held_edges, double turn = 0.0)
        : mesh(fixtures::plane(n)), map(fixtures::planar_map(mesh)), topology(build_topology(mesh)) {
        for (MapPoint& p : map.uv)
            p = {std::cos(turn) * p[0] - std::sin(turn) * p[1],
                 std::sin(turn) * p[0] + std::cos(turn) * p[1]};
        singular.assign(mesh.positions.size(), 0);
        walls.assign(3 * mesh.triangles.size(), 0);
        held.assign(walls.size(), 0);
        std::set<std::pair<std::uint32_t, std::uint32_t>> lines;
        for (const auto& [a, b] : held_edges) lines.insert({std::min(a, b), std::max(a, b)});
        for (std::uint32_t h = 0; h < walls.size(); ++h) {
            const std::uint32_t a = half_edge_origin(mesh, h), b = half_edge_target(mesh, h);
            walls[h] = topology.opposite[h] == kNone || lines.contains({std::min(a, b), std::max(a, b)});
        }
    }

    TracedWalls trace(std::vector<std::uint32_t> seeds = {}) const {
        const SurfaceWalker w =
            new_surface_walker(mesh, topology, map.uv, map.cut_graph.cut, map.cut_graph.transition);
        return trace_walls(w, {.singular = singular, .walls = walls, .limit = 100.0, .held = held,
                               .seeds = seeds});
    }
};

std::uint32_t node_at(const TracedWalls& t, const Vec3& p) {
    for (std::uint32_t n = 0; n < t.nodes.size(); ++n)
        if ((t.nodes[n].position - p).norm() < 1e-9) return n;
    return kNone;
}

std::size_t moving_traces_from(const TracedWalls& t, std::uint32_t node) {
    std::size_t n = 0;
    for (const Trace& tr : t.traces)
        if (tr.wall == 0 && tr.start_node == node) ++n;
    return n;
}

TEST(WallsTest, a_square_border_has_corner_nodes_of_period_three_and_straight_walls) {
    const PlaneWalls f(2, {});
    const TracedWalls out = f.trace();
    ASSERT_EQ(out.nodes.size(), 4u);
    for (const TraceNode& n : out.nodes) {
        EXPECT_EQ(n.period, 3.0);
        EXPECT_EQ(n.wall_corner, 1);
        EXPECT_EQ(n.singular, 0u);
    }
    // No node in the middle of a side, no trace from a square corner.
    EXPECT_EQ(node_at(out, Vec3(1, 0, 0)), kNone);
    ASSERT_EQ(out.traces.size(), 4u);
    for (const Trace& t : out.traces) {
        EXPECT_EQ(t.wall, 1);
        EXPECT_EQ(t.all_border, 1);
        EXPECT_EQ(t.length, 2.0);
        EXPECT_EQ(t.points.size(), 3u);
        ASSERT_TRUE(t.end);
    }
    EXPECT_EQ(out.off_grid_wall_edges, 0u);
    EXPECT_EQ(out.traces_without_end, 0u);
}

TEST(WallsTest, a_held_line_from_the_border_ends_in_a_node_with_three_traces) {
    // Held line from (2, 0) on the border up to (2, 2) inside plane(4).
    const PlaneWalls f(4, {{2, 7}, {7, 12}});
    const TracedWalls out = f.trace();
    // Meeting the straight border at a right angle: two sectors of one
    // quarter, period 1 + 1 + 2, and no trace.
    const std::uint32_t foot = node_at(out, Vec3(2, 0, 0));
    ASSERT_NE(foot, kNone);
    EXPECT_EQ(out.nodes[foot].period, 4.0);
    EXPECT_EQ(moving_traces_from(out, foot), 0u);
    // Straight through (2, 1): no node.
    EXPECT_EQ(node_at(out, Vec3(2, 1, 0)), kNone);
    // The free end: one sector of four quarters, three traces, each stopping
    // on the border.
    const std::uint32_t end = node_at(out, Vec3(2, 2, 0));
    ASSERT_NE(end, kNone);
    EXPECT_EQ(out.nodes[end].period, 4.0);
    EXPECT_EQ(out.nodes[end].wall_corner, 1);
    EXPECT_EQ(moving_traces_from(out, end), 3u);
    EXPECT_EQ(out.traces_without_end, 0u);
    EXPECT_EQ(out.overlaps, 0u);
    for (const Trace& t : out.traces)
        if (t.wall == 0) {
            EXPECT_EQ(t.length, 2.0);
        }
}

TEST(WallsTest, wall_edges_off_the_grid_directions_are_counted_per_half_edge) {
    // The map turned by 30 degrees: the four border half-edges are off the grid.
    const PlaneWalls turned(1, {}, 30.0 / 57.29577951308232);
    EXPECT_EQ(turned.trace().off_grid_wall_edges, 4u);
    // A turn of 1e-4 radians is within 0.001 of the larger component.
    const PlaneWalls slight(1, {}, 1e-4);
    EXPECT_EQ(slight.trace().off_grid_wall_edges, 0u);
}

TEST(WallsTest, a_surface_without_walls_traces_from_its_seeds_only) {
    const fixtures::MappedMesh torus = fixtures::torus_grid(8, 4);
    const Topology topology = build_topology(torus.mesh);
    const SurfaceWalker w = new_surface_walker(torus.mesh, topology, torus.map.uv,
                                               torus.map.cut_graph.cut, torus.map.cut_graph.transition);
    const std::vector<std::uint8_t> none_v(torus.mesh.positions.size(), 0);
    const std::vector<std::uint8_t> none_h(3 * torus.mesh.triangles.size(), 0);
    const std::vector<std::uint32_t> seeds{0};
    const TracedWalls out =
        trace_walls(w, {.singular = none_v, .walls = none_h, .limit = 100.0, .held = none_h, .seeds = seeds});
    ASSERT_GE(out.nodes.size(), 1u);
    EXPECT_EQ(out.nodes[0].period, 4.0);
    ASSERT_EQ(out.traces.size(), 4u);
    // The u traces meet half way round, and so do the v traces.
    for (const Trace& t : out.traces) {
        ASSERT_TRUE(t.end);
        EXPECT_EQ(t.wall, 0);
    }
    EXPECT_EQ(out.nodes.size(), 3u);
    EXPECT_EQ(out.traces_without_end, 0u);
    EXPECT_EQ(out.overlaps, 0u);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
