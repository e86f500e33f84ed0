// Repair of whole lengths after a way's integer search. Some found turns
// still spiral there: their shift is not whole zero. Two phases change the
// lengths in place by walks of the move graph (a +1/-1 change round a cycle,
// so every patch stays balanced):
//  1. repair walks, priced to lower the shift of every still-shifted turn;
//  2. aimed walks, one search per aimed turn with a stronger price on its
//     shift alone.
// A judge takes a walk only when the total shift of the found turns drops
// enough for its extra length cost, the quad count stays in bounds, every
// corridor that had room keeps it and the lattice of the new lengths is sound.
// The cheap tests run first; only a walk that passes them builds a lattice,
// and every lattice spared is counted in `spared_work()`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quantization/flow.hpp"
#include "quantization/quantizer.hpp"
#include "quantization/strips.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

// The quad count may move away from `wanted` only within `allowed`, or up to
// where it already was.
struct QuadGuard {
    std::uint64_t wanted = 0;
    std::uint64_t allowed = 0;
};

// What a way search hands over; everything is borrowed for one repair.
struct RepairContext {
    const Layout& layout;
    const MoveGraph& move_graph;
    std::span<const std::vector<FoldTerm>> folds;  // per arc; may be shorter
    std::span<const Turn> found;                   // found turns of the search, in order
    std::span<const Turn> aimed;  // kept turns, in kept order; empty when aimed walks are off
    std::span<const StripCorridor> corridors;  // corridors of the kept turns with room
    std::optional<QuadGuard> quad_guard;
    std::span<const std::uint8_t> sphere_flags;  // per patch; set on closed genus-0 components
    const QuantizeRequest& request;  // merge_singularities, the debug switches and the stop flags
    // States both phases may scan together, beyond their own budgets: what
    // is left of the way job's share of the closing work.
    std::uint64_t most_scans = ~std::uint64_t{0};
};

// Per patch the arcs of its side 0 and its side 1 (`patch_side_arcs`).
using PatchSideArcs = std::array<std::vector<std::uint64_t>, 2>;

// One cached evaluation of the found turns' shifts.
struct ShiftSlot {
    std::vector<std::int64_t> key;  // the lengths
    std::vector<double> shifts;     // value(shift, key) per found turn
    double total = 0.0;             // sum of |shift| in turn order
    bool filled = false;            // an empty slot matches no lengths
};

// Total shift of the found turns, updated incrementally. Slot `a` holds the
// lengths last asked for, slot `b` the last proposal, so a taken walk
// becomes the current state without evaluating it again.
struct ShiftTracker {
    std::vector<std::vector<std::uint64_t>> arc_turns;  // per arc the found turns naming it
    ShiftSlot a;
    ShiftSlot b;
    std::vector<std::uint8_t> marks;  // per found turn, all clear between calls
    std::span<const Turn> turns;
};

ShiftTracker make_shift_tracker(std::span<const Turn> turns, std::size_t arcs);

// value(shift, lengths) per turn.
std::vector<double> turn_shifts(std::span<const Turn> turns, std::span<const std::int64_t> lengths);

double total_shift(ShiftTracker& tracker, std::span<const std::int64_t> lengths);
double total_shift_after(ShiftTracker& tracker, std::span<const std::int64_t> lengths,
                         std::span<const std::int64_t> next);

// False as soon as a corridor with room at `lengths` has none at `next`.
bool corridors_kept(std::span<const StripCorridor> corridors, std::span<const std::int64_t> lengths,
                    std::span<const std::int64_t> next);

// The quad guard, the corridors and a sound lattice of `next`.
bool walk_stays_sound(const std::optional<QuadGuard>& quad_guard,
                      std::span<const PatchSideArcs> patch_sides,
                      std::span<const std::int64_t> lengths, std::span<const std::int64_t> next,
                      std::span<const StripCorridor> corridors, const Layout& layout,
                      bool merge_singularities);

// What the judge of a repair walk reads; `costs` are the plain costs.
struct JudgeContext {
    ShiftTracker& tracker;
    LengthCosts costs;
    std::optional<QuadGuard> quad_guard;
    std::span<const PatchSideArcs> patch_sides;
    std::span<const StripCorridor> corridors;
    const Layout& layout;
    bool merge_singularities = false;
    bool debug_repair = false;  // judge every walk in full and print it
};

// The judge of an aimed walk: the judge context plus the aimed turn.
struct AimedJudgeContext {
    // The aimed turn's patch lies on a closed genus-0 component and the
    // current lengths are sound: walks that change the loop's length by an
    // even amount cannot close a shift of one and are turned down unjudged.
    bool sphere = false;
    const Turn& turn;
    JudgeContext judge;
};

// Both answer whether to take the walk `delta` from `lengths`; `lengths`
// stays unchanged. They are the checks of `cancel_negative_cycles`.
bool judge_walk(JudgeContext& context, std::span<const std::int64_t> lengths,
                std::span<const std::int64_t> delta);
bool judge_aimed_walk(AimedJudgeContext& context, std::span<const std::int64_t> lengths,
                      std::span<const std::int64_t> delta);

// Repair walks, then aimed walks, on `lengths` in place. `real`: the
// search's projected real lengths, `lower`: the plain search's lower bounds.
// The moves and scanned states of both phases are added to `work`, whose
// `ran_out` is set when `most_scans` cut a phase short.
void repair_lengths(std::span<std::int64_t> lengths, std::span<const double> real,
                    std::span<const std::int64_t> lower, double scale,
                    const RepairContext& context, QuantizedLengths& work);

}  // namespace quorvel
