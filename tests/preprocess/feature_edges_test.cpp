/*
 * Checks how the hard edges of a surface are sorted into line, angle, curve, locked and guide
 * lists, and how edges are released or triangles split where hard edges meet at a small angle. A
 * test makes a mesh with its hard pairs, puts input hard edges and drawn curves into one segment
 * tree, and hands these to finish_work_surface with a CurveImprint. The tree's order carries
 * meaning: the count passed as third argument says how many leading segments are input hard edges,
 * and the rest follow the order of the imprint's curve segments. Most imprints are written by
 * hand; the sphere test gets its own from imprint_curves.
 */
#include "preprocess/feature_edges.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/angles.hpp"
#include "preprocess/dynamic_mesh_check.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

namespace fx = test::dynamic_fixtures;
using fx::grid_id;
using Segment = std::array<Vec3, 2>;

// The pipeline's segment tree: input hard edges first, then curve segments.
Bvh segment_tree(const std::vector<Segment>& input_hard, const std::vector<Segment>& curve) {
    // A segment is stored as a triangle whose last two corners coincide, so a tree built for
    // triangles can hold segments too.
    std::vector<CornerTriple> corners;
    for (const auto& [a, b] : input_hard) corners.push_back({a, b, b});
    for (const auto& [a, b] : curve) corners.push_back({a, b, b});
    return build_bvh(std::move(corners));
}

// The lists run in parallel: entry k of curves and guide belongs to segments[k]. Nothing is cut
// into a mesh here, so the tests draw their curves where the mesh already has edges.
CurveImprint imprint_of(const std::vector<Segment>& segments,
                        const std::vector<std::uint32_t>& curves,
                        const std::vector<std::uint8_t>& guide, std::uint64_t gaps = 0) {
    CurveImprint r;
    r.curve_segments = segments;
    r.segment_curves = curves;
    r.segment_guide_edges = guide;
    r.curve_gaps = gaps;
    return r;
}

// Compares the pair as written, so (a, b) and (b, a) differ, and a list that turned a pair round
// would fail the nesting check.
bool has(const std::vector<VertexPair>& list, std::uint32_t a, std::uint32_t b) {
    return std::find(list.begin(), list.end(), VertexPair{a, b}) != list.end();
}

// Every list is a part of the list it derives from, pair for pair.
void expect_nested_lists(const WorkSurface& s) {
    for (const VertexPair& e : s.line_edges) EXPECT_TRUE(has(s.hard_edges, e.first, e.second));
    for (const auto* list : {&s.angle_edges, &s.guide_curve_edges, &s.locked_curve_edges})
        for (const VertexPair& e : *list) EXPECT_TRUE(has(s.line_edges, e.first, e.second));
    for (const CurveEdge& e : s.curve_edges) EXPECT_TRUE(has(s.line_edges, e.a, e.b));
    EXPECT_EQ(s.curve_segments.size(), s.segment_curves.size());
}

// A 4 x 4 grid over y in [-2, 2], the half y > 0 turned about the x axis by
// `fold_deg`, so the triangle normals across the fold row differ by it.
// Hard edges: the fold row, then the border.
struct Fold {
    TriMesh mesh;
    std::vector<VertexPair> fold;
    std::vector<VertexPair> border;
};

Fold folded_strip(double fold_deg) {
    Fold f;
    f.mesh = fx::grid(4, 4);
    const double a = fold_deg * kPi / 180.0;
    // Row j = 2 moves to y = 0 and takes the flat branch, so it stays in place as the hinge. At 45
    // degrees the top row, y = 2, lands at about y = 1.41, z = 1.41.
    for (Vec3& p : f.mesh.positions) {
        const double y = p.y() - 2.0;
        p = y > 0 ? Vec3(p.x(), y * std::cos(a), y * std::sin(a)) : Vec3(p.x(), y, 0.0);
    }
    // Fold pair i runs from x = i to x = i + 1; a test below picks fold edges by this index.
    for (std::uint32_t i = 0; i < 4; ++i) {
        f.fold.emplace_back(grid_id(4, i, 2), grid_id(4, i + 1, 2));
        f.border.emplace_back(grid_id(4, i + 1, 0), grid_id(4, i, 0));
        f.border.emplace_back(grid_id(4, i, 4), grid_id(4, i + 1, 4));
        f.border.emplace_back(grid_id(4, 0, i), grid_id(4, 0, i + 1));
        f.border.emplace_back(grid_id(4, 4, i + 1), grid_id(4, 4, i));
    }
    return f;
}

