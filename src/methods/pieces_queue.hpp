// What the pieces driver's parts share: the roads a piece is meshed by,
// its outcome, its place in the queue and what every piece run reads.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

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

// What a last resort's answer has to be to be of use: any result that
// keeps the piece, or, against a ladder result left folded that stands in
// for the piece, only quads near the count, which alone beat it.
enum class LastResortNeed : std::uint8_t { AnyKept, QuadsNearCount };

// The road of a piece that the piece run failed or left without a face;
// answers the kept output (its faces in the piece's vertex numbering) or
// the error that ends the piece. A script in tests.
using LastResortFunction = std::function<Result<RemeshOutput>(
    const TriMesh& piece, const Settings& settings, LastResortNeed need, Recorder& recorder)>;

using PieceOutcome = Result<RemeshOutput>;

// A position in the queue of pieces to mesh.
struct QueuedPiece {
    std::uint64_t piece = 0;  // index into the pieces
    std::uint64_t count = 0;  // its planned quads
};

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

}  // namespace quorvel
