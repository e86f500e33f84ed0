#include "methods/triangles_turned.hpp"

#include <algorithm>
#include <cmath>

#include "base/angles.hpp"
#include "base/parallel.hpp"
#include "preprocess/dynamic_mesh.hpp"

namespace quorvel {

namespace {

// A mended triangle faces the input under it at least this much (the dot
// product of the unit normals) and its corners have at least this sine, so
// that it stays mended when positions are rounded to float.
constexpr double kLeastFacing = 0.05;
constexpr double kLeastSine = 1e-3;

// Relative distance within which another input triangle ties with the one
// nearest a triangle's centre; its square, times the input's size, where
// that centre lies on the input.
constexpr double kTie = 1e-4;

// The dot product of a unit normal with input triangle t's; 1 for a
// triangle without a normal.
double facing_of(const Bvh& input, std::uint32_t t, const Vec3& unit) {
    const CornerTriple& c = input.corners[t];
    const Vec3 m = unit_or_zero((c[1] - c[0]).cross(c[2] - c[0]));
    return m == Vec3::Zero() ? 1.0 : unit.dot(m);
}

}  // namespace

bool is_turned(std::span<const Vec3> positions, const Tri& t, const Bvh& input) {
    const Vec3& p0 = positions[t[0]];
    const Vec3& p1 = positions[t[1]];
    const Vec3& p2 = positions[t[2]];
    const Vec3 n = (p1 - p0).cross(p2 - p0);
    const double length = n.norm();
    if (!(length > 0.0)) return true;
    if (std::sin(smallest_angle_of_points(p0, p1, p2)) < kLeastSine) return true;
    const Vec3 centre = (p0 + p1 + p2) / 3.0;
    const NearestHit hit = nearest_point(input, centre);
    if (!hit.found) return false;
    const Vec3 unit = n / length;
    double facing = facing_of(input, hit.triangle, unit);
    // An input triangle turned against this one as near to its centre as
    // the nearest (the nearest point a rim corner or side shared by
    // several) counts as under it too: which of them a judge takes is a
    // matter of rounding.
    const BvhNode& root = input.nodes.front();
    const double reach =
        std::sqrt(hit.squared_distance) * (1.0 + kTie) + kTie * kTie * (root.max - root.min).norm();
    const NearestHit against = nearest_point_facing_corners(input, centre, -unit, reach);
    if (against.found) facing = std::min(facing, facing_of(input, against.triangle, unit));
    return facing < kLeastFacing;
}

std::vector<std::uint32_t> turned_slots(std::span<const Vec3> positions,
                                        std::span<const Tri> triangles, const Bvh& input) {
    const std::vector<char> marks = parallel_map(triangles.size(), [&](std::size_t s) {
        const Tri& t = triangles[s];
        return char(is_live(t) && is_turned(positions, t, input));
    });
    std::vector<std::uint32_t> slots;
    for (std::uint32_t s = 0; s < marks.size(); ++s)
        if (marks[s]) slots.push_back(s);
    return slots;
}

}  // namespace quorvel
