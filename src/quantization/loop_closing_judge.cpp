/*
 * Sets the limits a closing result must meet, finds the turns worth holding, and turns the way
 * jobs' outcomes into an ordered candidate list. closing_setup derives the limits from the plain
 * lengths and, when those are sound, builds the projector; way_job_share and way_job_context pass
 * work and data on to the jobs. merge_way_outcomes then puts each result through
 * judge_closing_result, and sort_candidates and keep_best order and cut what remains. The limits
 * are fixed before a job starts and outcomes are merged in way order, so it does not matter which
 * job ends first. The judge and the job context point into their caller's data, which must outlive
 * them.
 */
#include "quantization/loop_closing_judge.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "quantization/experiment_files.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"
#include "quantization/strips.hpp"

namespace quorvel {

namespace {

// A list of reals as "[0.2, 0.5, 0.8]", each item with at least one decimal.
std::string real_list_text(std::span<const double> values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        std::string item = number_text(values[i]);
        // Whole numbers get their decimal here, so 0.5 and 1 print as "[0.5, 1.0]". The finite
        // test keeps ".0" off an infinity or a NaN.
        if (std::isfinite(values[i]) && item.find('.') == std::string::npos) item += ".0";
        text += item;
    }
    return text + "]";
}

// The shift form with its coefficients rounded, sign kept: a strip and its
// reverse get different keys, unlike the turn key.
TurnKey rounded_shift(const LengthForm& shift) {
    // Rounding lets forms that differ only by numeric noise share a key: 0.9999 and 1.0001 both
    // become 1. The terms keep the order of the form.
    TurnKey key;
    key.terms.reserve(shift.size());
    for (const FormTerm& t : shift) key.terms.emplace_back(t.arc, round_to_i64(t.coefficient));
    return key;
}

// Patches of other kinds add nothing, so the area can be 0; search_turns guards against that with
// a floor.
double rectangle_area(const Layout& layout) {
    double area = 0.0;
    for (const Patch& p : layout.patches)
        if (p.kind == 1) area += p.side_lengths[0] * p.side_lengths[1];
    return area;
}

// Used for the debug line only: the first node of the first arc on the patch's boundary, or the
// origin when the patch or node is out of range or the boundary is empty.
Vec3 turn_position(const Layout& layout, const Turn& turn) {
    if (turn.patch >= layout.patches.size()) return Vec3::Zero();
    const Patch& patch = layout.patches[turn.patch];
    if (patch.boundary.empty()) return Vec3::Zero();
    // A boundary entry is an arc number with one extra low bit, which the shift drops: entry 7
    // names arc 3.
    const std::uint32_t node = layout.arcs.at(patch.boundary.front() >> 1).nodes[0];
    return node < layout.nodes.size() ? layout.nodes[node].at : Vec3::Zero();
}

}  // namespace

// Each limit is taken relative to the plain lengths, so a closing result competes with what the
// call already has. When the request names no quad count, the plain count becomes the wanted one.
ClosingSetup closing_setup(const LoopClosingInput& input, std::span<const double> targets,
                           const QuantizeRequest& request, const PlainLengths& plain) {
    const Layout& layout = *input.layout;
    const QuantizeSwitches& sw = request.switches;
    const std::uint64_t wanted = request.quads.value_or(plain.quads);
    const double plain_deviation = mean_deviation(plain.lengths, targets, plain.scale);
    if (sw.debug_tubes) {
        quantizer_debug_line(format("plain lengths: deviation {:.3}\n", plain_deviation));
        quantizer_debug_line(format("plain lengths: {} folds crossed, off them by {:.2}\n",
                                    input.folds.size(),
                                    integer_deviation(input.folds, plain.lengths)));
    }
    ClosingSetup setup;
    setup.judge = ClosingJudge{.layout = &layout,
                               .graph = input.graph,
                               .targets = targets,
                               .folds = input.folds,
                               .merge_singularities = request.merge_singularities,
                               .plain_score = score_lengths(layout, plain.lengths),
                               .wanted = wanted,
                               .allowed = allowed_quads(wanted, request.tolerance, plain.quads),
                               .deviation_cap = deviation_cap(plain_deviation, sw),
                               .fold_allowance = fold_allowance(input.folds, plain.lengths, sw)};
    // The finite test comes first, so no lattice is built for a score that is infinite or NaN. The
    // Euler characteristic is not compared here, but for each closing candidate later.
    setup.plain_sound = std::isfinite(setup.judge.plain_score) &&
                        lattice_checks_clean(layout, plain.lengths, request.merge_singularities);
    std::vector<double> weights(targets.size());
    // Short arcs weigh more: a target of 0 gives weight 1, a target of 4 gives 0.2. The added 1
    // keeps the weight finite at a target of 0.
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / (targets[i] + 1.0);
    // Callers read a missing projector as a sign that no way job can run.
    if (setup.plain_sound)
        setup.projector =
            build_balance_projector(layout.patches, targets, weights, sw.active_set_floor);
    return setup;
}

