#include "relax/line_targets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "base/error.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr double kInf = std::numeric_limits<double>::infinity();

using fixtures::grid_vertex;
using fixtures::quad_grid;

// Targets over a polyline through the given points, with point corners.
LineTargets polyline_targets(const std::vector<Vec3>& points, const std::vector<Vec3>& corners,
                             double snap_distance) {
    std::vector<VertexPair> edges;
    for (std::uint32_t k = 0; k + 1 < points.size(); ++k) edges.push_back({k, k + 1});
    LineTargets t;
    t.segments = build_bvh(line_segment_items(edges, points));
    std::vector<CornerTriple> items;
    for (const Vec3& c : corners) items.push_back({c, c, c});
    t.corners = build_bvh(std::move(items));
    t.snap_distance = snap_distance;
    return t;
}

// Vertices alone, without faces: only the line rules mark them.
PolyMesh loose_vertices(const std::vector<Vec3>& positions) {
    return {positions, {}};
}

TEST(LineTargetsTest, item_builders_follow_edges_and_weights) {
    const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    const std::vector<VertexPair> edges = {{3, 1}, {0, 4}};
    const auto segments = line_segment_items(edges, p);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0][0], p[3]);
    EXPECT_EQ(segments[0][1], p[1]);
    EXPECT_EQ(segments[0][2], p[1]);
    EXPECT_EQ(segments[1][0], p[0]);

    // Corners: a position target and no direction target at all.
    const std::vector<double> position_weight = {1, 0, 2, 1, 1};
    const std::vector<double> direction_weight = {0, 0, 1e-300, 0, 0};
    const auto all = corner_point_items(position_weight, direction_weight, 0, 5, p);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0][0], p[0]);
    EXPECT_EQ(all[1][2], p[3]);
    EXPECT_EQ(all[2][1], p[4]);
    const auto part = corner_point_items(position_weight, direction_weight, 1, 4, p);
    ASSERT_EQ(part.size(), 1u);
    EXPECT_EQ(part[0][0], p[3]);

    EXPECT_FALSE(make_line_targets({}, p, position_weight, direction_weight, 1.0, std::nullopt));
    const auto targets = make_line_targets(edges, p, position_weight, direction_weight, 0.5,
                                           MarkedVertices{{1}, {2}});
    ASSERT_TRUE(targets);
    EXPECT_EQ(targets->segments.corners.size(), 2u);
    EXPECT_EQ(targets->corners.corners.size(), 3u);
    EXPECT_EQ(targets->snap_distance, 0.5);
    ASSERT_TRUE(targets->marked);
    EXPECT_EQ(targets->marked->fixed, std::vector<std::uint32_t>{2});

    const std::vector<VertexPair> missing = {{0, 5}};
    EXPECT_THROW(line_segment_items(missing, p), InternalFault);
    EXPECT_THROW(corner_point_items(position_weight, direction_weight, 0, 6, p), InternalFault);
}

