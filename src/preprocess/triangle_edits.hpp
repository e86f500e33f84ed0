// Small tests and measures that the edits of isotropic remeshing
// (isotropic), its finishing pass (isotropic_finish) and the triangles
// method's rim mend share: the size of an edge, whether a triangle has a
// narrow corner, whether a triangle is still there, a triangle's sides by
// length, and how far a flip moves the surface. Inline and pure.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "base/angles.hpp"
#include "base/numeric.hpp"
#include "base/vec3.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/dynamic_mesh.hpp"

namespace quorvel {

// The size of an edge: the smaller end size, a NaN size giving way to the
// other one.
inline double edge_size(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}

// Whether the triangle has a corner below `limit` (an angle under 90
// degrees whose cosine less 1e-6 is `near_cosine`): the same answer as
// smallest_angle_of_points(a, b, c) < limit, which the searches ask of
// every triangle. A corner whose cosine lies below `near_cosine` is wider
// than the limit by far more than any rounding of the arc cosine, so the
// arc cosines are taken only when some corner comes near the limit.
inline bool has_corner_below(const Vec3& a, const Vec3& b, const Vec3& c, double limit,
                             double near_cosine) {
    const Vec3 ab = unit_or_zero(b - a);
    const Vec3 ac = unit_or_zero(c - a);
    const Vec3 bc = unit_or_zero(c - b);
    const double at_a = ab.dot(ac), at_b = -ab.dot(bc), at_c = ac.dot(bc);
    // Also false for a NaN cosine, which the full test below then meets.
    if (at_a < near_cosine && at_b < near_cosine && at_c < near_cosine) return false;
    return smallest_angle_of_points(a, b, c) < limit;
}

inline bool has_corner_below(const DynamicMesh& mesh, const Tri& tri, double limit,
                             double near_cosine) {
    return has_corner_below(mesh.positions[tri[0]], mesh.positions[tri[1]], mesh.positions[tri[2]],
                            limit, near_cosine);
}

// Whether some live triangle has the three corners (in any order).
inline bool triangle_alive(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b,
                           std::uint32_t c) {
    for (const std::uint32_t s : at(mesh.vertex_triangles, a)) {
        const Tri& tri = mesh.triangles[s];
        if (triangle_has(tri, b) && triangle_has(tri, c)) return true;
    }
    return false;
}

// A side of a triangle: its length, its ends in the triangle's order and
// the corner across it.
struct Side {
    double length = 0.0;
    std::uint32_t next = kNone;
    std::uint32_t previous = kNone;
    std::uint32_t corner = kNone;
};

// The triangle's sides, each with its ends and opposite corner, shortest
// first (equal lengths in corner order).
inline std::array<Side, 3> sides_by_length(const DynamicMesh& mesh, const Tri& tri) {
    std::array<Side, 3> sides;
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t next = tri[(k + 1) % 3];
        const std::uint32_t previous = tri[(k + 2) % 3];
        sides[k] = {(mesh.positions[next] - mesh.positions[previous]).norm(), next, previous,
                    tri[k]};
    }
    std::stable_sort(sides.begin(), sides.end(), [](const Side& a, const Side& b) {
        return total_order_less(a.length, b.length);
    });
    return sides;
}

// Whether flipping the diagonal (a, b) of two triangles to (c, e) moves the
// surface by at most `share` of the new diagonal's length: the two
// diagonals pass each other that closely. True where they are parallel.
inline bool flip_stays_near(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& e,
                            double share) {
    const Vec3 n = (b - a).cross(e - c);
    const double length = n.norm();
    if (!has_unit_reciprocal(length)) return true;
    return std::abs((c - a).dot(n)) / length <= share * (e - c).norm();
}

}  // namespace quorvel
