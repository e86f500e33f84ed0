// Queries on a triangle surface that a caller keeps between calls: locating
// a point on it, the tangent frame of a normal, the first aim from a place
// toward a target, and the straightest walk along the surface, on which the
// curve tracing and the exponential and logarithmic maps rest.
// The straightest walk (Polthier and Schmies 1998) moves in a triangle's
// plane and, at each edge crossed, turns its direction and a carried frame
// vector about that edge by the fold angle, so the walk keeps its angle to
// every edge and its length is measured along the surface.
// Input: a mesh with at least one triangle whose corners name existing
// vertices. The query is never written after building: any number of
// threads may query one at once. Nothing here fails; degenerate triangles
// carry a zero normal, and directions projected into them become zero.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

struct SurfaceQuery {
    TriMesh mesh;                        // a copy of the caller's mesh
    std::vector<std::uint32_t> opposite;  // per half-edge, kNone at a border
    Bvh bvh;                             // over all triangles, in triangle order
    std::vector<Vec3> normals;           // unit per triangle, zero when degenerate
    // The mesh's bounding-box diagonal (1 when it is 0 or not finite): what
    // a tiny step of a walk is a share of, so a model of any units walks alike.
    double length_unit = 1.0;
};

// The outcome of a straightest walk.
struct WalkResult {
    // One per edge crossed, at the crossing point, located in the triangle
    // entered, in walking order.
    std::vector<SurfaceLocation> crossings;
    SurfaceLocation end;  // where the walk stopped
    // The carried frame vector at the end, in the end triangle's plane and
    // of unit length; zero when it has no part in that plane.
    Vec3 frame_axis = Vec3::Zero();
    Vec3 second_axis = Vec3::Zero();  // end triangle normal x frame_axis
    // The walk stopped at a border edge or got stuck before covering its
    // length (no edge ahead, 64 tiny steps in a row, the visit cap). A walk
    // whose direction has no part in the start plane never moves and is not
    // torn.
    bool torn = false;
    std::uint32_t visits = 0;  // triangles visited, at most the cap
};

// Most triangles one walk visits; bounds its work whatever the input.
inline constexpr std::uint32_t kWalkVisitCap = 65536;

// Cost: O(n log n) for the tree, linear for the rest.
SurfaceQuery build_surface_query(const TriMesh& mesh);

// The closest place of the surface to the point; absent when the tree finds
// no triangle (a non-finite point). Cost: one nearest-point query.
std::optional<SurfaceLocation> locate_on_surface(const SurfaceQuery& query, const Vec3& point);

// Two unit vectors orthogonal to the unit normal and to each other, with
// t1 x t2 = n (Duff et al. 2017); a normal with z = -0 takes the lower
// branch, so (0, 0, 1) gives (0, 1, 0), (-1, 0, 0) and (0, 0, -1) gives
// (0, -1, 0), (-1, 0, 0).
std::pair<Vec3, Vec3> tangent_frame(const Vec3& n);

// A first tangent vector at `from` toward `target`: the part of the offset
// in from's plane, as long as the straight distance. When the target lies
// steeply above or below the plane (the in-plane part shorter than half the
// distance), the aim runs instead toward the surface point nearest to
// `midpoint`, as long as the path through that point.
Vec3 aim_tangent(const SurfaceQuery& query, const SurfaceLocation& from, const Vec3& target,
                 const Vec3& midpoint);

// Walks from `from` along `direction` projected into from's plane, carrying
// `frame` along, for max(length, 0) measured on the surface. Each step
// costs three edge tests and one neighbour lookup; at most `visit_cap`
// triangles are visited (a caller with a budget of its own passes less than
// kWalkVisitCap).
WalkResult walk_straightest(const SurfaceQuery& query, const SurfaceLocation& from,
                            const Vec3& direction, const Vec3& frame, double length,
                            std::uint32_t visit_cap = kWalkVisitCap);

}  // namespace quorvel
