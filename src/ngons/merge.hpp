// Coplanar face merging, the last step of the n-gon mode: neighbouring faces
// of a result that lie in one plane are joined into larger flat polygons.
// Faces are grouped into components across every edge that is not sharp
// (a crease of weight at least `crease_limit`), non-manifold or mis-oriented;
// a flat component is merged whole when no crease, blocked edge or group
// border lies inside it, else face by face, and vertices left between two
// faces on a straight shared boundary are taken out. Every polygon made must
// pass the acceptance rules (ngons/acceptance.hpp); a component with a merged
// face that fails the final check is put back as it was.
//
// Assumes corners index the positions and `groups` is empty or one per face
// (anything else is an internal fault). The mesh is only read; the answer
// depends on its arguments alone (hash tables are only looked up), faces
// come out in index order and vertices in order of first use. No threads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "meshing/creases.hpp"
#include "ngons/flat_regions.hpp"

namespace quorvel {

struct MergeResult {
    PolyMesh mesh;                            // the merged mesh
    std::vector<std::uint32_t> vertex_map;    // per input vertex: its merged index, or kNone
                                              // when no merged face uses it
    std::vector<std::uint32_t> face_source;   // per merged face: the input face it stands for
    std::vector<std::uint8_t> merged;         // per merged face: 1 when made by merging
};

// `creases` of any weight, `blocked` pairs (either orientation) and borders
// between `groups` are never merged across; creases of weight at least
// options.crease_limit also bound the components. options.tolerance is a
// share of the bounding-box diagonal, options.max_turn in degrees.
// Cost: about linear in the mesh for components merged whole. Face by face,
// a seed tries its neighbours again after every merge it makes, and each
// refused proposal costs a smoothing test over its corners: a flat n x n
// grid that a light crease keeps from merging whole meets about n^3 / 5
// refusals (after every merge the seed proposes again each neighbour it
// meets before the one it merges with) of polygons of about 2.4 n corners,
// most of which fold in the first smoothing step.
MergeResult merge_coplanar_faces(const NgonOptions& options, const PolyMesh& mesh,
                                 std::span<const Crease> creases,
                                 std::span<const VertexPair> blocked,
                                 std::span<const std::uint32_t> groups);

}  // namespace quorvel
