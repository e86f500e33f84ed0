#include "metrics/turned_faces.hpp"

#include <cmath>
#include <limits>

#include "base/error.hpp"

namespace quorvel {

namespace {

inline double dot3(const Vec3& a, const Vec3& b) {
    return (a.x() * b.x() + a.y() * b.y()) + a.z() * b.z();
}

// Diagonal of the surface's bounding box, at least the smallest normal f64;
// infinite for a surface without positions.
double surface_scale(const TriMesh& surface) {
    constexpr double smallest = std::numeric_limits<double>::min();
    if (surface.positions.empty()) return std::numeric_limits<double>::infinity();
    Vec3 lo = surface.positions.front(), hi = lo;
    for (const Vec3& p : surface.positions) {
        for (int k = 0; k < 3; ++k) {
            if (p[k] < lo[k]) lo[k] = p[k];
            if (p[k] > hi[k]) hi[k] = p[k];
        }
    }
    const Vec3 e = hi - lo;
    const double length = std::sqrt((e.x() * e.x() + e.y() * e.y()) + e.z() * e.z());
    return length >= smallest ? length : smallest;  // also replaces NaN
}

bool is_turned_over(const TriMesh& surface, const Bvh& bvh, const PolyMesh& mesh,
                    const std::vector<std::uint32_t>& face, double tiny_area) {
    const std::size_t n = face.size();
    if (n == 0) return true;  // no corners, no normal
    Vec3 twice_area = Vec3::Zero();
    Vec3 sum = Vec3::Zero();
    for (std::size_t k = 0; k < n; ++k) {
        const Vec3& p = at(mesh.positions, face[k]);
        const Vec3& next = at(mesh.positions, face[(k + 1) % n]);
        twice_area += p.cross(next);
        sum += p;
    }
    const Vec3 area = 0.5 * twice_area;
    if (area.norm() < tiny_area) return true;  // too small to have a normal

    const Vec3 centroid = sum / double(n);
    double radius = 0.0;
    for (const std::uint32_t v : face) {
        const double d = (mesh.positions[v] - centroid).norm();
        if (d > radius) radius = d;  // NaN is passed over
    }

    if (nearest_point_within(bvh, centroid, radius).found)
        return !nearest_point_facing(bvh, centroid, surface, area, radius).found;

    const NearestHit nearest = nearest_point(bvh, centroid);
    if (!nearest.found) {
        // Without triangles there is nothing to be turned against; with
        // triangles only a centroid that is not a number finds none, and
        // such a face cannot be shown to lie the right way round.
        return !bvh.order.empty();
    }
    return !(dot3(triangle_area_vector(surface, nearest.triangle), area) > 0.0);
}

}  // namespace

void check_faces_against_surface(const TriMesh& surface, const Bvh& bvh, const PolyMesh& mesh,
                                 double length, std::vector<std::uint32_t>& list) {
    QUORVEL_CHECK(mesh.faces.size() < 0xFFFFFFFFull, "a polygon mesh has fewer than 2^32 faces");
    const double tiny_area = 1e-12 * (length * length);
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f)
        if (is_turned_over(surface, bvh, mesh, mesh.faces[f], tiny_area)) list.push_back(f);
}

std::vector<std::uint32_t> turned_over_faces(const TriMesh& surface, const Bvh& bvh,
                                             const PolyMesh& mesh) {
    std::vector<std::uint32_t> list;
    check_faces_against_surface(surface, bvh, mesh, surface_scale(surface), list);
    return list;
}

std::uint64_t count_turned_over_faces(const TriMesh& surface, const Bvh& bvh,
                                      const PolyMesh& mesh) {
    return turned_over_faces(surface, bvh, mesh).size();
}

}  // namespace quorvel