// Shares the work left evenly among the way jobs. With closing work 1000, 400 scanned and 3 ways,
// each job gets 200. Without closing work there is no share at all, which is not the same as a
// share of 0. The ways are changed in place, so callers must size their own lists afterwards.
std::optional<std::uint64_t> way_job_share(const QuantizeRequest& request, QuantizedLengths& header,
                                           std::span<const WayTurns>& ways) {
    if (!request.closing_work) return std::nullopt;
    const std::uint64_t left =
        *request.closing_work > header.scanned ? *request.closing_work - header.scanned : 0;
    // Fewer states than ways would round the share down to 0, so no job runs and the header
    // records that the work ran out.
    if (!ways.empty() && left < ways.size()) {
        header.ran_out = true;
        ways = {};
    }
    // The ways may have just been emptied, hence the divisor of at least 1.
    return left / std::max<std::uint64_t>(ways.size(), 1);
}

// Copies neither the request, the projector nor the plain lengths: it stores their addresses. The
// setup must not be moved or rebuilt while jobs run, since the projector lives inside it.
WayJobContext way_job_context(const LoopClosingInput& input, std::span<const double> targets,
                              const QuantizeRequest& request, const ClosingSetup& setup,
                              std::optional<std::uint64_t> share, const PlainLengths& plain) {
    return WayJobContext{.quantizer = input.quantizer,
                         .layout = input.layout,
                         .move_graph = input.graph,
                         .folds = input.fold_lists,
                         .targets = targets,
                         .request = &request,
                         .wanted = setup.judge.wanted,
                         .allowed = setup.judge.allowed,
                         .deviation_cap = setup.judge.deviation_cap,
                         .projector = setup.projector ? &*setup.projector : nullptr,
                         .sphere_flags = input.sphere_flags,
                         .job_scans = share,
                         .plain = &plain};
}

// Outcome i belongs to way i. Lengths of kept candidates are moved out of the outcomes, so these
// cannot be read again afterwards.
void merge_way_outcomes(std::span<const WayTurns> ways, std::vector<WayOutcome>& outcomes,
                        const ClosingJudge& judge, const QuantizeSwitches& sw,
                        std::span<const Fold> folds, QuantizedLengths& header,
                        std::vector<LengthCandidate>& kept) {
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        WayOutcome& outcome = outcomes[i];
        const WayTurns& way = ways[i];
        // A job's work counts even when all its candidates are refused. The sums stop at the
        // largest value instead of wrapping.
        header.moves = saturating_add(header.moves, outcome.moves);
        header.scanned = saturating_add(header.scanned, outcome.scanned);
        header.ran_out = header.ran_out || outcome.ran_out;
        for (std::size_t r = 0; r < outcome.candidates.size(); ++r) {
            WayCandidate& c = outcome.candidates[r];
            if (sw.debug_tubes)
                quantizer_debug_line(
                    format("closing from {} leaning up to {}, {} long, round {}: spirals {:.3} "
                           "deviation {:.3} "
                           "quads {} off folds {:.2} (plain {:.3})\n",
                           real_list_text(way.offsets), way.most_lean, way.longest, r, c.score,
                           mean_deviation(c.lengths, judge.targets, c.scale), c.quads,
                           integer_deviation(folds, c.lengths), judge.plain_score));
            const JudgedLengths judged{
                .lengths = c.lengths, .scale = c.scale, .quads = c.quads, .score = c.score};
            // Candidates of earlier ways are already in the list, so lengths that two ways both
            // reach are kept once, under the first of them.
            if (judge_closing_result(judge, judged, false, kept) != ClosingVerdict::Kept) continue;
            // The job's lengths pass the balance and the check by
            // construction, but they can still shut a hole.
            if (lattice_euler_characteristic(build_lattice(*judge.layout, c.lengths)) !=
                judge.layout->layout_euler)
                continue;
            kept.push_back({.score = c.score,
                            .way = way.way,
                            .round = r,
                            .lengths = {std::move(c.lengths), c.scale, c.quads, std::move(c.lower)},
                            .held = c.held,
                            .with_room = c.with_room});
        }
    }
}

