// The pieces driver of the default method: a work mesh of one connected
// piece goes straight to `run_piece`; one of several is planned (each piece
// its own whole quad count), each planned piece is meshed on its own (one
// after another, or on worker threads), a piece whose quads overshoot its
// share is meshed again on a larger work mesh, and the results are joined
// into one output. A piece of a few triangles that is no more than a few
// target edges across takes the quick road: its triangles, each split into
// three quads, are its result, so that a soup of many tiny pieces keeps its
// geometry and ends in a time linear in the pieces. A piece that cannot be
// meshed does not fail the run: a small one stands as its bounding box, any
// other goes to a last resort (the instant-meshes chain, the triangles
// method, its own triangles as they are) that keeps it with a note and a
// count; only a piece that even that cannot keep is left out and counted.
// The run fails on a locked curve let go, on a stop request, when no face
// came out at all (with the first error of a piece, or a text saying why),
// and when the joined mesh would pass the u32 vertex numbering.
//
// Worker threads: only the calling thread ever calls the caller's recorder.
// Workers announce stages over a text channel that the calling thread
// forwards; once the caller answers an error, a shared stop flag makes every
// worker's next stage answer Stopped. Outcomes sit at their queue positions,
// so the result does not depend on which worker ran which piece.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "methods/quad_layout_constants.hpp"
#include "run/piece_plan.hpp"
#include "run/recorder.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"

namespace quorvel {

// One piece's run (`run_piece` with the real stages); a script in tests.
using PieceFunction = std::function<Result<RemeshOutput>(
    const QuadLayoutConstants& method, const TriMesh& piece, const Guides& guides,
    const Settings& settings, std::uint64_t budget, Recorder& recorder)>;

PieceFunction layout_piece_function();

// The road of a piece that the piece run failed or left without a face;
// answers the kept output (its faces in the piece's vertex numbering) or
// the error that ends the piece. A script in tests.
using LastResortFunction = std::function<Result<RemeshOutput>(
    const TriMesh& piece, const Settings& settings, Recorder& recorder)>;

// The instant-meshes chain, then the triangles method, then the piece's own
// triangles as they are. A road's result counts only when it has faces, is
// not refused for the piece (refused_result: torn, other parts or handles,
// a face folded over it) and stays near it (kLastResortReach); of those,
// what a user gets decides: the first whose size is near the count asked
// (is_near_asked_size), else the one nearest that count (the instant-meshes
// chain on ties), else the piece's own triangles. Its notes name the road
// taken and its report counts one piece through the last resort. Errors:
// Stopped, and InvalidMesh for a piece without a triangle of area.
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

// Stage announced before a last resort runs, so that a host may stop there.
inline constexpr std::string_view kLastResortStage = "last resort";
// Notes of the roads of the last resort, in the output's notes.
inline constexpr std::string_view kKeptByInstantMeshes =
    "kept by the instant-meshes chain as a last resort";
inline constexpr std::string_view kKeptByTriangles =
    "kept by the triangles method as a last resort";
inline constexpr std::string_view kKeptAsTriangles = "kept as its own triangles as a last resort";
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

using PieceOutcome = Result<RemeshOutput>;

// A position in the queue of pieces to mesh.
struct QueuedPiece {
    std::uint64_t piece = 0;  // index into the pieces
    std::uint64_t count = 0;  // its planned quads
};

// The entries of the plan that are meshed, in piece order.
std::vector<QueuedPiece> pieces_to_mesh(const PiecePlan& plan);

// A copy sharing the slow engine, its size target Quads(count) unless the
// plan keeps the asked target.
Settings piece_settings(const Settings& settings, bool keep_target, std::uint64_t count);

// A LockedCurves error's curve indices taken through the piece's curve
// origins, sorted, without repeats; any other outcome unchanged.
PieceOutcome renumber_locked_curves(PieceOutcome outcome, const PieceCurves& curves);

// The error of a run in which no piece came out with a face and no piece
// left an error that says why (every piece skipped, or empty): a non-empty
// input never ends in an empty success. Filled with the pieces, the pieces
// skipped and the pieces failed.
inline constexpr std::string_view kNoPieceWithFace =
    "no piece came out with a face ({} pieces, {} skipped, {} failed)";
// A work mesh all of whose pieces have no area.
inline constexpr std::string_view kNoTriangleOfArea = "mesh has no non-degenerate triangle";

// The most vertices a joined mesh may have: its indices are u32.
inline constexpr std::uint64_t kMostJoinedVertices = 0xFFFF'FFFFu;

// InvalidParameters when `joined` vertices and `added` more would pass
// kMostJoinedVertices; checked before a piece is appended.
Status check_joined_vertex_count(std::uint64_t joined, std::uint64_t added);

// The piece's bounding box: 8 vertices and 6 quads, or for a flat piece one
// quad facing along its area vector.
PolyMesh piece_box(const TriMesh& piece);

// What every piece run reads; owned by the driver's caller.
struct PieceRunInputs {
    const PieceFunction& run;
    const LastResortFunction& last_resort;
    const QuadLayoutConstants& method;
    std::span<const MeshPiece> pieces;
    std::span<const PieceCurves> curves;
    const PiecePlan& plan;
    const Guides& guides;
    const Settings& settings;
};

// One planned piece: its guides, settings, budget and recorder, the run, and
// the reruns on larger work meshes while its quads overshoot; a piece of one
// target edge or more that fails, comes out without a face, or comes out as
// a result refused for its folds (is_folded_stand_in) then goes to the last
// resort (a smaller one is left to the join, which boxes it). A stand-in is
// kept, noted and counted as through the last resort, unless the last
// resort's result has quads near the count.
PieceOutcome mesh_one_piece(const QueuedPiece& entry, const PieceRunInputs& inputs,
                            Recorder& inner);

// Starts a thread running `body`, moved into it (a copy left behind would
// hold a sending end open); throws std::system_error when it cannot.
using ThreadStart = std::function<std::thread(std::function<void()> body)>;

// The pieces of the queue on `workers` threads (at least 2). Answers the
// error the caller's recorder gave (the outcomes are then dropped) or the
// outcomes in queue order. A thread that cannot be started sets the stop
// flag, the started ones are drained and joined, and InvalidParameters is
// returned. A fault thrown in a worker is thrown again here once every
// worker has ended.
Result<std::vector<PieceOutcome>> run_piece_threads(std::uint64_t workers,
                                                    std::span<const QueuedPiece> queue,
                                                    const PieceRunInputs& inputs,
                                                    Recorder& recorder);
// The same with the thread starter given, a seam for tests.
Result<std::vector<PieceOutcome>> run_piece_threads(std::uint64_t workers,
                                                    std::span<const QueuedPiece> queue,
                                                    const PieceRunInputs& inputs,
                                                    Recorder& recorder,
                                                    const ThreadStart& start);

// The settings of a run of one piece: a size target that asks for fewer
// quads than the piece's fewest (an edge length or a range far beyond the
// model's size) becomes a count of the fewest, so that the run makes the
// coarsest mesh the piece can take instead of searching for one with none.
Settings single_piece_settings(const TriMesh& piece, const Settings& settings);

// `mesh` is the work mesh; painted weights, when given, one per its vertex.
Result<RemeshOutput> remesh_pieces(const PieceFunction& run, const LastResortFunction& last_resort,
                                   const QuadLayoutConstants& method, const TriMesh& mesh,
                                   const Guides& guides, const Settings& settings,
                                   Recorder& recorder);

}  // namespace quorvel
