// The "integer-grid" method: an integer-grid map of the work surface whose
// grid lines become the quads, with no patch layout. The front half gives
// the work surface and the cross field; the map is rounded on them; its grid
// lines are extracted as a vertex graph and traced into faces; the faces are
// cleaned, then the back half relaxes them on the input, fits them and finds
// the result's hard edges and creases. The method keeps no curves, lines,
// poles or painted weights. It is also the quad-layout ladder's last resort.
//
// What the map cannot give is said, never passed over silently: faces the
// fitting left folded are counted into a note; a result that has lost part
// of the surface (holes torn into it, the input's borders closed over, edges
// of three faces or two faces the same way) fails the run, and so does one
// with other parts or another Euler characteristic than the input, or with
// a face folded over it where the surface has no lines: what the layout
// road would refuse. A fold kept for the lines gets the layout road's note.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "run/hard_edge_cache.hpp"
#include "run/recorder.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"

namespace quorvel {

// The method's fixed constants.
struct IntegerGridConstants {
    double per_quad = 10.0;              // work-mesh triangles per wanted quad
    std::uint64_t least = 20000;         // fewest work-mesh triangles
    std::uint64_t most = 120000;         // most work-mesh triangles
    std::uint64_t stiffening_rounds = 40;
    std::uint64_t relax_rounds = 2;
};

// Notes of a run whose result is not all it should be.
inline constexpr std::string_view kFoldedAfterFitting = "faces were left folded after fitting";
// A closed input whose quads came out with holes: the run fails rather than
// hand back part of the model.
inline constexpr std::string_view kTornOpen =
    "the integer-grid map tore the closed surface open ({} border edges)";
// The same for any other loss of the input's surface: border loops torn
// open or closed over, edges of three faces or two faces the same way.
inline constexpr std::string_view kTornBorders = "the integer-grid map tore the surface: {}";
// A result that keeps the surface but not its parts or handles, or that
// leaves a face folded over the input.
inline constexpr std::string_view kRefusedResult =
    "the integer-grid map gave a result that cannot stand: {}";

// What a run makes of its quads: the error it ends with when they may not
// stand for `mesh` (the texts above), or whether they stand with a face
// left folded over it, which only a work surface with lines allows.
struct IntegerGridVerdict {
    std::optional<Error> refused;
    bool left_folded = false;
};
IntegerGridVerdict judge_integer_grid_result(const TriMesh& mesh, const PolyMesh& quads,
                                             bool has_lines);

// The whole run on one mesh; the guides are not read. Stages in order:
// those of the front half, "parametrization", "extraction", "relaxation"
// and, when volume_fit is above 0, "fitting". Timings: the front half's,
// then "parametrization", "extraction", "relaxation" (relaxation, fitting
// and result edges). Every error (validation, a stage answer, the map's
// Numerical failure) is returned at once and nothing else is.
Result<RemeshOutput> run_integer_grid(const IntegerGridConstants& constants, const TriMesh& mesh,
                                      const Guides& guides, const Settings& settings,
                                      Recorder& recorder);

// The hard edges an integer-grid run keeps: the rule reaches as far as the
// whole model's target edge length, sized without painted weights.
Result<FoundHardEdges> integer_grid_hard_edges(const IntegerGridConstants& constants,
                                               HardEdgeFinder& finder, const Settings& settings);

}  // namespace quorvel
