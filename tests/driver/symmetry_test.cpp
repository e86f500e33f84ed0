#include "driver/symmetry.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "extract/surface_repair.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/mirror_checks.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TriMesh shifted(TriMesh mesh, const Vec3& by) {
    for (Vec3& p : mesh.positions) p += by;
    return mesh;
}

// A flat rectangle x in [left, left + 30], y in [0, 40]: its diagonal is 50,
// so 2 % of it is exactly 1, and its mirror image across x = 0 is off by
// |2 * left + 30| (the far short side against the near one).
TriMesh rectangle_from(double left) {
    return {{{left, 0, 0}, {left + 30, 0, 0}, {left + 30, 40, 0}, {left, 40, 0}},
            {{0, 1, 2}, {0, 2, 3}}};
}

TEST(SymmetryTest, the_check_allows_exactly_two_percent_of_the_diagonal) {
    struct Case {
        const char* what;
        TriMesh mesh;
        SymmetryAxis axis;
        std::optional<std::string> message;  // absent: passes
    };
    const Case cases[] = {
        {"mirror image off by exactly 2 %", rectangle_from(-14.5), SymmetryAxis::X, {}},
        {"symmetric", rectangle_from(-15), SymmetryAxis::X, {}},
        {"off by 3 %", rectangle_from(-14.25), SymmetryAxis::X,
         "symmetry across x: the model is not the same on both sides of the plane through its "
         "origin (a point is 3.00 % of its size away from the mirror image, 2.00 % allowed)"},
        {"off by a hair over 2 %", rectangle_from(-14.5 + 0x1p-20), SymmetryAxis::X,
         "symmetry across x: the model is not the same on both sides of the plane through its "
         "origin (a point is 2.00 % of its size away from the mirror image, 2.00 % allowed)"},
        {"touching the plane from one side", fixtures::cube(), SymmetryAxis::X,
         "symmetry across x: the model is not on both sides of the plane through its origin"},
        {"across z, entirely below", shifted(fixtures::cube(), Vec3(-0.5, -0.5, -2)),
         SymmetryAxis::Z,
         "symmetry across z: the model is not on both sides of the plane through its origin"},
        {"a centred cube across y", shifted(fixtures::cube(), Vec3(-0.5, -0.5, -0.5)),
         SymmetryAxis::Y, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Status status = check_mirror_symmetry(c.mesh, c.axis, kMirrorTolerance);
        if (!c.message) {
            EXPECT_TRUE(status) << display_error(status.error());
            continue;
        }
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().kind(), ErrorKind::InvalidParameters);
        EXPECT_EQ(status.error().message(), *c.message);
    }
    EXPECT_EQ(largest_mirror_distance(rectangle_from(-14.5), SymmetryAxis::X), 1.0);
}

// Cut invariants every case must meet: the same surface in smaller pieces,
// each on one side of the plane and facing the way its input triangle does.
void expect_a_faithful_cut(const TriMesh& input, const CutMesh& cut, double snap) {
    ASSERT_EQ(cut.triangle_map.size(), cut.mesh.triangles.size());
    ASSERT_EQ(cut.mesh.positions.size(), input.positions.size() + cut.splits.size());
    std::vector<Vec3> area(input.triangles.size(), Vec3::Zero());
    for (std::size_t t = 0; t < cut.mesh.triangles.size(); ++t) {
        double lo = 0.0, hi = 0.0;
        for (const std::uint32_t v : cut.mesh.triangles[t]) {
            lo = std::min(lo, cut.mesh.positions[v].x());
            hi = std::max(hi, cut.mesh.positions[v].x());
        }
        EXPECT_FALSE(lo < 0.0 && hi > 0.0) << "cut triangle " << t << " crosses the plane";
        area[cut.triangle_map[t]] += triangle_area_vector(cut.mesh, t);
    }
    for (std::size_t t = 0; t < input.triangles.size(); ++t)
        EXPECT_LT((area[t] - triangle_area_vector(input, t)).norm(), 1e-12) << "triangle " << t;
    for (std::size_t v = 0; v < input.positions.size(); ++v) {
        const double x = input.positions[v].x();
        EXPECT_EQ(cut.mesh.positions[v].x(), std::abs(x) <= snap ? 0.0 : x);
    }
    for (std::size_t i = 0; i < cut.splits.size(); ++i) {
        const PlaneSplit& s = cut.splits[i];
        const Vec3& p = cut.mesh.positions[input.positions.size() + i];
        EXPECT_EQ(p.x(), 0.0);
        EXPECT_LT((p - (input.positions[s.a] + s.t * (input.positions[s.b] - input.positions[s.a])))
                      .norm(),
                  1e-12);
    }
    for (const GuideLine& line : cut.plane_lines) {
        EXPECT_EQ(line.start.x(), 0.0);
        EXPECT_EQ(line.end.x(), 0.0);
    }
}