WorkSurface surface_of(const TriMesh& mesh, std::vector<VertexPair> hard) {
    return build_work_surface(mesh, std::move(hard), std::nullopt);
}

// A fold edge is a line edge while its fold stays below the crease angle, or at any of these folds
// when no crease angle is given. It is an angle edge too when the fold exceeds 30 degrees and an
// input hard edge, not a curve, claims it. So 45 passes both limits, 70 fails the one at 60, and
// 20 fails the one at 30.
TEST(FeatureEdgesTest, sorts_fold_edges_by_crease_and_edge_angle) {
    const Segment fold_line{Vec3(0, 0, 0), Vec3(4, 0, 0)};
    // This line is 1.5 away from the fold, so in the second case the curve, at distance 0, is
    // nearer. In the third case curve and input hard edge both lie on the fold, and the input hard
    // edge wins the tie.
    const Segment elsewhere{Vec3(0, -1.5, 0), Vec3(4, -1.5, 0)};
    struct Case {
        const char* what;
        double fold_deg;
        std::optional<double> crease_angle;
        Segment input_hard_edge;
        bool curve_on_fold;  // a drawn curve runs along the fold
        bool line, angle;
    };
    const Case cases[] = {
        {"45 on an input hard edge", 45, 60.0, fold_line, false, true, true},
        {"45 on a curve, away from input hard edges", 45, 60.0, elsewhere, true, true, false},
        {"45 on both a curve and an input hard edge", 45, 60.0, fold_line, true, true, true},
        {"70, past the crease angle", 70, 60.0, fold_line, false, false, false},
        {"20, below the edge angle", 20, 60.0, fold_line, false, true, false},
        {"70 without a crease angle", 70, std::nullopt, fold_line, false, true, true},
    };
    const std::vector<Curve> curves(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Fold f = folded_strip(c.fold_deg);
        std::vector<VertexPair> hard = f.fold;
        // Fold first, border after: the resulting lists keep the order of the hard pairs and are
        // compared element by element.
        hard.insert(hard.end(), f.border.begin(), f.border.end());
        const std::vector<Segment> drawn =
            c.curve_on_fold ? std::vector<Segment>{fold_line} : std::vector<Segment>{};
        const Bvh tree = segment_tree({c.input_hard_edge}, drawn);
        const FeatureEdgeRequest request{
            .line_angle_deg = c.crease_angle, .angle_edge_deg = 30.0, .curves = curves};
        const CurveImprint imprint = c.curve_on_fold ? imprint_of(drawn, {0}, {0}) : CurveImprint{};
        const WorkSurface s =
            finish_work_surface(surface_of(f.mesh, hard), request, 1, &tree, imprint, 1.0, true);
        // An edge refused as a line edge is still hard: at 70 degrees the fold stays in this list.
        EXPECT_EQ(s.hard_edges, hard);
        // A border hard edge has one triangle and is never a line edge.
        EXPECT_EQ(s.line_edges, c.line ? f.fold : std::vector<VertexPair>{});
        EXPECT_EQ(s.angle_edges, c.angle ? f.fold : std::vector<VertexPair>{});
        // An edge is on a curve only when no input hard edge is as near.
        EXPECT_EQ(s.curve_edges.size(), c.line && c.curve_on_fold && !c.angle ? 4u : 0u);
        expect_nested_lists(s);
    }
}

