// The whole run of the "instant-meshes" method: the cleaned input refined
// to a fine triangle mesh, an orientation field and then a position field
// solved coarse to fine on a vertex hierarchy, a quad graph extracted from
// the position field, its faces traced, its holes closed and pinches split,
// split into quads and relaxed on the input surface. No work surface, cross
// field or layout; no stage calls, so it cannot be stopped. The same seed
// gives the same result whatever the number of workers.
//
// The result is the input's kind of surface: as many parts, the same Euler
// characteristic, a border only along the input's borders, every edge with
// one side each way, no vertex in two fans. Where the field cannot resolve
// a part at the density asked for (a thin part lost, torn off or cut short)
// the run meshes that part again with the field's spacing narrowed round it
// (and round the faces that closed tears, and round the rims of the input's
// holes that no border of the result follows while that costs at most half
// as many faces again as the first attempt), each round doubling the density
// there, at most eight times, and notes "parts too thin for the target were
// meshed finer"; a sound result with folded faces that the mending does
// not lift gets one round round them, kept only when it adds at most half
// as many faces again (when dropped, tried once more round only the folds
// the mending leaves). Parts are meshed finer only at
// the density asked for. On a closed input whose result is another kind of
// surface with nothing lost in one place (a strap fused to the shaft under
// it, most of a set of thin parts gone), the spacing is taken from the
// girths of its cross-sections instead, so only thin parts get finer.
// A sound result spaced alike throughout whose count misses the quads
// asked for by more than a tenth is meshed once or twice more at an edge
// length scaled by the miss, and the nearest sound one kept (reporting the
// edge length asked for).
// Where that does not do (a target the surface cannot carry, a narrow
// handle) it meshes the whole surface again with edges 1 / sqrt(2) as long,
// up to four times the quads asked for (at least 4096), and notes "the
// target was too coarse for the surface and was made finer". It stops
// early when that brings the far parts no nearer for the edge length (a
// part no density reaches, such as a sliver's sharp tip).
// On a closed input where no attempt keeps the input's kind of surface (a
// handle whose girth is under a lattice step, cut off by every narrowing
// round), the rounds run once more, the spacing round what the first attempt
// lost taken first from the girths of the cross-sections there (rays
// inwards for the solid, outwards for a bore: a few lattice steps round
// each), rising back to the asked spacing at a bounded slope. So they do
// too where the sound result costs more than twice the quads asked for (a
// block riddled with bores): the girths' result is kept when it has fewer
// faces and no more folded ones.
// What still differs is noted as "the result's topology differs from the
// input's" or "the result lies far from parts of the input"; of results
// that all differ, one at the density asked for that only spans holes of
// the input is preferred.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/error.hpp"
#include "mesh/tri_mesh.hpp"
#include "run/hard_edge_cache.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"

namespace quorvel {

// The method's fixed constants.
struct InstantMeshesConstants {
    std::uint64_t orientation_sweeps = 6;  // per hierarchy level
    std::uint64_t position_sweeps = 6;     // per hierarchy level
    std::uint64_t relax_rounds = 2;        // final relaxation on the input surface
    bool double_scale = true;              // field scale twice the target edge length
};

struct InstantMeshesParams {
    std::optional<double> crease_angle;  // degrees; absent: only borders are features
    SizeTarget size_target;
    std::uint64_t orientation_sweeps = 6;
    std::uint64_t position_sweeps = 6;
    std::uint64_t relax_rounds = 2;
    std::uint64_t seed = 1;
    bool split_to_quads = true;   // fields at twice the edge length, faces split into quads
    bool border_features = true;  // border edges count as feature edges
    // The most faces a caller can use; 0: no bound. The rounds that refine
    // the surface end at the first attempt past it, and the choice is made
    // among the attempts so far.
    std::uint64_t most_faces = 0;
    // Called after every step of an attempt (preprocess, hierarchy, fields,
    // extraction, relaxation): an Error ends the run with it, so that a
    // caller that reports progress can be asked to stop. Empty: none.
    std::function<Status()> checkpoint;
};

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
