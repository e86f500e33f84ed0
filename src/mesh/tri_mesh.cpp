/*
 * Checks a mesh once, then measures its triangles: area, edge lengths, normals, angles and
 * barycentric weights. Each function reads the mesh it is given and returns a fresh value, so no
 * state is shared between calls. Areas and normals both come from triangle_area_vector, and
 * count_poor_triangles builds on edge_length_stats and smallest_angle. Collapsed triangles yield
 * zero vectors, an absent result or default weights instead of errors.
 */
#include "mesh/tri_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/angles.hpp"
#include "base/format.hpp"

namespace quorvel {

Status validate_mesh(const TriMesh& mesh) {
    if (mesh.triangles.empty()) return Error::invalid_mesh("mesh has no triangles");
    for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
        if (!mesh.positions[v].allFinite())
            return Error::invalid_mesh(format("vertex {} is not finite", v));
    }
    const std::size_t n = mesh.positions.size();
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const Tri& tri = mesh.triangles[t];
        if (tri[0] >= n || tri[1] >= n || tri[2] >= n)
            return Error::invalid_mesh(format("triangle {} references a missing vertex", t));
    }
    // Vertices that no triangle uses, and triangles that repeat a corner or have no area, pass as
    // valid, so the measures below must cope with them.
    return {};
}

double total_area(const TriMesh& mesh) {
    double area = 0.0;
    for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t)
        area += triangle_area_vector(mesh, t).norm();
    return area;
}

EdgeLengthStats edge_length_stats(const TriMesh& mesh) {
    // With no triangles, min stays infinite while mean and max are 0.
    EdgeLengthStats s{.min = std::numeric_limits<double>::infinity(), .mean = 0.0, .max = 0.0};
    double sum = 0.0;
    for (const Tri& tri : mesh.triangles) {
        const Vec3& p0 = at(mesh.positions, tri[0]);
        const Vec3& p1 = at(mesh.positions, tri[1]);
        const Vec3& p2 = at(mesh.positions, tri[2]);
        for (const double len : {(p1 - p0).norm(), (p2 - p1).norm(), (p0 - p2).norm()}) {
            sum += len;
            // NaN compares false both ways, so it moves neither bound.
            if (len < s.min) s.min = len;
            if (len > s.max) s.max = len;
        }
    }
    // Each triangle contributes three lengths, so an edge shared by two triangles weighs twice in
    // the mean. The 1.0 avoids 0 / 0 on an empty mesh.
    const double count = mesh.triangles.empty() ? 1.0 : 3.0 * double(mesh.triangles.size());
    s.mean = sum / count;
    return s;
}

std::vector<Vec3> triangle_normals(const TriMesh& mesh, std::uint32_t first, std::uint32_t end) {
    std::vector<Vec3> normals;
    // Guards the unsigned subtraction below: first 5 and end 3 would wrap to a reserve of
    // 4294967294.
    if (end <= first) return normals;
    normals.reserve(end - first);
    for (std::uint32_t t = first; t < end; ++t)
        normals.push_back(unit_or_zero(triangle_area_vector(mesh, t)));
    return normals;
}

std::vector<std::array<Vec3, 3>> triangle_corners(const TriMesh& mesh, std::uint32_t first,
                                                  std::uint32_t end) {
    std::vector<std::array<Vec3, 3>> corners;
    if (end <= first) return corners;
    corners.reserve(end - first);
    for (std::uint32_t t = first; t < end; ++t) {
        const Tri& tri = at(mesh.triangles, t);
        corners.push_back({at(mesh.positions, tri[0]), at(mesh.positions, tri[1]),
                           at(mesh.positions, tri[2])});
    }
    return corners;
}

std::optional<Vec3> centroid_direction_in_plane(const TriMesh& mesh, const Vec3& origin,
                                                const Vec3& normal, std::uint32_t t) {
    const Tri& tri = at(mesh.triangles, t);
    const Vec3 c = (at(mesh.positions, tri[0]) + at(mesh.positions, tri[1]) +
                    at(mesh.positions, tri[2])) /
                   3.0;
    const Vec3 d = c - origin;
    // Removes the part of d along the normal, which is exact only for a unit normal.
    const Vec3 in_plane = d - normal * d.dot(normal);
    // A zero length gives an infinite r and an infinite length gives 0; the test below rejects
    // both, and NaN too.
    const double r = 1.0 / in_plane.norm();
    if (std::isfinite(r) && r > 0.0) return in_plane * r;
    return std::nullopt;
}

double smallest_angle(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
    const Vec3* p[3] = {&p0, &p1, &p2};
    double smallest = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        const Vec3 a = unit_or_zero(*p[(k + 1) % 3] - *p[k]);
        const Vec3 b = unit_or_zero(*p[(k + 2) % 3] - *p[k]);
        // Rounding can push the dot just past 1, where acos returns NaN, hence the clamp. If only
        // p0 and p1 coincide, their corners read 90 but the corner at p2 reads about 0, which
        // wins.
        const double angle = std::acos(std::clamp(a.dot(b), -1.0, 1.0)) * kDegreesPerRadian;
        if (angle < smallest) smallest = angle;  // skips NaN
    }
    return smallest;
}

std::pair<std::uint64_t, std::uint64_t> count_poor_triangles(const TriMesh& mesh) {
    if (mesh.triangles.empty()) return {0, 0};
    const double mean = edge_length_stats(mesh).mean;
    // Scales with the squared mean edge, so resizing the mesh leaves the counts alone apart from
    // rounding: mean 2 gives about 1.73e-6.
    const double tiny_area = 4.330127018922193e-7 * mean * mean;
    std::uint64_t poor = 0;
    std::uint64_t degenerate = 0;
    for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        if (triangle_area_vector(mesh, t).norm() < tiny_area) {
            // Counted here without the angle test, since three coinciding corners read 90 degrees
            // and would not look poor.
            ++degenerate;
            ++poor;
            continue;
        }
        const Tri& tri = mesh.triangles[t];
        if (smallest_angle(mesh.positions[tri[0]], mesh.positions[tri[1]],
                           mesh.positions[tri[2]]) < 5.0)
            ++poor;
    }
    return {poor, degenerate};
}

SurfaceLocation barycentric_on_triangle(const TriMesh& mesh, std::uint32_t t, const Vec3& point) {
    const Tri& tri = at(mesh.triangles, t);
    const Vec3& p0 = at(mesh.positions, tri[0]);
    const Vec3 e1 = at(mesh.positions, tri[1]) - p0;
    const Vec3 e2 = at(mesh.positions, tri[2]) - p0;
    const Vec3 w = point - p0;
    const double d00 = e1.dot(e1), d01 = e1.dot(e2), d11 = e2.dot(e2);
    const double d20 = w.dot(e1), d21 = w.dot(e2);
    // Equals the squared length of e1 x e2, so it vanishes for collapsed triangles. Example: e1 =
    // (2,0,0), e2 = (0,4,0), w = (1,1,5) give det 64 and weights 32/64 = 0.5 and 16/64 = 0.25; the
    // height 5 drops out.
    const double det = d00 * d11 - d01 * d01;
    // Keeps the point as given, not its projection. If det is too small to divide by, both weights
    // stay 0, which puts the full weight on corner 0.
    SurfaceLocation loc{.point = point, .triangle = t};
    if (std::abs(det) > 1e-300) {
        loc.weight1 = (d11 * d20 - d01 * d21) / det;
        loc.weight2 = (d00 * d21 - d01 * d20) / det;
    }
    return loc;
}

}  // namespace quorvel
