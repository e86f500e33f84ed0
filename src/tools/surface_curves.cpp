#include "tools/surface_curves.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/parallel.hpp"

namespace quorvel {

namespace {

using Vec2 = Eigen::Vector2d;

constexpr double kSteps = 1.5;      // steps per unit of control polygon over the step
constexpr double kMinSteps = 8.0;
constexpr double kMaxSteps = 4096.0;
constexpr int kStallCap = 3;        // attempts in a row that come no closer
constexpr double kTornMiss = 0.01;  // share of the straight distance a kept miss may reach
constexpr double kNearlyOne = 0.9999999999999996;

Vec3 in_plane(const Vec3& v, const Vec3& n) { return v - n * v.dot(n); }

Vec2 coords(const Vec3& v, const Vec3& a1, const Vec3& a2) { return {v.dot(a1), v.dot(a2)}; }

// The shortest rotation carrying unit normal `from` onto `to`; a half turn
// about a fixed tangent of `from` when they are opposite.
Eigen::Quaterniond shortest_turn(const Vec3& from, const Vec3& to) {
    const double c = from.dot(to);
    if (c > kNearlyOne) return Eigen::Quaterniond::Identity();
    if (c < -kNearlyOne) {
        const Vec3 axis = tangent_frame(from).first;
        return Eigen::Quaterniond(6.123233995736766e-17, axis.x(), axis.y(), axis.z());
    }
    const Vec3 v = from.cross(to);
    return Eigen::Quaterniond(1.0 + c, v.x(), v.y(), v.z()).normalized();
}

// The end point's in handle laid into the plane of normal `target`.
Vec3 turned_in_handle(const Vec3& in_handle, const Vec3& ne, const Vec3& target) {
    return shortest_turn(ne, target) * in_plane(in_handle, ne);
}

std::uint32_t step_count(const Vec2& p1, const Vec2& p2, const Vec2& p3, double step) {
    const double polygon = p1.norm() + (p2 - p1).norm() + (p3 - p2).norm();
    const double q = std::ceil(kSteps * polygon / step);
    if (!(q >= kMinSteps)) return std::uint32_t(kMinSteps);  // also NaN
    if (q > kMaxSteps) return std::uint32_t(kMaxSteps);
    return std::uint32_t(q);
}

// A walk from a vertex or along an edge crosses edges where it already
// is; such a point would repeat its predecessor in the polyline.
void append_moved(std::vector<SurfaceLocation>& points, const SurfaceLocation& p) {
    if (points.back().point != p.point) points.push_back(p);
}

// The triangle visits left to one segment's tracing, over all its walks.
// Once they run out, or a polyline grows past its cap, the segment is over
// its bound and every walk after that is skipped.
class VisitBudget {
public:
    bool is_spent() const { return spent_; }

    WalkResult walk(const SurfaceQuery& query, const SurfaceLocation& from, const Vec3& direction,
                    const Vec3& frame, double length) {
        if (spent_) return WalkResult{.end = from};
        const std::uint32_t cap = std::uint32_t(std::min<std::uint64_t>(kWalkVisitCap, left_));
        WalkResult walk = walk_straightest(query, from, direction, frame, length, cap);
        left_ -= walk.visits;
        if (left_ == 0) spent_ = true;
        return walk;
    }

