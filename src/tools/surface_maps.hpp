// The exponential and logarithmic maps of a triangle surface, on the
// straightest walks of the surface query: exp walks from a place along a
// tangent vector for that vector's length; log finds the tangent vector at
// one place whose walk ends at another, by shooting and correcting the aim
// with the miss carried back in the walk's frame. Both only read the query,
// so calls may run in parallel. Neither fails: a walk that tears at a border
// ends there, and log keeps the guess that came closest.
#pragma once

#include "base/vec3.hpp"
#include "mesh/tri_mesh.hpp"
#include "tools/surface_query.hpp"

namespace quorvel {

// Most walks one logarithmic map shoots.
inline constexpr int kLogAttemptCap = 40;

// The end of the straightest walk from `from` along v for |v|: the
// direction is v's part in from's plane, the length all of |v|, so a part
// along the normal lengthens the walk. A v along the normal gives from.
SurfaceLocation surface_exp(const SurfaceQuery& query, const SurfaceLocation& from, const Vec3& v);

// A vector in the plane of from's triangle whose exp ends at `to`, within
// 1e-9 of the straight distance when the shooting converges; zero when the
// two points coincide. Cost: at most kLogAttemptCap walks.
Vec3 surface_log(const SurfaceQuery& query, const SurfaceLocation& from, const SurfaceLocation& to);

}  // namespace quorvel
