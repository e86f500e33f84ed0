/*
 * Checks how curves are laid onto a triangle mesh as chains of hard edges. Each scene is built
 * from an input surface, the imprint call changes the scene's mesh in place, and the returned
 * record tells what was laid, skipped or left with gaps. The helpers then treat the hard edges as
 * a graph: vertex degrees, connected pieces and distance to the laid segments decide whether a
 * curve became one path or one loop. Most cases use flat grids with unit spacing, so expected
 * coordinates can be read off directly; the last one draws curves on a sphere mesh and scales its
 * tolerances by the mean edge length.
 */
#include "preprocess/imprint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>

#include "preprocess/dynamic_mesh_check.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

namespace fx = test::dynamic_fixtures;
using fx::grid_id;
using fx::is_consistent;

// The input surface and the editable mesh made from it, as the pipeline
// hands them to imprinting.
struct Scene {
    TriMesh input;
    // The tree and the normals are built from the input surface, so they still describe that
    // surface after imprinting has changed the mesh.
    Bvh bvh;
    std::vector<Vec3> normals;
    DynamicMesh mesh;
};

// The tree and the normals cover the full triangle range from 0 to n, so a triangle index means
// the same in both. The pairs in `hard` become hard edges before any curve is laid.
Scene prepare(const TriMesh& input, const std::vector<VertexPair>& hard = {}) {
    const auto n = static_cast<std::uint32_t>(input.triangles.size());
    return {input, build_bvh(triangle_corners(input, 0, n)), triangle_normals(input, 0, n),
            build_dynamic_mesh(input, hard)};
}

// Changes the mesh of `s`, so a test that compares before and after must copy the mesh first.
CurveImprint imprint(Scene& s, const std::vector<Curve>& curves) {
    return imprint_curves(s.mesh, s.bvh, s.normals, curves);
}

Curve open_curve(std::vector<Vec3> points) { return Curve{std::move(points)}; }
// The closing link comes from the flag, so callers need not repeat the first point at the end.
Curve closed_curve(std::vector<Vec3> points) { return Curve{std::move(points), true}; }

// Unique edges are used so that an edge shared by two triangles counts once. The mesh must have at
// least one edge, or the division gives not a number.
double mean_edge(const DynamicMesh& m) {
    const std::vector<EdgeKey> edges = unique_edges(m);
    double sum = 0.0;
    for (const EdgeKey& e : edges) sum += (m.positions[e[0]] - m.positions[e[1]]).norm();
    return sum / double(edges.size());
}

double distance_to_segments(const Vec3& q, const std::vector<std::array<Vec3, 2>>& segments) {
    double best = std::numeric_limits<double>::infinity();
    // Naming b twice flattens the triangle to the segment from a to b, so the triangle query
    // serves as a point-to-segment distance. With no segments the result stays infinite and fails
    // any finite tolerance.
    for (const auto& [a, b] : segments)
        best = std::min(best, (closest_point_on_triangle(q, a, b, b) - q).norm());
    return best;
}

// Hard-edge degree of every vertex that has a hard edge.
std::map<std::uint32_t, int> hard_degrees(const DynamicMesh& m) {
    // A missing key starts at zero when it is first counted. Vertices without a hard edge never
    // get an entry, so loops over the result visit hard vertices only.
    std::map<std::uint32_t, int> degree;
    for (const EdgeKey& e : m.hard_edges) {
        ++degree[e[0]];
        ++degree[e[1]];
    }
    return degree;
}

