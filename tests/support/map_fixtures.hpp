// Inputs of the map stages built by hand for tests: a bare work surface and
// cross fields that fix the map's axes without running the field solver.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "crossfield/cross_field.hpp"
#include "crossfield/frames.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvel::fixtures {

// Only what the map problem reads: the mesh, the hard edges and a size scale of 1.
inline WorkSurface plain_surface(TriMesh mesh, std::vector<VertexPair> hard = {}) {
    WorkSurface s;
    s.size_scale.assign(mesh.positions.size(), 1.0);
    s.mesh = std::move(mesh);
    s.hard_edges = std::move(hard);
    return s;
}

// Angles and matchings 0; the listed vertices singular (index 1).
inline CrossField flat_field(const TriMesh& mesh, const std::vector<std::uint32_t>& singular = {}) {
    CrossField field;
    field.angle.assign(mesh.triangles.size(), 0.0);
    field.matching.assign(3 * mesh.triangles.size(), 0);
    field.index.assign(mesh.positions.size(), 0);
    for (const std::uint32_t v : singular) field.index.at(v) = 1;
    return field;
}

// On a mesh in the plane z = 0 wound about +z: every face's u axis along +x
// and its v axis along +y, with no matching and no singular vertex.
inline CrossField axis_aligned_field(const TriMesh& mesh) {
    auto frames = build_work_frames(mesh);
    QUORVEL_CHECK(static_cast<bool>(frames), "the fixture has frames");
    CrossField field = flat_field(mesh);
    for (std::size_t f = 0; f < mesh.triangles.size(); ++f)
        field.angle[f] = -std::atan2(frames->tangent[f].y(), frames->tangent[f].x());
    return field;
}

}  // namespace quorvel::fixtures
