// Checks of a mirror-symmetric result, for the tests of symmetric runs:
// whether every vertex has its exact image, and which faces cross the plane.
#pragma once

#include <array>
#include <cstddef>
#include <set>
#include <vector>

#include "mesh/poly_mesh.hpp"

namespace quorvel::test {

// Vertices whose image across the plane normal to `axis` (the coordinate
// negated, compared exactly) is no vertex of the mesh.
inline std::size_t vertices_without_image(const std::vector<Vec3>& positions, int axis) {
    std::set<std::array<double, 3>> points;
    for (const Vec3& p : positions) points.insert({p.x(), p.y(), p.z()});
    std::size_t missing = 0;
    for (const Vec3& p : positions) {
        std::array<double, 3> image{p.x(), p.y(), p.z()};
        image[axis] = -image[axis];
        if (!points.contains(image)) ++missing;
    }
    return missing;
}

// Faces with corners strictly on both sides of the plane.
inline std::size_t faces_across_plane(const PolyMesh& mesh, int axis) {
    std::size_t across = 0;
    for (const auto& face : mesh.faces) {
        bool below = false, above = false;
        for (const std::uint32_t v : face) {
            below = below || mesh.positions[v][axis] < 0.0;
            above = above || mesh.positions[v][axis] > 0.0;
        }
        if (below && above) ++across;
    }
    return across;
}

}  // namespace quorvel::test
