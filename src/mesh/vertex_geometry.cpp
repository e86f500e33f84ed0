#include "mesh/vertex_geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/parallel.hpp"

namespace quorvel {

std::vector<double> vertex_areas(const TriMesh& mesh) {
    // The triangle measures on the pool; the sums stay in triangle order.
    const std::vector<double> third = parallel_map(mesh.triangles.size(), [&](std::size_t t) {
        return triangle_area_vector(mesh, static_cast<std::uint32_t>(t)).norm() / 3.0;
    });
    std::vector<double> areas(mesh.positions.size(), 0.0);
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
        for (const std::uint32_t v : mesh.triangles[t]) at(areas, v) += third[t];
    return areas;
}

std::vector<Vec3> vertex_normals(const TriMesh& mesh) {
    // Each triangle's angle-weighted normal at its corners on the pool; the
    // sums stay in triangle order, so the result is that of one pass.
    const auto corners = parallel_map(mesh.triangles.size(), [&](std::size_t ti) {
        const auto t = static_cast<std::uint32_t>(ti);
        const Vec3 n = unit_or_zero(triangle_area_vector(mesh, t));
        const Tri& tri = mesh.triangles[t];
        // Unit sides k -> k + 1; the side towards corner k - 1 is the negated
        // side k - 1 -> k, which is the same unit vector to the last bit.
        Vec3 side[3];
        for (int k = 0; k < 3; ++k)
            side[k] = unit_or_zero(mesh.positions[tri[(k + 1) % 3]] - mesh.positions[tri[k]]);
        std::array<Vec3, 3> weighted;
        for (int k = 0; k < 3; ++k) {
            const double angle = std::acos(std::clamp(-side[k].dot(side[(k + 2) % 3]), -1.0, 1.0));
            weighted[k] = n * angle;
        }
        return weighted;
    });
    std::vector<Vec3> normals(mesh.positions.size(), Vec3::Zero());
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) at(normals, mesh.triangles[t][k]) += corners[t][k];
    parallel_for(normals.size(), 1024, [&](std::size_t v) { normals[v] = unit_or_zero(normals[v]); });
    return normals;
}

}  // namespace quorvel