// Rows y = 1 and y = 3 of a flat 6 x 4 grid are hard, drawn as curves 0
// and 1; the flags of the curves decide the locked and guide lists.
TEST(FeatureEdgesTest, attributes_line_edges_to_curves) {
    std::vector<VertexPair> rows[2];
    for (std::uint32_t i = 0; i < 6; ++i) {
        rows[0].emplace_back(grid_id(6, i, 1), grid_id(6, i + 1, 1));
        // Row y = 3 is stored from right to left, so the expected lists also show that a pair
        // keeps its direction.
        rows[1].emplace_back(grid_id(6, i + 1, 3), grid_id(6, i, 3));
    }
    std::vector<VertexPair> hard = rows[0];
    hard.insert(hard.end(), rows[1].begin(), rows[1].end());
    // Curve 0 is drawn as two segments and curve 1 as one, hence the curve numbers 0, 0, 1 in the
    // imprint.
    const std::vector<Segment> drawn{{Vec3(0, 1, 0), Vec3(3, 1, 0)},
                                     {Vec3(3, 1, 0), Vec3(6, 1, 0)},
                                     {Vec3(6, 3, 0), Vec3(0, 3, 0)}};
    const CurveImprint imprint = imprint_of(drawn, {0, 0, 1}, {0, 0, 1}, 2);
    struct Case {
        const char* what;
        Segment input_hard_edge;
        bool attributed;
    };
    // At y = 2 the input hard edge is 1 away from both rows, so the curves at distance 0 win. Laid
    // on y = 1 it ties with curve 0 and takes that row, which leaves curve 0 without edges while
    // curve 1 keeps its own.
    const Case cases[] = {
        {"input hard edge far away", {Vec3(0, 2, 0), Vec3(1, 2, 0)}, true},
        {"input hard edge on row 1", {Vec3(0, 1, 0), Vec3(6, 1, 0)}, false},
    };
    // Curve 0 locked and plain, curve 1 loose and making guide edges.
    std::vector<Curve> curves(2);
    // This flag keeps the edges of curve 1 out of the locked list. Curve 0 keeps the default,
    // which counts as locked.
    curves[1].may_let_go = true;
    curves[1].sharp = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bvh tree = segment_tree({c.input_hard_edge}, drawn);
        const FeatureEdgeRequest request{.curves = curves};
        const WorkSurface s = finish_work_surface(surface_of(fx::grid(6, 4), hard), request, 1,
                                                  &tree, imprint, 1.0, true);
        // A row that goes to the input hard edge instead of its curve is still made of line edges,
        // so this list is the same in both cases.
        EXPECT_EQ(s.line_edges, hard);
        std::vector<CurveEdge> expected;
        for (int r = 0; r < 2; ++r) {
            if (r == 0 && !c.attributed) continue;
            for (const auto& [a, b] : rows[r]) expected.push_back({a, b, std::uint32_t(r)});
        }
        EXPECT_EQ(s.curve_edges, expected);
        EXPECT_EQ(s.locked_curve_edges, c.attributed ? rows[0] : std::vector<VertexPair>{});
        EXPECT_EQ(s.guide_curve_edges, rows[1]);
        EXPECT_EQ(s.curve_segments, drawn);
        EXPECT_EQ(s.segment_curves, imprint.segment_curves);
        EXPECT_EQ(s.curve_gaps, 2u);
        expect_nested_lists(s);
    }
}

TEST(FeatureEdgesTest, lets_angle_edges_go_near_locked_curves) {
    // A 45-degree fold of angle edges and a locked curve down column x = 2
    // of the flat half, ending on the fold at vertex (2, fold).
    const Fold f = folded_strip(45);
    std::vector<VertexPair> curve_edges;
    for (std::uint32_t j = 0; j < 2; ++j)
        curve_edges.emplace_back(grid_id(4, 2, j), grid_id(4, 2, j + 1));
    std::vector<VertexPair> hard = f.fold;
    hard.insert(hard.end(), curve_edges.begin(), curve_edges.end());
    const std::vector<Segment> drawn{{Vec3(2, -2, 0), Vec3(2, 0, 0)}};
    const Bvh tree = segment_tree({{Vec3(0, 0, 0), Vec3(4, 0, 0)}}, drawn);
    const std::vector<Curve> curves(1);  // locked
    // Radius 0 releases nothing, although the curve touches the fold. At 0.5 the fold edges 1 and
    // 2, which meet the end of the curve at x = 2, are released, while edges 0 and 3 are 1 away
    // from it and stay.
    for (const double radius : {0.0, 0.5}) {
        SCOPED_TRACE(radius);
        const FeatureEdgeRequest request{
            .angle_edge_deg = 30.0, .curves = curves, .lock_radius = radius};
        const WorkSurface s = finish_work_surface(surface_of(f.mesh, hard), request, 1, &tree,
                                                  imprint_of(drawn, {0}, {0}), 1.0, true);
        // The locked curve takes precedence over the angle edges, so its own edges survive in
        // full.
        EXPECT_EQ(s.locked_curve_edges, curve_edges);
        // The two fold edges at (2, fold) go from every list; the rest stay.
        const std::vector<VertexPair> kept_fold =
            radius > 0 ? std::vector<VertexPair>{f.fold[0], f.fold[3]} : f.fold;
        EXPECT_EQ(s.angle_edges, kept_fold);
        for (const VertexPair& e : f.fold) {
            EXPECT_EQ(has(s.hard_edges, e.first, e.second), has(kept_fold, e.first, e.second));
            EXPECT_EQ(has(s.line_edges, e.first, e.second), has(kept_fold, e.first, e.second));
        }
        // This count is for edges released at acute corners; those released near a locked curve
        // are not part of it.
        EXPECT_EQ(s.tip_edges_let_go, 0u);
        expect_nested_lists(s);
    }
}

