// The pieces driver of the default method: a work mesh of one connected
// piece goes straight to `run_piece`; one of several is planned (each piece
// its own whole quad count), each planned piece is meshed on its own (one
// after another, or on worker threads), a piece whose quads overshoot its
// share is meshed again on a larger work mesh, and the results are joined
// into one output. A piece that cannot be meshed does not fail the run: a
// small one stands as its bounding box, any other is left out and counted.
// The run fails on a locked curve let go, on a stop request, when no face
// came out at all and some piece failed with an error, and when the joined
// mesh would pass the u32 vertex numbering.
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
#include "methods/quad_layout.hpp"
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

// The note of a run in which no piece came out with a face (every piece
// failed, came out empty or was skipped): the run succeeds with an empty
// mesh, and the counters and this note tell it.
inline constexpr std::string_view kNoPieceWithFace = "no piece came out with a face";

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
    const QuadLayoutConstants& method;
    std::span<const MeshPiece> pieces;
    std::span<const PieceCurves> curves;
    const PiecePlan& plan;
    const Guides& guides;
    const Settings& settings;
};

// One planned piece: its guides, settings, budget and recorder, the run, and
// the reruns on larger work meshes while its quads overshoot.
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

// `mesh` is the work mesh; painted weights, when given, one per its vertex.
Result<RemeshOutput> remesh_pieces(const PieceFunction& run, const QuadLayoutConstants& method,
                                   const TriMesh& mesh, const Guides& guides,
                                   const Settings& settings, Recorder& recorder);

}  // namespace quorvel
