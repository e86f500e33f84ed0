#include "methods/end_checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string_view>
#include <vector>

#include "metrics/turned_faces.hpp"
#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using fixtures::grid_vertex;
using fixtures::quad_grid;

// A work surface of loose points and hard edges between them; the lists
// the checks do not read stay empty.
WorkSurface work_surface(std::vector<Vec3> points, std::vector<VertexPair> hard_edges) {
    WorkSurface s;
    s.mesh.positions = std::move(points);
    s.hard_edges = std::move(hard_edges);
    return s;
}

// Quads between a lower row of points and the same row lifted to y = top,
// wound counter-clockwise about +z.
PolyMesh strip(const std::vector<Vec3>& lower, double top) {
    PolyMesh m;
    const auto n = std::uint32_t(lower.size());
    for (const Vec3& p : lower) m.positions.push_back(p);
    for (const Vec3& p : lower) m.positions.push_back(Vec3(p.x(), top, 0));
    for (std::uint32_t i = 0; i + 1 < n; ++i) m.faces.push_back({i, i + 1, n + i + 1, n + i});
    return m;
}

TEST(EndChecksTest, hard_edge_midpoint_at_a_quarter_edge_length_is_kept_farther_is_broken) {
    // A hard edge from (0, 0) to (4, 0) with h = 4: the result follows it
    // from both ends to within `gap` of its midpoint and bends away between.
    const double h = 4.0;
    const WorkSurface surface = work_surface({Vec3(0, 0, 0), Vec3(4, 0, 0)}, {{0, 1}});
    struct Case {
        double gap;
        bool is_broken;
    };
    for (const Case& c : {Case{1.0, false}, Case{1.1, true}}) {
        SCOPED_TRACE(c.gap);
        const PolyMesh mesh = strip({Vec3(0, 0, 0), Vec3(2 - c.gap, 0, 0), Vec3(2, 0.5, 0),
                                     Vec3(2 + c.gap, 0, 0), Vec3(4, 0, 0)},
                                    2.0);
        EXPECT_EQ(check_hard_edges_kept(mesh, surface, h), c.is_broken);
    }
}

TEST(EndChecksTest, result_edges_leaving_a_vertex_under_ten_degrees_apart_break_a_hard_edge) {
    // Two hard edges from the origin `angle` apart, followed by the two
    // sides of one result triangle.
    struct Case {
        double angle_deg;
        bool is_broken;
    };
    for (const Case& c : {Case{9.0, true}, Case{11.0, false}}) {
        SCOPED_TRACE(c.angle_deg);
        const double t = c.angle_deg * std::numbers::pi / 180.0;
        const Vec3 b(4 * std::cos(t), 4 * std::sin(t), 0);
        const WorkSurface surface =
            work_surface({Vec3(0, 0, 0), Vec3(4, 0, 0), b}, {{0, 1}, {0, 2}});
        PolyMesh mesh;
        mesh.positions = {Vec3(0, 0, 0), Vec3(4, 0, 0), b};
        mesh.faces = {{0, 1, 2}};
        EXPECT_EQ(check_hard_edges_kept(mesh, surface, 4.0), c.is_broken);
    }
}

TEST(EndChecksTest, hard_edges_that_may_go_are_not_checked) {
    // A line edge off the input's hard edges may be let go: a result with
    // no edge along it breaks nothing; once it lies on an input hard edge,
    // the same result breaks it.
    WorkSurface surface = work_surface({Vec3(0, 0, 0), Vec3(4, 0, 0)}, {{0, 1}});
    surface.line_edges = {{1, 0}};
    const PolyMesh mesh = strip({Vec3(0, 1, 0), Vec3(4, 1, 0)}, 2.0);
    EXPECT_FALSE(check_hard_edges_kept(mesh, surface, 4.0));
    surface.angle_edges = {{0, 1}};
    EXPECT_TRUE(check_hard_edges_kept(mesh, surface, 4.0));
}