// Best means lowest score, and ties keep the order in which the candidates were added. A NaN score
// would break the ordering; judge_closing_result lets none through.
void sort_candidates(std::vector<LengthCandidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const LengthCandidate& a, const LengthCandidate& b) {
                         // A candidate without a score goes before those with one: none, 1, 2 is
                         // the order for 2, none, 1. Two without a score count as equal, which the
                         // sort needs for a consistent order.
                         if (!a.score || !b.score) return !a.score && b.score.has_value();
                         return *a.score < *b.score;
                     });
}

// Does not look at the Euler characteristic; use lattice_keeps_layout when a shut hole must be
// noticed.
bool lattice_checks_clean(const Layout& layout, std::span<const std::int64_t> lengths,
                          bool merge_singularities) {
    const LatticeCheck check =
        check_lattice(build_lattice(layout, lengths), layout, merge_singularities);
    return check.reopen.empty() && check.unexplained == 0;
}

// Builds the lattice once and uses it for both the check and the Euler characteristic.
bool lattice_keeps_layout(const Layout& layout, std::span<const std::int64_t> lengths,
                          bool merge_singularities) {
    const Lattice lattice = build_lattice(layout, lengths);
    const LatticeCheck check = check_lattice(lattice, layout, merge_singularities);
    return check.reopen.empty() && check.unexplained == 0 &&
           lattice_euler_characteristic(lattice) == layout.layout_euler;
}

// Returns the first test that fails, so the verdict names one reason even if several apply. The
// kept list is only read; adding the result is up to the caller.
ClosingVerdict judge_closing_result(const ClosingJudge& judge, const JudgedLengths& result,
                                    bool check_soundness, std::span<const LengthCandidate> kept) {
    // Written as negations so that a NaN fails every comparison.
    if (!(result.score < judge.plain_score - 1e-9)) return ClosingVerdict::NotBetter;
    // The sides are tested first, so a lattice is built only for lengths that balance.
    if (check_soundness &&
        !(sides_balanced(*judge.graph, result.lengths) &&
          lattice_keeps_layout(*judge.layout, result.lengths, judge.merge_singularities)))
        return ClosingVerdict::Unsound;
    // Subtracts the smaller count from the larger, because an unsigned difference would wrap: 97
    // quads against 100 wanted is a miss of 3.
    const std::uint64_t miss =
        result.quads > judge.wanted ? result.quads - judge.wanted : judge.wanted - result.quads;
    if (miss > judge.allowed) return ClosingVerdict::QuadsOff;
    if (!(mean_deviation(result.lengths, judge.targets, result.scale) <= judge.deviation_cap))
        return ClosingVerdict::TooDeviated;
    if (!(integer_deviation(judge.folds, result.lengths) <= judge.fold_allowance))
        return ClosingVerdict::OffFolds;
    // Only the lengths are compared, so the same lengths under another scale or score still count
    // as already kept.
    for (const LengthCandidate& c : kept)
        if (std::ranges::equal(c.lengths.lengths, result.lengths))
            return ClosingVerdict::AlreadyKept;
    return ClosingVerdict::Kept;
}

