// The fitting stage: the last geometric stage of a layout attempt. After
// relaxation has evened out the quads on the input surface, fitting moves
// the free vertices of the quad mesh along their normals so that sample
// points spread over its quads land on the input: bilinear points of each
// quad (least squares), or points of the Catmull-Clark limit surface of the
// quad mesh, so that a cage that is later subdivided hugs the input. Moves
// are bounded per vertex, blended back by the volume share, and taken back
// for the vertices of faces that turn too far or lose a convex corner.
//
// Input: a quad mesh (other faces take part in the limit surface but get no
// samples), the input TriMesh with the tree over its triangles, and the held
// lines when there are any. Each sample looks for the nearest input point
// facing its quad's diagonal normal within its quad's diagonal; the lookups
// run on the worker pool into one slot per sample, and everything summed
// from them is summed in sample order, so the result is bit-identical for
// any number of workers. Nothing here fails: what finds no surface simply
// does not pull.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/stop_token.hpp"
#include "base/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "relax/fitter.hpp"
#include "relax/line_targets.hpp"
#include "relax/subdivision.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

struct FittingStage {
    std::uint64_t iterations = 8;  // passes of sample-driven moves; 0 = only the line snaps
    std::uint64_t samples = 4;     // bilinear samples per quad side (least squares only); 0 = none
    double max_move = 0.25;        // largest total move of a vertex, in shortest distances
                                   // to one of its neighbours
    double fold_angle = 0.3490658503988659;  // largest accepted turn of a face normal, radians
                                             // (20 degrees)
    Fitter fitter = Fitter::LeastSquares;
    StopToken stop;  // the run's stop: ends the passes there, for a run that is ending anyway
};

// Points on the quads as stencils over the mesh vertices, and the face
// each lies on; sample i is (faces[i], stencils[i]).
struct FittingSamples {
    std::vector<std::uint32_t> faces;
    StencilTable stencils;
};

struct FittingResult {
    std::uint64_t n_put_back_passes = 0;  // passes that put vertices back, at most 8
    // Faces still turned too far or with a lost convex corner after the last
    // pass: nonzero only when the eight passes did not settle everything.
    std::uint64_t n_failing_faces = 0;
};

// The most passes of put_back_failing_faces.
inline constexpr std::uint64_t kPutBackPasses = 8;

// Fits the mesh positions in place (faces untouched). Returns at once, with
// the mesh unchanged, when volume_fit is not above 0 or there are no faces.
// Otherwise snaps line vertices (vertex_neighbourhoods), runs the sample
// moves on free vertices, blends every vertex back to volume_fit of its move
// and puts back what folds. Cost: the samples' stencils once, then per
// iteration one facing nearest-point query per sample (parallel) and one
// pass over the stencil entries and vertices.
FittingResult fit_to_surface(const FittingStage& stage, PolyMesh& mesh, const TriMesh& input,
                             const Bvh& bvh, const LineTargets* lines, double volume_fit);

// samples x samples points per quad at u, v = (k + 0.5) / samples, v inner,
// with the bilinear weights of corners 0..3 at (0,0), (1,0), (1,1), (0,1);
// faces that are not quads get none.
FittingSamples bilinear_samples(const PolyMesh& mesh, std::uint64_t samples);

// 16 points per quad: the mean of the limit positions of the corners of
// each face of the twice refined mesh, per quad corner and then per corner
// of that sub-quad. Every face takes part in the refinement, but only quads
// get samples. Cost: two refinements and three compositions, single-threaded.
FittingSamples limit_surface_samples(const PolyMesh& mesh);

// Per face each corner with weight 1/4.
StencilTable face_centre_stencils(std::span<const Quad> faces);

struct FaceDiagonals {
    Vec3 normal = Vec3::Zero();  // (p2 - p0) x (p3 - p1)
    double diagonal = 0.0;       // the longer of |p2 - p0| and |p3 - p1| (a NaN one ignored)
};

// Per face; zero for faces that are not quads.
std::vector<FaceDiagonals> quad_diagonal_normals(const PolyMesh& mesh);

// Per vertex max_move times its shortest distance to a neighbour (NaN
// distances ignored); 0 without neighbours or when not finite.
std::vector<double> max_vertex_moves(const VertexLists& neighbours, std::span<const Vec3> positions,
                                     double max_move);

// Up to kPutBackPasses passes: every face whose area vector turned by more
// than fold_angle from `start`, or with a corner convex at `start` and not
// now, sends all its corners back to their start positions. A face with no
// area at either time fails only by its corners. Parallel over faces.
FittingResult put_back_failing_faces(PolyMesh& mesh, std::span<const Vec3> start,
                                     double fold_angle);

}  // namespace quorvel