// Connected pieces of the hard-edge graph.
std::size_t hard_components(const DynamicMesh& m) {
    // Disjoint sets over the vertices of hard edges: a vertex that is its own parent is the root
    // of its piece.
    std::map<std::uint32_t, std::uint32_t> parent;
    // Each step points v at its grandparent and moves there, which shortens the path for later
    // lookups. The vertex must already have an entry, since indexing a missing key would insert
    // parent 0.
    const auto find = [&](std::uint32_t v) {
        while (parent[v] != v) v = parent[v] = parent[parent[v]];
        return v;
    };
    // Make each vertex its own root before any joining. A vertex shared by several edges keeps its
    // first entry.
    for (const EdgeKey& e : m.hard_edges)
        for (const std::uint32_t v : e) parent.try_emplace(v, v);
    // An edge whose ends are already in one piece just sets a root to itself, so loops do no harm.
    for (const EdgeKey& e : m.hard_edges) parent[find(e[0])] = find(e[1]);
    std::set<std::uint32_t> roots;
    // The lookup may rewrite parents during this walk, but it adds no keys, and roots stay roots.
    for (const auto& [v, p] : parent) roots.insert(find(v));
    return roots.size();
}

// The hard edges make one open path or one loop.
::testing::AssertionResult is_single_chain(const DynamicMesh& m, bool loop) {
    if (m.hard_edges.empty()) return ::testing::AssertionFailure() << "no hard edge";
    // Connectivity has to be tested as well as degrees: two separate loops have no ends and no
    // branch, yet are not one chain.
    if (hard_components(m) != 1)
        return ::testing::AssertionFailure() << hard_components(m) << " pieces of hard edges";
    int ends = 0;
    for (const auto& [v, d] : hard_degrees(m)) {
        if (d > 2) return ::testing::AssertionFailure() << "vertex " << v << " has degree " << d;
        if (d == 1) ++ends;
    }
    // In a connected graph with no degree above 2, two vertices of degree 1 mean an open path and
    // none mean a loop.
    if (ends != (loop ? 0 : 2)) return ::testing::AssertionFailure() << ends << " chain ends";
    return ::testing::AssertionSuccess();
}

// Every hard vertex and hard-edge midpoint lies within `tolerance` of the
// laid segments, the first and last of them lengthened by `overshoot`: a
// crossing at either end of a curve may lie up to about half an edge
// beyond it.
::testing::AssertionResult follows_segments(const DynamicMesh& m, const CurveImprint& r,
                                            double tolerance, double overshoot) {
    // A copy, because the end segments are lengthened below while the caller goes on using the
    // record.
    std::vector<std::array<Vec3, 2>> segments = r.curve_segments;
    if (segments.empty()) return ::testing::AssertionFailure() << "no segment";
    std::array<Vec3, 2>& first = segments.front();
    first[0] -= overshoot * unit_or_zero(first[1] - first[0]);
    // With a single segment this is the same element as `first`, and both ends grow: 3.0 to 3.4
    // with an overshoot of 0.5 becomes 2.5 to 3.9.
    std::array<Vec3, 2>& last = segments.back();
    last[1] += overshoot * unit_or_zero(last[1] - last[0]);
    for (const EdgeKey& e : m.hard_edges) {
        const Vec3& a = m.positions[e[0]];
        const Vec3& b = m.positions[e[1]];
        // The midpoint catches a hard edge whose two ends lie on the curve but which cuts across a
        // bend between them. The explicit Vec3 gives the list one element type.
        for (const Vec3& q : {a, b, Vec3(0.5 * (a + b))}) {
            const double d = distance_to_segments(q, segments);
            // Written as a negated comparison so that a distance that is not a number fails too.
            if (!(d <= tolerance))
                return ::testing::AssertionFailure()
                       << "hard edge (" << e[0] << ", " << e[1] << ") is " << d << " off";
        }
    }
    return ::testing::AssertionSuccess();
}

// The vertical hard line x = column of an n x n grid.
std::vector<VertexPair> vertical_line(std::uint32_t n, std::uint32_t column) {
    // Gives n edges through n + 1 vertices: for n = 8 and column 4 they run from (4, 0) to (4, 8).
    std::vector<VertexPair> hard;
    for (std::uint32_t j = 0; j < n; ++j)
        hard.emplace_back(grid_id(n, column, j), grid_id(n, column, j + 1));
    return hard;
}

