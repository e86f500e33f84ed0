// One attempt of the "instant-meshes" method: the clean input refined to a
// fine triangle mesh at half the field's spacing (finer in zones and where
// girths ask), an orientation field and then a position field solved
// coarse to fine on a vertex hierarchy (Jakob et al., "Instant field-aligned
// meshes", 2015), a quad graph extracted from the position field, its faces
// traced, tears filled, faces over the input's holes taken out, pinches
// split, every face split into quads and the result relaxed on the input.
// What the run's ladder judges it by comes with it: its topology, how far
// each input triangle lies from it, its folded faces and the faces that
// closed tears. No stage calls: only the caller's checkpoint, after each
// step. The same seed gives the same result whatever the number of workers.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "extract/surface_repair.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "methods/instant_meshes_holes.hpp"
#include "methods/instant_meshes_params.hpp"
#include "methods/instant_meshes_spacing.hpp"
#include "relax/fold_repair.hpp"
#include "relax/line_targets.hpp"
#include "run/remesh_output.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// Where the field is spaced finer than the scale: around each zone's
// points, `factor` of the spacing within `radius`, rising back to the full
// spacing at `reach` times that distance. Zones multiply.
struct FinerZone {
    Bvh points;
    double radius = 0.0;
    double factor = 1.0;  // in (0, 1]; 1 makes nothing finer
    double reach = 2.0;   // above 1
};

// One attempt's result and what the run judges it by.
struct Attempt {
    RemeshOutput output;
    SurfaceTopology topology;
    std::vector<double> distances;       // per input triangle, to the result
    double farthest = INFINITY;          // the largest of them
    std::vector<CornerTriple> folded;    // centres of the result's folded faces
    std::vector<CornerTriple> torn;      // centres of the faces that closed holes
    std::optional<LineTargets> targets;  // the held lines of its smoothing
    bool refined_locally = false;
    // What it was spaced by, to mesh it again with the rest coarser.
    std::vector<double> girths;
    std::vector<FinerZone> zones;
    double coarser = 1.0;
};

// What every attempt of a run reads; borrowed for the run.
struct AttemptInputs {
    const TriMesh& clean;      // validated, without degenerate triangles
    const Topology& topology;  // of `clean`
    const InstantMeshesParams& params;
    const Bvh& surface;                  // over the triangles of `clean`
    const Bvh& borders;                  // over the border edges of `clean`
    const std::vector<HoleMark>& holes;  // of `clean`
};

// One meshing of the clean input at target edge length k, finer in the
// zones and where `girths` (per vertex of the input; +infinity: none) ask,
// and, with `coarser` above 1, the rest that many times coarser (see
// CoarserRest). Each step's time goes to the attempt's timings, and then
// the checkpoint may end it. Errors: the checkpoint's, and a refinement
// past the triangle limit.
Result<Attempt> mesh_at_edge_length(const AttemptInputs& inputs, const std::vector<double>& girths,
                                    double k, const std::vector<FinerZone>& zones,
                                    Stopwatch& stopwatch, double coarser = 1.0);

// The rest of a graded attempt is at most this many times its lattice:
// coarser, the field cuts the sides of a block between fins.
inline constexpr double kMostCoarser = 1.5;

// The spacing of a graded attempt (finer in zones or round thin parts) with
// the rest coarser: where the attempt was finer than its lattice the
// spacing stays as it was, and from there it rises at the girths' slope up
// to `coarser` times the lattice. Refined parts then cost what they did,
// and the rest fewer faces.
class CoarserRest {
public:
    // Of the spacing that `girths` and `zones` ask at edge length k,
    // sampled at the vertices of the fine mesh it gives. Errors: a
    // refinement past the triangle limit.
    static Result<CoarserRest> sample(const AttemptInputs& inputs,
                                      const std::vector<double>& girths, double k,
                                      const std::vector<FinerZone>& zones);

    // The quads the samples foresee with the rest `coarser` times the
    // lattice, in [1, kMostCoarser], against those at the lattice.
    double share_at(double coarser) const;

    // The spacing at p, with `slack` as in the attempt's spacing, for the
    // rest `coarser` times the lattice.
    double spacing_near(const Vec3& p, double slack, double coarser) const;

    double scale() const { return scale_; }

private:
    GirthSpacing girths_;       // the attempt's girth spacing
    std::vector<FinerZone> zones_;
    GirthSpacing rise_;         // from the samples finer than the lattice
    double scale_ = 0.0;        // the attempt's lattice
    // Per sample: its area and its spacing in the attempt, and the rise's.
    std::vector<double> areas_, spacings_, rises_;
};

// Per input triangle, the largest distance from its corners and centre to
// the result: where a part of the input was lost or capped over. A vertex no
// triangle uses is no part of the surface. Each corner is looked up once,
// not once per triangle round it, and a centre only within the distance to
// its corners' nearest points, which bounds its own: the same distances as
// a free search from every point, at about a third of the searches.
std::vector<double> input_distances(const TriMesh& clean, const PolyMesh& result);

// The mean of the face's corners.
Vec3 face_centre(const PolyMesh& mesh, std::size_t f);

// The attempt's result after the mending of folded faces, which the chosen
// result gets, and the mending's counts.
std::pair<PolyMesh, FoldRepairCounts> mended_result(const Attempt& attempt, const Bvh& surface);

// Whether the mending of folded faces leaves none on the attempt's result.
bool mends_every_fold(const Attempt& attempt, const Bvh& surface);

// The centres of the faces that the mending leaves folded on the attempt's
// result.
std::vector<CornerTriple> folds_left_by_mending(const Attempt& attempt, const Bvh& surface);

}  // namespace quorvel
