#include "mesh/vertex_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel {

std::vector<double> vertex_areas(const TriMesh& mesh) {
    std::vector<double> areas(mesh.positions.size(), 0.0);
    for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const double a = triangle_area_vector(mesh, t).norm() / 3.0;
        for (const std::uint32_t v : mesh.triangles[t]) at(areas, v) += a;
    }
    return areas;
}

std::vector<Vec3> vertex_normals(const TriMesh& mesh) {
    std::vector<Vec3> normals(mesh.positions.size(), Vec3::Zero());
    for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Vec3 n = unit_or_zero(triangle_area_vector(mesh, t));
        const Tri& tri = mesh.triangles[t];
        // Unit sides k -> k + 1; the side towards corner k - 1 is the negated
        // side k - 1 -> k, which is the same unit vector to the last bit.
        Vec3 side[3];
        for (int k = 0; k < 3; ++k)
            side[k] = unit_or_zero(mesh.positions[tri[(k + 1) % 3]] - mesh.positions[tri[k]]);
        for (int k = 0; k < 3; ++k) {
            const double angle = std::acos(std::clamp(-side[k].dot(side[(k + 2) % 3]), -1.0, 1.0));
            at(normals, tri[k]) += n * angle;
        }
    }
    for (Vec3& n : normals) n = unit_or_zero(n);
    return normals;
}

}  // namespace quorvel
