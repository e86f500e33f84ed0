// A low mesh to bake a detailed mesh onto, as a host would have one before
// it has a UV atlas: the mesh decimated, with smooth vertex normals and UVs
// by projection along z onto the square of its x-y bounds. Triangles come
// nearest to +z first, so each texel shows the side that faces +z.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "mesh/vertex_geometry.hpp"
#include "preprocess/decimate.hpp"
#include "tools/height_bake.hpp"

namespace quorvel::test {

inline LowMesh projected_low_mesh(const TriMesh& high, std::uint64_t n_triangles) {
    DynamicMesh editable = build_dynamic_mesh(high, {});
    decimate_to_count(editable, n_triangles);
    const TriMesh low = dynamic_mesh_to_tri_mesh(std::move(editable)).mesh;

    std::vector<double> depth(low.triangles.size(), 0.0);
    for (std::size_t t = 0; t < low.triangles.size(); ++t)
        for (std::uint32_t v : low.triangles[t]) depth[t] -= low.positions[v].z();
    std::vector<std::size_t> order(low.triangles.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return depth[a] < depth[b]; });

    Vec3 lo = low.positions.at(0), hi = lo;
    for (const Vec3& p : low.positions) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    // A 1% border all round, so the margin has room.
    const double extent = 1.02 * std::max(hi.x() - lo.x(), hi.y() - lo.y());
    LowMesh out;
    out.positions = low.positions;
    out.normals = vertex_normals(low);
    for (std::size_t t : order) {
        const Tri& tri = low.triangles[t];
        out.triangles.push_back(tri);
        std::array<std::array<double, 2>, 3> uv;
        for (int k = 0; k < 3; ++k) {
            const Vec3& p = low.positions[tri[k]];
            uv[k] = {(p.x() - lo.x()) / extent + 0.01, (p.y() - lo.y()) / extent + 0.01};
        }
        out.uvs.push_back(uv);
    }
    return out;
}

// The length of the bounding-box diagonal.
inline double box_diagonal(const std::vector<Vec3>& positions) {
    Vec3 lo = positions.at(0), hi = lo;
    for (const Vec3& p : positions) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    return (hi - lo).norm();
}

}  // namespace quorvel::test
