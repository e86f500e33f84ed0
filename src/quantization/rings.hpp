// Rings: the slow quality's search. A ring is a closed strip along which the
// field itself closes (its shift at the real lengths is small against its
// length round), so whole lengths that close it take nothing from the field.
// `solve_rings` collects rings from the start lengths, poses the slow engine
// a problem with a window of lengths round the targets, judges every answer
// (balance, window, deviation, quad count), holds apart the arcs whose
// lattice the answer breaks and asks again (at most six tries a round), and
// runs three rounds, each from the one before. The quantizer judges the
// rounds' lengths itself before it keeps any.
//
// Assumes: one real length and one start length per arc of the layout.
// Guarantees: the engine is only read; an engine that never answers gives
// the start lengths in every round; equal problems are posed once per call.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "quantization/plain_search.hpp"
#include "quantization/slow_engine.hpp"
#include "quantization/ways.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

// One round's outcome.
struct RingRound {
    std::vector<std::int64_t> lengths;  // the round's whole lengths
    std::vector<std::int64_t> lower;    // the lower bounds after the round
    std::uint64_t closed = 0;           // rings known after the round closed at `lengths`

    bool operator==(const RingRound&) const = default;
};

// |shift| < 0.5 at the lengths and every condition holds (to -1e-9).
bool ring_closed(const RingRecord& ring, std::span<const std::int64_t> lengths);
std::uint64_t count_closed_rings(std::span<const RingRecord> rings,
                                 std::span<const std::int64_t> lengths);

// The rings of one search; they and their keys only grow.
struct RingContext {
    const Layout* layout = nullptr;
    double scale = 1.0;            // the start's: real lengths x scale = targets
    std::span<const double> reals;  // T, per arc
    std::vector<RingRecord> rings;  // in the order found
    TurnKeySet keys;                // turn keys of their shifts
};

// Adds every new ring among the strips at `lengths`: strips whose real shift
// times scale is at most 0.12 x their length round (a NaN passes), not met
// before under their turn key.
void ring_step(RingContext& context, std::span<const std::int64_t> lengths);

// The window of lengths a try allows, per arc of min(reference, lower):
// from the target's floor - 4 (never above the reference, never below the
// lower bound; 0 when not positive) to its ceil + 4 (never below the
// reference or the low end).
struct RingWindow {
    std::vector<std::int64_t> lower;
    std::vector<std::int64_t> upper;
};
RingWindow ring_window(std::span<const double> targets, std::span<const std::int64_t> reference,
                       std::span<const std::int64_t> lower);

struct RingJudgement {
    bool accepted = false;
    double deviation = 0.0;  // sum of |answer - target| over the common arcs, always computed
};

// Accepted when the answer has one length per target, balances every row,
// stays in the window, deviates at most deviation_limit per arc (+1e-9)
// and its quad count is within `allowed` of `wanted`.
RingJudgement judge_ring_answer(const RingProblem& problem, std::span<const std::int64_t> answer);

// The three rounds of the slow search from `start` (its lengths, scale and
// lower bounds; the first kept candidate's or the plain ones). `reals` are
// the real lengths T, `deviation_limit` the quantizer's deviation cap;
// `wanted` and `allowed` its quad count and slack. Writes one slow-log line
// per try, and with `debug_tubes` one standard-error line as well. The
// engine is `budget.engine`, which must be set.
std::array<RingRound, 3> solve_rings(const Layout& layout, std::span<const double> reals,
                                     const PlainLengths& start, std::uint64_t wanted,
                                     double deviation_limit, std::uint64_t allowed,
                                     const SlowBudget& budget, bool merge_singularities,
                                     bool debug_tubes);

}  // namespace quorvel