// A closed fan round vertex 0 whose hard edges (0, 1) and (0, 2) meet at 40
// degrees: (0, 1) is sharp (rim vertex 6 is lifted) and lies on an input
// hard edge, (0, 2) is flat and lies on a drawn curve.
struct AcuteFan {
    TriMesh mesh;
    Bvh tree;
    CurveImprint imprint;
};

AcuteFan acute_fan() {
    AcuteFan f;
    f.mesh = fx::fan({0, 40, 100, 180, 260, 320}, {1, 1, 1, 1, 1, 1}, true);
    // Lifting vertex 6 tilts the two triangles that hold it. Edge (0, 1) then lies between the
    // flat (0, 1, 2) and a tilted triangle with normal along (0, 1, 0.64), about 57 degrees apart
    // and past the 30 used below. Both triangles at (0, 2) stay flat.
    f.mesh.positions[6].z() = 1.0;
    const Vec3 rim2 = f.mesh.positions[2];
    const std::vector<Segment> drawn{{Vec3(0, 0, 0), rim2}};
    f.tree = segment_tree({{Vec3(0, 0, 0), Vec3(1, 0, 0)}}, drawn);
    f.imprint = imprint_of(drawn, {0}, {0});
    return f;
}

// The two hard edges are sides of one triangle, (0, 1, 2). With curves_let_go off, that triangle
// is split so that none keeps both, with or without a reach. With it on there is no split, and
// once a reach is given the flat curve edge (0, 2) is released while the angle edge (0, 1) stays.
TEST(FeatureEdgesTest, splits_or_lets_go_at_a_sharp_corner) {
    struct Case {
        const char* what;
        std::optional<double> reach;
        bool curves_let_go;
        bool split;
        bool line_edge_let_go;
    };
    const Case cases[] = {
        {"no reach", std::nullopt, false, true, false},
        {"no reach, curves let go", std::nullopt, true, false, false},
        {"reach", 1.0, false, true, false},
        {"reach, curves let go", 1.0, true, false, true},
    };
    const std::vector<VertexPair> hard{{0, 1}, {0, 2}};
    const std::vector<Curve> curves(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AcuteFan f = acute_fan();
        const FeatureEdgeRequest request{.acute_reach = c.reach,
                                         .angle_edge_deg = 30.0,
                                         .curves = curves,
                                         .curves_let_go = c.curves_let_go};
        const WorkSurface s = finish_work_surface(surface_of(f.mesh, hard), request, 1, &f.tree,
                                                  f.imprint, 1.0, true);
        EXPECT_EQ(s.angle_edges, (std::vector<VertexPair>{{0, 1}}));
        const std::vector<VertexPair> kept =
            c.line_edge_let_go ? std::vector<VertexPair>{{0, 1}} : hard;
        EXPECT_EQ(s.hard_edges, kept);
        EXPECT_EQ(s.line_edges, kept);
        // A released edge has to leave the curve and locked lists as well, or they would name an
        // edge that is no longer hard.
        EXPECT_EQ(s.curve_edges.size(), c.line_edge_let_go ? 0u : 1u);
        EXPECT_EQ(s.locked_curve_edges.size(), c.line_edge_let_go ? 0u : 1u);
        EXPECT_EQ(s.tip_edges_let_go, c.line_edge_let_go ? 1u : 0u);

        const std::size_t n = f.mesh.positions.size();
        // The split adds one vertex and turns one triangle into three, so the triangle count grows
        // by two.
        ASSERT_EQ(s.mesh.positions.size(), n + (c.split ? 1 : 0));
        ASSERT_EQ(s.mesh.triangles.size(), f.mesh.triangles.size() + (c.split ? 2 : 0));
        // Both arrays have one entry per vertex, so a split must extend them together with the
        // positions.
        EXPECT_EQ(s.vertex_normals.size(), s.mesh.positions.size());
        EXPECT_EQ(s.size_scale.size(), s.mesh.positions.size());
        if (c.split) {
            // Triangle (0, 1, 2) becomes three round its centroid, in its place.
            const Vec3 centroid =
                (f.mesh.positions[0] + f.mesh.positions[1] + f.mesh.positions[2]) / 3.0;
            EXPECT_TRUE((s.mesh.positions[n] - centroid).norm() < 1e-15);
            const auto m = static_cast<std::uint32_t>(n);
            // The three pieces take slots 0 to 2 and the later triangles move up by two, so the
            // old triangle 1 is found in slot 3.
            EXPECT_EQ(s.mesh.triangles[0], (Tri{0, 1, m}));
            EXPECT_EQ(s.mesh.triangles[1], (Tri{1, 2, m}));
            EXPECT_EQ(s.mesh.triangles[2], (Tri{2, 0, m}));
            EXPECT_EQ(s.mesh.triangles[3], f.mesh.triangles[1]);
            // The edges that run to the centroid are soft; the split adds no hard edge.
            for (const VertexPair& e : s.hard_edges) EXPECT_TRUE(e.first != m && e.second != m);
            EXPECT_EQ(s.curve_segments, f.imprint.curve_segments);
        }
        expect_nested_lists(s);
    }
}

