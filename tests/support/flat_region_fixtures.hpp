// Triangle meshes for the n-gon prepass: solids with flat faces bounded by
// sharp edges, and the few shapes whose flat parts must not come out as
// regions (a face with a hole, an L-shaped cap, a disc made twice).
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel::fixtures {

// Two discs of `n` rim vertices in the plane z = 0 on one rim, the first
// facing +z, the second facing -z, each fanned round a centre of its own.
inline TriMesh discs_back_to_back(std::uint32_t n) {
    TriMesh m;
    for (std::uint32_t k = 0; k < n; ++k) {
        const double a = 2.0 * std::numbers::pi * k / n;
        m.positions.push_back(Vec3(std::cos(a), std::sin(a), 0.0));
    }
    const auto up = std::uint32_t(m.positions.size());
    m.positions.push_back(Vec3::Zero());
    const auto down = std::uint32_t(m.positions.size());
    m.positions.push_back(Vec3::Zero());
    for (std::uint32_t k = 0; k < n; ++k) m.triangles.push_back({up, k, (k + 1) % n});
    for (std::uint32_t k = 0; k < n; ++k) m.triangles.push_back({down, (k + 1) % n, k});
    return m;
}

// The unit cube whose bottom has a vertex m = 8 at the middle of its
// diagonal 0 - 2 and a triangle without area (0, 2, m) along it: the bottom
// comes apart into two halves on either side of that triangle.
inline TriMesh cube_with_flat_sliver() {
    TriMesh m = cube();
    m.positions.push_back(Vec3(0.5, 0.5, 0.0));
    m.triangles[0] = {0, 8, 1};
    m.triangles.push_back({8, 2, 1});
    m.triangles.push_back({0, 2, 8});
    return m;
}

// The unit cube with its top raised into a low pyramid (apex 8 at height
// 1 + rise): the top is not flat and stays for the quads, bottom and sides
// are flat and meet the top along the rim.
inline TriMesh cube_with_raised_top(double rise) {
    TriMesh m = cube();
    m.positions.push_back(Vec3(0.5, 0.5, 1.0 + rise));
    m.triangles[2] = {4, 5, 8};
    m.triangles[3] = {5, 6, 8};
    m.triangles.push_back({6, 7, 8});
    m.triangles.push_back({7, 4, 8});
    return m;
}

inline TriMesh voxel_triangles(const std::vector<std::array<int, 3>>& cells, int divisions) {
    return triangulate_faces(voxel_surface(cells, divisions));
}

// Three unit voxels in an L: L-shaped caps, six rectangular sides.
inline TriMesh l_prism() { return voxel_triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1); }

}  // namespace quorvel::fixtures
