// The triangle mesh that the whole library computes on, its one validation,
// and the small per-triangle measures every stage uses. Half-edge k of
// triangle t is numbered 3t + k and runs from corner k to corner (k + 1) mod 3;
// corners 0, 1, 2 define the front side by the right-hand rule.
// Operations here are pure and single-threaded; everything that indexes a
// TriMesh first runs validate_mesh or works on a mesh built by the core.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "error.hpp"
#include "vec3.hpp"

namespace quorvel {

struct TriMesh {
    std::vector<Vec3> positions;  // vertex v is entry v
    std::vector<Tri> triangles;   // corner k of triangle t is triangles[t][k]
};

struct EdgeLengthStats {
    double min = 0.0;
    double mean = 0.0;
    double max = 0.0;
};

// A place on a triangle of a surface.
struct SurfaceLocation {
    double weight1 = 0.0;  // barycentric weight of corner 1 (not clamped)
    double weight2 = 0.0;  // barycentric weight of corner 2; corner 0 has 1 - both
    Vec3 point = Vec3::Zero();
    std::uint32_t triangle = 0;
};

// Nothing, or InvalidMesh: no triangles, a non-finite vertex, a missing vertex.
Status validate_mesh(const TriMesh& mesh);

// 0.5 * ((p1 - p0) x (p2 - p0)): length is the area, direction the front normal.
inline Vec3 triangle_area_vector(const TriMesh& mesh, std::uint32_t t) {
    const Tri& tri = at(mesh.triangles, t);
    const Vec3& p0 = at(mesh.positions, tri[0]);
    const Vec3& p1 = at(mesh.positions, tri[1]);
    const Vec3& p2 = at(mesh.positions, tri[2]);
    return 0.5 * (p1 - p0).cross(p2 - p0);
}

EdgeLengthStats edge_length_stats(const TriMesh& mesh);

// Unit normals of triangles first .. end - 1; zero for degenerate triangles.
std::vector<Vec3> triangle_normals(const TriMesh& mesh, std::uint32_t first, std::uint32_t end);

// Corner positions [p0, p1, p2] of triangles first .. end - 1.
std::vector<std::array<Vec3, 3>> triangle_corners(const TriMesh& mesh, std::uint32_t first,
                                                  std::uint32_t end);

// Unit direction, within the plane through origin with unit normal `normal`,
// towards the centroid of triangle t; absent when it has no length.
std::optional<Vec3> centroid_direction_in_plane(const TriMesh& mesh, const Vec3& origin,
                                                const Vec3& normal, std::uint32_t t);

// (poor, degenerate): degenerate triangles have almost no area for the mean
// edge length; poor ones have a corner below 5 degrees (degenerate included).
std::pair<std::uint64_t, std::uint64_t> count_poor_triangles(const TriMesh& mesh);

// Smallest corner angle in degrees; a corner with a zero-length edge is 90.
double smallest_angle(const Vec3& p0, const Vec3& p1, const Vec3& p2);

// Barycentric weights of the point's projection onto the plane of triangle t.
SurfaceLocation barycentric_on_triangle(const TriMesh& mesh, std::uint32_t t, const Vec3& point);

}  // namespace quorvel
