/*
 * Names layout nodes, numbers the sides of rectangular patches and finds where a wall bends
 * sharply. The bend test averages triangle normals over a short span on either side of each fold
 * stretch and compares the two means. The functions keep no state and leave their inputs
 * unchanged.
 */
#include "tmesh/layout.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

Vec3 unit_triangle_normal(const TriMesh& mesh, std::uint32_t t) {
    const Tri& tri = at(mesh.triangles, t);
    const Vec3& a = at(mesh.positions, tri[0]);
    const Vec3 n = (at(mesh.positions, tri[1]) - a).cross(at(mesh.positions, tri[2]) - a);
    return unit_or_zero(n);
}

// The angle in degrees between two vectors, the cosine clamped to [-1, 1].
double angle_between_deg(const Vec3& a, const Vec3& b) {
    // Rounding can push the quotient just past 1, where acos would return NaN. A zero vector still
    // gives NaN.
    const double c = std::clamp(a.dot(b) / (a.norm() * b.norm()), -1.0, 1.0);
    return std::acos(c) * kDegreesPerRadian;
}

}  // namespace

std::string_view node_kind_name(NodeKind kind) {
    switch (kind) {
        case NodeKind::Singularity: return "singularity";
        case NodeKind::Corner: return "corner";
        case NodeKind::Junction: return "junction";
    }
    return "junction";
}

std::optional<std::vector<std::uint8_t>> patch_sides(const Patch& patch) {
    if (patch.kind != 1 || patch.turns.empty()) return std::nullopt;
    const auto first = std::find(patch.turns.begin(), patch.turns.end(), std::uint8_t{1});
    if (first == patch.turns.end()) return std::nullopt;
    const std::size_t n = patch.boundary.size();
    QUORVEL_CHECK(patch.turns.size() == n, "a patch has one turn per boundary element");
    // Starts just after the first corner, wrapping if that corner is last. Turns {2,1,1,2,1,1}
    // start at element 2 and give sides {3,3,0,1,1,2}.
    const std::size_t a = (std::size_t(first - patch.turns.begin()) + 1) % n;
    std::vector<std::uint8_t> sides(n, 0);
    std::uint8_t side = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t e = (a + j) % n;
        sides[e] = side;
        if (patch.turns[e] == 1) ++side;
    }
    return sides;
}

SpanNormal mean_normal_over_span(std::span<const TraceSegment> segments, const TriMesh& mesh,
                                 double lo, double hi) {
    SpanNormal out;
    Vec3 sum = Vec3::Zero();
    for (const TraceSegment& s : segments) {
        const double end = s.length_before + s.length;
        // std::fmin/fmax drop a NaN bound in favour of the segment's own end.
        const double overlap = std::fmin(end, hi) - std::fmax(s.length_before, lo);
        // Segments that merely touch the span are not counted.
        if (!(overlap > 0.0)) continue;
        ++out.segments;
        sum += unit_triangle_normal(mesh, s.owner) * overlap;
    }
    out.normal = unit_or_zero(sum);
    return out;
}

std::vector<SharpTurn> sharp_turns(std::span<const FoldStretch> stretches,
                                   std::span<const TraceSegment> segments, const TriMesh& mesh) {
    std::vector<SharpTurn> turns;
    for (const FoldStretch& s : stretches) {
        const SpanNormal before = mean_normal_over_span(segments, mesh, s.start - 0.5, s.start);
        const SpanNormal after = mean_normal_over_span(segments, mesh, s.end, s.end + 0.5);
        // A mean over fewer than three segments is not used, as can happen near a wall's end.
        if (before.segments < 3 || after.segments < 3) continue;
        const double angle = angle_between_deg(before.normal, after.normal);
        // The first test also keeps the divisor away from 0, and a NaN angle fails the second.
        // Folds of 20 degrees at 1.0 and 40 at 1.3 are placed at 72/60 = 1.2.
        if (s.angle_sum >= 30.0 && angle >= 30.0)
            turns.push_back({s.weighted_sum / s.angle_sum, angle});
    }
    return turns;
}

}  // namespace quorvel
