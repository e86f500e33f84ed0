// The "instant-meshes" method: attempts of instant_meshes_attempt (a
// position field on a vertex hierarchy, its quad graph traced into faces,
// split into quads and relaxed on the input), run as a ladder until one is
// the input's kind of surface and lies near it. No work surface, cross
// field or layout. The same seed gives the same result whatever the number
// of workers.
//
// Guarantees: the result has as many parts as the input, the same Euler
// characteristic, a border only along the input's borders, every edge with
// one side each way and no vertex in two fans, or a note says which of
// that fails: "the result's topology differs from the input's", or "the
// result lies far from parts of the input".
//
// Why a ladder: a field at one density cannot resolve a part thinner than
// its lattice step (a thin limb lost, torn off or cut short, a bore closed,
// a wall folded over). Spending faces only where they are needed, the
// run meshes again at the density asked for with the spacing narrowed
// round what was lost, round the faces that closed tears, round the rims
// of holes no border of the result follows, and round folds the mending
// does not lift, each round a bounded step finer and bounded in the faces
// it adds ("parts too thin for the target were meshed finer"). On a closed
// input the spacing can be taken instead from the girths of its
// cross-sections, so that only thin parts get finer. Where no local round
// does, the whole surface is meshed finer, edges 1 / sqrt(2) as long up to
// four times the quads asked for (at least 4096), while that brings the far
// parts nearer for the edge length ("the target was too coarse for the
// surface and was made finer"). A sound result spaced alike throughout
// that misses the count asked for by more than a tenth is meshed a few
// times more at an edge length scaled by the miss and the nearest kept,
// reporting the edge length asked for. Of results that all differ from
// the input, one at the density asked for that only spans holes of the
// input is preferred.
#pragma once

#include <cstdint>
#include <functional>

#include "base/error.hpp"
#include "mesh/tri_mesh.hpp"
#include "methods/instant_meshes_params.hpp"
#include "run/hard_edge_cache.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"

namespace quorvel {

// Errors only for the input: the mesh's validation error, InvalidMesh "mesh
// has no non-degenerate triangle", InvalidParameters "target quad count is
// zero", "edge length {} is not positive" and, when no attempt gave a face,
// "the target is too coarse for the surface: no face came out" (and a
// refinement that would grow past the triangle limit). Never an empty mesh.
Result<RemeshOutput> run_instant_meshes(const TriMesh& input, const InstantMeshesParams& params);

// A run with the method's constants and the settings (validated first),
// its attempts bounded by `most_faces` (InstantMeshesParams).
Result<RemeshOutput> remesh_instant_meshes(const InstantMeshesConstants& constants,
                                           const TriMesh& mesh, const Settings& settings,
                                           std::uint64_t most_faces = 0,
                                           std::function<Status()> checkpoint = {});

// The hard edges such a run keeps: the crease angle alone decides.
Result<FoundHardEdges> instant_meshes_hard_edges(HardEdgeFinder& finder, const Settings& settings);

}  // namespace quorvel
