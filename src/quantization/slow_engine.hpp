// The slow quantization search's engine and what it is handed: a pluggable
// `SlowEngine` that proposes whole arc lengths for a `RingProblem` posed by
// the ring search, and the `SlowBudget` that carries the engine and its time
// and work limits through the quantize request. They live in the quantizer
// because the quantizer poses the problems; the settings only hold the
// engine and the layout attempt fills the budget from them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "quantization/length_form.hpp"
#include "quantization/strips.hpp"

namespace quorvel {

// A closed strip along which the field itself closes.
struct RingRecord {
    LengthForm shift;                        // the strip's shift
    std::vector<StripCondition> conditions;  // two per crossing: the row stays inside each arc
    double around = 0.0;                     // length round, at the lengths it was found with

    bool operator==(const RingRecord&) const = default;
};

// The arcs of one rectangle patch's side-0 and side-1 elements; its quads
// are the product of their length sums.
struct RingPatchSides {
    std::vector<std::uint64_t> side0;
    std::vector<std::uint64_t> side1;

    bool operator==(const RingPatchSides&) const = default;
};

// What the engine is asked: whole lengths, one per arc, inside [lower,
// upper], balancing every row, near the targets and near the wanted quad
// count, that close as many rings as it can. Each problem owns its copies.
// Equal problems are posed once per search; floats compare by value, so a
// problem holding a NaN never equals another.
struct RingProblem {
    std::optional<double> work_limit;        // the budget's, when it is used
    std::vector<LengthForm> balance_rows;    // per rectangle patch: side 0 - side 2, side 1 - side 3
    std::vector<RingPatchSides> patch_sides;  // per rectangle patch, in patch order
    std::vector<double> targets;             // real lengths x scale, per arc
    std::vector<std::int64_t> reference;     // the lengths this try starts from
    std::vector<std::int64_t> lower;         // lowest length allowed per arc
    std::vector<std::int64_t> upper;         // highest length allowed per arc
    std::vector<RingRecord> rings;           // the rings known so far, in the order found
    Duration time_limit;                     // the budget's
    double deviation_limit = 0.0;            // largest mean |length - target| allowed
    std::uint64_t wanted = 0;                // quad count aimed at
    std::uint64_t allowed = 0;               // largest |quads - wanted| allowed

    bool operator==(const RingProblem&) const = default;
};

// Whole arc lengths that a slow engine proposes, one per arc of the ring
// problem it was given; the quantizer checks them before use.
struct SlowProposal {
    std::vector<std::int64_t> lengths;
};

// A pluggable engine for the slow quantization search. Copies of a Settings
// share one engine, and pieces run on worker threads, so every operation may
// be called from several threads at once.
class SlowEngine {
public:
    virtual ~SlowEngine() = default;
    // Names the engine in summaries.
    virtual std::string name() const = 0;
    // Asked before the slow search with the best spiral share found so far;
    // true declines, and the slow search is not posed.
    virtual bool declines(double best_score) const = 0;
    // A proposal of lengths for the ring problem, or none.
    virtual std::optional<SlowProposal> propose(const RingProblem& problem) const = 0;
};

// The default engine: declines every time, so the slow search never runs.
class NoSlowEngine final : public SlowEngine {
public:
    std::string name() const override { return "none"; }
    bool declines(double) const override { return true; }
    std::optional<SlowProposal> propose(const RingProblem&) const override { return std::nullopt; }
};

// The slow quantization search's limits, from the settings.
struct SlowBudget {
    std::optional<double> work_limit;  // slow_work_limit when above 0
    Duration time_limit;               // slow_time_limit seconds, saturating
    std::shared_ptr<const SlowEngine> engine;  // shared with the settings
};

}  // namespace quorvel
