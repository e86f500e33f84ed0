/*
 * Gathers the side lengths of the triangles, takes their median beside the box diagonal, and turns
 * the quotient of the two into a pass or an error.
 */
#include "mesh/mesh_extent.hpp"

#include <algorithm>
#include <vector>

#include "base/format.hpp"

namespace quorvel {

MeshExtent mesh_extent(const TriMesh& mesh) {
    std::vector<double> sides;
    sides.reserve(3 * mesh.triangles.size());
    for (const Tri& t : mesh.triangles)
        for (int k = 0; k < 3; ++k) {
            const double side = (at(mesh.positions, t[(k + 1) % 3]) - at(mesh.positions, t[k])).norm();
            if (side > 0.0) sides.push_back(side);
        }
    MeshExtent extent{.diagonal = box_diagonal(mesh.positions)};
    if (sides.empty()) return extent;
    // An even count picks the upper of the two middle sides: lengths 1, 2, 3, 4 give index 2 and
    // the median 3.
    const auto middle = sides.begin() + std::ptrdiff_t(sides.size() / 2);
    std::nth_element(sides.begin(), middle, sides.end());
    extent.median_side = *middle;
    return extent;
}

Status check_mesh_extent(const TriMesh& mesh) {
    const MeshExtent extent = mesh_extent(mesh);
    // Leaving here when no side has a length keeps the division below from dividing by zero.
    if (!(extent.median_side > 0.0)) return {};
    const double ratio = extent.diagonal / extent.median_side;
    if (ratio <= kMostExtentOverSide) return {};
    return Error::invalid_mesh(
        format("the bounding-box diagonal is {:.2e} median edges, more than the 1e7 the "
               "tolerances resolve (a vertex far off?)",
               ratio));
}

}  // namespace quorvel
