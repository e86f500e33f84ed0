// A triangle mesh as a host passes it to the C interface: f32 positions and
// u32 triangles, three of each per element. `widened` is the mesh the
// library reads back from these arrays, for comparing the C answers with
// the core's answers on the very same input.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/tri_mesh.hpp"

namespace quorvel::test {

struct CArrays {
    std::vector<float> positions;
    std::vector<std::uint32_t> triangles;

    std::size_t nv() const { return positions.size() / 3; }
    std::size_t nt() const { return triangles.size() / 3; }

    static CArrays of(const TriMesh& mesh) {
        CArrays c;
        for (const Vec3& p : mesh.positions)
            for (int k = 0; k < 3; ++k) c.positions.push_back(static_cast<float>(p[k]));
        for (const Tri& t : mesh.triangles) c.triangles.insert(c.triangles.end(), t.begin(), t.end());
        return c;
    }

    TriMesh widened() const {
        TriMesh mesh;
        for (std::size_t v = 0; v < nv(); ++v)
            mesh.positions.push_back(
                Vec3(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]));
        for (std::size_t t = 0; t < nt(); ++t)
            mesh.triangles.push_back({triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]});
        return mesh;
    }
};

}  // namespace quorvel::test