    void check_points(std::size_t n) {
        if (n > kMostTracedPoints) spent_ = true;
    }

private:
    std::uint64_t left_ = kSegmentVisitBudget;
    bool spent_ = false;
};

struct Attempt {
    std::vector<SurfaceLocation> points;
    Vec3 miss = Vec3::Zero();  // end point minus where the walks ended
    double n_miss = 0.0;
    bool torn = false;
    Vec3 a1 = Vec3::Zero();    // the start frame carried to the end
    Vec3 a2 = Vec3::Zero();
};

// One unrolling of the 2D cubic (0, p1, p2, p3) in K steps from `start`.
Attempt unroll(const SurfaceQuery& query, const SurfaceLocation& start, const Vec3& t1,
               const Vec3& t2, const Vec2& p1, const Vec2& p2, const Vec2& p3, std::uint32_t k_steps,
               const Vec3& end, VisitBudget& budget) {
    Attempt a;
    a.points.push_back(start);
    SurfaceLocation current = start;
    a.a1 = t1;
    a.a2 = t2;
    Vec2 previous = Vec2::Zero();
    for (std::uint32_t k = 1; k <= k_steps; ++k) {
        const double tau = double(k) / double(k_steps);
        const double u = 1.0 - tau;
        const Vec2 b = 3.0 * u * u * tau * p1 + 3.0 * u * tau * tau * p2 + tau * tau * tau * p3;
        const Vec2 delta = b - previous;
        previous = b;
        if (delta.isZero(0.0)) continue;
        WalkResult walk =
            budget.walk(query, current, delta.x() * a.a1 + delta.y() * a.a2, a.a1, delta.norm());
        for (const SurfaceLocation& c : walk.crossings) append_moved(a.points, c);
        append_moved(a.points, walk.end);
        budget.check_points(a.points.size());
        if (budget.is_spent()) break;
        current = walk.end;
        a.a1 = walk.frame_axis;
        a.a2 = walk.second_axis;
        a.torn = a.torn || walk.torn;
    }
    a.miss = end - current.point;
    a.n_miss = a.miss.norm();
    return a;
}

std::size_t end_index(std::size_t segment, std::size_t n) { return segment + 1 == n ? 0 : segment + 1; }

TracedSegment trace_of(const SurfaceQuery& query, std::span<const CurvePoint> curve,
                       std::size_t segment, double step) {
    return trace_segment(query, curve[segment], curve[end_index(segment, curve.size())], step);
}

}  // namespace

std::size_t curve_segment_count(std::size_t n, bool closed) {
    if (n < 2) return 0;
    return closed ? n : n - 1;
}

TracedSegment trace_segment(const SurfaceQuery& query, const CurvePoint& start,
                            const CurvePoint& end, double step) {
    const SurfaceLocation& s_loc = start.location;
    const Vec3& s = s_loc.point;
    const Vec3& e = end.location.point;
    const Vec3& ns = at(query.normals, s_loc.triangle);
    const Vec3& ne = at(query.normals, end.location.triangle);
    const auto [t1, t2] = tangent_frame(ns);

    const Vec3 mid = 0.5 * s + 0.5 * e + 0.375 * start.out_handle + 0.375 * end.in_handle;
    const Vec2 p1 = coords(start.out_handle, t1, t2);
    Vec2 p3 = coords(aim_tangent(query, s_loc, e, mid), t1, t2);
    Vec2 p2 = p3 + coords(turned_in_handle(end.in_handle, ne, ns), t1, t2);

    const std::uint32_t k_steps = step_count(p1, p2, p3, step);
    const double d0 = std::max((e - s).norm(), 1e-300);
    const double tolerance = 1e-9 * d0;

    Attempt best;
    std::uint32_t attempts = 0;
    int stall = 0;
    VisitBudget budget;
    while (true) {
        Attempt a = unroll(query, s_loc, t1, t2, p1, p2, p3, k_steps, e, budget);
        ++attempts;
        if (budget.is_spent()) {
            TracedSegment over;
            over.attempts = attempts;
            over.is_over_bound = true;
            return over;
        }
        const bool done = a.n_miss <= tolerance;
        // Aim the far end by the miss seen in this attempt's end frame: the
        // frame was carried from the start, so its coordinates are the
        // start plane's.
        const SurfaceLocation f = a.points.back();
        const Vec3 mt = unit_or_zero(in_plane(a.miss, at(query.normals, f.triangle))) * a.n_miss;
        const Vec2 shift = coords(mt, a.a1, a.a2);
        const Vec3 a1 = a.a1;
        const double n_miss = a.n_miss;
        if (attempts == 1 || a.n_miss < best.n_miss) {
            best = std::move(a);
            stall = 0;
        } else {
            ++stall;
        }
        if (done || stall == kStallCap || attempts == kTraceAttemptCap) break;
        p3 += shift;
        const WalkResult g = budget.walk(query, f, mt, a1, n_miss);
        const Vec3 h = turned_in_handle(end.in_handle, ne, at(query.normals, g.end.triangle));
        p2 = p3 + coords(h, g.frame_axis, g.second_axis);
    }

    TracedSegment traced;
    traced.attempts = attempts;
    traced.miss = best.n_miss;
    traced.torn = best.torn || best.n_miss > kTornMiss * d0;
    traced.points = std::move(best.points);
    if (!traced.torn && best.n_miss > tolerance) {
        // Share what is left of the miss out along the polyline by length,
        // so the end meets the end point without a kink at the last step.
        const std::vector<double> c = cumulative_lengths(traced.points);
        const double total = std::max(c.back(), 1e-300);
        for (std::size_t i = 0; i < traced.points.size(); ++i) {
            const SurfaceLocation& p = traced.points[i];
            const Vec3& n = at(query.normals, p.triangle);
            traced.points[i] = budget
                                   .walk(query, p, in_plane(best.miss, n), tangent_frame(n).first,
                                         c[i] / total * best.n_miss)
                                   .end;
        }
        if (budget.is_spent()) {
            TracedSegment over;
            over.attempts = attempts;
            over.is_over_bound = true;
            return over;
        }
    }
    // A walk that never left the start (a segment of no length, a surface
    // of no area) leaves the start alone in the polyline: the end point is
    // added after it rather than put in its place.
    if (traced.points.size() == 1) traced.points.push_back(end.location);
    else traced.points.back() = end.location;
    // The last walk may have crossed an edge on the end point itself; the
    // start stays, even where it is the end point too.
    while (traced.points.size() > 2 && traced.points.end()[-2].point == end.location.point)
        traced.points.erase(traced.points.end() - 2);
    return traced;
}

std::vector<double> cumulative_lengths(std::span<const SurfaceLocation> points) {
    std::vector<double> c;
    c.reserve(points.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0) sum += (points[i].point - points[i - 1].point).norm();
        c.push_back(sum);
    }
    return c;
}

