// Curves drawn near a triangle surface as chains of cubic Bezier segments
// (control points with an incoming and an outgoing handle), traced onto the
// surface: each segment becomes a polyline of surface locations that starts
// and ends exactly at its control points. On that rest three questions: the
// point at a fraction of one segment, the place on the curve nearest to a
// point, and the whole curve laid onto the surface.
// A segment is drawn as a 2D cubic in the start triangle's tangent plane and
// unrolled by straightest walks; the aim of its far end is corrected by
// shooting until the unrolled end meets the end point, and what is left of
// the miss is spread along the polyline.
// Nothing here fails: a segment that cannot be followed is marked torn and
// still ends at its end point. Segments are traced on demand, with nothing
// kept between calls; the query is only read, so calls may run at once.
//
// Work per segment: K steps, K = ceil(1.5 * control polygon length / step)
// held to [8, 4096], times at most kTraceAttemptCap attempts (the search
// also ends after three attempts in a row that come no closer), each step
// one straightest walk of at most kWalkVisitCap triangles. Over all of it a
// segment visits at most kSegmentVisitBudget triangles and its polyline
// holds at most kMostTracedPoints points; a segment that would need more
// (handles or a miss far longer than the surface is wide, tiny triangles)
// is over its bound, and the query on it is refused. point_at traces
// one segment; locate_along and lay_curve trace every segment on each call,
// in parallel on the shared pool, and combine them in segment order, so the
// answer is the same for any number of workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/tri_mesh.hpp"
#include "tools/surface_query.hpp"

namespace quorvel {

struct CurvePoint {
    SurfaceLocation location;            // the control point placed on the surface
    Vec3 in_handle = Vec3::Zero();       // offset to the Bezier control point before it
    Vec3 out_handle = Vec3::Zero();      // offset to the Bezier control point after it
    bool flag = false;                   // the caller's flag; no query reads it
};

struct TracedSegment {
    // The start location first, the end point's location last; a crossing
    // on the point just listed (a walk from a vertex) is left out.
    std::vector<SurfaceLocation> points;
    // How far the best attempt ended from the end point, before the miss
    // was spread along the polyline.
    double miss = 0.0;
    // A walk stopped at a border or got stuck, or the best attempt missed
    // the end by more than 1% of the straight distance.
    bool torn = false;
    std::uint32_t attempts = 0;  // attempts shot, 1 to kTraceAttemptCap
    // The tracing ran out of its visits or points: no polyline is given.
    bool is_over_bound = false;
};

struct LaidCurve {
    std::vector<SurfaceLocation> points;  // every control point exactly once
    std::vector<std::uint64_t> torn;      // segments that tore, ascending
    // The first segment over its bound; then nothing is laid.
    std::optional<std::uint64_t> over_bound_segment;
};

// Where a query point comes nearest to a curve.
struct CurvePlace {
    std::uint64_t segment = 0;
    double fraction = 0.0;  // share of the segment's traced length, in [0, 1]
};

// Most attempts one segment shoots.
inline constexpr std::uint32_t kTraceAttemptCap = 40;

// Most triangles the walks of one segment visit, over all attempts, aim
// corrections and the spreading of the miss.
inline constexpr std::uint64_t kSegmentVisitBudget = std::uint64_t{1} << 22;

// Most points in one attempt's polyline, so in one traced segment.
inline constexpr std::size_t kMostTracedPoints = std::size_t{1} << 16;

// Segments of a curve of n points: n when closed and n > 1, else n - 1
// (0 for no points).
std::size_t curve_segment_count(std::size_t n, bool closed);

// Traces the segment from `start` to `end`, in steps of about `step` along
// its 2D control polygon (any step: the count is held to [8, 4096]).
TracedSegment trace_segment(const SurfaceQuery& query, const CurvePoint& start,
                            const CurvePoint& end, double step);

// 0, then the running sum of the straight distances between consecutive
// points; one entry per point (none for no points).
std::vector<double> cumulative_lengths(std::span<const SurfaceLocation> points);

// The surface point at fraction t (clamped to [0, 1]) of the traced length
// of the segment, snapped to the nearest triangle not facing away from the
// polyline there. Absent for a segment out of range, a NaN t, a segment over
// its bound, or a snap that finds no triangle.
std::optional<SurfaceLocation> point_at(const SurfaceQuery& query,
                                        std::span<const CurvePoint> curve, bool closed,
                                        std::uint64_t segment, double t, double step);

// The segment and fraction of the chord of the traced curve nearest to q;
// on equal distances the earlier chord wins, so a control point between two
// segments belongs to the segment that ends there, at fraction 1. Absent
// when no segment traced two points or any segment is over its bound.
std::optional<CurvePlace> locate_along(const SurfaceQuery& query,
                                       std::span<const CurvePoint> curve, bool closed,
                                       const Vec3& q, double step);

// Every segment traced with `spacing`, laid end to end: all points of each
// segment but its last, then for an open curve the last control point. A
// traced segment holds its start and its end even when they coincide, so
// every control point is laid exactly once. When a segment is over its
// bound nothing is laid and the first such segment is named.
LaidCurve lay_curve(const SurfaceQuery& query, std::span<const CurvePoint> curve, bool closed,
                    double spacing);

}  // namespace quorvel
