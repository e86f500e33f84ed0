// Turning the caller's polygon-mesh arrays into the core's records: the
// PolyMesh (face k takes the next face_sizes[k] corners) and the crease list
// of the reflection check and repair. Faces of any size are accepted, also
// faces of fewer than three corners and faces that repeat a vertex; only
// what would make the core read out of range is refused. Counts are checked
// before any product of them is formed or any array is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "read.hpp"
#include "tools/reflection_context.hpp"

namespace quorvel::capi {

// The arrays as the caller passed them.
struct PolyMeshArgs {
    const float* positions = nullptr;  // 3 per vertex
    std::size_t n_vertices = 0;
    const std::uint32_t* face_sizes = nullptr;  // corners of each face
    std::size_t n_faces = 0;
    const std::uint32_t* corners = nullptr;  // the vertices of every face in turn
    std::size_t n_corners = 0;
    const std::uint32_t* crease_pairs = nullptr;  // 2 per crease
    const float* crease_values = nullptr;         // 1 per crease
    std::size_t n_creases = 0;
};

struct PolyMeshInput {
    PolyMesh mesh;
    std::vector<CreaseValue> creases;  // in the caller's order, pairs as given
};

// The mesh and creases, or the first fault met, in this order: missing mesh
// arrays, counts too large for u32 indices, missing crease arrays, face
// sizes that do not add up to the corner count, a corner and then a crease
// end naming no vertex.
ReadResult<PolyMeshInput> read_polygon_mesh(const PolyMeshArgs& args);

// A caller's option: kept when finite and not negative (-0 included), else
// the default.
double settled_option(double value, double fallback);

}  // namespace quorvel::capi
