// Loop closing: the part of the quantizer that looks for whole lengths whose
// strips of quads close on themselves instead of spiralling. It judges the
// plain lengths, finds for each of the eight search ways the turns worth
// holding, runs one way job per distinct set of held turns on the shared
// pool, then the slow quality (three rounds of the ring search, when an
// engine takes it on) and the extra draws (whole quantizations under other
// jitter seeds, as many as the closing budget affords), and keeps every
// result that beats the plain lengths under the same limits (quad count,
// deviation from the targets, distance of folds from grid lines). It hands
// back at most three kept candidates, best first, and the plain lengths last.
//
// The limits, the acceptance test and the draw pieces are public so that
// they can be tried on their own.
//
// Assumes: one length per arc everywhere; the plain lengths come from the
// plain search over the same Layout and targets.
// Guarantees: the candidate list does not depend on the number of workers;
// the plain lengths are always its last entry.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "quantization/closing_measures.hpp"
#include "quantization/flow.hpp"
#include "quantization/plain_search.hpp"
#include "quantization/quantizer.hpp"
#include "quantization/ways.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

// One entry of the quantizer's candidate list.
struct LengthCandidate {
    std::optional<double> score;       // absent only for the plain lengths without loop closing
    std::optional<std::uint64_t> way;  // the way of a way job's result
    std::uint64_t round = 0;           // index of the result within its way job
    PlainLengths lengths;
    std::uint64_t held = 0;       // turns held by the search that made it
    std::uint64_t with_room = 0;  // of those, the ones whose corridor has room
    bool from_selector = false;   // made by a round of the slow quality

    bool operator==(const LengthCandidate&) const = default;
};

// Stable sort by score, an absent score before every present one.
void sort_candidates(std::vector<LengthCandidate>& candidates);

// What a result of loop closing is judged against; read-only, shared.
struct ClosingJudge {
    const Layout* layout = nullptr;
    const MoveGraph* graph = nullptr;
    std::span<const double> targets;  // T
    std::span<const Fold> folds;
    bool merge_singularities = false;
    double plain_score = std::numeric_limits<double>::infinity();
    std::uint64_t wanted = 0;
    std::uint64_t allowed = 0;
    double deviation_cap = std::numeric_limits<double>::infinity();
    double fold_allowance = std::numeric_limits<double>::infinity();
};

// The acceptance test; the first test a result fails, in this order.
enum class ClosingVerdict : std::uint8_t {
    Kept,
    NotBetter,     // score not below the plain score by more than 1e-9
    Unsound,       // sides unbalanced or lattice not clean (slow rounds and draws only)
    QuadsOff,      // |quads - wanted| above allowed
    TooDeviated,   // mean deviation above the cap, or NaN
    OffFolds,      // fold deviation above the allowance, or NaN
    AlreadyKept,   // lengths equal to a kept candidate's
};

struct JudgedLengths {
    std::span<const std::int64_t> lengths;
    double scale = 1.0;
    std::uint64_t quads = 0;
    double score = std::numeric_limits<double>::infinity();
};

// `check_soundness` adds the balance and lattice test that way jobs have
// already passed by construction.
ClosingVerdict judge_closing_result(const ClosingJudge& judge, const JudgedLengths& result,
                                    bool check_soundness, std::span<const LengthCandidate> kept);

// Lattice of the lengths with an empty reopen list and nothing unexplained.
bool lattice_checks_clean(const Layout& layout, std::span<const std::int64_t> lengths,
                          bool merge_singularities);

// The turn search: per way (in index order, those of `close_ways` only) the
// turns found at the map lengths and the ones to hold; ways without a held
// turn or with the held turns of an earlier way give nothing. `most_found`
// grows to the most found turns of a way kept. Reads `close_ways` and the
// tubes and turns debug switches.
std::vector<WayTurns> search_turns(const Layout& layout, std::span<const double> map_lengths,
                                   const QuantizeSwitches& switches, std::uint64_t& most_found);

// The first three kept candidates, then the plain lengths.
std::vector<LengthCandidate> keep_best(std::vector<LengthCandidate> kept, LengthCandidate plain);

// The lengths of one extra draw: a whole quantization of the same Layout
// under another jitter seed, with the turns its chosen lengths hold.
struct DrawResult {
    std::vector<std::int64_t> lengths;
    double scale = 1.0;
    std::uint64_t quads = 0;
    std::vector<std::int64_t> lower;  // the plain lower bounds of the drawing call
    std::uint64_t held = 0;

    bool operator==(const DrawResult&) const = default;
};

// The request of draw d: the jitter seed moved on by d (wrapping), and no
// draws, experiment files or slow quality of its own, so draws never nest.
QuantizeRequest draw_request(const QuantizeRequest& request, std::uint64_t d);

// Draw d (from 1) through `quantize_layout` with a progress that does
// nothing; none when that fails or its chosen lengths hold no turn, since
// the plain lengths of another seed are no better than our own.
std::optional<DrawResult> run_extra_draw(const Quantizer& quantizer, const Layout& layout,
                                         const QuantizeRequest& request,
                                         std::span<const std::int64_t> plain_lower, std::uint64_t d);

// Draws the closing work leaves room for when `used` states are scanned
// already: each draw is taken to cost about as much again. The total is
// the closing budget, or the request's closing work when that is smaller.
std::uint64_t affordable_draws(std::optional<std::uint64_t> closing_work, std::uint64_t closing_budget,
                               std::uint64_t used);

// Most mean deviation a draw may have: no more than the first kept
// candidate's, within the deviation cap; a NaN on one side yields the other.
double draw_cap(double deviation_cap, std::optional<double> first_kept_deviation);

// Everything loop closing reads; shared read-only with the way jobs.
struct LoopClosingInput {
    const Quantizer* quantizer = nullptr;
    const Layout* layout = nullptr;
    const MoveGraph* graph = nullptr;
    std::span<const std::vector<FoldTerm>> fold_lists;  // per arc
    std::span<const Fold> folds;
    std::span<const double> map_lengths;
    std::span<const double> targets;  // T
    const QuantizeRequest* request = nullptr;
    std::span<const std::uint8_t> sphere_flags;
    const PlainLengths* plain = nullptr;
};

// The candidate list of loop closing; adds the way jobs' work to `header`
// (moves, scanned, most_found, ran_out; the draws keep their own work but
// set ran_out when the budget cuts them down). An Error of the progress
// ends it, and so does the request's stop flag ("stopped on request").
// Writes the slow log's lines of the slow quality and the draws.
//
// The way jobs run as one flat set of pool tasks, and so do the draws: each
// draw's plain search, then its way jobs, without waiting for other draws.
// A draw is the quantization `run_extra_draw` makes, except that it takes
// the turn search from here (it reads only the map lengths). With closing
// work, each way job draws all its searches and repairs from one share of
// it, and the draws divide what the way jobs leave.
Result<std::vector<LengthCandidate>> close_loops(const LoopClosingInput& input,
                                                 QuantizedLengths& header,
                                                 QuantizationProgress& progress);

}  // namespace quorvel
