// One quorvel_remesh call as a host makes it, with the defaults for every
// optional input: the error text, or the result's faces and report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "quorvel.h"
#include "support/c_arrays.hpp"

namespace quorvel::test {

// Narrows the mesh to C arrays, runs the library once and copies the answer into owned containers,
// so an outcome outlives the result handle, which is freed on both paths. When `error` is set,
// `mesh` and `report` stay empty.
struct COutcome {
    std::string error;  // empty on success
    PolyMesh mesh;
    std::string report;
};

inline COutcome remesh_through_c(const TriMesh& mesh, const char* settings) {
    const CArrays in = CArrays::of(mesh);
    quorvel_result* r = quorvel_remesh(in.positions.data(), in.nv(), in.triangles.data(), in.nt(),
                                       nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                       nullptr, 0, nullptr, nullptr, 0, nullptr, settings, nullptr,
                                       nullptr);
    COutcome out;
    if (quorvel_result_ok(r) != 1) {
        out.error = quorvel_result_error(r);
        quorvel_result_free(r);
        return out;
    }
    out.report = quorvel_result_report(r);
    // The counts size the buffers before the copy calls fill them: three floats per vertex, one
    // size per face, one index per face corner.
    std::vector<float> p(3 * quorvel_result_vertex_count(r));
    std::vector<std::int32_t> sizes(quorvel_result_face_count(r));
    std::vector<std::uint32_t> corners(quorvel_result_corner_count(r));
    quorvel_result_copy_positions(r, p.data());
    quorvel_result_copy_faces(r, sizes.data(), corners.data());
    quorvel_result_free(r);
    for (std::size_t v = 0; v < p.size() / 3; ++v)
        out.mesh.positions.push_back(Vec3(p[3 * v], p[3 * v + 1], p[3 * v + 2]));
    std::size_t at = 0;
    for (const std::int32_t n : sizes) {
        // Faces lie end to end in `corners`, so `at` is the running sum of sizes: sizes 4, 3 take
        // corners 0 to 3, then 4 to 6.
        out.mesh.faces.emplace_back(corners.begin() + at, corners.begin() + at + n);
        at += std::size_t(n);
    }
    return out;
}

}  // namespace quorvel::test
