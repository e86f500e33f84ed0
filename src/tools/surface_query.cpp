/*
 * Answers place, direction and walking questions on a mesh from tables built once. The build step
 * stores per-triangle normals, half-edge neighbours, a search tree and a length scale, all indexed
 * by the numbering of the mesh copy kept beside them. The walk carries a point, a unit direction
 * and a frame vector from triangle to triangle, using the neighbour table to cross edges and the
 * normals to turn both vectors. Locating and steep aiming go through the tree instead.
 */
#include "tools/surface_query.hpp"

#include <cmath>
#include <limits>

#include "mesh/topology.hpp"

namespace quorvel {

namespace {

using u32 = std::uint32_t;

// Rates at or below this count as running parallel to an edge.
constexpr double kMinRate = 1e-14;
// Steps this short, as a share of the length unit, count as tiny; more than
// kTinyStepCap in a row is stuck.
constexpr double kTinyStep = 1e-12;
constexpr int kTinyStepCap = 64;

Vec3 in_plane(const Vec3& v, const Vec3& n) { return v - n * v.dot(n); }

}  // namespace

SurfaceQuery build_surface_query(const TriMesh& mesh) {
    SurfaceQuery query;
    query.normals = triangle_normals(mesh, 0, static_cast<u32>(mesh.triangles.size()));
    query.mesh = mesh;
    query.opposite = opposite_half_edges(query.mesh).first;
    query.bvh = build_bvh_for_mesh(query.mesh);
    const double diagonal = box_diagonal(query.mesh.positions);
    // A diagonal of 200 makes steps up to 2e-10 count as tiny in a walk.
    if (diagonal > 0.0 && std::isfinite(diagonal)) query.length_unit = diagonal;
    return query;
}

std::optional<SurfaceLocation> locate_on_surface(const SurfaceQuery& query, const Vec3& point) {
    const NearestHit hit = nearest_point(query.bvh, point);
    if (!hit.found) return std::nullopt;
    return barycentric_on_triangle(query.mesh, hit.triangle, hit.point);
}

std::pair<Vec3, Vec3> tangent_frame(const Vec3& n) {
    // Giving s the sign of n.z keeps s + n.z at least 1 in magnitude, so the division below holds
    // for every unit normal.
    const double s = std::copysign(1.0, n.z());
    const double a = -1.0 / (s + n.z());
    const Vec3 t1(n.x() * n.y() * a, s + n.y() * n.y() * a, -n.y());
    return {t1, n.cross(t1)};
}

Vec3 aim_tangent(const SurfaceQuery& query, const SurfaceLocation& from, const Vec3& target,
                 const Vec3& midpoint) {
    const Vec3& n = at(query.normals, from.triangle);
    const Vec3& p = from.point;
    const Vec3 d = target - p;
    const Vec3 dp = in_plane(d, n);
    const double o = d.norm();
    const double t = dp.norm();
    // With normal (0, 0, 1) and offset (3, 0, 4), t = 3 reaches half of o = 5, so the aim is (5,
    // 0, 0). Coinciding points also return here, with zero.
    if (t >= 0.5 * o) return unit_or_zero(dp) * o;
    // Steeply above or below: aim through the surface under the midpoint, so
    // the first walk heads the way the surface actually runs.
    const NearestHit hit = nearest_point(query.bvh, midpoint);
    if (!hit.found) return dp;
    const Vec3 q = hit.point - p;
    return unit_or_zero(in_plane(q, n)) * (q.norm() + (target - hit.point).norm());
}

WalkResult walk_straightest(const SurfaceQuery& query, const SurfaceLocation& from,
                            const Vec3& direction, const Vec3& frame, double length,
                            std::uint32_t visit_cap) {
    const TriMesh& mesh = query.mesh;
    u32 t = from.triangle;
    Vec3 p = from.point;
    Vec3 n = at(query.normals, t);
    Vec3 d = unit_or_zero(in_plane(direction, n));
    Vec3 a = frame;
    double remaining = std::max(length, 0.0);
    WalkResult result;
    // A walk with no direction in the start plane has nowhere to go; any
    // other stop with length left is a walk that got stuck.
    const bool has_direction = !d.isZero(0.0);
    int tiny = 0;
    u32 visits = 0;
    while (remaining > 0.0 && !d.isZero(0.0)) {
        ++visits;
        const Tri& tri = at(mesh.triangles, t);
        int edge = -1;
        double s = std::numeric_limits<double>::infinity();
        for (int i = 0; i < 3; ++i) {
            const Vec3& c0 = at(mesh.positions, tri[i]);
            const Vec3& c1 = at(mesh.positions, tri[(i + 1) % 3]);
            // For corners counterclockwise about n, w points out of the triangle across this edge.
            // It is zero for a zero-length edge or a zero normal, so a degenerate triangle offers
            // no exit and stops the walk.
            const Vec3 w = unit_or_zero((c1 - c0).cross(n));
            if (w.isZero(0.0)) continue;
            const double r = d.dot(w);
            if (!(r > kMinRate)) continue;
            // Distance to the edge over the rate of approach: 2 units away at rate 0.5 is 4 along
            // d. Rounding can leave p slightly past an edge, hence the floor at 0.
            const double distance = std::max(0.0, (c0 - p).dot(w) / r);
            if (edge < 0 || distance < s) {
                edge = i;
                s = distance;
            }
        }
        if (edge < 0) break;
        if (remaining <= s) {
            p += d * remaining;
            remaining = 0.0;
            break;
        }
        p += d * s;
        remaining -= s;
        tiny = s <= kTinyStep * query.length_unit ? tiny + 1 : 0;
        // Half-edge 3t + i runs from corner i of triangle t, so dividing by 3 gives the neighbour
        // back.
        const u32 next = at(query.opposite, 3 * std::size_t(t) + u32(edge));
        if (next == kNone || tiny > kTinyStepCap) break;
        const u32 t_next = next / 3;
        const Vec3& n_next = at(query.normals, t_next);
        const Vec3 e = unit_or_zero(at(mesh.positions, tri[(edge + 1) % 3]) -
                                    at(mesh.positions, tri[edge]));
        // Signed fold angle about the edge: e = (1, 0, 0), n = (0, 0, 1) and n_next = (0, -1, 0)
        // give a quarter turn, taking d = (0, -1, 0) to (0, 0, -1).
        const double phi = std::atan2(e.dot(n.cross(n_next)), n.dot(n_next));
        const Eigen::Quaterniond turn(std::cos(0.5 * phi), e.x() * std::sin(0.5 * phi),
                                      e.y() * std::sin(0.5 * phi), e.z() * std::sin(0.5 * phi));
        d = unit_or_zero(in_plane(turn * d, n_next));
        a = turn * a;
        result.crossings.push_back(barycentric_on_triangle(mesh, t_next, p));
        t = t_next;
        n = n_next;
        // Tested after the crossing, so a capped walk ends in the triangle just entered, matching
        // its last crossing.
        if (visits >= visit_cap) break;
    }
    result.torn = has_direction && remaining > 0.0;
    result.visits = visits;
    result.end = barycentric_on_triangle(mesh, t, p);
    result.frame_axis = unit_or_zero(in_plane(a, n));
    result.second_axis = n.cross(result.frame_axis);
    return result;
}

}  // namespace quorvel
