// The whole run of the "instant-meshes" method: the cleaned input refined
// to a fine triangle mesh, an orientation field and then a position field
// solved coarse to fine on a vertex hierarchy, a quad graph extracted from
// the position field, its faces traced, split into quads and relaxed on the
// input surface. No work surface, cross field or layout; no stage calls,
// so it cannot be stopped. The same seed gives the same result whatever
// the number of workers.
#pragma once

#include <cstdint>
#include <optional>

#include "config.hpp"
#include "error.hpp"
#include "mesh/tri_mesh.hpp"
#include "remesh_output.hpp"

namespace quorvel {

struct InstantMeshesParams {
    std::optional<double> crease_angle;  // degrees; absent: only borders are features
    SizeTarget size_target;
    std::uint64_t orientation_sweeps = 6;
    std::uint64_t position_sweeps = 6;
    std::uint64_t relax_rounds = 2;
    std::uint64_t seed = 1;
    bool split_to_quads = true;   // fields at twice the edge length, faces split into quads
    bool border_features = true;  // border edges count as feature edges
};

// Errors only for the input: the mesh's validation error, InvalidMesh "mesh
// has no non-degenerate triangle", InvalidParameters "target quad count is
// zero" and "edge length {} is not positive" (and a refinement that would
// grow past the triangle limit).
Result<RemeshOutput> run_instant_meshes(const TriMesh& input, const InstantMeshesParams& params);

}  // namespace quorvel
