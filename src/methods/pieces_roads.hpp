// The roads a piece of the pieces driver takes besides its own run. The
// quick road: a piece of a few triangles a few target edges across is
// split into quads as it is, so that a soup of many tiny pieces keeps its
// geometry and ends in a time linear in the pieces. The last resort: a
// piece the run fails, or leaves without a face or with quads folded over
// the input, is kept by another method, or as its own triangles, with a
// note and a count, rather than failing the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "methods/pieces_queue.hpp"
#include "run/recorder.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"

namespace quorvel {

// The instant-meshes chain, then the triangles method, then the piece's own
// triangles as they are. A road's result counts only when it has faces, is
// not refused for the piece (refused_result: torn, other parts or handles,
// a face folded over it) and stays near it (kLastResortReach); of those,
// what a user gets decides: the first whose size is near the count asked
// (is_near_asked_size), else the one nearest that count (the instant-meshes
// chain on ties), else the piece's own triangles. Where only quads near the
// count are of use (LastResortNeed::QuadsNearCount), the instant-meshes
// chain alone runs: the triangles road and the piece's own triangles cannot
// be. Its notes name the road taken and its report counts one piece through
// the last resort. Errors: Stopped, InvalidMesh for a piece without a
// triangle of area, and Numerical where no quads near the count came out
// though only those were of use.
LastResortFunction piece_last_resort();

// The two remeshing roads of the last resort, a seam for tests; each
// answers its result for the piece or an error.
using LastResortRoad = std::function<Result<RemeshOutput>(
    const TriMesh& piece, const Settings& settings, Recorder& recorder)>;
struct LastResortRoads {
    LastResortRoad instant_meshes;
    LastResortRoad triangles;
};
LastResortFunction piece_last_resort(LastResortRoads roads);

// A road of the last resort keeps the piece when every piece vertex lies
// within this many target edges of its result: a remesh at that size may cut
// a sharp rim corner by most of an edge (the triangles method does so on the
// holed elephant's hole rims at 2000 quads, 0.63 of an edge), a lost part
// lies many edges off.
inline constexpr double kLastResortReach = 1.0;
// A result's size is near the quads asked for within this factor either
// way, a triangle counting as half a quad (two make one): further off, a
// user is better served by a ladder result with a few quads folded over
// the input, said in its notes.
inline constexpr double kNearAskedSize = 1.5;
// The size of a result in quads: a triangle is half a quad.
double size_in_quads(const PolyMesh& mesh);
// Whether `mesh` is of the size `quads` asks for (kNearAskedSize).
bool is_near_asked_size(const PolyMesh& mesh, double quads);

// Whether a result is another kind of surface than its piece: other parts,
// border loops or Euler characteristic than the piece's own triangles of
// area have. Whichever road made it, the report counts it
// (`topology_differs`) through count_topology_change.
bool topology_changed(const TriMesh& piece, const PolyMesh& result);
// Adds the note that `topology_differs` counts when the result's topology
// changed and the output does not say so yet.
void count_topology_change(const TriMesh& piece, RemeshOutput& output);

// Stage announced before a last resort runs, so that a host may stop there.
inline constexpr std::string_view kLastResortStage = "last resort";
// Notes of the roads of the last resort, in the output's notes.
inline constexpr std::string_view kKeptByInstantMeshes =
    "kept by the instant-meshes chain as a last resort";
inline constexpr std::string_view kKeptByTriangles =
    "kept by the triangles method as a last resort";
inline constexpr std::string_view kKeptAsTriangles = "kept as its own triangles as a last resort";
// Why a last resort that could be of use only with quads near the count
// kept nothing.
inline constexpr std::string_view kNoQuadsNearCount =
    "the instant-meshes chain gave no quads near the count";
inline constexpr std::string_view kKeptAsFolded =
    "kept as the layout left it, with quads folded over the input, as a last resort";

// Pieces of at most this many triangles and less than kQuickEdges target
// edges across take the quick road: split in three quads each, they make
// no more faces than a closed piece's fewest quads asks for (a tetrahedron
// makes 12), while the layout would spend a whole pipeline on each.
inline constexpr std::uint64_t kQuickTriangles = 4;
inline constexpr double kQuickEdges = 3.0;
// Stage and note of a piece on the quick road.
inline constexpr std::string_view kQuickStage = "meshing";
inline constexpr std::string_view kSplitAsItIs =
    "a few triangles a few target edges across: each split into three quads";

// Whether a piece takes the quick road at the run's target edge length.
bool takes_quick_road(const TriMesh& piece, double target_edge_length);

// Each triangle split into three quads at its edge midpoints and centroid;
// neighbouring triangles share their edge midpoints, so the surface, its
// borders and its orientation stay as they are.
PolyMesh split_into_quads(const TriMesh& mesh);

// A work mesh all of whose pieces have no area.
inline constexpr std::string_view kNoTriangleOfArea = "mesh has no non-degenerate triangle";
// Why a piece that came out without a face failed.
inline constexpr std::string_view kNoFaceReason = "came out with no face";

// Geometric trouble and an empty result go to the last resort; a stop, a
// locked curve let go and a fault of the input or settings end the piece
// as they are, since no other road would mend them.
bool wants_last_resort(const PieceOutcome& outcome);

// The last resort after `outcome` failed: the kept output, a stop, or the
// piece's own failure when even the last resort keeps nothing. A ladder
// result refused only for its folds gives way only to quads near the count:
// a few folded quads serve a user better than many times the faces, or
// triangles.
PieceOutcome after_last_resort(PieceOutcome outcome, const TriMesh& piece, const Settings& settings,
                               const LastResortFunction& last_resort, Recorder& recorder);

}  // namespace quorvel