TEST(SymmetryTest, the_cut_splits_crossing_triangles_and_holds_the_plane_edges) {
    struct Case {
        const char* what;
        TriMesh mesh;
        double snap;
        std::size_t triangles, splits, plane_lines;
    };
    const TriMesh one_corner_on = {{{-1, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    const TriMesh none_on = {{{-1, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2}}};
    const TriMesh within_snap = {{{-1, 0, 0}, {1, 0, 0}, {1e-9, 1, 0}}, {{0, 1, 2}}};
    const Case cases[] = {
        {"a corner on the plane: two triangles", one_corner_on, 1e-6, 2, 1, 1},
        {"no corner on it: three", none_on, 1e-6, 3, 2, 1},
        {"a corner within snap is put on the plane and splits nothing", within_snap, 1e-6, 2, 1,
         1},
        {"the same corner outside a smaller snap", within_snap, 1e-12, 3, 2, 1},
        {"on one side: untouched", shifted(fixtures::cube(), Vec3(0.5, 0, 0)), 1e-6, 12, 0, 0},
        // The face at x = 0: its four sides and its diagonal are held.
        {"a face in the plane", fixtures::cube(), 1e-6, 12, 0, 5},
        // Grid vertices at x = -1, 0, 1: nothing crosses, the two grid edges
        // along x = 0 are held, each once although two triangles share it.
        {"edges in the plane", shifted(fixtures::plane(2), Vec3(-1, 0, 0)), 1e-6, 8, 0, 2},
        // Grid vertices at x = -0.5, 0.5, 1.5: three grid edges and two
        // diagonals cross, each split once for both its triangles.
        {"shared crossing edges", shifted(fixtures::plane(2), Vec3(-0.5, 0, 0)), 1e-6, 16, 5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CutMesh cut = cut_at_mirror_plane(c.mesh, SymmetryAxis::X, c.snap);
        EXPECT_EQ(cut.mesh.triangles.size(), c.triangles);
        EXPECT_EQ(cut.splits.size(), c.splits);
        EXPECT_EQ(cut.plane_lines.size(), c.plane_lines);
        expect_a_faithful_cut(c.mesh, cut, c.snap);
    }

    // The fan order: (split, corner 1, corner 2) then (corner 2, corner 0,
    // split), and the plane edge runs from corner 2 to the split.
    const CutMesh cut = cut_at_mirror_plane(one_corner_on, SymmetryAxis::X, 1e-6);
    EXPECT_EQ(cut.mesh.triangles, (std::vector<Tri>{{3, 1, 2}, {2, 0, 3}}));
    EXPECT_EQ(cut.splits, (std::vector<PlaneSplit>{{0, 1, 0.5}}));
    EXPECT_EQ(cut.plane_lines, (std::vector<GuideLine>{{Vec3(0, 1, 0), Vec3(0, 0, 0)}}));
}

TEST(SymmetryTest, weights_of_split_vertices_interpolate_and_groups_follow_their_triangle) {
    // The edge from x = -1 to x = 3 is split a quarter of the way along.
    const TriMesh mesh = {{{-1, 0, 0}, {3, 0, 0}, {0, 1, 0}, {-1, -1, 0}},
                          {{0, 1, 2}, {0, 3, 1}}};
    const CutMesh cut = cut_at_mirror_plane(mesh, SymmetryAxis::X, 1e-6);
    ASSERT_EQ(cut.splits, (std::vector<PlaneSplit>{{0, 1, 0.25}, {3, 1, 0.25}}));
    const std::vector<double> weights = {0.0, 1.0, 0.25, 0.5};
    EXPECT_EQ(cut_weights(cut, weights), (std::vector<double>{0.0, 1.0, 0.25, 0.5, 0.25, 0.625}));
    const std::vector<std::uint32_t> groups = {7, 9};
    std::vector<std::uint32_t> expected;
    for (const std::uint32_t t : cut.triangle_map) expected.push_back(groups[t]);
    EXPECT_EQ(cut_groups(cut, groups), expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), 9u), 3);
}

TEST(SymmetryTest, the_inner_run_gets_the_non_negative_half_with_its_plane_border) {
    struct Case {
        const char* what;
        TriMesh mesh;
        std::size_t triangles, plane_lines;
        double area;
    };
    const Case cases[] = {
        // x in [-0.5, 1.5]: the half is the 1.5 x 2 strip, bordered at x = 0
        // by the four edges between the five split vertices.
        {"a crossing grid", shifted(fixtures::plane(2), Vec3(-0.5, 0, 0)), 10, 4, 3.0},
        // The face at x = 0 lies in the plane and goes; its sides stay as the
        // border of the rest, its diagonal does not.
        {"a cube face in the plane", fixtures::cube(), 10, 4, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CutMesh cut = cut_at_mirror_plane(c.mesh, SymmetryAxis::X, 1e-6);
        const CutHalf half = half_of_cut(cut, SymmetryAxis::X);
        EXPECT_EQ(half.mesh.triangles.size(), c.triangles);
        EXPECT_EQ(half.plane_lines.size(), c.plane_lines);
        EXPECT_NEAR(total_area(half.mesh), c.area, 1e-12);
        ASSERT_EQ(half.vertex_origin.size(), half.mesh.positions.size());
        ASSERT_EQ(half.triangle_origin.size(), half.mesh.triangles.size());
        for (std::size_t v = 0; v < half.mesh.positions.size(); ++v) {
            EXPECT_GE(half.mesh.positions[v].x(), 0.0);
            EXPECT_EQ(half.mesh.positions[v], cut.mesh.positions[half.vertex_origin[v]]);
        }
        for (std::size_t t = 0; t < half.mesh.triangles.size(); ++t)
            EXPECT_GT(triangle_area_vector(half.mesh, t)
                          .dot(triangle_area_vector(c.mesh, half.triangle_origin[t])),
                      0.0);
        for (const GuideLine& line : half.plane_lines) {
            EXPECT_EQ(line.start.x(), 0.0);
            EXPECT_EQ(line.end.x(), 0.0);
        }
    }
}

TEST(SymmetryTest, curves_are_cut_to_their_runs_on_the_kept_side) {
    const auto curve = [](std::vector<Vec3> points, bool closed) {
        return Curve{.points = std::move(points), .closed = closed, .sharp = true};
    };
    const std::vector<Curve> curves = {
        curve({{1, 0, 0}, {2, 0, 0}}, false),                                // kept whole
        curve({{1, 0, 0}, {-1, 0, 0}}, false),                              // ends at the plane
        curve({{1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}, {1, -1, 0}}, true),      // a loop round it
        curve({{-1, 0, 0}, {-2, 0, 0}}, true),                              // all on the far side
        curve({{1, 0, 0}, {0, 0, 0}, {-1, 0, 0}}, false),                  // leaves at a point on it
        curve({{1, 0, 0}, {-1, 1, 0}, {1, 2, 0}}, false),                  // out and back in
    };
    const HalfCurves half = clip_curves_to_half(curves, SymmetryAxis::X);
    const std::vector<std::vector<Vec3>> runs = {
        {{1, 0, 0}, {2, 0, 0}},
        {{1, 0, 0}, {0, 0, 0}},
        {{0, -1, 0}, {1, -1, 0}, {1, 1, 0}, {0, 1, 0}},
        {{1, 0, 0}, {0, 0, 0}},
        {{1, 0, 0}, {0, 0.5, 0}},
        {{0, 1.5, 0}, {1, 2, 0}},
    };
    ASSERT_EQ(half.curves.size(), runs.size());
    EXPECT_EQ(half.origin, (std::vector<std::uint32_t>{0, 1, 2, 4, 5, 5}));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(half.curves[i].points, runs[i]);
        EXPECT_FALSE(half.curves[i].closed);
        EXPECT_TRUE(half.curves[i].sharp);
        EXPECT_FALSE(half.curves[i].may_let_go);
    }
    const HalfCurves whole_loop =
        clip_curves_to_half(std::vector<Curve>{curve({{1, 0, 0}, {2, 0, 0}, {2, 1, 0}}, true)},
                            SymmetryAxis::X);
    ASSERT_EQ(whole_loop.curves.size(), 1u);
    EXPECT_TRUE(whole_loop.curves[0].closed);
}

// A half whose border runs along x = 0 on the left and along the input's
// own border elsewhere; the result's left border came back 0.05 off it.
TEST(SymmetryTest, only_the_results_border_along_the_plane_is_put_onto_it) {
    CutHalf half;
    half.mesh = fixtures::plane(2);
    PolyMesh inner = fixtures::quad_grid(4);
    for (Vec3& p : inner.positions) {
        p *= 0.5;
        if (p.x() == 0.0) p.x() = 0.05;
    }
    const std::vector<double> moves = put_border_on_plane(inner, half, SymmetryAxis::X);
    ASSERT_EQ(moves.size(), inner.positions.size());
    for (std::uint32_t j = 0; j <= 4; ++j)
        for (std::uint32_t i = 0; i <= 4; ++i) {
            SCOPED_TRACE(testing::Message() << i << " " << j);
            const std::uint32_t v = fixtures::grid_vertex(4, i, j);
            // The corners lie on the input's border at y = 0 and y = 2,
            // nearer than the plane: they stay where they are.
            const bool moved = i == 0 && j > 0 && j < 4;
            EXPECT_EQ(moves[v], moved ? 0.05 : 0.0);
            EXPECT_EQ(inner.positions[v].x(), moved ? 0.0 : (i == 0 ? 0.05 : 0.5 * i));
        }
}

// Two unit quads side by side across x = 0, and a fin standing in the plane
// on their shared edge.
PolyMesh quads_with_a_fin() {
    PolyMesh m;
    m.positions = {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {-1, 1, 0}, {0, 1, 0},
                   {1, 1, 0},  {0, 0, 1}, {0, 1, 1}};
    m.faces = {{0, 1, 4, 3}, {1, 2, 5, 4}, {1, 4, 7, 6}};
    return m;
}

TEST(SymmetryTest, the_kept_half_drops_faces_lying_in_the_plane) {
    const MirrorHalf half = keep_mirror_half(quads_with_a_fin(), SymmetryAxis::X, 1e-6);
    EXPECT_EQ(half.face_sources, (std::vector<std::uint32_t>{1}));
    const std::uint32_t n = kNone;
    EXPECT_EQ(half.vertex_map, (std::vector<std::uint32_t>{n, 0, 1, n, 2, 3, n, n}));
    EXPECT_EQ(half.mesh.faces, (std::vector<std::vector<std::uint32_t>>{{0, 1, 3, 2}}));

    const MirrorWeld weld = weld_mirror_halves(half, SymmetryAxis::X, 1e-6);
    EXPECT_EQ(weld.mesh.positions.size(), 6u);  // the two seam vertices are shared
    EXPECT_EQ(weld.mesh.faces.size(), 2u);
    EXPECT_EQ(weld.face_map, (std::vector<std::uint32_t>{1, 1}));
    for (const auto& face : weld.mesh.faces)
        EXPECT_FALSE(std::all_of(face.begin(), face.end(),
                                 [&](std::uint32_t v) { return weld.mesh.positions[v].x() == 0; }));
}

TEST(SymmetryTest, a_vertex_across_the_plane_is_moved_onto_it_and_the_halves_face_one_way) {
    // A kept triangle (mean x >= 0) with a corner at x = -0.25, and a dropped
    // one on the far side sharing the corner at x = 0.1.
    PolyMesh m;
    m.positions = {{-0.25, 0, 0}, {1, 0, 0}, {0.1, 1, 0}, {-1, 1, 0}};
    m.faces = {{0, 1, 2}, {0, 2, 3}};
    const MirrorHalf half = keep_mirror_half(m, SymmetryAxis::X, 1e-6);
    EXPECT_EQ(half.moves, (std::vector<double>{0.25, 0.0, 0.1}));
    EXPECT_EQ(half.mesh.positions[0].x(), 0.0);
    EXPECT_EQ(half.mesh.positions[2].x(), 0.0);

    const MirrorWeld weld = weld_mirror_halves(half, SymmetryAxis::X, 1e-6);
    ASSERT_EQ(weld.mesh.faces.size(), 2u);
    EXPECT_EQ(weld.mirror_map, (std::vector<std::uint32_t>{0, 3, 2}));
    const TriMesh welded = triangulate_faces(weld.mesh);
    const Vec3 a = triangle_area_vector(welded, 0), b = triangle_area_vector(welded, 1);
    EXPECT_EQ(a, b);  // in the z = 0 plane both face +z, so the image kept the side
    EXPECT_EQ(welded.positions[3], Vec3(-1, 0, 0));
}

// The x >= 0 half of a block x in [-1, 1], y in [-2, 2], z in [0, 1] with a
// bore along z through y in [-0.5, 0.5], as a coarse run leaves it: the
// groove of the bore spanned flat in the plane between the two border loops
// the half has at x = 0, by two triangles, by one quad, or by one triangle
// on the near loop's edge whose tip touches the far loop, the rest of the
// groove raised off the plane.
enum class Groove { TwoTriangles, OneQuad, TouchingTip };

PolyMesh block_with_a_flat_groove(Groove groove) {
    const double ys[] = {-2, -0.5, 0.5, 2};
    const auto v = [](std::uint32_t i, std::uint32_t j, std::uint32_t k) { return 8 * i + 2 * j + k; };
    PolyMesh m;
    for (std::uint32_t i = 0; i < 2; ++i)
        for (std::uint32_t j = 0; j < 4; ++j)
            for (std::uint32_t k = 0; k < 2; ++k) m.positions.push_back(Vec3(i, ys[j], k));
    for (std::uint32_t j = 0; j < 3; ++j) {
        m.faces.push_back({v(1, j, 0), v(1, j + 1, 0), v(1, j + 1, 1), v(1, j, 1)});  // x = 1
        m.faces.push_back({v(0, j, 0), v(0, j + 1, 0), v(1, j + 1, 0), v(1, j, 0)});  // z = 0
        m.faces.push_back({v(0, j, 1), v(1, j, 1), v(1, j + 1, 1), v(0, j + 1, 1)});  // z = 1
    }
    m.faces.push_back({v(0, 3, 0), v(0, 3, 1), v(1, 3, 1), v(1, 3, 0)});  // y = 2
    m.faces.push_back({v(0, 0, 0), v(1, 0, 0), v(1, 0, 1), v(0, 0, 1)});  // y = -2
    // The groove's corners, facing -x in this order.
    const std::uint32_t a = v(0, 1, 0), b = v(0, 1, 1), c = v(0, 2, 1), d = v(0, 2, 0);
    switch (groove) {
        case Groove::TwoTriangles:
            m.faces.push_back({a, b, c});
            m.faces.push_back({a, c, d});
            break;
        case Groove::OneQuad: m.faces.push_back({a, b, c, d}); break;
        case Groove::TouchingTip: {
            const std::uint32_t tip = 16, up_b = 17, up_a = 18;
            m.positions.push_back(Vec3(0, 0.5, 0.5));
            m.positions.push_back(Vec3(0.25, 0.25, 0.75));
            m.positions.push_back(Vec3(0.25, 0.25, 0.25));
            m.faces.push_back({a, b, tip});
            for (const auto& [p, q] : {std::pair{b, c}, std::pair{c, tip}, std::pair{tip, b}})
                m.faces.push_back({p, q, up_b});
            for (const auto& [p, q] : {std::pair{tip, d}, std::pair{d, a}, std::pair{a, tip}})
                m.faces.push_back({p, q, up_a});
            break;
        }
    }
    return m;
}

// Two quads folded along an edge from (0, 0, 0) to (0, 1, 0) that lies in
// the plane without being a border: the edge is its own image.
PolyMesh quads_folded_onto_the_plane() {
    PolyMesh m;
    m.positions = {{0, 0, 0}, {0, 1, 0}, {1, 1, 1}, {1, 0, 1}, {1, 0, -1}, {1, 1, -1}};
    m.faces = {{0, 1, 2, 3}, {1, 0, 4, 5}};
    return m;
}

std::size_t most_faces_on_an_edge(const PolyMesh& mesh) {
    std::size_t most = 0;
    for (const auto& [edge, uses] : edge_use_counts(mesh)) most = std::max<std::size_t>(most, uses);
    return most;
}

TEST(SymmetryTest, an_inner_edge_with_both_ends_on_the_seam_is_split_off_the_plane) {
    struct Case {
        const char* what;
        PolyMesh inner;
        std::int64_t euler;
        std::uint64_t border_edges;
        std::size_t splits;
        std::size_t most_corners;  // faces beside a split are cut into smaller ones
    };
    const Case cases[] = {
        // Dropping the flat faces would join the two loops into one and close
        // the bore: the welded block would have no hole (Euler 2).
        {"a flat groove of two triangles", block_with_a_flat_groove(Groove::TwoTriangles), 0, 0,
         3, 4},
        // The quad, split on two opposite sides, becomes two quads.
        {"a flat groove of one quad", block_with_a_flat_groove(Groove::OneQuad), 0, 0, 2, 4},
        // Dropping the flat triangle would pinch the two loops at its tip;
        // the raised faces' edges along z = 0 and z = 1 are split too.
        {"a flat triangle touching the far loop", block_with_a_flat_groove(Groove::TouchingTip), 0,
         0, 4, 4},
        // Without the split the fold's edge would carry four faces.
        {"a fold touching the plane", quads_folded_onto_the_plane(), 0, 12, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MirrorWeld weld = mirror_and_weld(c.inner, SymmetryAxis::X, 1e-9);
        EXPECT_EQ(weld.split_mids.size(), c.splits);
        const SurfaceTopology topology = surface_topology(weld.mesh);
        EXPECT_EQ(topology.euler, c.euler);
        EXPECT_EQ(topology.border_edges, c.border_edges);
        EXPECT_EQ(topology.non_manifold_edges, 0u);
        EXPECT_EQ(topology.misoriented_edges, 0u);
        EXPECT_EQ(most_faces_on_an_edge(weld.mesh), 2u);
        std::size_t most_corners = 0;
        for (const auto& face : weld.mesh.faces) most_corners = std::max(most_corners, face.size());
        EXPECT_EQ(most_corners, c.most_corners);
        EXPECT_EQ(test::vertices_without_image(weld.mesh.positions, 0), 0u);
        for (const auto& face : weld.mesh.faces)
            EXPECT_FALSE(std::all_of(face.begin(), face.end(), [&](std::uint32_t v) {
                return weld.mesh.positions[v].x() == 0.0;
            }));
    }
}

TEST(SymmetryTest, a_split_edge_is_lifted_where_asked_and_maps_to_its_two_halves) {
    const PolyMesh inner = quads_folded_onto_the_plane();
    const auto lift = [](const Vec3& a, const Vec3& b) -> std::optional<Vec3> {
        return Vec3(0.125, 0.5 * (a.y() + b.y()), 0.0);
    };
    const MirrorWeld weld = mirror_and_weld(inner, SymmetryAxis::X, 1e-9, lift);
    ASSERT_EQ(weld.split_mids.size(), 1u);
    const std::uint32_t mid = *weld.split_mids.find(edge_key(0, 1));
    EXPECT_EQ(weld.mesh.positions[mid], Vec3(0.125, 0.5, 0.0));
    // Each quad becomes a quad from the new vertex and a triangle, facing
    // the quad's way.
    EXPECT_EQ(weld.mesh.faces[0], (std::vector<std::uint32_t>{mid, 1, 2, 3}));
    EXPECT_EQ(weld.mesh.faces[1], (std::vector<std::uint32_t>{mid, 0, 4, 5}));
    EXPECT_EQ(weld.mesh.faces[2], (std::vector<std::uint32_t>{mid, 3, 0}));
    EXPECT_EQ(weld.mesh.faces[3], (std::vector<std::uint32_t>{mid, 5, 1}));
    EXPECT_EQ(weld.face_map, (std::vector<std::uint32_t>{0, 1, 0, 1, 0, 1, 0, 1}));

    const std::uint32_t image = weld.mirror_map[mid];
    const std::vector<VertexPair> hard = {{1, 0}};
    EXPECT_EQ(mirror_edge_pairs(weld, hard),
              (std::vector<VertexPair>{{1, mid}, {mid, 0}, {1, image}, {image, 0}}));

    // Where no lift is given, or one on the plane, the edge's own rule: a
    // quarter of its length, under half the height of the lowest corner.
    for (const bool on_plane : {false, true}) {
        SCOPED_TRACE(on_plane);
        const PlaneEdgeLift flat = [](const Vec3&, const Vec3&) -> std::optional<Vec3> {
            return Vec3(0, 0.5, 0);
        };
        const MirrorWeld own = mirror_and_weld(inner, SymmetryAxis::X, 1e-9,
                                               on_plane ? flat : PlaneEdgeLift{});
        EXPECT_EQ(own.mesh.positions[*own.split_mids.find(edge_key(0, 1))], Vec3(0.25, 0.5, 0));
    }
}

TEST(SymmetryTest, a_flat_face_on_one_run_of_a_border_goes_unsplit) {
    // A flat ear (two border edges) on the seam of a half box open at x = 0:
    // it goes, and its inner edge becomes part of the seam.
    PolyMesh m;
    m.positions = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0.5, -0.25}};
    m.faces = {{0, 1, 2, 3}, {1, 0, 4}};
    const MirrorWeld weld = mirror_and_weld(m, SymmetryAxis::X, 1e-9);
    EXPECT_EQ(weld.split_mids.size(), 0u);
    EXPECT_EQ(weld.mesh.faces.size(), 2u);
    EXPECT_EQ(weld.mesh.positions.size(), 6u);
    EXPECT_EQ(weld.vertex_map[4], kNone);
}

TEST(SymmetryTest, a_seam_corner_in_line_or_turned_into_its_face_is_dropped) {
    // One quad of a half whose first three corners lie on the plane, the
    // middle one on that face alone: a notch in line with its neighbours or
    // turned into the face goes (the face becomes a triangle); a real
    // corner stays.
    struct Case {
        const char* name;
        Vec3 middle;
        Vec3 off_plane;
        bool dropped;
    };
    for (const Case& c : {Case{"in line", {0, 0.5, 0}, {1, 0.5, 0}, true},
                          Case{"turned in", {0, 0.5, 0.1}, {1, 0.5, 1}, true},
                          Case{"a corner", {0, 0.5, 0.1}, {1, 0.5, -1}, false}}) {
        SCOPED_TRACE(c.name);
        PolyMesh m;
        m.positions = {{0, 0, 0}, c.middle, {0, 1, 0}, c.off_plane};
        m.faces = {{0, 1, 2, 3}};
        const MirrorHalf half = keep_mirror_half(m, SymmetryAxis::X, 1e-9);
        ASSERT_EQ(half.mesh.faces.size(), 1u);
        EXPECT_EQ(half.mesh.faces[0].size(), c.dropped ? 3u : 4u);
        EXPECT_EQ(half.vertex_map[1] == kNone, c.dropped);
        const MirrorWeld weld = weld_mirror_halves(half, SymmetryAxis::X, 1e-9);
        EXPECT_EQ(weld.mesh.positions.size(), c.dropped ? 4u : 5u);
    }
}

TEST(SymmetryTest, side_lists_give_a_plane_edge_once_and_an_edge_off_it_twice) {
    PolyMesh m = quads_with_a_fin();
    m.faces.pop_back();
    const MirrorWeld weld = mirror_and_weld(m, SymmetryAxis::X, 1e-6);
    // Inner vertices 1-4 lie in the plane, 2-5 on the kept side, 0-3 on the
    // dropped side; 1-5 is no edge.
    const std::vector<VertexPair> pairs = {{4, 1}, {2, 5}, {0, 3}, {1, 5}, {1, 4}, {5, 2}};
    const std::vector<VertexPair> mapped = mirror_edge_pairs(weld, pairs);
    ASSERT_EQ(mapped.size(), 3u);
    const auto& p = weld.mesh.positions;
    EXPECT_EQ(p[mapped[0].first], Vec3(0, 1, 0));
    EXPECT_EQ(p[mapped[0].second], Vec3(0, 0, 0));
    EXPECT_EQ(p[mapped[1].first], Vec3(1, 0, 0));
    EXPECT_EQ(p[mapped[1].second], Vec3(1, 1, 0));
    EXPECT_EQ(p[mapped[2].first], Vec3(-1, 0, 0));
    EXPECT_EQ(p[mapped[2].second], Vec3(-1, 1, 0));

    const std::vector<CurveEdge> curve = {{2, 5, 7}, {4, 1, 3}};
    const std::vector<CurveEdge> curve_out = mirror_curve_edges(weld, curve);
    ASSERT_EQ(curve_out.size(), 3u);
    EXPECT_EQ(curve_out[0].curve, 7u);
    EXPECT_EQ(curve_out[1].curve, 7u);
    EXPECT_EQ(curve_out[2].curve, 3u);
    EXPECT_EQ(curve_out[1].a, mapped[2].first);

    const std::vector<Crease> creases = {{2, 5, 0.5}, {1, 4, 1.0}};
    const std::vector<Crease> crease_out = mirror_creases(weld, creases);
    ASSERT_EQ(crease_out.size(), 3u);
    EXPECT_EQ(crease_out[1].weight, 0.5);
    EXPECT_EQ(crease_out[2].weight, 1.0);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
