// The f64 triple of the core (positions, normals, directions) and the one
// rule for making unit vectors: multiply by the reciprocal length when that
// reciprocal is a finite number above 0, else give the zero vector. So
// degenerate geometry yields zero vectors, never NaN and never an error.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

namespace quorvel {

using Vec3 = Eigen::Vector3d;
using Tri = std::array<std::uint32_t, 3>;
using EdgeKey = std::array<std::uint32_t, 2>;  // (smaller vertex, larger vertex)
// Two vertices of an edge in the orientation it was produced in.
using VertexPair = std::pair<std::uint32_t, std::uint32_t>;

// The index that stands for "none" in every u32 index list.
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// True when 1 / length is a finite number above 0.
inline bool has_unit_reciprocal(double length) {
    const double r = 1.0 / length;
    return std::isfinite(r) && r > 0.0;
}

inline Vec3 unit_or_zero(const Vec3& v) {
    const double r = 1.0 / v.norm();
    if (std::isfinite(r) && r > 0.0) return v * r;
    return Vec3::Zero();
}

// The diagonal of the points' axis-aligned box; +infinity for no points
// (the -infinity extents square to infinity). NaN coordinates are passed over.
inline double box_diagonal(std::span<const Vec3> points) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Vec3 lo = Vec3::Constant(inf), hi = Vec3::Constant(-inf);
    for (const Vec3& p : points) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    return (hi - lo).norm();
}

}  // namespace quorvel