// Works in three steps: walk the strips of each asked way in parallel, sift them into found and
// held turns, and drop ways that add no new problem. The result can be empty, and callers then
// have no way job to run.
std::vector<WayTurns> search_turns(const Layout& layout, std::span<const double> map_lengths,
                                   const QuantizeSwitches& switches, std::uint64_t& most_found) {
    // Way lengths are given in units of this root: an area of 400 gives 20, so a longest of 3
    // allows strips up to 60. The floor of 1 keeps the limit usable when the area is tiny or 0.
    const double root_area = std::max(1.0, std::sqrt(rectangle_area(layout)));
    std::vector<std::uint64_t> asked;
    // Without a choice of ways all are asked. The loop runs over the ways and not over the choice,
    // so the order or repeats in the choice have no effect and unknown numbers are ignored.
    for (std::uint64_t k = 0; k < search_ways().size(); ++k)
        if (!switches.close_ways ||
            std::ranges::find(*switches.close_ways, k) != switches.close_ways->end())
            asked.push_back(k);
    // The walks of the ways are independent: walk them side by side, then
    // judge their strips way by way, in order.
    struct Walked {
        std::vector<Strip> strips;
        double seconds = 0.0;
    };
    // Entry i belongs to asked[i], whichever walk ends first.
    std::vector<Walked> walked = isolated_parallel_map(asked.size(), [&](std::size_t i) {
        const Stopwatch clock;
        const Way& way = search_ways()[asked[i]];
        Walked w;
        w.strips = walk_strips(layout, map_lengths, scaled_offset_stations(way.offsets),
                               way.longest * root_area, false, false);
        w.seconds = clock.elapsed().total_seconds();
        return w;
    });

    std::vector<WayTurns> ways;
    std::vector<std::vector<TurnKey>> signatures;  // of the ways kept: their held turns' shifts
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const std::uint64_t k = asked[i];
        const Stopwatch clock;
        const Way& way = search_ways()[k];
        const double limit = way.longest * root_area;
        std::vector<Strip>& strips = walked[i].strips;
        WayTurns turns{
            .offsets = way.offsets, .way = k, .most_lean = way.most_lean, .longest = way.longest};
        TurnKeySet shifts_met;  // rounded shifts, sign kept
        TurnKeySet keys_held;   // turn keys
        std::vector<TurnKey> signature;
        for (Strip& strip : strips) {
            // The shift is measured on the map lengths, so it says how far the strip misses itself
            // before any quantization.
            const double shift = form_value(strip.shift, map_lengths);
            const bool too_long = strip.around > limit;
            // Multiplying avoids a division by a strip length of 0. With a length of 40 and a
            // most_lean of 0.1, a shift of 3 passes and one of 5 leans too much.
            const bool leans = std::abs(shift) > strip.around * way.most_lean;
            if (switches.debug_turns) {
                const Vec3 at = turn_position(layout, strip);
                quantizer_debug_line(format(
                    "turn: round {:7.1} shift {:+7.2} lean {:.3} at ({:+.3}, {:+.3}, {:+.3}){}\n",
                    strip.around, shift, std::abs(shift) / strip.around, at.x(), at.y(), at.z(),
                    too_long ? " too long"
                    : leans  ? " leans too much"
                             : ""));
            }
            if (too_long || leans) continue;
            TurnKey key = rounded_shift(strip.shift);
            // The same turn can be met from several starting stations; only its first strip is
            // used.
            if (shifts_met.contains(key)) continue;
            shifts_met.insert(key);
            strip.conditions.clear();  // a turn is a strip without conditions
            // Shifts within 0.05 count as found but are not held. The size is tested first, so
            // such a strip does not claim the turn key. A strip and its reverse, say +2 and -2 on
            // one arc, are both found, but only the first is held.
            if (std::abs(shift) > 0.05 && keys_held.insert(turn_key(strip.shift)).second) {
                // This copies the strip and must stay ahead of the move into the found turns
                // below.
                turns.held.push_back(strip);
                signature.push_back(std::move(key));
            }
            turns.found.push_back(std::move(strip));
        }
        if (switches.debug_tubes)
            quantizer_debug_line(
                format("turns from {} leaning up to {}, {} long: {} found, {} held, {:.1} s\n",
                       real_list_text(way.offsets), way.most_lean, way.longest, turns.found.size(),
                       turns.held.size(), walked[i].seconds + clock.elapsed().total_seconds()));
        // A way with nothing to hold would give its job no problem to solve.
        if (turns.held.empty()) continue;
        // Ways that would hold the same turns would search the same problem.
        if (std::ranges::find(signatures, signature) != signatures.end()) continue;
        signatures.push_back(std::move(signature));
        // Reached only by ways that are returned, so skipped ways do not raise the count.
        most_found = std::max<std::uint64_t>(most_found, turns.found.size());
        ways.push_back(std::move(turns));
    }
    return ways;
}

// Expects the candidates sorted best first, since the cut simply drops the tail. Five kept give
// three plus the plain lengths; none kept give the plain lengths alone, so the list is never
// empty.
std::vector<LengthCandidate> keep_best(std::vector<LengthCandidate> kept, LengthCandidate plain) {
    if (kept.size() > 3) kept.resize(3);
    kept.push_back(std::move(plain));
    return kept;
}

}  // namespace quorvel
