// Tests that a flat polygon must pass before the n-gon mode writes it as one
// face: a shape test (a simple counter-clockwise outline in its plane that
// turns like a convex-ish polygon, with no sliver-thin sector), a smoothing
// test (three Catmull-Clark steps in the polygon's own plane, outline kept
// sharp, some corners held, leave no face folded), and the chaining of
// directed border edges into one loop. The flat-region prepass, the restore
// of flat regions and coplanar merging all use them.
//
// All pure: no state, scratch memory only, the caller's thread. A corner not
// below the number of positions, or a hold-flag list not one per corner, is
// an internal fault, not a refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "base/vec3.hpp"

namespace quorvel {

using Vec2 = Eigen::Vector2d;

// The plane in which a flat polygon is seen; (u, v, normal) is right-handed.
struct PolygonPlane {
    Vec3 u = Vec3::UnitX();       // first in-plane unit vector
    Vec3 v = Vec3::UnitY();       // normal x u
    Vec3 centre = Vec3::Zero();   // a point of the plane; its builder says which
    Vec3 normal = Vec3::UnitZ();  // unit normal
};

// The plane through `centre` with unit normal `normal`, its in-plane basis
// from the branchless orthonormal-basis construction (u is that
// construction's second vector), so every builder gets the same basis.
PolygonPlane make_polygon_plane(const Vec3& normal, const Vec3& centre);

// (dot(p - centre, u), dot(p - centre, v)): a polygon counter-clockwise about
// the normal projects to a counter-clockwise one with positive area.
Vec2 project_into_plane(const PolygonPlane& plane, const Vec3& point);

// True when the outline, projected into the plane, bends backwards at no
// corner by more than `max_turn` (radians) and by at most 2 * max_turn in
// all, winds once counter-clockwise, and every sector about the corners'
// mean point is above 5 % of the mean sector. False for no corners.
bool polygon_shape_ok(const PolygonPlane& plane, std::span<const Vec3> positions,
                      std::span<const std::uint32_t> corners, double max_turn);

// True when the polygon has positive area in the plane and three Catmull-Clark
// steps of it, with its sides kept sharp and the corners whose hold flag is 1
// kept in place, give faces of area above 1e-12 of the polygon's both at
// their positions and at their limit positions. One flag per corner.
bool polygon_subdivision_ok(const PolygonPlane& plane, std::span<const Vec3> positions,
                            std::span<const std::uint32_t> corners,
                            std::span<const std::uint8_t> hold_flags);

// The vertices of the one loop that the directed edges (from, to) form, in
// edge direction from the first edge's from vertex; none when a vertex starts
// two edges, the walk breaks or leaves edges over, or there are fewer than
// three edges.
std::optional<std::vector<std::uint32_t>> chain_boundary_loop(std::span<const VertexPair> edges);

}  // namespace quorvel