TEST(FeatureEdgesTest, lets_line_edges_go_near_acute_corners_without_curves) {
    // On a flat grid: a V of line edges at (4, 4), 45 degrees apart, and an
    // interior row far from it. Without curves every line edge within 1.5
    // reach of an acute corner goes, whatever `curves_let_go` says.
    const std::vector<VertexPair> vee{{grid_id(8, 4, 4), grid_id(8, 5, 5)},
                                      {grid_id(8, 5, 4), grid_id(8, 4, 4)}};
    // The nearest vertex of this row to the corner is (2, 1), at a distance of sqrt(4 + 9) = 3.6,
    // well beyond 1.5. The edges of the V touch the corner itself.
    const std::vector<VertexPair> row{{grid_id(8, 0, 1), grid_id(8, 1, 1)},
                                      {grid_id(8, 1, 1), grid_id(8, 2, 1)}};
    std::vector<VertexPair> hard = vee;
    hard.insert(hard.end(), row.begin(), row.end());
    struct Case {
        const char* what;
        std::optional<double> reach;
        bool curves_let_go;
        bool let_go;
    };
    const Case cases[] = {
        {"no reach", std::nullopt, false, false},
        {"reach", 1.0, false, true},
        {"reach, curves let go", 1.0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FeatureEdgeRequest request{.acute_reach = c.reach, .curves_let_go = c.curves_let_go};
        // With no curves and no input hard edges there are no segments to look up, so the tree is
        // null and the count 0.
        const WorkSurface s = finish_work_surface(surface_of(fx::grid(8, 8), hard), request, 0,
                                                  nullptr, CurveImprint{}, 1.0, true);
        const std::vector<VertexPair> kept = c.let_go ? row : hard;
        EXPECT_EQ(s.hard_edges, kept);
        EXPECT_EQ(s.line_edges, kept);
        EXPECT_EQ(s.tip_edges_let_go, c.let_go ? 2u : 0u);
        // Both edges of the V are sides of the triangle (4, 4), (5, 4), (5, 5), so the unchanged 8
        // * 8 * 2 shows that it was left whole.
        EXPECT_EQ(s.mesh.triangles.size(), 128u);  // no curves, no split
    }
}

TEST(FeatureEdgesTest, without_feature_lists_only_takes_the_imprint_counts) {
    const AcuteFan f = acute_fan();
    const std::vector<VertexPair> hard{{0, 1}, {0, 2}};
    const FeatureEdgeRequest request{
        .acute_reach = 1.0, .angle_edge_deg = 30.0, .curves_let_go = true};
    // The last argument turns the feature work off. The fan and the request would otherwise lead
    // to a released edge, as in the test of the sharp corner, but here the hard edges and
    // triangles stay as they were and the imprint's gap count is taken over.
    const WorkSurface s = finish_work_surface(surface_of(f.mesh, hard), request, 1, &f.tree,
                                              imprint_of({}, {}, {}, 3), 1.0, false);
    EXPECT_EQ(s.hard_edges, hard);
    EXPECT_TRUE(s.line_edges.empty());
    EXPECT_TRUE(s.angle_edges.empty());
    EXPECT_TRUE(s.curve_edges.empty());
    EXPECT_TRUE(s.guide_curve_edges.empty());
    EXPECT_TRUE(s.locked_curve_edges.empty());
    EXPECT_EQ(s.curve_gaps, 3u);
    EXPECT_EQ(s.tip_edges_let_go, 0u);
    EXPECT_EQ(s.mesh.triangles.size(), f.mesh.triangles.size());
}

TEST(FeatureEdgesTest, curves_imprinted_on_a_sphere_become_curve_edges) {
    // The pipeline's order: imprint, compact, build the surface, finish it.
    const TriMesh input = test::test_mesh("sphere966.off");
    const auto n = static_cast<std::uint32_t>(input.triangles.size());
    // The sphere may lie anywhere, so its centre is taken as the mean of the vertices and its
    // radius from the first vertex.
    Vec3 centre = Vec3::Zero();
    for (const Vec3& p : input.positions) centre += p;
    centre /= double(input.positions.size());
    const double radius = (input.positions[0] - centre).norm();
    std::vector<Curve> curves(2);
    // The points lie 7.5 degrees apart, and the closed flag joins the last one to the first.
    for (int i = 0; i < 48; ++i) {
        const double t = 2 * kPi * i / 48.0;
        curves[0].points.push_back(centre + radius * Vec3(std::cos(t), std::sin(t), 0));
    }
    curves[0].closed = true;  // locked, no guide edges
    // Thirteen points from latitude -1 to 1 radian, about 57 degrees either way. Point 6, at
    // latitude 0, is also the first point of the equator, so the curves cross there, at right
    // angles.
    for (int i = 0; i <= 12; ++i) {
        const double lat = -1.0 + 2.0 * i / 12.0;
        curves[1].points.push_back(centre + radius * Vec3(std::cos(lat), 0, std::sin(lat)));
    }
    curves[1].sharp = true;
    curves[1].may_let_go = true;

    DynamicMesh dm = build_dynamic_mesh(input, {});
    // The tree and the normals are made from the unchanged input, because imprint_curves edits dm.
    const Bvh input_tree = build_bvh(triangle_corners(input, 0, n));
    CurveImprint imprint = imprint_curves(dm, input_tree, triangle_normals(input, 0, n), curves);
    ASSERT_EQ(imprint.curve_gaps, 0u);
    // The segments are copied into the tree now, since the imprint itself is moved away in the
    // call that finishes the surface.
    std::vector<CornerTriple> corners;
    for (const auto& [a, b] : imprint.curve_segments) corners.push_back({a, b, b});
    const Bvh segments = build_bvh(std::move(corners));
    CompactedMesh compact = dynamic_mesh_to_tri_mesh(std::move(dm));
    // The conversion renumbers the vertices, so the hard pairs must come from the same result as
    // the mesh.
    const std::vector<VertexPair> hard = compact.hard_edges;
    const FeatureEdgeRequest request{.curves = curves};
    // A count of 0 says that the tree starts with no input hard edges, so each segment in it
    // belongs to a curve.
    const WorkSurface s = finish_work_surface(surface_of(compact.mesh, hard), request, 0, &segments,
                                              std::move(imprint), 1.0, true);
    // Every hard edge is on a curve, and the curves' flags sort them.
    EXPECT_EQ(s.line_edges, hard);
    ASSERT_EQ(s.curve_edges.size(), hard.size());
    std::size_t per_curve[2] = {0, 0};
    for (const CurveEdge& e : s.curve_edges) {
        ASSERT_LT(e.curve, 2u);
        ++per_curve[e.curve];
        const Vec3 mid = 0.5 * (s.mesh.positions[e.a] + s.mesh.positions[e.b]);
        // The equator lies in z = 0, the meridian arc in y = 0.
        EXPECT_LT(std::abs(e.curve == 0 ? mid.z() : mid.y()), 0.05 * radius);
    }
    // These are lower bounds, because the number of edges depends on how the curves cut the
    // sphere's triangles.
    EXPECT_GT(per_curve[0], 30u);
    EXPECT_GT(per_curve[1], 10u);
    // Curve 0 is locked and makes no guide edges, and curve 1 is the reverse, so each list must be
    // as long as the share of one curve.
    EXPECT_EQ(s.locked_curve_edges.size(), per_curve[0]);
    EXPECT_EQ(s.guide_curve_edges.size(), per_curve[1]);
    EXPECT_EQ(s.mesh.triangles.size(), compact.mesh.triangles.size());  // no acute corner
    expect_nested_lists(s);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