TEST(LineTargetsTest, neighbours_are_ascending_once_each_and_borders_are_fixed) {
    // Closed box: no border, nothing fixed; neighbours match the face sides.
    PolyMesh box = fixtures::box_quads(Vec3(0, 0, 0), Vec3(1, 1, 1), {2, 3, 2});
    const std::vector<Vec3> before = box.positions;
    const VertexNeighbourhoods closed = vertex_neighbourhoods(box, nullptr);
    EXPECT_EQ(box.positions, before);
    ASSERT_EQ(closed.marks.size(), box.positions.size());
    ASSERT_EQ(closed.neighbours.size(), box.positions.size());
    std::vector<std::set<std::uint32_t>> expected(box.positions.size());
    for (const auto& f : box.faces)
        for (std::size_t k = 0; k < f.size(); ++k) {
            expected[f[k]].insert(f[(k + 1) % f.size()]);
            expected[f[(k + 1) % f.size()]].insert(f[k]);
        }
    for (std::uint32_t v = 0; v < box.positions.size(); ++v) {
        const auto row = closed.neighbours[v];
        EXPECT_EQ(std::vector<std::uint32_t>(row.begin(), row.end()),
                  std::vector<std::uint32_t>(expected[v].begin(), expected[v].end()));
        EXPECT_EQ(closed.marks[v], kMarkFree);
    }

    // Open grid with a fin standing on the interior edge (1,1)-(2,1): the
    // rim and both ends of the three-face edge are fixed, the rest free.
    const std::uint32_t n = 4;
    PolyMesh grid = quad_grid(n);
    const std::uint32_t a = grid_vertex(n, 1, 1), b = grid_vertex(n, 2, 1);
    grid.positions.push_back(Vec3(2, 1, 1));
    grid.positions.push_back(Vec3(1, 1, 1));
    const auto top = static_cast<std::uint32_t>(grid.positions.size());
    grid.faces.push_back({a, b, top - 2, top - 1});
    // A side from a vertex to itself names no neighbour.
    grid.faces.push_back({grid_vertex(n, 1, 2), grid_vertex(n, 1, 2), grid_vertex(n, 2, 2)});
    const VertexNeighbourhoods open = vertex_neighbourhoods(grid, nullptr);
    for (std::uint32_t v = 0; v < grid.positions.size(); ++v) {
        SCOPED_TRACE(v);
        const Vec3& p = grid.positions[v];
        const bool rim = p.z() > 0 || p.x() == 0 || p.y() == 0 || p.x() == n || p.y() == n;
        const bool pinned = rim || v == a || v == b || v == grid_vertex(n, 1, 2) ||
                            v == grid_vertex(n, 2, 2);
        EXPECT_EQ(open.marks[v], pinned ? kMarkFixed : kMarkFree);
        const auto row = open.neighbours[v];
        for (std::size_t k = 0; k < row.size(); ++k) {
            EXPECT_NE(row[k], v);
            if (k > 0) {
                EXPECT_LT(row[k - 1], row[k]);
            }
        }
    }

    PolyMesh broken = quad_grid(1);
    broken.faces.push_back({0, 1, 4});
    EXPECT_THROW(vertex_neighbourhoods(broken, nullptr), InternalFault);
}

TEST(LineTargetsTest, distance_rule_snaps_strictly_within_reach) {
    // A line at y = 2.25 over a 4 x 4 grid: the row y = 2 is exactly 0.25
    // away, the rows y = 1 and 3 farther than any reach used here.
    struct Case {
        const char* what;
        double snap_distance;
        bool on_line;
    };
    const Case cases[] = {
        {"exactly at the reach", 0.25, false},
        {"within reach", 0.3, true},
    };
    const std::uint32_t n = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PolyMesh grid = quad_grid(n);
        const LineTargets t = polyline_targets({{0, 2.25, 0}, {4, 2.25, 0}}, {}, c.snap_distance);
        const VertexNeighbourhoods hoods = vertex_neighbourhoods(grid, &t);
        for (std::uint32_t i = 0; i <= n; ++i) {
            const std::uint32_t v = grid_vertex(n, i, 2);
            // The border vertices of the row stay on the line, not fixed.
            const std::uint8_t off_line = (i == 0 || i == n) ? kMarkFixed : kMarkFree;
            EXPECT_EQ(hoods.marks[v], c.on_line ? kMarkOnLine : off_line);
            EXPECT_EQ(grid.positions[v], Vec3(i, c.on_line ? 2.25 : 2.0, 0));
            EXPECT_EQ(hoods.marks[grid_vertex(n, i, 1)], (i == 0 || i == n) ? kMarkFixed : kMarkFree);
        }
    }
}

