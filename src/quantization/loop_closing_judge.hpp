// What loop closing judges its results against and what each of its
// searches is set up from: the candidate record and its order, the
// acceptance test, the turn search at the map lengths, and the setup that
// a call and each of its extra draws make from their own targets and
// plain lengths. Shared by the call (loop_closing) and its draws
// (loop_closing_draws).
//
// Assumes: one length per arc everywhere; the plain lengths come from the
// plain search over the same Layout and targets.
// Guarantees: nothing here depends on the number of workers.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "quantization/closing_measures.hpp"
#include "quantization/flow.hpp"
#include "quantization/length_projection.hpp"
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
    NotBetter,    // score not below the plain score by more than 1e-9
    Unsound,      // sides unbalanced or lattice not clean (slow rounds and draws only)
    QuadsOff,     // |quads - wanted| above allowed
    TooDeviated,  // mean deviation above the cap, or NaN
    OffFolds,     // fold deviation above the allowance, or NaN
    AlreadyKept,  // lengths equal to a kept candidate's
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

// Checks clean and has the layout's Euler characteristic: lengths that
// close a hole or a handle without a reopened arc to show for it fail.
bool lattice_keeps_layout(const Layout& layout, std::span<const std::int64_t> lengths,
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

// What one call's loop closing judges its results against, from its
// targets and plain lengths.
struct ClosingSetup {
    ClosingJudge judge;
    bool plain_sound = false;
    std::optional<LengthProjector> projector;  // only over sound plain lengths
};

ClosingSetup closing_setup(const LoopClosingInput& input, std::span<const double> targets,
                           const QuantizeRequest& request, const PlainLengths& plain);

// Each way job's share of what the closing work leaves after the scans so
// far; none without closing work. With fewer states left than jobs no job
// runs: `ways` is emptied and `ran_out` set.
std::optional<std::uint64_t> way_job_share(const QuantizeRequest& request, QuantizedLengths& header,
                                           std::span<const WayTurns>& ways);

// The context of the way jobs of a call or a draw, each with `share` of
// the closing work.
WayJobContext way_job_context(const LoopClosingInput& input, std::span<const double> targets,
                              const QuantizeRequest& request, const ClosingSetup& setup,
                              std::optional<std::uint64_t> share, const PlainLengths& plain);

// Adds the outcomes' work to the header and keeps the results that pass
// the acceptance test (its soundness step does not apply to way jobs).
void merge_way_outcomes(std::span<const WayTurns> ways, std::vector<WayOutcome>& outcomes,
                        const ClosingJudge& judge, const QuantizeSwitches& sw,
                        std::span<const Fold> folds, QuantizedLengths& header,
                        std::vector<LengthCandidate>& kept);

// What the slow quality and the extra draws read of loop closing.
struct LaterSearch {
    const LoopClosingInput& input;
    const ClosingJudge& judge;
    bool plain_sound = false;
    // The first kept score after the way jobs, else the plain score.
    double best = std::numeric_limits<double>::infinity();
    std::uint64_t ways_run = 0;  // way candidates run
    std::uint64_t total = 0;     // of the progress texts
    // The turn search at the map lengths, the same for every draw; made on
    // first need when the call itself had no projector.
    std::optional<std::vector<WayTurns>>* turns = nullptr;
};

}  // namespace quorvel