TEST(EndChecksTest, a_curve_is_held_by_a_face_side_within_a_tenth_edge_length) {
    // Curve 5 runs along the x axis, h = 10: a side with both ends at
    // exactly 1 from it holds it, also when it is the side that closes the
    // face; a little farther, the curve is missing. Curves 7 and 2, far
    // away, are always missing and come out ascending.
    struct Case {
        const char* what;
        double y;
        std::vector<std::uint32_t> order;  // of the corners (2, y), (4, y), (4, y + 2), (2, y + 2)
        bool is_held;
    };
    const Case cases[] = {
        {"at exactly a tenth", 1.0, {0, 1, 2, 3}, true},
        {"on the closing side", 1.0, {1, 2, 3, 0}, true},
        {"just farther", 1.0001, {0, 1, 2, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkSurface surface;
        surface.curve_segments = {{Vec3(0, 0, 0), Vec3(10, 0, 0)},
                                  {Vec3(0, 50, 0), Vec3(10, 50, 0)},
                                  {Vec3(0, 0, 60), Vec3(10, 0, 60)}};
        surface.segment_curves = {5, 7, 2};
        PolyMesh mesh;
        mesh.positions = {Vec3(2, c.y, 0), Vec3(4, c.y, 0), Vec3(4, c.y + 2, 0),
                          Vec3(2, c.y + 2, 0)};
        mesh.faces = {c.order};
        const std::vector<std::uint32_t> expected =
            c.is_held ? std::vector<std::uint32_t>{2, 7} : std::vector<std::uint32_t>{2, 5, 7};
        EXPECT_EQ(check_curves_kept(mesh, surface, 10.0), expected);
    }
}

TEST(EndChecksTest, turned_over_faces_count_near_the_lines_within_twice_the_edge_length) {
    // Two quads on the plane, the right one wound against it; its lowest
    // vertices lie `distance` above a line, with h = 0.5.
    const TriMesh input = fixtures::plane(5);
    PolyMesh mesh;
    mesh.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0),
                      Vec3(3, 0, 0), Vec3(4, 0, 0), Vec3(4, 1, 0), Vec3(3, 1, 0)};
    mesh.faces = {{0, 1, 2, 3}, {4, 7, 6, 5}};
    ASSERT_EQ(turned_over_faces(input, build_bvh_for_mesh(input), mesh),
              std::vector<std::uint32_t>{1});
    struct Case {
        double line_y;
        std::uint64_t count;
    };
    for (const Case& c : {Case{-1.0, 1}, Case{-1.01, 0}}) {
        SCOPED_TRACE(c.line_y);
        const std::vector<std::array<Vec3, 2>> segments = {
            {Vec3(-5, c.line_y, 0), Vec3(10, c.line_y, 0)}};
        EXPECT_EQ(count_folds_near_lines(mesh, input, segments, 0.5), c.count);
    }
    EXPECT_EQ(count_folds_near_lines(mesh, input, {}, 0.5), 0u);
}

TEST(EndChecksTest, repair_folds_takes_the_relaxed_copy_only_when_it_has_fewer_folds) {
    const TriMesh input = fixtures::plane(6);
    const Bvh tree = build_bvh_for_mesh(input);
    PolyMesh flat = quad_grid(6);
    const PolyMesh unchanged = flat;
    EXPECT_FALSE(repair_folds(flat, input, tree, nullptr));
    EXPECT_EQ(flat.positions, unchanged.positions);

    PolyMesh dented = quad_grid(6);
    dented.positions[grid_vertex(6, 3, 3)] = Vec3(1.9, 1.9, 0);  // past (2, 2): a face turns
    const std::size_t folds = turned_over_faces(input, tree, dented).size();
    ASSERT_GT(folds, 0u);
    EXPECT_TRUE(repair_folds(dented, input, tree, nullptr));
    EXPECT_LT(turned_over_faces(input, tree, dented).size(), folds);
}

TEST(EndChecksTest, result_edges_along_lines_are_sorted_by_the_work_edge_under_them) {
    // Work edges along the x axis: (0, 1) on a sharp curve 9, (1, 2) on an
    // input hard edge, (2, 3) a plain line edge, (3, 4) a hard edge that is
    // no line edge. The result's interior edges along y = 0 follow them.
    std::vector<Vec3> points;
    for (int i = 0; i <= 4; ++i) points.push_back(Vec3(i, 0, 0));
    const std::vector<VertexPair> hard = {{0, 1}, {1, 2}, {2, 3}, {3, 4}};
    WorkSurface surface = work_surface(points, hard);
    surface.guide_curve_edges = {{0, 1}};
    surface.angle_edges = {{2, 1}};
    surface.line_edges = {{0, 1}, {1, 2}, {2, 3}};
    surface.curve_edges = {{1, 0, 9}};
    LineTargets targets;
    targets.segments = build_bvh(line_segment_items(hard, points));

    // A 4 x 2 grid of unit quads over y in [-1, 1]: vertex (i, j) is 5 j + i,
    // so the row at y = 0 is vertices 5 to 9.
    PolyMesh mesh;
    for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 4; ++i) mesh.positions.push_back(Vec3(i, j - 1.0, 0));
    for (std::uint32_t j = 0; j < 2; ++j)
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint32_t a = 5 * j + i;
            mesh.faces.push_back({a, a + 1, a + 6, a + 5});
        }
    const TriMesh input = triangulate_faces(mesh);
    const Bvh tree = build_bvh_for_mesh(input);
    const auto on_axis = [&](int i) {
        return VertexPair{std::uint32_t(5 + i), std::uint32_t(6 + i)};
    };

    const ResultEdges with = find_result_edges(mesh, input, surface, tree, &targets);
    EXPECT_EQ(with.hard_edges, (std::vector<VertexPair>{on_axis(0), on_axis(1), on_axis(3)}));
    EXPECT_EQ(with.sharp_curve_edges, std::vector<VertexPair>{on_axis(0)});
    EXPECT_EQ(with.guide_edges, std::vector<VertexPair>{on_axis(2)});
    ASSERT_EQ(with.curve_edges.size(), 1u);
    EXPECT_EQ(with.curve_edges[0], (CurveEdge{5, 6, 9}));
    EXPECT_EQ(with.creases.size(), 3u);  // the hard edges, weight 1; the input is flat

    // Without line edges on the surface every edge along the lines is hard.
    WorkSurface plain = surface;
    plain.line_edges.clear();
    const ResultEdges all_hard = find_result_edges(mesh, input, plain, tree, &targets);
    EXPECT_EQ(all_hard.hard_edges.size(), 4u);
    EXPECT_TRUE(all_hard.guide_edges.empty() && all_hard.sharp_curve_edges.empty() &&
                all_hard.curve_edges.empty());

    // Without targets nothing is near the lines.
    const ResultEdges none = find_result_edges(mesh, input, surface, tree, nullptr);
    EXPECT_TRUE(none.hard_edges.empty() && none.guide_edges.empty() &&
                none.sharp_curve_edges.empty() && none.curve_edges.empty() && none.creases.empty());
}