TEST(LineTargetsTest, nearest_vertex_takes_each_corner) {
    // Two vertices equally near one corner: the lower one takes it, the
    // other stays on the line where it was snapped.
    {
        PolyMesh m = loose_vertices({{1, 0.1, 0}, {2, 0.1, 0}, {5, 3, 0}});
        const LineTargets t = polyline_targets({{0, 0, 0}, {4, 0, 0}}, {{1.5, 0, 0}}, 0.75);
        const VertexNeighbourhoods hoods = vertex_neighbourhoods(m, &t);
        EXPECT_EQ(hoods.marks, (std::vector<std::uint8_t>{kMarkFixed, kMarkOnLine, kMarkFree}));
        EXPECT_EQ(m.positions[0], Vec3(1.5, 0, 0));
        EXPECT_EQ(m.positions[1], Vec3(2, 0, 0));
        EXPECT_EQ(m.positions[2], Vec3(5, 3, 0));
    }
    // Vertex 0 is in reach of corner (0, 0, 0) only, but its snap onto the
    // line lands nearer corner (2, 0, 0), which vertex 1 takes. Each must
    // end on its own corner, not both on the second.
    {
        PolyMesh m = loose_vertices({{0.5, 0, 0}, {2.05, 0, 0}});
        const LineTargets t =
            polyline_targets({{1.5, 0, 0}, {1.5, 1, 0}}, {{0, 0, 0}, {2, 0, 0}}, 1.1);
        const VertexNeighbourhoods hoods = vertex_neighbourhoods(m, &t);
        EXPECT_EQ(hoods.marks, (std::vector<std::uint8_t>{kMarkFixed, kMarkFixed}));
        EXPECT_EQ(m.positions[0], Vec3(0, 0, 0));
        EXPECT_EQ(m.positions[1], Vec3(2, 0, 0));
    }
}

TEST(LineTargetsTest, marked_lists_override_distances) {
    const std::vector<Vec3> start = {{1, 0.5, 0}, {2, 0.5, 0}, {3, 0.5, 0}, {9, 9, 0}};
    LineTargets t = polyline_targets({{0, 0, 0}, {4, 0, 0}}, {{1, 0, 0}}, 100.0);
    t.marked = MarkedVertices{{0, 1}, {1, 3}};
    PolyMesh m = loose_vertices(start);
    const VertexNeighbourhoods hoods = vertex_neighbourhoods(m, &t);
    // 1 is in both lists: snapped as on-line, then fixed; 3 is fixed in place;
    // 2 is free although within snap_distance, which is not read.
    EXPECT_EQ(hoods.marks,
              (std::vector<std::uint8_t>{kMarkOnLine, kMarkFixed, kMarkFree, kMarkFixed}));
    EXPECT_EQ(m.positions, (std::vector<Vec3>{{1, 0, 0}, {2, 0, 0}, start[2], start[3]}));

    // With nothing to snap to, an on-line vertex keeps its mark and place.
    LineTargets empty;
    empty.marked = MarkedVertices{{0}, {}};
    PolyMesh lone = loose_vertices(start);
    EXPECT_EQ(vertex_neighbourhoods(lone, &empty).marks[0], kMarkOnLine);
    EXPECT_EQ(lone.positions, start);

    t.marked = MarkedVertices{{4}, {}};
    EXPECT_THROW(vertex_neighbourhoods(m, &t), InternalFault);
}