std::optional<SurfaceLocation> point_at(const SurfaceQuery& query,
                                        std::span<const CurvePoint> curve, bool closed,
                                        std::uint64_t segment, double t, double step) {
    if (segment >= curve_segment_count(curve.size(), closed) || std::isnan(t)) return std::nullopt;
    const TracedSegment traced = trace_of(query, curve, std::size_t(segment), step);
    if (traced.is_over_bound) return std::nullopt;
    const std::vector<SurfaceLocation>& pts = traced.points;
    if (pts.empty()) return std::nullopt;
    if (pts.size() == 1) return pts.front();
    const std::vector<double> c = cumulative_lengths(pts);
    const double g = std::clamp(t, 0.0, 1.0) * c.back();
    const std::size_t last = pts.size() - 1;
    std::size_t l = std::size_t(std::lower_bound(c.begin(), c.end(), g) - c.begin());
    l = std::clamp<std::size_t>(l, 1, last);
    const double span = c[l] - c[l - 1];
    const double f = span > 0.0 ? (g - c[l - 1]) / span : 0.0;
    const Vec3 p = (1.0 - f) * pts[l - 1].point + f * pts[l].point;
    const Vec3 facing = unit_or_zero(at(query.normals, pts[l - 1].triangle));
    const NearestHit hit = nearest_point_not_opposed(query.bvh, p, query.normals, facing,
                                                     std::numeric_limits<double>::infinity());
    if (!hit.found) return std::nullopt;
    return barycentric_on_triangle(query.mesh, hit.triangle, hit.point);
}

std::optional<CurvePlace> locate_along(const SurfaceQuery& query,
                                       std::span<const CurvePoint> curve, bool closed,
                                       const Vec3& q, double step) {
    const std::vector<TracedSegment> traced =
        parallel_map(curve_segment_count(curve.size(), closed),
                     [&](std::size_t i) { return trace_of(query, curve, i, step); });
    for (const TracedSegment& t : traced)
        if (t.is_over_bound) return std::nullopt;
    std::optional<CurvePlace> best;
    double best_distance = 0.0;
    for (std::size_t i = 0; i < traced.size(); ++i) {
        const std::vector<SurfaceLocation>& pts = traced[i].points;
        if (pts.size() < 2) continue;
        const std::vector<double> c = cumulative_lengths(pts);
        const double total = c.back();
        for (std::size_t j = 0; j + 1 < pts.size(); ++j) {
            const Vec3& a = pts[j].point;
            const Vec3& b = pts[j + 1].point;
            const Vec3 e = b - a;
            const double ee = e.dot(e);
            const double s = ee == 0.0 ? 0.0 : std::clamp((q - a).dot(e) / ee, 0.0, 1.0);
            // Blended so that s = 0 and s = 1 give the chord's ends exactly:
            // a control point shared by two segments is then equally near
            // both, and the earlier one keeps it.
            const double d = ((1.0 - s) * a + s * b - q).norm();
            if (best && !(d < best_distance)) continue;
            best_distance = d;
            best = CurvePlace{i, total > 0.0 ? (c[j] + e.norm() * s) / total : 0.0};
        }
    }
    return best;
}

LaidCurve lay_curve(const SurfaceQuery& query, std::span<const CurvePoint> curve, bool closed,
                    double spacing) {
    const bool is_closed = closed && curve.size() > 1;
    std::vector<TracedSegment> traced =
        parallel_map(curve_segment_count(curve.size(), is_closed),
                     [&](std::size_t i) { return trace_of(query, curve, i, spacing); });
    LaidCurve laid;
    for (std::size_t i = 0; i < traced.size(); ++i)
        if (traced[i].is_over_bound) {
            laid.over_bound_segment = i;
            return laid;
        }
    for (std::size_t i = 0; i < traced.size(); ++i) {
        if (traced[i].torn) laid.torn.push_back(i);
        const std::vector<SurfaceLocation>& pts = traced[i].points;
        laid.points.insert(laid.points.end(), pts.begin(), pts.end() - 1);
    }
    if (!is_closed && !curve.empty()) laid.points.push_back(curve.back().location);
    return laid;
}

}  // namespace quorvel