TEST(ImprintTest, nothing_to_lay_leaves_the_mesh_unchanged) {
    struct Case {
        const char* what;
        std::vector<Curve> curves;
    };
    const Case cases[] = {
        {"no curve", {}},
        {"empty and one-point curves", {Curve{}, open_curve({Vec3(2, 2, 0)})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The hard line gives the comparisons of hard edges and corner flags something to lose; on
        // a plain grid the hard-edge lists would both be empty.
        Scene s = prepare(fx::grid(4, 4), vertical_line(4, 2));
        const DynamicMesh before = s.mesh;
        const CurveImprint r = imprint(s, c.curves);
        EXPECT_TRUE(r.curve_segments.empty());
        EXPECT_TRUE(r.segment_curves.empty());
        EXPECT_EQ(r.curve_gaps, 0u);
        // No curve in either case has two points, so each one given is reported as skipped: none
        // in the first case, two in the second.
        EXPECT_EQ(r.skipped_curves.size(), c.curves.size());
        EXPECT_EQ(s.mesh.positions, before.positions);
        EXPECT_EQ(s.mesh.triangles, before.triangles);
        EXPECT_EQ(s.mesh.hard_edges, before.hard_edges);
        EXPECT_EQ(s.mesh.corner_flags, before.corner_flags);
    }
}

TEST(ImprintTest, line_across_edges_splits_them_on_the_line) {
    // The line y = 3.5 runs midway between two vertex rows, so no grid vertex lies on it and the
    // chain needs vertices that were not there before.
    Scene s = prepare(fx::grid(8, 8));
    const std::size_t vertices_before = s.mesh.positions.size();
    const CurveImprint r = imprint(s, {open_curve({Vec3(0.5, 3.5, 0), Vec3(7.5, 3.5, 0)})});
    EXPECT_TRUE(r.skipped_curves.empty());
    EXPECT_EQ(r.curve_gaps, 0u);
    EXPECT_GT(s.mesh.positions.size(), vertices_before);
    EXPECT_TRUE(is_consistent(s.mesh));
    EXPECT_TRUE(is_single_chain(s.mesh, false));
    // Start values far outside the grid, so the first chain vertex replaces both.
    double lo = 1e9, hi = -1e9;
    for (const auto& [v, d] : hard_degrees(s.mesh)) {
        const Vec3& p = s.mesh.positions[v];
        EXPECT_NEAR(p.y(), 3.5, 1e-12) << "vertex " << v;
        EXPECT_EQ(p.z(), 0.0);
        lo = std::min(lo, p.x());
        hi = std::max(hi, p.x());
    }
    // The chain covers the curve up to about one edge at either end.
    EXPECT_LT(lo, 1.5);
    EXPECT_GT(hi, 6.5);
    // Interior chain vertices are no corners, the two ends are.
    for (const auto& [v, d] : hard_degrees(s.mesh)) EXPECT_EQ(s.mesh.corner_flags[v], d == 1);
}

TEST(ImprintTest, ribbon_through_vertices_takes_them_without_splitting) {
    // With and without a hard line crossing the curve at vertex (4, 3): the
    // vertex is taken either way, since it lies exactly on the ribbon.
    for (const bool with_hard_line : {false, true}) {
        SCOPED_TRACE(with_hard_line ? "crossing a hard line" : "plain grid");
        const std::vector<VertexPair> hard =
            with_hard_line ? vertical_line(8, 4) : std::vector<VertexPair>{};
        Scene s = prepare(fx::grid(8, 8), hard);
        const DynamicMesh before = s.mesh;
        const CurveImprint r = imprint(s, {open_curve({Vec3(0.5, 3, 0), Vec3(7.5, 3, 0)})});
        // Exact comparison: a vertex on the curve must be taken as it is, not moved even by
        // rounding.
        EXPECT_EQ(s.mesh.positions, before.positions);
        EXPECT_EQ(s.mesh.triangles, before.triangles);
        EXPECT_EQ(r.curve_gaps, 0u);
        // The row y = 3 from x = 1 to 7 is hard; the vertices at x = 0 and 8
        // lie at the curve's ends and are not crossings.
        for (std::uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(is_hard_edge(s.mesh, grid_id(8, i, 3), grid_id(8, i + 1, 3)), i >= 1 && i < 7)
                << "x = " << i;
        // Six edges join x = 1 to x = 7. The vertical line shares none of them, so the total is 6
        // on the plain grid and 8 + 6 = 14 with the hard line.
        EXPECT_EQ(s.mesh.hard_edges.size(), hard.size() + 6);
        // With the hard line, two hard edges along the row and two along the column meet here,
        // which makes a corner. Without it the vertex is an ordinary inner vertex of the chain.
        EXPECT_EQ(s.mesh.corner_flags[grid_id(8, 4, 3)], with_hard_line ? 1 : 0);
        EXPECT_EQ(s.mesh.corner_flags[grid_id(8, 3, 3)], 0);
        EXPECT_TRUE(is_consistent(s.mesh));
    }
}

TEST(ImprintTest, crossing_a_hard_edge_near_its_vertex_splits_it) {
    // The curve at y = 3.1 passes 0.1 above the vertex row y = 3. Off the hard line that is close
    // enough to pull a vertex onto the curve; on it, the vertex must not move, or the hard line
    // would change shape.
    Scene s = prepare(fx::grid(8, 8), vertical_line(8, 4));
    // Held by value, since imprinting may add vertices and a reference into the vector could then
    // dangle.
    const Vec3 hard_vertex = s.mesh.positions[grid_id(8, 4, 3)];
    imprint(s, {open_curve({Vec3(0.5, 3.1, 0), Vec3(7.5, 3.1, 0)})});
    EXPECT_TRUE(is_consistent(s.mesh));
    // The vertex on the hard line stays; a vertex off it moves onto the curve.
    EXPECT_EQ(s.mesh.positions[grid_id(8, 4, 3)], hard_vertex);
    EXPECT_NEAR(s.mesh.positions[grid_id(8, 2, 3)].y(), 3.1, 1e-12);
    // The hard line's edge was split where the curve crosses it: its halves
    // stay hard and the meeting vertex has four hard edges and is a corner.
    std::uint32_t meeting = kNone;
    for (const auto& [v, d] : hard_degrees(s.mesh))
        if (d == 4) meeting = v;
    ASSERT_NE(meeting, kNone);
    EXPECT_TRUE((s.mesh.positions[meeting] - Vec3(4, 3.1, 0)).norm() < 1e-12);
    EXPECT_TRUE(is_hard_edge(s.mesh, grid_id(8, 4, 3), meeting));
    EXPECT_TRUE(is_hard_edge(s.mesh, meeting, grid_id(8, 4, 4)));
    // The undivided edge must be gone from the hard set once its two halves have replaced it.
    EXPECT_FALSE(is_hard_edge(s.mesh, grid_id(8, 4, 3), grid_id(8, 4, 4)));
    EXPECT_EQ(s.mesh.corner_flags[meeting], 1);
}

TEST(ImprintTest, second_curve_meets_the_first_at_a_corner) {
    struct Case {
        const char* what;
        double x;  // of the second, vertical curve
    };
    // At x = 4 the first curve has a vertex; at 4.25 the second curve
    // crosses one of its hard edges.
    const Case cases[] = {{"on a vertex of the first", 4.0}, {"across an edge of the first", 4.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s = prepare(fx::grid(8, 8));
        const CurveImprint r = imprint(s, {open_curve({Vec3(0.5, 3.5, 0), Vec3(7.5, 3.5, 0)}),
                                           open_curve({Vec3(c.x, 0.5, 0), Vec3(c.x, 7.5, 0)})});
        EXPECT_EQ(r.curve_gaps, 0u);
        EXPECT_TRUE(is_consistent(s.mesh));
        // One piece shows that the curves share a vertex; chains that merely passed over each
        // other would count as two.
        EXPECT_EQ(hard_components(s.mesh), 1u);
        std::vector<std::uint32_t> meetings;
        for (const auto& [v, d] : hard_degrees(s.mesh)) {
            EXPECT_LE(d, 4);
            if (d > 2) meetings.push_back(v);
        }
        // Exactly one branching vertex: the crossing must not be spread over two neighbouring
        // vertices joined by a short edge.
        ASSERT_EQ(meetings.size(), 1u);
        EXPECT_TRUE((s.mesh.positions[meetings[0]] - Vec3(c.x, 3.5, 0)).norm() < 1e-9);
        EXPECT_EQ(s.mesh.corner_flags[meetings[0]], 1);
        EXPECT_EQ(hard_degrees(s.mesh)[meetings[0]], 4);
    }
}

TEST(ImprintTest, curves_within_half_an_edge_are_laid_only_when_open) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        Scene s = prepare(fx::grid(8, 8));
        // The points span 0.4, less than half of the shortest grid edge, which is 1 long.
        Curve curve{{Vec3(3.0, 3.5, 0), Vec3(3.2, 3.5, 0), Vec3(3.4, 3.5, 0)}, closed};
        const CurveImprint r = imprint(s, {curve});
        // Being short is no reason to drop an open curve, while a closed one of this size leaves
        // no segments and is reported as skipped under its index 0.
        EXPECT_EQ(r.curve_segments.empty(), closed);
        EXPECT_EQ(r.skipped_curves,
                  closed ? std::vector<std::uint32_t>{0} : std::vector<std::uint32_t>{});
        if (!closed) {
            // Kept first and last point: one segment from 3.0 to 3.4.
            ASSERT_EQ(r.curve_segments.size(), 1u);
            EXPECT_TRUE((r.curve_segments[0][0] - Vec3(3.0, 3.5, 0)).norm() < 1e-12);
            EXPECT_TRUE((r.curve_segments[0][1] - Vec3(3.4, 3.5, 0)).norm() < 1e-12);
        }
        EXPECT_TRUE(is_consistent(s.mesh));
    }
}

TEST(ImprintTest, records_segments_with_curve_index_and_guide_flag) {
    Scene s = prepare(fx::grid(8, 8));
    Curve guide = open_curve({Vec3(0.5, 6.5, 0), Vec3(7.5, 6.5, 0)});
    guide.sharp = true;
    // The one-point curve in the middle is skipped, yet the guide after it must keep index 2:
    // recorded indices refer to the given list, not to the curves that were laid.
    const std::vector<Curve> curves{open_curve({Vec3(0.5, 1.5, 0), Vec3(7.5, 1.5, 0)}),
                                    open_curve({Vec3(4, 4, 0)}), guide};
    const CurveImprint r = imprint(s, curves);
    ASSERT_EQ(r.segment_curves.size(), r.curve_segments.size());
    ASSERT_EQ(r.segment_guide_edges.size(), r.curve_segments.size());
    EXPECT_EQ(r.skipped_curves, std::vector<std::uint32_t>{1});
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < r.curve_segments.size(); ++i) {
        const std::uint32_t c = r.segment_curves[i];
        seen.insert(c);
        if (i > 0) {
            EXPECT_LE(r.segment_curves[i - 1], c);  // curve by curve
        }
        EXPECT_EQ(r.segment_guide_edges[i], c == 2 ? 1 : 0);
        // Ties the recorded index to the geometry, so that swapped indices are caught as well.
        EXPECT_NEAR(r.curve_segments[i][0].y(), c == 0 ? 1.5 : 6.5, 1e-12);
    }
    EXPECT_EQ(seen, (std::set<std::uint32_t>{0, 2}));
}

TEST(ImprintTest, link_across_a_wide_gap_is_counted) {
    // Two grids four units apart: the curve's samples over the gap land on
    // the facing borders, and nothing of the mesh joins the two sides.
    TriMesh both = fx::grid(4, 6);
    const TriMesh right = fx::grid(4, 6);
    // Taken before the second grid's vertices are appended. Shifting its triangle indices by this
    // count keeps the two grids free of shared vertices.
    const auto offset = static_cast<std::uint32_t>(both.positions.size());
    // The first grid spans x = 0 to 4, and the shift by 8 puts the second at x = 8 to 12.
    for (const Vec3& p : right.positions) both.positions.push_back(p + Vec3(8, 0, 0));
    for (const Tri& t : right.triangles)
        both.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    Scene s = prepare(both);
    const CurveImprint r = imprint(s, {open_curve({Vec3(0.5, 3.5, 0), Vec3(11.5, 3.5, 0)})});
    EXPECT_EQ(r.curve_gaps, 1u);
    EXPECT_TRUE(is_consistent(s.mesh));
    // The gap is reported but not bridged, so each grid keeps its own piece of the chain.
    EXPECT_EQ(hard_components(s.mesh), 2u);
    for (const auto& [v, d] : hard_degrees(s.mesh))
        EXPECT_NEAR(s.mesh.positions[v].y(), 3.5, 1e-12);
}

TEST(ImprintTest, curve_running_past_the_border_is_laid_up_to_it) {
    Scene s = prepare(fx::grid(8, 8));
    // The grid ends at x = 8, so the last six units of the curve have no surface beneath them.
    // Running off the border like this does not count as a gap.
    const CurveImprint r = imprint(s, {open_curve({Vec3(2.5, 4.5, 0), Vec3(14, 4.5, 0)})});
    EXPECT_EQ(r.curve_gaps, 0u);
    EXPECT_TRUE(is_consistent(s.mesh));
    EXPECT_TRUE(is_single_chain(s.mesh, false));
    for (const auto& [v, d] : hard_degrees(s.mesh)) {
        EXPECT_NEAR(s.mesh.positions[v].y(), 4.5, 1e-12);
        EXPECT_LE(s.mesh.positions[v].x(), 8.0);
    }
    for (const auto& [a, b] : r.curve_segments) EXPECT_LE(std::max(a.x(), b.x()), 8.0);
}

TEST(ImprintTest, points_that_are_not_finite_or_far_off_do_no_harm) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Vec3> line{Vec3(0.5, 3.5, 0), Vec3(4, 3.5, 0), Vec3(7.5, 3.5, 0)};
    // The same line without an extra point serves as the reference for the cases where that point
    // has to be dropped.
    Scene plain = prepare(fx::grid(8, 8));
    imprint(plain, {open_curve(line)});

    struct Case {
        const char* what;
        Vec3 extra;
        bool same_as_plain;  // the extra point is ignored altogether
    };
    // One bad coordinate is enough to drop a point. The value 1e300 is finite, but its square
    // overflows a double, so lengths computed from it can become infinite.
    const Case cases[] = {
        {"not a number", Vec3(nan, 3.5, 0), true},
        {"infinite", Vec3(2, inf, 0), true},
        {"very far", Vec3(1e300, 3.5, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s = prepare(fx::grid(8, 8));
        const std::vector<Vec3> points{line[0], line[1], c.extra, line[2]};
        const CurveImprint r = imprint(s, {open_curve(points)});
        EXPECT_TRUE(r.skipped_curves.empty());
        EXPECT_TRUE(is_consistent(s.mesh));
        // A far point may change the route of the curve, so that case is held to finite segments
        // and a consistent mesh, not to equality with the plain line.
        for (const auto& [a, b] : r.curve_segments) EXPECT_TRUE(a.allFinite() && b.allFinite());
        if (c.same_as_plain) {
            EXPECT_EQ(s.mesh.positions, plain.mesh.positions);
            EXPECT_EQ(s.mesh.hard_edges, plain.mesh.hard_edges);
        }
    }
}

TEST(ImprintTest, sharp_turn_of_a_curve_is_no_corner) {
    Scene s = prepare(fx::grid(8, 8));
    // The curve turns by a right angle at (5.5, 2.5).
    imprint(s, {open_curve({Vec3(0.5, 2.5, 0), Vec3(5.5, 2.5, 0), Vec3(5.5, 7.5, 0)})});
    EXPECT_TRUE(is_consistent(s.mesh));
    EXPECT_TRUE(is_single_chain(s.mesh, false));
    bool turn_seen = false;
    for (const auto& [v, d] : hard_degrees(s.mesh)) {
        // Corners follow from the number of hard edges at a vertex, not from the angle between
        // them: the turn has two and stays unflagged.
        EXPECT_EQ(s.mesh.corner_flags[v], d == 1 ? 1 : 0) << "vertex " << v;
        if ((s.mesh.positions[v] - Vec3(5.5, 2.5, 0)).norm() < 0.6) turn_seen = true;
    }
    // Without this, a chain that cut across the turn at a distance would still pass the checks
    // above.
    EXPECT_TRUE(turn_seen);
}

TEST(ImprintTest, segment_frame_needs_a_length_and_a_ribbon) {
    const Vec3 up(0, 0, 1);
    struct Case {
        const char* what;
        CurveSample p, q;
        bool exists;
    };
    // The frame needs a direction and a normal that is not parallel to it. A difference of 1e-12
    // does not count as a length, a step along the normal leaves no sideways direction, and
    // opposed normals cancel when added.
    const Case cases[] = {
        {"along the surface", {Vec3(0, 0, 0), up}, {Vec3(2, 0, 0), up}, true},
        {"no length", {Vec3(1, 1, 0), up}, {Vec3(1, 1, 1e-12), up}, false},
        {"along its normal", {Vec3(0, 0, 0), up}, {Vec3(0, 0, 1), up}, false},
        {"opposed normals", {Vec3(0, 0, 0), up}, {Vec3(1, 0, 0), -up}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = segment_frame(c.p, c.q, 1.0);
        ASSERT_EQ(s.has_value(), c.exists);
        // The rejected cases have no frame to read; the values below belong to the one accepted
        // case.
        if (!s) continue;
        EXPECT_DOUBLE_EQ(s->length, 2.0);
        EXPECT_TRUE((s->tangent - Vec3(1, 0, 0)).norm() < 1e-15);
        EXPECT_TRUE((s->normal - up).norm() < 1e-15);
        // The side is tangent cross normal: (1, 0, 0) x (0, 0, 1) = (0, -1, 0). Swapping the
        // factors would flip it.
        EXPECT_TRUE((s->side - Vec3(0, -1, 0)).norm() < 1e-15);
    }
    const std::vector<CurveSample> samples{
        {Vec3(0, 0, 0), up}, {Vec3(0, 0, 0), up}, {Vec3(1, 0, 0), up}, {Vec3(1, 1, 0), up}};
    // Four samples make three consecutive pairs. The first pair coincides and gives no segment,
    // which leaves two.
    EXPECT_EQ(make_curve_segments(samples, 1.0).size(), 2u);
}

// ---- Drawn curves on a real sphere -----------------------------------------

struct Sphere {
    Vec3 centre = Vec3::Zero();
    double radius = 0.0;
};

// Takes the mean of the vertices as the centre and their mean distance from it as the radius. The
// centre must be finished before the second loop measures from it, and the mesh must have
// vertices.
Sphere sphere_of(const TriMesh& m) {
    Sphere s;
    for (const Vec3& p : m.positions) s.centre += p;
    s.centre /= double(m.positions.size());
    for (const Vec3& p : m.positions) s.radius += (p - s.centre).norm();
    s.radius /= double(m.positions.size());
    return s;
}

// Points on the circle of latitude `lat` (radians) at the given longitudes,
// at `lift` times the radius.
std::vector<Vec3> latitude_points(const Sphere& s, double lat, double lon0, double lon1, int n,
                                  double lift = 1.0) {
    std::vector<Vec3> points;
    for (int i = 0; i < n; ++i) {
        // Dividing by n stops one step before `lon1`, so a full turn does not repeat its first
        // point: with n = 64 the last point lies at 63/64 of the turn.
        const double lon = lon0 + (lon1 - lon0) * i / double(n);
        points.push_back(s.centre + lift * s.radius *
                                        Vec3(std::cos(lat) * std::cos(lon),
                                             std::cos(lat) * std::sin(lon), std::sin(lat)));
    }
    return points;
}

TEST(ImprintTest, drawn_curves_on_a_sphere_become_edge_chains) {
    const TriMesh input = test::test_mesh("sphere966.off");
    const Sphere sphere = sphere_of(input);
    const double pi = std::numbers::pi;

    // Off the surface: a meridian arc that rises to 1.4 radii in its middle.
    std::vector<Vec3> rising;
    for (int i = 0; i <= 40; ++i) {
        const double lat = -0.8 + 1.6 * i / 40.0;
        // The lift is 1.0 at both ends and 1.4 at i = 20, where the latitude is 0, so the arc
        // starts and ends on the sphere.
        const double lift = 1.0 + 0.4 * std::sin(pi * i / 40.0);
        rising.push_back(sphere.centre + lift * sphere.radius *
                                             Vec3(std::cos(lat) * std::cos(0.5),
                                                  std::cos(lat) * std::sin(0.5), std::sin(lat)));
    }
    std::vector<Vec3> meridian;
    for (int i = 0; i <= 12; ++i) {
        // Thirteen points from 45 degrees south to 45 degrees north, on the meridian at longitude
        // 1.0 radian.
        const double lat = -pi / 4 + (pi / 2) * i / 12.0;
        meridian.push_back(sphere.centre + sphere.radius * Vec3(std::cos(lat) * std::cos(1.0),
                                                                std::cos(lat) * std::sin(1.0),
                                                                std::sin(lat)));
    }
    struct Case {
        const char* what;
        Curve curve;
        bool loop;
    };
    const Case cases[] = {
        {"closed around the equator", closed_curve(latitude_points(sphere, 0.0, 0.0, 2 * pi, 64)),
         true},
        {"open along a meridian", open_curve(meridian), false},
        // About 1.2 edges across: placed vertices are often not neighbours
        // and are joined through short mesh paths.
        {"tight loop round the pole",
         closed_curve(latitude_points(sphere, pi / 2 - 0.15, 0.0, 2 * pi, 8)), true},
        {"leaving the surface", open_curve(rising), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s = prepare(input);
        // Measured before imprinting, because splits change the mean and the tolerances below are
        // meant in edges of the input mesh.
        const double m = mean_edge(s.mesh);
        const CurveImprint r = imprint(s, {c.curve});
        EXPECT_TRUE(r.skipped_curves.empty());
        EXPECT_EQ(r.curve_gaps, 0u);
        EXPECT_TRUE(is_consistent(s.mesh));
        EXPECT_TRUE(is_single_chain(s.mesh, c.loop));
        // The laid segments stay on the input surface...
        for (const auto& seg : r.curve_segments)
            for (const Vec3& p : seg)
                EXPECT_NEAR((p - sphere.centre).norm(), sphere.radius, 0.05 * m);
        // ...and the chain follows them closely and covers them.
        EXPECT_TRUE(follows_segments(s.mesh, r, 0.1 * m, 0.5 * m));
        // The check above looks one way only: a chain covering a small part of the curve would
        // pass it. The loop below asks the reverse, that each segment's start has a chain vertex
        // within one mean edge.
        std::vector<Vec3> chain_points;
        for (const auto& [v, d] : hard_degrees(s.mesh)) chain_points.push_back(s.mesh.positions[v]);
        for (const auto& [a, b] : r.curve_segments) {
            double nearest = std::numeric_limits<double>::infinity();
            for (const Vec3& p : chain_points) nearest = std::min(nearest, (p - a).norm());
            EXPECT_LT(nearest, 1.0 * m);
        }
        // On a loop no vertex has degree 1, so no corner may be flagged; an open chain has its two
        // ends flagged.
        for (const auto& [v, d] : hard_degrees(s.mesh))
            EXPECT_EQ(s.mesh.corner_flags[v], d == 1 ? 1 : 0);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
