/*
 * Checks curves drawn over a triangle mesh, from one traced segment up to a whole curve laid out
 * as a list of points. A test builds its query from a small mesh, places control points on it, and
 * compares the traced result with a shape that can be worked out by hand. The query has to exist
 * before the control points, since they hold locations found on it. No state is shared between
 * tests.
 */
#include "tools/surface_curves.hpp"

#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/mesh_fixtures.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// A point that can't be located is reported with EXPECT, because ASSERT cannot be used in a
// function that returns a value. The test then carries on with a default location.
SurfaceLocation located(const SurfaceQuery& q, const Vec3& p) {
    const auto loc = locate_on_surface(q, p);
    EXPECT_TRUE(loc.has_value());
    return loc.value_or(SurfaceLocation{});
}

// Handles are offsets from the control point, not positions: the planar test below puts the inner
// Bézier points at s + out and e + in.
CurvePoint control(const SurfaceQuery& q, const Vec3& p, const Vec3& in = Vec3::Zero(),
                   const Vec3& out = Vec3::Zero()) {
    return CurvePoint{.location = located(q, p), .in_handle = in, .out_handle = out};
}

// The cross product with a unit direction has the length of the part of p - a square to the line.
// The points a and b must differ, or there is no direction.
double distance_to_line(const Vec3& p, const Vec3& a, const Vec3& b) {
    return (p - a).cross((b - a).normalized()).norm();
}

Vec3 bezier(const Vec3& s, const Vec3& c1, const Vec3& c2, const Vec3& e, double t) {
    const double u = 1.0 - t;
    return u * u * u * s + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * e;
}

// The last running total is the whole length. At least one total must exist for back() to be
// valid.
double length(const std::vector<SurfaceLocation>& points) {
    return cumulative_lengths(points).back();
}

// n x n unit squares in z = 0 without the square [hx, hx + 1] x [hy, hy + 1].
TriMesh plane_with_hole(std::uint32_t n, std::uint32_t hx, std::uint32_t hy) {
    TriMesh m = fixtures::plane(n);
    // Relies on the grid storing two triangles per square, row by row with x running fastest. For
    // n = 4 and a hole at (2, 2) the index is 2 * (2 * 4 + 2) = 20, so triangles 20 and 21 go.
    const auto first = m.triangles.begin() + 2 * (hy * n + hx);
    m.triangles.erase(first, first + 2);
    return m;
}

// A unit square in z = 0 and one in x = 1 rising from its edge x = 1.
TriMesh folded_squares() {
    TriMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 1}};
    // The shared edge runs 1 to 2 in the first triangle and 2 to 1 in the third, so both squares
    // are wound consistently.
    m.triangles = {{0, 1, 2}, {0, 2, 3}, {2, 1, 4}, {2, 4, 5}};
    return m;
}

TEST(SurfaceCurvesTest, segment_counts_of_open_and_closed_curves) {
    EXPECT_EQ(curve_segment_count(0, false), 0u);
    EXPECT_EQ(curve_segment_count(0, true), 0u);
    // Closing a single point makes no segment, while closing two gives one there and one back.
    EXPECT_EQ(curve_segment_count(1, true), 0u);
    EXPECT_EQ(curve_segment_count(2, false), 1u);
    EXPECT_EQ(curve_segment_count(2, true), 2u);
    EXPECT_EQ(curve_segment_count(5, true), 5u);
}

TEST(SurfaceCurvesTest, zero_handles_trace_the_straight_line_in_one_attempt) {
    const SurfaceQuery q = build_surface_query(fixtures::plane(10));
    const Vec3 s(1.25, 2.5, 0), e(8.5, 6.75, 0);
    // With zero handles the inner Bézier points fall on the ends, so the cubic is the straight
    // line at uneven speed: t = 0.25 is only 0.15625 of the way along.
    const TracedSegment traced = trace_segment(q, control(q, s), control(q, e), 0.1);
    EXPECT_FALSE(traced.torn);
    EXPECT_EQ(traced.attempts, 1u);
    EXPECT_LE(traced.miss, 1e-9 * (e - s).norm());
    // Stops the test here on a short list, before front() and back() are read.
    ASSERT_GE(traced.points.size(), 8u);
    EXPECT_EQ(traced.points.front().point, s);
    EXPECT_EQ(traced.points.back().point, e);
    double along = 0.0;
    for (const SurfaceLocation& p : traced.points) {
        EXPECT_LE(distance_to_line(p.point, s, e), 1e-12);
        const double a = (p.point - s).dot((e - s).normalized());
        EXPECT_GE(a, along - 1e-12);  // never turns back
        along = a;
    }
    EXPECT_NEAR(length(traced.points), (e - s).norm(), 1e-12);
}

