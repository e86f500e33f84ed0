// The back half of a layout attempt, shared by the quad-layout attempt and
// the integer-grid chain: it takes the quads that meshing or extraction made
// on the work surface and settles them on the input surface. It builds the
// held lines from the work surface's hard edges, relaxes the quads with the
// caller's relaxation, fits them to the input when the volume share asks for
// it, mends the faces left folded over the input, and finds the result's
// hard edges and creases. The caller runs its end
// checks after it, with the line targets handed back.
//
// Input: a quad mesh on the work surface whose faces index its positions, the
// piece's input mesh and the work surface of the front half. The mesh is
// changed in place. Only the two stage calls can fail; the relaxation, the
// fitting and the result edges report nothing. Runs on the thread of its
// attempt, the stages using the shared pool inside.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/error.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "methods/end_checks.hpp"
#include "preprocess/work_surface.hpp"
#include "relax/fitter.hpp"
#include "relax/line_targets.hpp"
#include "run/recorder.hpp"
#include "run/remesh_output.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// The caller's relaxation, its parameters bound in: moves the mesh over the
// tree of the input triangles, sliding along the held lines when there are any.
using RelaxOperation =
    std::function<void(PolyMesh& mesh, const Bvh& input_tree, const LineTargets* targets)>;

struct BackHalfRequest {
    // Vertices the meshing stage laid on the lines (on_line) and at line
    // corners or on the lines (fixed); absent: found by distance. Dropped
    // when the surface has no hard edges.
    std::optional<MarkedVertices> held_vertices;
    double edge_length = 0.0;  // the front half's target edge length
    double volume_fit = 0.0;   // share of the fitting move kept; not above 0 (or NaN): no fitting
    Fitter fitter = Fitter::LeastSquares;
    // The tree build_bvh_for_mesh(input) gives, when the caller has it;
    // else the back half builds it.
    const Bvh* input_tree = nullptr;
};

struct BackHalf {
    ResultEdges edges;                       // hard edges and creases of the result
    std::optional<LineTargets> line_targets;  // absent without hard edges on the surface
    // Faces the fitting left turned too far or dented after its last
    // put-back pass; 0 when fitting did not run.
    std::uint64_t n_unsettled_faces = 0;
    // Faces left folded over the input (folded_faces) after the mending.
    std::uint64_t n_folded_faces = 0;
};

// Stage "relaxation", the relaxation; with fitting the relaxed mesh recorded
// under "relaxation/quads", stage "fitting" and the fitting; then the
// mending of folded faces (mend_folded_faces: it may merge corners, numbering
// the mesh and the held vertices anew) and the result edges. A stage error (Stopped when the caller asked to stop) is returned at
// once.
Result<BackHalf> run_back_half(PolyMesh& mesh, const TriMesh& input, const WorkSurface& surface,
                               BackHalfRequest request, const RelaxOperation& relax,
                               Recorder& recorder);

// The snap distance of the held lines: 0.35 edge lengths, shrunk by the
// smallest size scale below 1 (NaN scales passed over, none counts as 1).
double line_snap_distance(double edge_length, std::span<const double> size_scale);

// Moves the five result-edge lists into the output's lists of the same
// names, each replacing what was there; curve edges as (smaller, larger).
void store_result_edges(ResultEdges edges, RemeshOutput& output);

}  // namespace quorvel
