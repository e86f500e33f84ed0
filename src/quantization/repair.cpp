/*
 * Lowers the shifts of turns by changing whole arc lengths in place, in two phases. The first
 * prices all found turns with a large enough shift together; the second takes the aimed turns one
 * by one at a higher price. In both, negative-cycle cancelling proposes walks under the priced
 * costs, and a judge accepts or refuses each by the unpriced costs, the shifts, the quad guard,
 * the corridors and the lattice. A two-slot tracker remembers the shifts of the current and the
 * proposed lengths, so that a judgement recomputes only the turns a walk touches.
 */
#include "quantization/repair.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/format.hpp"
#include "base/numeric.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"
#include "quantization/patch_frames.hpp"

namespace quorvel {

namespace {

// Most scans of one phase. The caller's `most_scans` covers both phases together and may lower it.
constexpr std::uint64_t kPhaseBudget = 1000000000;
constexpr std::uint64_t kRepairCycles = 40;
constexpr std::uint64_t kAimedCycles = 8;
// Price per unit of shift. An aimed turn is priced six times as high as in the joint phase, where
// the prices of many turns add up on shared arcs.
constexpr double kRepairPrice = 0.5;
constexpr double kAimedPrice = 3.0;

// Zero and NaN count as positive; the callers pass only finite shifts of at least 0.5 in size.
double sign_of(double v) { return v < 0.0 ? -1.0 : 1.0; }

// Works on a copy, so a refused walk leaves nothing to undo.
std::vector<std::int64_t> walked(std::span<const std::int64_t> lengths,
                                 std::span<const std::int64_t> delta) {
    QUORVEL_CHECK(delta.size() == lengths.size(), "a walk over another set of arcs");
    std::vector<std::int64_t> next(lengths.begin(), lengths.end());
    for (std::size_t i = 0; i < next.size(); ++i) next[i] += delta[i];
    return next;
}

// Plain cost change of the arcs the walk moves.
double walk_cost(const LengthCosts& costs, std::span<const std::int64_t> lengths,
                 std::span<const std::int64_t> next, std::span<const std::int64_t> delta) {
    double sum = -0.0;
    // Arcs the walk leaves alone would cancel out of the difference, so they are skipped.
    for (std::size_t i = 0; i < delta.size(); ++i)
        if (delta[i] != 0) sum += length_cost(costs, i, next[i]) - length_cost(costs, i, lengths[i]);
    return sum;
}

// count_quads over the side lists: negative lengths count 0, sums saturate.
std::uint64_t side_quads(std::span<const PatchSideArcs> sides, std::span<const std::int64_t> x) {
    constexpr std::uint64_t kMost = ~std::uint64_t{0};
    std::uint64_t total = 0;
    for (const PatchSideArcs& patch : sides) {
        std::uint64_t sum[2] = {0, 0};
        for (int s = 0; s < 2; ++s)
            for (const std::uint64_t arc : patch[s]) {
                const std::int64_t len = at(x, arc);
                // On overflow the builtin has already stored the wrapped sum, so it is overwritten
                // with the largest value. A later positive length overflows again and is put back
                // the same way.
                if (len > 0 && __builtin_add_overflow(sum[s], static_cast<std::uint64_t>(len), &sum[s]))
                    sum[s] = kMost;
            }
        std::uint64_t product = 0;
        if (__builtin_mul_overflow(sum[0], sum[1], &product)) product = kMost;
        if (__builtin_add_overflow(total, product, &total)) total = kMost;
    }
    return total;
}

// Compares first, since a plain unsigned difference would wrap when `a` is the smaller.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// Sound as the judges need it; wrong singularities are not looked at.
bool lattice_sound(const Layout& layout, std::span<const std::int64_t> lengths,
                   bool merge_singularities) {
    const Lattice lattice = build_lattice(layout, lengths);
    const LatticeCheck check = check_lattice(lattice, layout, merge_singularities);
    return check.reopen.empty() && check.unexplained == 0;
}

// Room of a corridor: nearest node above plus nearest node below, less the
// row's own cell; +infinity on a side without nodes. A NaN value makes the
// room NaN, as the way search measures it.
double corridor_room(const StripCorridor& corridor, std::span<const std::int64_t> x) {
    const auto least = [&](std::span<const LengthForm> forms) {
        double m = std::numeric_limits<double>::infinity();
        for (const LengthForm& f : forms) {
            const double v = form_value(f, x);
            // A NaN must be returned at once, because the comparison below would silently pass
            // over it.
            if (std::isnan(v)) return v;
            if (v < m) m = v;
        }
        return m;
    };
    // With the nearest nodes at 2 above and 3 below, the room is 2 + 3 - 1 = 4.
    return least(corridor.above) + least(corridor.below) - 1.0;
}

// Sum of trunc(c) x delta over the terms, wrapping: only its parity is read.
std::uint64_t along_parity_sum(const LengthForm& along, std::span<const std::int64_t> delta) {
    std::uint64_t p = 0;
    for (const FormTerm& t : along) {
        if (std::isnan(t.coefficient)) continue;
        const auto c = static_cast<std::uint64_t>(saturating_i64(t.coefficient));
        // Wrapping modulo 2^64 keeps the lowest bit right, also for negative products:
        // coefficients 1 and 2 with deltas 1 and -1 give -1, which is still odd.
        p += c * static_cast<std::uint64_t>(at(delta, t.arc));
    }
    return p;
}

// Takes the shifts by value so that a caller can move a reused buffer in. The total is the sum of
// absolute shifts, so turns of opposite sign do not cancel.
void fill_slot(ShiftSlot& slot, std::span<const std::int64_t> key, std::vector<double> shifts) {
    slot.key.assign(key.begin(), key.end());
    slot.shifts = std::move(shifts);
    slot.total = 0.0;
    for (const double s : slot.shifts) slot.total += std::abs(s);
    slot.filled = true;
}

bool holds(const ShiftSlot& slot, std::span<const std::int64_t> lengths) {
    // The whole key is compared, so a hit is exact. `filled` is needed because with no arcs the
    // empty key of a fresh slot would match.
    return slot.filled && std::equal(slot.key.begin(), slot.key.end(), lengths.begin(), lengths.end());
}

void add_shift_price(std::vector<double>& prices, const LengthForm& shift, double weight) {
    // Adds to what is there, so an arc shared by several turns collects all their prices. At
    // weight 0.5 a coefficient of 2 adds 1.0.
    for (const FormTerm& t : shift) at(prices, t.arc) += weight * t.coefficient;
}

// Whether the aimed turn's shift cannot go lower: every coefficient of one
// sign and the lower bounds of its arcs already give |s| or more, while no
// arc is below its bound and the cost is far from the bound penalty.
bool shift_at_its_floor(const Turn& turn, double s, std::span<const std::int64_t> lengths,
                        std::span<const std::int64_t> lower, const LengthCosts& plain,
                        ShiftTracker& tracker) {
    const bool all_up = std::all_of(turn.shift.begin(), turn.shift.end(),
                                    [](const FormTerm& t) { return t.coefficient > 0.0; });
    const bool all_down = std::all_of(turn.shift.begin(), turn.shift.end(),
                                      [](const FormTerm& t) { return t.coefficient < 0.0; });
    // With mixed signs one arc can offset another, so lower bounds on the arcs put no floor under
    // the size of the shift.
    if (!all_up && !all_down) return false;
    double cost = 0.0;
    for (std::size_t i = 0; i < lengths.size(); ++i) cost += length_cost(plain, i, lengths[i]);
    const double total = total_shift(tracker, lengths);
    const std::size_t r = std::min(lengths.size(), lower.size());
    // The room left under 1e7 must be at least twice the total shift, and at least 2 when the
    // total is below 1.
    bool floor_ok = 1e7 - cost >= 2.0 * std::max(total, 1.0);
    for (std::size_t i = 0; i < r && floor_ok; ++i)
        if (lengths[i] < lower[i]) floor_ok = false;
    // Stays 0 when a condition above failed, which makes the answer false for the shifts of 0.5 or
    // more that are passed in. Coefficients 1 and 2 on arcs bounded by 1 give 3, so a shift of 3
    // cannot shrink.
    double bound = 0.0;
    if (floor_ok)
        for (const FormTerm& t : turn.shift)
            if (t.arc < lower.size())
                bound += std::abs(t.coefficient) * static_cast<double>(lower[t.arc]);
    return bound >= std::abs(s);
}

}  // namespace

// Builds the index from arcs to the turns whose shift uses them. The tracker keeps a view of
// `turns`, so the caller's turns must outlive it and stay unchanged.
ShiftTracker make_shift_tracker(std::span<const Turn> turns, std::size_t arcs) {
    ShiftTracker tracker;
    tracker.arc_turns.resize(arcs);
    for (std::size_t t = 0; t < turns.size(); ++t)
        for (const FormTerm& term : turns[t].shift) {
            std::vector<std::uint64_t>& list = at(tracker.arc_turns, term.arc);
            // A shift may name an arc twice. Turns are entered in rising order, so looking at the
            // last entry is enough to keep each turn once per arc.
            if (list.empty() || list.back() != t) list.push_back(t);
        }
    tracker.marks.assign(turns.size(), 0);
    tracker.turns = turns;
    return tracker;
}

std::vector<double> turn_shifts(std::span<const Turn> turns, std::span<const std::int64_t> lengths) {
    std::vector<double> shifts;
    shifts.reserve(turns.size());
    for (const Turn& t : turns) shifts.push_back(form_value(t.shift, lengths));
    return shifts;
}

// Slot `a` is for the current lengths and `b` for the last proposal. When a proposed walk has been
// taken, its lengths are found in `b` and the swap makes them current without recomputing a shift.
// Anything else is computed afresh into `a`.
double total_shift(ShiftTracker& tracker, std::span<const std::int64_t> lengths) {
    if (holds(tracker.a, lengths)) return tracker.a.total;
    if (holds(tracker.b, lengths)) {
        std::swap(tracker.a, tracker.b);
        return tracker.a.total;
    }
    fill_slot(tracker.a, lengths, turn_shifts(tracker.turns, lengths));
    return tracker.a.total;
}

double total_shift_after(ShiftTracker& tracker, std::span<const std::int64_t> lengths,
                         std::span<const std::int64_t> next) {
    // Called for its effect: it puts the current lengths into slot `a`, which the comparison below
    // reads.
    total_shift(tracker, lengths);
    QUORVEL_CHECK(next.size() == tracker.a.key.size(), "a walk over another set of arcs");
    std::vector<std::uint64_t> changed;
    for (std::size_t k = 0; k < next.size(); ++k) {
        if (next[k] == tracker.a.key[k]) continue;
        for (const std::uint64_t t : at(tracker.arc_turns, k))
            if (!tracker.marks[t]) {
                tracker.marks[t] = 1;
                changed.push_back(t);
            }
    }
    // Takes over the old buffer of slot `b` to save an allocation, then starts from the current
    // shifts, as turns without a changed arc keep theirs.
    std::vector<double> shifts = std::move(tracker.b.shifts);
    shifts.assign(tracker.a.shifts.begin(), tracker.a.shifts.end());
    for (const std::uint64_t t : changed) {
        // Evaluated from the full lengths and not by adding differences, so rounding errors do not
        // build up over many walks.
        shifts[t] = form_value(tracker.turns[t].shift, next);
        // The marks must be 0 again for the next call, or a turn still marked would keep an
        // outdated shift.
        tracker.marks[t] = 0;
    }
    fill_slot(tracker.b, next, std::move(shifts));
    return tracker.b.total;
}

// Refuses only a walk that takes away room that was there: from 0 to -1 fails, while a corridor
// already at -1 may go to -3. A NaN counts as room before the walk and as no room after it, so a
// walk that ends in NaN is refused.
bool corridors_kept(std::span<const StripCorridor> corridors, std::span<const std::int64_t> lengths,
                    std::span<const std::int64_t> next) {
    for (const StripCorridor& c : corridors) {
        const bool had_room = !(corridor_room(c, lengths) < 0.0);
        const bool has_room = corridor_room(c, next) >= 0.0;
        if (had_room && !has_room) return false;
    }
    return true;
}

// The tests run from cheap to costly, so the lattice is built only for a walk that has passed the
// count and the corridors.
bool walk_stays_sound(const std::optional<QuadGuard>& quad_guard,
                      std::span<const PatchSideArcs> patch_sides,
                      std::span<const std::int64_t> lengths, std::span<const std::int64_t> next,
                      std::span<const StripCorridor> corridors, const Layout& layout,
                      bool merge_singularities) {
    if (quad_guard) {
        const std::uint64_t q_old = side_quads(patch_sides, lengths);
        const std::uint64_t q_new = side_quads(patch_sides, next);
        const std::uint64_t w = quad_guard->wanted;
        // The new count may miss by the allowance or by as much as the old one did, whichever is
        // more. With 1000 wanted, 20 allowed and 950 now, 1040 passes with a miss of 40 and 1060
        // fails with 60 against 50.
        if (distance(w, q_new) > std::max(distance(w, q_old), quad_guard->allowed)) return false;
    }
    if (!corridors_kept(corridors, lengths, next)) return false;
    return lattice_sound(layout, next, merge_singularities);
}

// Judge of the joint phase. It reads the total over all found turns, so one turn may get worse if
// the others gain more.
bool judge_walk(JudgeContext& context, std::span<const std::int64_t> lengths,
                std::span<const std::int64_t> delta) {
    const std::vector<std::int64_t> next = walked(lengths, delta);
    const double before = total_shift(context.tracker, lengths);
    const double after = total_shift_after(context.tracker, lengths, next);
    const double cost = walk_cost(context.costs, lengths, next, delta);
    // The total must fall by more than 0.5, and the walk may cost less than 2 per unit gained:
    // from 7 to 4 any cost below 6 passes. A NaN total fails the first test.
    const bool good = after < before - 0.5 && cost < 2.0 * (before - after);
    const auto sound = [&] {
        return walk_stays_sound(context.quad_guard, context.patch_sides, lengths, next,
                                context.corridors, context.layout, context.merge_singularities);
    };
    if (!context.debug_repair) {
        // Soundness is asked only after the cheap test. A walk refused here is counted as a
        // lattice spared.
        if (good) return sound();
        spared_work().quad_meshes_built.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // With the debug switch on, soundness is worked out for every walk so that the line can show
    // it; the verdict follows the same rule.
    const bool is_sound = sound();
    const auto moved = std::count_if(delta.begin(), delta.end(), [](std::int64_t d) { return d != 0; });
    quantizer_debug_line(format("    walk of {} arcs: shift {:.1} -> {:.1}, cost {:.2}, sound {}\n",
                      static_cast<std::uint64_t>(moved), before, after, cost, is_sound));
    return good && is_sound;
}

// Judge of the aimed phase. In contrast to `judge_walk`, the total only has to stay level, but the
// aimed turn itself must improve.
bool judge_aimed_walk(AimedJudgeContext& context, std::span<const std::int64_t> lengths,
                      std::span<const std::int64_t> delta) {
    JudgeContext& judge = context.judge;
    const Turn& turn = context.turn;
    const std::vector<std::int64_t> next = walked(lengths, delta);
    const double t_old = form_value(turn.shift, lengths);
    // On a sound quad mesh of the sphere a shift and the length round the
    // loop have the same parity: a shift of one cannot close by a walk that
    // changes that length by an even amount.
    if (context.sphere && !judge.debug_repair && std::abs(t_old) == 1.0 &&
        along_parity_sum(turn.along, delta) % 2 == 0) {
        spared_work().aimed_walks_judged.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const double before = total_shift(judge.tracker, lengths);
    const double after = total_shift_after(judge.tracker, lengths, next);
    const double cost = walk_cost(judge.costs, lengths, next, delta);
    const double t_new = form_value(turn.shift, next);
    // The aimed shift must shrink by more than 0.5 in size, so 2 to 1 passes and 2 to -2 does not,
    // and the total over the found turns must not rise.
    const bool decided = before >= after && std::abs(t_old) - 0.5 > std::abs(t_new);
    // A gain below 1 is treated as 1, so a walk that leaves the total level may still cost
    // anything below 2.
    const bool cheap = cost < 2.0 * std::max(before - after, 1.0);
    // The lattice is the expensive part: without the debug line to fill, a
    // walk the cost test turns down never builds one.
    bool sound = false;
    if (decided && (cheap || judge.debug_repair))
        sound = walk_stays_sound(judge.quad_guard, judge.patch_sides, lengths, next, judge.corridors,
                                 judge.layout, judge.merge_singularities);
    if (judge.debug_repair)
        quantizer_debug_line(format("    aimed walk: turn {} -> {}, all {} -> {}, cost {:.2}, sound {}\n",
                          t_old, t_new, before, after, cost, sound));
    return decided && sound && cheap;
}

// `lengths` is changed in place by the walks taken, and these stay when a stop flag or a budget
// ends the work early. `work` is added to, not reset, and `ran_out` is only ever set.
void repair_lengths(std::span<std::int64_t> lengths, std::span<const double> real,
                    std::span<const std::int64_t> lower, double scale,
                    const RepairContext& context, QuantizedLengths& work) {
    const Stopwatch repair_clock;
    const std::size_t n = lengths.size();
    QUORVEL_CHECK(real.size() == n, "real lengths of another set of arcs");
    const QuantizeSwitches& switches = context.request.switches;

    std::vector<double> targets(n), weights(n);
    for (std::size_t i = 0; i < n; ++i) {
        targets[i] = real[i] * scale;
        // A target of 0 weighs 1 and a target of 9 weighs 0.1. Adding 1 keeps the weight finite at
        // target 0.
        weights[i] = 1.0 / (targets[i] + 1.0);
    }
    // An arc without a lower bound of its own is held by none.
    std::vector<std::int64_t> floors(n, 0);
    // Copies at most `n` bounds, so `lower` may be shorter or longer than the lengths.
    std::copy_n(lower.begin(), std::min(n, lower.size()), floors.begin());
    // Costs without prices, used by the judges. The prices steer which walks are proposed but do
    // not count when a walk is judged.
    const LengthCosts plain{.targets = targets, .weights = weights, .lower = floors,
                            .prices = {}, .folds = context.folds};
    const std::vector<PatchSideArcs> sides = patch_side_arcs(context.layout);
    ShiftTracker tracker = make_shift_tracker(context.found, n);

    std::vector<double> prices(n, 0.0);
    for (const Turn& t : context.found) {
        const double s = form_value(t.shift, std::span<const std::int64_t>(lengths));
        // A shift that is not finite has no direction to price.
        if (std::abs(s) >= 0.5 && std::isfinite(s)) add_shift_price(prices, t.shift, sign_of(s) * kRepairPrice);
    }
    LengthCosts priced = plain;
    // The aimed phase rewrites `prices` without assigning it here again, so it relies on this
    // being a view of that vector.
    priced.prices = prices;

    JudgeContext judge{.tracker = tracker,
                       .costs = plain,
                       .quad_guard = context.quad_guard,
                       .patch_sides = sides,
                       .corridors = context.corridors,
                       .layout = context.layout,
                       .merge_singularities = context.request.merge_singularities,
                       .debug_repair = switches.debug_repair};
    const StopFlags stop = context.request.stop_flags();
    FlowWork repair{.budget = std::min(kPhaseBudget, context.most_scans), .stop = stop};
    cancel_negative_cycles(context.move_graph, lengths, priced, 1, kRepairCycles, repair,
                           [&](std::span<const std::int64_t> l, std::span<const std::int64_t> d,
                               std::span<const std::uint32_t>) { return judge_walk(judge, l, d); });
    // Added before the stop test, so a stopped run still reports its work.
    work.moves += repair.moves;
    work.scanned += repair.scanned;
    if (repair.stopped) return;
    // The scans can pass the limit, so the inner minimum keeps the unsigned difference from
    // wrapping.
    const std::uint64_t left = context.most_scans - std::min(context.most_scans, repair.scanned);
    // Reported only when the caller's limit was the smaller one. With `most_scans` at 1.5e9, a
    // first phase that ends at exactly 1e9 sets nothing and leaves 0.5e9; spending those in the
    // aimed phase sets the flag.
    if (repair.scanned >= repair.budget && repair.budget < kPhaseBudget) work.ran_out = true;
    if (switches.debug_tubes)
        quantizer_debug_line(format("  repaired in {:.1} s: {} walks taken, {} turned down\n",
                          repair_clock.elapsed().total_seconds(), repair.moves, repair.rejected));

    const Stopwatch aimed_clock;
    // One record serves all aimed turns, so they share a single budget and earlier turns can use
    // it up.
    FlowWork aimed{.budget = std::min(kPhaseBudget, left), .stop = stop};
    // The parity shortcut holds only where the current lengths make a sound
    // quad mesh of the sphere: every closed lattice path there is even, so a
    // strip's shift and its length round the loop change by the same parity.
    // Taken walks are sound; lengths no walk has reached are checked once.
    std::optional<bool> current_sound;
    // The judge accepts a walk only when its lattice is sound, so one taken walk settles the
    // question.
    if (repair.moves > 0) current_sound = true;
    for (const Turn& a : context.aimed) {
        // Read anew for each turn, because walks taken for an earlier turn may have changed this
        // shift too.
        const double s = form_value(a.shift, std::span<const std::int64_t>(lengths));
        // A NaN or infinite shift would price every arc of it NaN: nothing to aim at.
        if (!(std::abs(s) >= 0.5) || !std::isfinite(s)) continue;
        // No walk could shrink such a shift within the bounds, so the search is skipped and
        // counted as spared.
        if (shift_at_its_floor(a, s, lengths, lower, plain, tracker)) {
            spared_work().turns_aimed_at.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // A patch beyond the flags counts as not a sphere, which merely turns the parity shortcut
        // off.
        bool sphere = a.patch < context.sphere_flags.size() && context.sphere_flags[a.patch] != 0;
        if (sphere && !switches.debug_repair) {
            // Asked for the first sphere turn that needs it and then remembered; a negative answer
            // holds until a walk is taken.
            if (!current_sound)
                current_sound = lattice_sound(context.layout, lengths, context.request.merge_singularities);
            sphere = *current_sound;
        }
        const std::uint64_t taken = aimed.moves;
        // Clears the prices of the joint phase or of the turn before, so only this turn is pulled
        // on.
        std::fill(prices.begin(), prices.end(), 0.0);
        add_shift_price(prices, a.shift, sign_of(s) * kAimedPrice);
        // `sphere` is fixed for the whole turn: a walk that makes the lengths sound enables the
        // shortcut from the next turn on.
        AimedJudgeContext aimed_judge{.sphere = sphere, .turn = a, .judge = judge};
        cancel_negative_cycles(context.move_graph, lengths, priced, 1, kAimedCycles, aimed,
                               [&](std::span<const std::int64_t> l, std::span<const std::int64_t> d,
                                   std::span<const std::uint32_t>) {
                                   return judge_aimed_walk(aimed_judge, l, d);
                               });
        if (aimed.moves > taken) current_sound = true;
        // Leaves the loop and does not return, so the work done so far is still added below.
        if (aimed.stopped) break;
    }
    work.moves += aimed.moves;
    work.scanned += aimed.scanned;
    // Without aimed turns a leftover budget of 0 would look spent at 0 scans, hence the test for
    // an empty list.
    if (aimed.scanned >= aimed.budget && aimed.budget < kPhaseBudget && !context.aimed.empty())
        work.ran_out = true;
    if (aimed.stopped) return;
    if (switches.debug_tubes)
        quantizer_debug_line(format("  aimed in {:.1} s: {} walks taken, {} turned down, {} quads\n",
                          aimed_clock.elapsed().total_seconds(), aimed.moves, aimed.rejected,
                          count_quads(context.layout.patches, lengths)));
}

}  // namespace quorvel