TEST(SurfaceCurvesTest, handles_on_a_plane_follow_the_planar_cubic) {
    const SurfaceQuery q = build_surface_query(fixtures::plane(10));
    const Vec3 s(1, 2, 0), e(8, 3, 0), out(2, 4, 0), in(1, -3, 0);
    const TracedSegment traced = trace_segment(q, control(q, s, Vec3::Zero(), out), control(q, e, in), 0.05);
    EXPECT_FALSE(traced.torn);
    EXPECT_EQ(traced.attempts, 1u);
    // Every traced point is on the cubic, up to the chord of one step.
    std::vector<Vec3> fine;
    // The control polygon's longest leg is about 8.49, so neighbouring samples are at most 3 *
    // 8.49 / 20000, about 0.0013, apart. The sampling error thus stays well below the 2e-3
    // allowed.
    for (int i = 0; i <= 20000; ++i) fine.push_back(bezier(s, s + out, e + in, e, i / 20000.0));
    double worst = 0.0;
    for (const SurfaceLocation& p : traced.points) {
        double d = std::numeric_limits<double>::infinity();
        for (const Vec3& f : fine) d = std::min(d, (f - p.point).norm());
        worst = std::max(worst, d);
    }
    EXPECT_LE(worst, 2e-3);
    EXPECT_EQ(traced.points.back().point, e);
}

TEST(SurfaceCurvesTest, a_trace_across_a_fold_is_shot_onto_its_end) {
    // The straight aim falls short up the wall; the corrections bring the
    // end onto the end point, and the path is the unfolded straight line.
    const SurfaceQuery q = build_surface_query(folded_squares());
    // The way is 0.5 to the fold and 0.5 up the wall, 1.0 in all, but the straight distance is
    // only about 0.71. Both ends have y = 0.5, so the unfolded line keeps that y throughout.
    const Vec3 s(0.5, 0.5, 0), e(1, 0.5, 0.5);
    const TracedSegment traced = trace_segment(q, control(q, s), control(q, e), 0.02);
    EXPECT_FALSE(traced.torn);
    EXPECT_GT(traced.attempts, 1u);
    EXPECT_LE(traced.attempts, kTraceAttemptCap);
    EXPECT_LE(traced.miss, 1e-9);
    EXPECT_EQ(traced.points.back().point, e);
    EXPECT_NEAR(length(traced.points), 1.0, 1e-9);
    for (const SurfaceLocation& p : traced.points) EXPECT_NEAR(p.point.y(), 0.5, 1e-9);
}

TEST(SurfaceCurvesTest, a_trace_into_a_hole_tears_and_still_ends_at_the_end_point) {
    const SurfaceQuery q = build_surface_query(plane_with_hole(4, 2, 2));
    const Vec3 e(3.5, 2.5, 0);
    const TracedSegment traced = trace_segment(q, control(q, {0.5, 2.5, 0}), control(q, e), 0.1);
    EXPECT_TRUE(traced.torn);
    // A walk stopped at the hole's near side, x = 2, is still 1.5 away from the end point.
    EXPECT_GT(traced.miss, 0.5);
    EXPECT_EQ(traced.points.back().point, e);
}

