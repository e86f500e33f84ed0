// One connected piece of the default method: the retry ladder of layout
// attempts, each rung relaxing a constraint (acute corners not held, no
// singularities cancelled across lines, curves let go round acute corners,
// drawn curves and lines given up, hard edges found by their angle given
// up), with the integer-grid chain as its last resort; a layout of more
// rectangles than quads asked for ends the ladder with a Numerical error at
// once, since no grid of that count is sound on it. When the piece has
// lines or locked curves, `run_piece` then tries other hard-edge variants
// and work meshes of 1.15, 0.87 and 1.32 times the triangles while the
// result still lets lines go or turns quads over, keeps the best by a fixed
// ranking, and fails with LockedCurves when the best lets a locked curve go.
//
// The attempt and the fallback are reached through `PieceStages`, so the
// ladder can be driven by a script in tests; the method uses the real ones.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mesh/guides.hpp"
#include "mesh/tri_mesh.hpp"
#include "methods/integer_grid.hpp"
#include "methods/layout_attempt.hpp"
#include "methods/quad_layout_constants.hpp"
#include "run/recorder.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"

namespace quorvel {

// Texts the ladder writes into outputs.
inline constexpr std::string_view kHardEdgeLetGo = "a hard edge is let go of or broken";
inline constexpr std::string_view kFoldsWithThem =
    "the map folds over with them, and with the hard edges near them";
inline constexpr std::string_view kTipsLetGo =
    "let go round tips where two lines meet at an acute angle";
inline constexpr std::string_view kCurveWithNoEdge = "a curve came out with no edge along it";

using AttemptFunction = std::function<Result<AttemptOutcome>(
    const QuadLayoutConstants& method, const TriMesh& mesh, const Guides& guides,
    const Settings& settings, std::uint64_t budget, bool cross_lines, AcuteMode acute_mode,
    LineMode line_mode, Recorder& recorder)>;

using FallbackFunction = std::function<Result<RemeshOutput>(
    const IntegerGridConstants& method, const TriMesh& mesh, const Guides& guides,
    const Settings& settings, Recorder& recorder)>;

struct PieceStages {
    AttemptFunction attempt;    // run_layout_attempt
    FallbackFunction fallback;  // run_integer_grid
};

// The real stages.
PieceStages layout_piece_stages();

// `budget` is the piece's work-mesh triangle budget. The rungs' notes go
// to the recorder under "notes/lines" and "notes/fallback"; the output says
// what was given up in its notes, fallback_reasons, guides_let_go,
// curves_let_go and through_fallback, and ends its timings with "other runs
// and work". A stop request met by any attempt or the fallback ends the
// piece with that error, unchanged.
Result<RemeshOutput> run_piece(const PieceStages& stages, const QuadLayoutConstants& method,
                               const TriMesh& mesh, const Guides& guides,
                               const Settings& settings, std::uint64_t budget,
                               Recorder& recorder);

// One run of the ladder under `line_mode` (0: the first run of a piece
// without locked curves, 1: with them, 2 and 3: reruns). Under a line mode
// other than 0 a run that makes no mesh ends with a Numerical error; under
// 0 the piece goes on to the line rungs and the fallback.
Result<RemeshOutput> run_layout_ladder(const PieceStages& stages,
                                       const QuadLayoutConstants& method, const TriMesh& mesh,
                                       const Guides& guides, const Settings& settings,
                                       std::uint64_t budget, LineMode line_mode,
                                       Recorder& recorder);

// Indices of the curves without may_let_go, in guides order.
std::vector<std::uint32_t> locked_curves(const Guides& guides);

// The locked curves the result let go of.
std::vector<std::uint32_t> locked_curves_let_go(std::span<const std::uint32_t> locked,
                                                const Result<RemeshOutput>& result);

// True when `candidate` should replace `best`.
bool better_piece_result(std::span<const std::uint32_t> locked,
                         const Result<RemeshOutput>& candidate, const Result<RemeshOutput>& best);

}  // namespace quorvel
