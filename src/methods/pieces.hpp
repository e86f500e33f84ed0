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
// The quick road and the last resort are in pieces_roads, the join in
// pieces_join and the worker threads in pieces_threads.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "methods/pieces_join.hpp"
#include "methods/pieces_queue.hpp"
#include "methods/pieces_roads.hpp"
#include "methods/pieces_threads.hpp"
#include "methods/quad_layout_constants.hpp"
#include "run/piece_plan.hpp"
#include "run/recorder.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"

namespace quorvel {

PieceFunction layout_piece_function();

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

// One planned piece: its guides, settings, budget and recorder, the run, and
// the reruns on larger work meshes while its quads overshoot; a piece of one
// target edge or more that fails, comes out without a face, or comes out as
// a result refused for its folds (is_folded_stand_in) then goes to the last
// resort (a smaller one is left to the join, which boxes it). A stand-in is
// kept, noted and counted as through the last resort, unless the last
// resort's result has quads near the count.
PieceOutcome mesh_one_piece(const QueuedPiece& entry, const PieceRunInputs& inputs,
                            Recorder& inner);

// The pieces of the queue, each through mesh_one_piece, on `workers`
// threads (at least 2): run_queue_on_threads with plain threads.
Result<std::vector<PieceOutcome>> run_piece_threads(std::uint64_t workers,
                                                    std::span<const QueuedPiece> queue,
                                                    const PieceRunInputs& inputs,
                                                    Recorder& recorder);
// The same with the thread starter given, a seam for tests.
Result<std::vector<PieceOutcome>> run_piece_threads(std::uint64_t workers,
                                                    std::span<const QueuedPiece> queue,
                                                    const PieceRunInputs& inputs,
                                                    Recorder& recorder, const ThreadStart& start);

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