TEST(SurfaceCurvesTest, point_at_the_ends_and_beyond) {
    const SurfaceQuery q = build_surface_query(fixtures::plane(10));
    const std::vector<CurvePoint> curve = {control(q, {1, 2, 0}, Vec3::Zero(), {2, 4, 0}),
                                           control(q, {8, 3, 0}, {1, -3, 0}, {0, 2, 0}),
                                           control(q, {5, 8, 0}, {1, 1, 0})};
    struct Case {
        const char* what;
        std::uint64_t segment;
        double t;
        Vec3 expected;
    };
    // The parameter is clamped to its own segment and doesn't run on into the next: 1.5 on segment
    // 0 and -0.5 on segment 1 both give the shared point (8, 3, 0).
    const Case cases[] = {
        {"start", 0, 0.0, {1, 2, 0}},  {"end", 0, 1.0, {8, 3, 0}},
        {"past the end", 0, 1.5, {8, 3, 0}}, {"before the start", 1, -0.5, {8, 3, 0}},
        {"end of the last", 1, 1.0, {5, 8, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto p = point_at(q, curve, false, c.segment, c.t, 0.1);
        ASSERT_TRUE(p.has_value());
        EXPECT_NEAR((p->point - c.expected).norm(), 0.0, 1e-12);
    }
    // Three control points make segments 0 and 1 when open and also 2 when closed, so index 2 is
    // valid only for the closed curve. A NaN parameter gives no point instead of being clamped.
    EXPECT_FALSE(point_at(q, curve, false, 2, 0.5, 0.1));
    EXPECT_TRUE(point_at(q, curve, true, 2, 0.5, 0.1));
    EXPECT_FALSE(point_at(q, curve, true, 3, 0.5, 0.1));
    EXPECT_FALSE(point_at(q, curve, false, 0, std::nan(""), 0.1));
}

TEST(SurfaceCurvesTest, along_gives_a_shared_control_point_to_the_earlier_segment) {
    const SurfaceQuery q = build_surface_query(fixtures::plane(10));
    const std::vector<CurvePoint> curve = {control(q, {1, 1, 0}, Vec3::Zero(), {1, 2, 0}),
                                           control(q, {5, 5, 0}, {-1, 0, 0}, {1, 0, 0}),
                                           control(q, {9, 2, 0})};
    // The joint is equally near as fraction 1 of segment 0 and fraction 0 of segment 1, so this
    // pins down how the tie is broken.
    const auto at_joint = locate_along(q, curve, false, curve[1].location.point, 0.1);
    ASSERT_TRUE(at_joint.has_value());
    EXPECT_EQ(at_joint->segment, 0u);
    EXPECT_EQ(at_joint->fraction, 1.0);

    const auto at_start = locate_along(q, curve, false, curve[0].location.point, 0.1);
    ASSERT_TRUE(at_start.has_value());
    EXPECT_EQ(at_start->segment, 0u);
    EXPECT_EQ(at_start->fraction, 0.0);

    // The halfway point of the second segment, lifted off the plane.
    const auto half = point_at(q, curve, false, 1, 0.5, 0.1);
    ASSERT_TRUE(half.has_value());
    // Moving along the plane's normal doesn't change which curve point is nearest, so the fraction
    // given to point_at must come back.
    const auto near_half = locate_along(q, curve, false, half->point + Vec3(0, 0, 2), 0.1);
    ASSERT_TRUE(near_half.has_value());
    EXPECT_EQ(near_half->segment, 1u);
    EXPECT_NEAR(near_half->fraction, 0.5, 1e-9);

    // Closed, the start point is also the end of the closing segment; the
    // first segment still keeps it.
    const auto closed_start = locate_along(q, curve, true, curve[0].location.point, 0.1);
    ASSERT_TRUE(closed_start.has_value());
    EXPECT_EQ(closed_start->segment, 0u);

    // One control point has no segment to report, even though the query lies right on it.
    EXPECT_FALSE(locate_along(q, std::span(curve).first(1), false, Vec3(1, 1, 0), 0.1));
}

TEST(SurfaceCurvesTest, laying_joins_the_traced_segments_without_repeats) {
    const SurfaceQuery q = build_surface_query(fixtures::plane(10));
    const std::vector<CurvePoint> curve = {control(q, {1, 1, 0}, {0, -1, 0}, {2, 0, 0}),
                                           control(q, {8, 2, 0}, {0, -2, 0}, {0, 2, 0}),
                                           control(q, {4, 9, 0}, {1, 1, 0}, {-1, -1, 0})};
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        const LaidCurve laid = lay_curve(q, curve, closed, 0.1);
        const std::size_t n_segments = closed ? 3 : 2;
        std::vector<Vec3> expected;
        for (std::size_t i = 0; i < n_segments; ++i) {
            const TracedSegment t = trace_segment(q, curve[i], curve[(i + 1) % 3], 0.1);
            // Leaves out each segment's last point, because the next segment starts with it.
            // Writing j + 1 < size avoids the unsigned wrap that size - 1 would have on an empty
            // list.
            for (std::size_t j = 0; j + 1 < t.points.size(); ++j) expected.push_back(t.points[j].point);
        }
        // An open curve has no following segment to supply its final point. A closed one stops
        // just before its start instead of repeating it.
        if (!closed) expected.push_back(curve[2].location.point);
        ASSERT_EQ(laid.points.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(laid.points[i].point, expected[i]);
        EXPECT_TRUE(laid.torn.empty());
        EXPECT_NE(laid.points.back().point, laid.points.front().point);
        for (const CurvePoint& c : curve) {
            int seen = 0;
            // Each exact match adds one, so a joint written by both of its segments would count as
            // 2.
            for (const SurfaceLocation& p : laid.points) seen += p.point == c.location.point;
            EXPECT_EQ(seen, 1);
        }
    }
}

TEST(SurfaceCurvesTest, torn_segments_come_out_ascending) {
    // Segments 0 and 2 run over the hole; 1 and 3 go round it.
    const SurfaceQuery q = build_surface_query(plane_with_hole(4, 2, 2));
    // Segment 2 meets the hole [2, 3] x [2, 3] at its corner (3, 2) and its line leaves at y = 3,
    // x = 2.67. Segment 3 passes above, at y = 3.25 where x = 2.
    const std::vector<CurvePoint> curve = {control(q, {0.5, 2.5, 0}), control(q, {3.5, 2.5, 0}),
                                           control(q, {3.5, 0.5, 0}), control(q, {2.5, 3.5, 0})};
    const LaidCurve laid = lay_curve(q, curve, true, 0.1);
    EXPECT_EQ(laid.torn, (std::vector<std::uint64_t>{0, 2}));
    // Opening the curve drops only segment 3, which isn't torn, so the list stays the same.
    EXPECT_EQ(lay_curve(q, curve, false, 0.1).torn, (std::vector<std::uint64_t>{0, 2}));
}

TEST(SurfaceCurvesTest, laying_is_the_same_on_one_worker) {
    const SurfaceQuery q = build_surface_query(fixtures::noisy_sphere(32, 16, 0.02, 7));
    std::vector<CurvePoint> curve;
    for (int i = 0; i < 12; ++i) {
        const double a = 2 * M_PI * i / 12;
        const Vec3 tangent(-std::sin(a), std::cos(a), 0.3);
        // The two handles are opposite, so the curve passes through each control point without a
        // kink. The points needn't lie on the lumpy surface, as control() moves them onto it.
        curve.push_back(control(q, {std::cos(a), std::sin(a), 0.4}, -0.1 * tangent, 0.1 * tangent));
    }
    const LaidCurve many = lay_curve(q, curve, true, 0.01);
    LaidCurve one;
    // An arena with a single slot runs the work on the calling thread alone, giving a sequential
    // result to compare with.
    tbb::task_arena(1).execute([&] { one = lay_curve(q, curve, true, 0.01); });
    ASSERT_EQ(many.points.size(), one.points.size());
    for (std::size_t i = 0; i < one.points.size(); ++i) {
        EXPECT_EQ(many.points[i].point, one.points[i].point);
        // A point on an edge can belong to either neighbouring triangle, so equal positions alone
        // wouldn't prove equal locations.
        EXPECT_EQ(many.points[i].triangle, one.points[i].triangle);
    }
    EXPECT_EQ(many.torn, one.torn);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