// A result that lost part of the input's surface says how; one that kept
// its borders, however differently meshed, passes.
TEST(EndChecksTest, torn_surfaces_are_told_by_their_borders_and_edges) {
    // The plane's triangles pair up as (a, b, c), (a, c, d).
    const auto plane_quads = [](const TriMesh& mesh) {
        PolyMesh quads;
        quads.positions = mesh.positions;
        for (std::size_t t = 0; t + 1 < mesh.triangles.size(); t += 2) {
            const Tri& a = mesh.triangles[t];
            quads.faces.push_back({a[0], a[1], a[2], mesh.triangles[t + 1][2]});
        }
        return quads;
    };
    const PolyMesh cube_quads = fixtures::cube_quads();
    PolyMesh grid = plane_quads(fixtures::plane(3));
    PolyMesh holed_grid = grid;
    holed_grid.faces.erase(holed_grid.faces.begin() + 4);  // the middle cell
    TriMesh holed_plane = fixtures::plane(3);
    holed_plane.triangles.erase(holed_plane.triangles.begin() + 8,
                                holed_plane.triangles.begin() + 10);
    PolyMesh doubled_grid = grid;
    doubled_grid.faces.push_back(grid.faces[0]);
    const PolyMesh open_box = fixtures::open_box_quads();

    struct Case {
        const char* what;
        TriMesh input;
        PolyMesh result;
        const char* reason;  // nullptr: not torn
    };
    const Case cases[] = {
        {"a plane as quads", fixtures::plane(3), grid, nullptr},
        {"a closed cube as quads", fixtures::cube(), cube_quads, nullptr},
        {"a closed cube torn open", fixtures::cube(), open_box,
         "the closed surface came back with 4 border edges"},
        {"a plane with a hole torn in", fixtures::plane(3), holed_grid,
         "2 border loops came back for the input's 1"},
        {"a holed plane closed over", holed_plane, grid,
         "1 border loops came back for the input's 2"},
        {"a face twice", fixtures::plane(3), doubled_grid,
         "2 non-manifold and 4 misoriented edges came back for the input's 0 and 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto torn = torn_surface(c.input, c.result);
        if (c.reason == nullptr) {
            EXPECT_FALSE(torn) << *torn;
        } else {
            ASSERT_TRUE(torn);
            EXPECT_EQ(*torn, c.reason);
        }
    }
}

// A result stands for its input only when it is whole, of the input's
// parts and handles, and folded nowhere over it.
TEST(EndChecksTest, refused_results_are_torn_of_other_topology_or_folded) {
    const TriMesh cube = fixtures::cube();
    const PolyMesh cube_quads = fixtures::cube_quads();
    const PolyMesh open_box = fixtures::open_box_quads();
    // A second cube beside the first: one part more.
    const PolyMesh two_cubes = fixtures::two_cubes_quads();
    // Every face wound the other way: turned against the input under it.
    PolyMesh inside_out = cube_quads;
    for (std::vector<std::uint32_t>& face : inside_out.faces)
        std::reverse(face.begin(), face.end());
    // One corner pushed across its face's diagonal: a dented quad.
    const PolyMesh dented = fixtures::dented_cube_quads();

    struct Case {
        const char* what;
        PolyMesh result;
        std::optional<std::string_view> reason;
    };
    const Case cases[] = {
        {"the cube as quads", cube_quads, std::nullopt},
        {"torn open", open_box, kResultTorn},
        {"a part more", two_cubes, kResultTopology},
        {"no face at all", PolyMesh{cube.positions, {}}, kResultTopology},
        {"turned inside out", inside_out, kResultFolded},
        {"a dented quad", dented, kResultFolded},
    };
    const Bvh tree = build_bvh_for_mesh(cube);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refused_result(cube, tree, c.result), c.reason);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