TEST(LineTargetsTest, edge_on_lines_tolerances) {
    // An L of two segments: (0,0)-(4,0) and (4,0)-(4,4).
    const LineTargets t = polyline_targets({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, {}, 0.0);
    struct Case {
        const char* what;
        Vec3 a, b;
        bool follows;
    };
    const Case cases[] = {
        {"along the line", {1, 0, 0}, {2, 0, 0}, true},
        {"ends 1.9 % of the length off", {1, 0.019, 0}, {2, 0, 0}, true},
        {"an end 2.1 % of the length off", {1, 0.021, 0}, {2, 0, 0}, false},
        {"a chord across the corner", {3, 0, 0}, {4, 1, 0}, false},
        {"round the corner, middle 10 % off", {3, 0, 0}, {4, 0.2, 0}, true},
        {"length 0 on the line", {1, 0, 0}, {1, 0, 0}, true},
        {"length 0 next to the line", {1, 1e-9, 0}, {1, 1e-9, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Vec3> p = {c.a, c.b};
        EXPECT_EQ(edge_on_lines(t.segments, p, {0, 1}), c.follows);
        EXPECT_EQ(edge_on_lines(t.segments, p, {1, 0}), c.follows);
        EXPECT_FALSE(edge_on_lines(Bvh{}, p, {0, 1}));
    }

    // The grid edges along the row y = 2 follow a line drawn there; the
    // edges across it do not.
    const std::uint32_t n = 4;
    const PolyMesh grid = quad_grid(n);
    const LineTargets row = polyline_targets({{0, 2, 0}, {4, 2, 0}}, {}, 0.0);
    std::vector<EdgeKey> expected;
    for (std::uint32_t i = 0; i < n; ++i)
        expected.push_back({grid_vertex(n, i, 2), grid_vertex(n, i + 1, 2)});
    EXPECT_EQ(line_edges(row.segments, grid), expected);
    EXPECT_TRUE(line_edges(Bvh{}, grid).empty());
}

TEST(LineTargetsTest, face_measures) {
    PolyMesh m = loose_vertices({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                 {2, 0, 0}, {2, 2, 0}, {0, 2, 0}});
    m.faces = {
        {0, 1, 2, 3},           // unit square, counter-clockwise about +z
        {0, 4, 5, 6},           // square of side 2
        {0, 4, 2, 5, 6},        // reflex at (1, 1): area 3
        {0, 1, 1, 2},           // a repeated vertex
        {0, 1},                 // two corners
        {},                     // no corner
    };
    struct Case {
        const char* what;
        std::uint32_t face;
        Vec3 normal;
        Vec3 area;
        double sine;
    };
    const Case cases[] = {
        {"square", 0, {0, 0, 1}, {0, 0, 1}, 1.0},
        {"square against the opposite normal", 0, {0, 0, -1}, {0, 0, 1}, -1.0},
        {"unit sine whatever the size", 1, {0, 0, 1}, {0, 0, 4}, 1.0},
        {"reflex corner", 2, {0, 0, 1}, {0, 0, 3}, -1.0},
        {"repeated vertex", 3, {0, 0, 1}, {0, 0, 0.5}, -1.0},
        {"two corners", 4, {0, 0, 1}, {0, 0, 0}, 0.0},
        {"no corner", 5, {0, 0, 1}, {0, 0, 0}, kInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT((fan_area_vector(m, c.face) - c.area).norm(), 1e-12);
        if (std::isinf(c.sine)) {
            EXPECT_EQ(min_corner_sine(m, c.face, c.normal), c.sine);
        } else {
            EXPECT_NEAR(min_corner_sine(m, c.face, c.normal), c.sine, 1e-12);
        }
    }
    // Corners whose sine is NaN (an infinite coordinate) do not count.
    PolyMesh far_corner = m;
    far_corner.positions[1] = Vec3(kInf, 0, 0);
    EXPECT_EQ(min_corner_sine(far_corner, 0, {0, 0, 1}), 1.0);

    EXPECT_EQ(gather_positions(std::vector<std::uint32_t>{2, 0, 2}, m.positions),
              (std::vector<Vec3>{m.positions[2], m.positions[0], m.positions[2]}));
    EXPECT_THROW(fan_area_vector(m, 6), InternalFault);

    // Mean edge length: vertex 0 of a 1 x 3 rectangle has neighbours at 1
    // and 3; a vertex without faces has none.
    PolyMesh rect = loose_vertices({{0, 0, 0}, {1, 0, 0}, {1, 3, 0}, {0, 3, 0}, {7, 7, 7}});
    rect.faces = {{0, 1, 2, 3}};
    const VertexNeighbourhoods hoods = vertex_neighbourhoods(rect, nullptr);
    EXPECT_DOUBLE_EQ(local_edge_length(rect.positions, hoods.neighbours, 0), 2.0);
    EXPECT_EQ(local_edge_length(rect.positions, hoods.neighbours, 4), 0.0);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
