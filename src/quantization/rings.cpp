/*
 * Searches whole arc lengths that close strips, by posing bounded integer problems to an engine
 * and checking what comes back. The state that carries from round to round is the ring list, the
 * lower bounds and the reference lengths; the per-patch balance rows and side arcs are built once
 * and copied into every problem. Each try goes from window to problem, to a stored or fresh judged
 * answer, to a lattice check whose findings raise lower bounds for the next try. The ring context
 * must be seeded at the start lengths before the first problem is posed, and it grows only between
 * rounds.
 */
#include "quantization/rings.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/format.hpp"
#include "base/numeric.hpp"
#include "base/slow_log.hpp"
#include "quantization/experiment_files.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"
#include "quantization/quantizer.hpp"

namespace quorvel {
namespace {

// A round's tries end after this many, sound lattice or not.
constexpr std::uint64_t kMostTries = 6;
// A strip leaning more than this share of its length round is not a ring.
constexpr double kRingLean = 0.12;

// Per rectangle patch, in patch order, its two balance rows and the arcs of
// its side-0 and side-1 elements.
struct PatchBalance {
    // Two rows per entry of `sides`: rows 2k and 2k+1 belong to `sides[k]`. Patches without sides
    // are skipped, so k is not the patch index.
    std::vector<LengthForm> rows;
    std::vector<RingPatchSides> sides;
};

PatchBalance patch_balance(const Layout& layout) {
    PatchBalance out;
    for (const Patch& patch : layout.patches) {
        const auto sides = patch_sides(patch);
        if (!sides) continue;
        LengthForm across, up;  // side 0 minus side 2, side 1 minus side 3
        RingPatchSides arcs;
        const std::size_t n = std::min(patch.boundary.size(), sides->size());
        for (std::size_t i = 0; i < n; ++i) {
            // Boundary entries carry the arc in their upper bits, so 12 and 13 both name arc 6;
            // the low bit plays no part in a length sum.
            const std::uint64_t arc = patch.boundary[i] >> 1;
            switch ((*sides)[i]) {
                // Sides 0 and 1 go both into a row and into the area arcs. Sides 2 and 3 enter
                // only the rows, with the opposite sign, so a row is zero exactly when opposite
                // sides have equal length.
                case 0: across.push_back({arc, 1.0}); arcs.side0.push_back(arc); break;
                case 1: up.push_back({arc, 1.0}); arcs.side1.push_back(arc); break;
                case 2: across.push_back({arc, -1.0}); break;
                case 3: up.push_back({arc, -1.0}); break;
                default: break;
            }
        }
        out.rows.push_back(normalize_form(std::move(across)));
        out.rows.push_back(normalize_form(std::move(up)));
        out.sides.push_back(std::move(arcs));
    }
    return out;
}

// Sum of the lengths of `arcs`, clamped so that a product of two stays
// inside 128 bits whatever an engine answers.
__int128 side_sum(const std::vector<std::uint64_t>& arcs, std::span<const std::int64_t> lengths) {
    // Two sums of at most 2^62 multiply to at most 2^124, which a signed 128-bit integer holds.
    constexpr __int128 kMost = __int128{1} << 62;
    __int128 sum = 0;
    for (const std::uint64_t arc : arcs) {
        sum += at(lengths, arc);
        // Clamped after every addition, so the running sum cannot overflow however many arcs there
        // are.
        sum = std::clamp(sum, -kMost, kMost);
    }
    return sum;
}

// Adds up side 0 times side 1 per patch, so sides of 3 and 4 give 12 quads. Using two sides is
// enough only for balanced lengths, which is why the judge tests the rows before calling this.
std::uint64_t answer_quads(std::span<const RingPatchSides> sides,
                           std::span<const std::int64_t> lengths) {
    std::uint64_t total = 0;
    for (const RingPatchSides& patch : sides) {
        const __int128 product = side_sum(patch.side0, lengths) * side_sum(patch.side1, lengths);
        // A zero or negative product adds nothing; cast to unsigned, a negative one would become a
        // huge count.
        if (product < 1) continue;
        total = saturating_add(total, product > static_cast<__int128>(~std::uint64_t{0})
                                          ? ~std::uint64_t{0}
                                          : static_cast<std::uint64_t>(product));
    }
    return total;
}

// Subtracts the smaller from the larger, because an unsigned difference would wrap below zero.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// Posed problems and the answers they got (after judging), so that an
// equal problem is never posed twice in one search.
class ProblemStore {
public:
    // A null pointer means the problem was never posed; a pointer to an empty optional means it
    // was posed and gave no accepted answer. The pointer leads into the vector, so a later `add`
    // may invalidate it: copy the answer first.
    const std::optional<std::vector<std::int64_t>>* find(const RingProblem& problem) const {
        for (const auto& [posed, answer] : entries_)
            if (posed == problem) return &answer;
        return nullptr;
    }
    void add(RingProblem problem, std::optional<std::vector<std::int64_t>> answer) {
        entries_.emplace_back(std::move(problem), std::move(answer));
    }

private:
    std::vector<std::pair<RingProblem, std::optional<std::vector<std::int64_t>>>> entries_;
};

// No proposal and a rejected proposal both come back as nullopt, so the caller has a single
// fallback and the store remembers either outcome alike.
std::optional<std::vector<std::int64_t>> ask_engine(const SlowEngine& engine,
                                                    const RingProblem& problem) {
    std::optional<SlowProposal> proposal = engine.propose(problem);
    if (!proposal || !judge_ring_answer(problem, proposal->lengths).accepted) return std::nullopt;
    return std::move(proposal->lengths);
}

}  // namespace

bool ring_closed(const RingRecord& ring, std::span<const std::int64_t> lengths) {
    // Written as a negated less-than so that a NaN shift counts as not closed. A shift of 0.3
    // passes, one of 1 does not.
    if (!(std::abs(form_value(ring.shift, lengths)) < 0.5)) return false;
    const auto holds = [&](const StripCondition& c) {
        return form_value(c.form, lengths) + c.constant >= -1e-9;
    };
    return std::all_of(ring.conditions.begin(), ring.conditions.end(), holds);
}

std::uint64_t count_closed_rings(std::span<const RingRecord> rings,
                                 std::span<const std::int64_t> lengths) {
    return static_cast<std::uint64_t>(std::count_if(
        rings.begin(), rings.end(), [&](const RingRecord& r) { return ring_closed(r, lengths); }));
}

void ring_step(RingContext& context, std::span<const std::int64_t> lengths) {
    QUORVEL_CHECK(context.layout != nullptr, "a ring context is made over a layout");
    const Layout& layout = *context.layout;
    const std::vector<double> real(lengths.begin(), lengths.end());
    const double quads = static_cast<double>(count_quads(layout.patches, lengths));
    // The limit grows with the square root of the quad count and is at least 6: 400 quads give
    // 120.
    const double limit = 6.0 * std::max(1.0, std::sqrt(quads));
    const std::vector<Strip> strips =
        walk_strips(layout, real, cell_middle_stations(), limit, true, true);
    for (const Strip& strip : strips) {
        // A strip the field itself leans along is no ring; NaN is let through.
        const double lean = form_value(strip.shift, context.reals) * context.scale;
        if (std::abs(lean) > kRingLean * strip.around) continue;
        // The key is recorded only after the lean test. A strip dropped here can therefore still
        // enter later, when other lengths give it a longer way round.
        if (!context.keys.insert(turn_key(strip.shift)).second) continue;
        context.rings.push_back({strip.shift, strip.conditions, strip.around});
    }
}

RingWindow ring_window(std::span<const double> targets, std::span<const std::int64_t> reference,
                       std::span<const std::int64_t> lower) {
    const std::size_t n = std::min({targets.size(), reference.size(), lower.size()});
    RingWindow window{std::vector<std::int64_t>(n), std::vector<std::int64_t>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t low = saturating_i64(std::floor(targets[i]) - 4.0);
        // The lower bound wins over the reference. With target 2.5, reference 0 and lower bound 1,
        // the low end is max(1, min(-2, 0)) = 1, so the window can exclude the reference itself.
        std::int64_t lo = std::max(lower[i], std::min(low, reference[i]));
        if (lo <= 0) lo = 0;
        const std::int64_t high = saturating_i64(std::ceil(targets[i]) + 4.0);
        window.lower[i] = lo;
        // Taking the maximum with `lo` keeps the window from being empty. Target 7.3 with
        // reference 9 and lower bound 0 gives 3 to 12.
        window.upper[i] = std::max(lo, std::max(high, reference[i]));
    }
    return window;
}

RingJudgement judge_ring_answer(const RingProblem& problem, std::span<const std::int64_t> answer) {
    RingJudgement judgement;
    const std::size_t common = std::min(answer.size(), problem.targets.size());
    double deviation = 0.0;
    for (std::size_t i = 0; i < common; ++i)
        deviation += std::abs(static_cast<double>(answer[i]) - problem.targets[i]);
    // Stored before the first early return, so rejected answers report their deviation too.
    judgement.deviation = deviation;

    if (answer.size() != problem.targets.size()) return judgement;
    for (const LengthForm& row : problem.balance_rows)
        if (!(std::abs(form_value(row, answer)) < 0.5)) return judgement;
    const std::size_t bounded =
        std::min({answer.size(), problem.lower.size(), problem.upper.size()});
    for (std::size_t i = 0; i < bounded; ++i)
        if (answer[i] < problem.lower[i] || answer[i] > problem.upper[i]) return judgement;
    // The limit bounds the sum, not each arc: 100 arcs at a limit of 0.5 may deviate by 50 in
    // total, however that is spread. The negated test also rejects a NaN deviation.
    if (!(deviation <= static_cast<double>(answer.size()) * problem.deviation_limit + 1e-9))
        return judgement;
    const std::uint64_t quads = answer_quads(problem.patch_sides, answer);
    judgement.accepted = distance(quads, problem.wanted) <= problem.allowed;
    return judgement;
}

std::array<RingRound, 3> solve_rings(const Layout& layout, std::span<const double> reals,
                                     const PlainLengths& start, std::uint64_t wanted,
                                     double deviation_limit, std::uint64_t allowed,
                                     const SlowBudget& budget, bool merge_singularities,
                                     bool debug_tubes) {
    QUORVEL_CHECK(budget.engine != nullptr, "the slow budget carries an engine");
    const std::uint64_t arcs = layout.arcs.size();
    QUORVEL_CHECK(reals.size() == arcs && start.lengths.size() == arcs,
                  "the ring search has one real and one start length per arc");
    std::vector<double> targets(reals.begin(), reals.end());
    for (double& t : targets) t *= start.scale;
    const PatchBalance balance = patch_balance(layout);
    const std::string key = call_key(layout);

    RingContext context{.layout = &layout, .scale = start.scale, .reals = reals};
    ring_step(context, start.lengths);

    std::vector<std::int64_t> reference = start.lengths;
    std::vector<std::int64_t> lower(start.lower.size());
    // Negative starting bounds are raised to zero. From here on this vector only rises, and it
    // carries over from round to round.
    for (std::size_t i = 0; i < lower.size(); ++i)
        lower[i] = std::max<std::int64_t>(0, start.lower[i]);
    ProblemStore store;

    std::array<RingRound, 3> rounds;
    for (std::uint64_t r = 0; r < rounds.size(); ++r) {
        std::vector<std::int64_t> result;
        for (std::uint64_t t = 1;; ++t) {
            RingWindow window = ring_window(targets, reference, lower);
            RingProblem problem{.work_limit = budget.work_limit,
                                .balance_rows = balance.rows,
                                .patch_sides = balance.sides,
                                .targets = targets,
                                .reference = reference,
                                .lower = std::move(window.lower),
                                .upper = std::move(window.upper),
                                .rings = context.rings,
                                .time_limit = budget.time_limit,
                                .deviation_limit = deviation_limit,
                                .wanted = wanted,
                                .allowed = allowed};
            const Stopwatch clock;

            std::optional<std::vector<std::int64_t>> answer;
            // A repeated problem takes its stored outcome, refusals included, without running the
            // engine again.
            if (const auto* stored = store.find(problem)) {
                answer = *stored;
            } else {
                answer = ask_engine(*budget.engine, problem);
                store.add(problem, answer);
            }

            const std::uint64_t at_reference = count_closed_rings(problem.rings, reference);
            // Counted before the answer is moved out below.
            const std::string by_selector =
                answer ? std::to_string(count_closed_rings(problem.rings, *answer)) : "none";
            const double seconds = clock.elapsed().total_seconds();
            write_slow_log(format(
                "solve {} {} {}: {} rings, {} arcs, {} closed at the reference, {} closed by the "
                "selector, {:.1} s",
                key, r, t, problem.rings.size(), arcs, at_reference, by_selector, seconds));
            if (debug_tubes)
                quantizer_debug_line(format("  slow round {} try {}: {} rings, {} closed by the "
                                            "selector, {:.1} s\n",
                                            r, t, problem.rings.size(), by_selector,
                                            clock.elapsed().total_seconds()));

            // Without an accepted answer the reference stands in, and it goes through the same
            // lattice check, so even a refusal can raise bounds and lead to another try.
            result = answer ? std::move(*answer) : reference;
            const LatticeCheck check =
                check_lattice(build_lattice(layout, result), layout, merge_singularities);
            if (check.reopen.empty() && check.unexplained == 0) break;
            // The last try's lengths are kept although their lattice check did not pass, so a
            // round always yields lengths.
            if (t >= kMostTries) break;
            // Hold the named arcs apart and ask again from the same reference.
            for (const std::uint64_t a : check.reopen)
                if (a < lower.size() && lower[a] < 2) lower[a] = 1;
        }
        // Counted before `ring_step` adds the strips found at `result`, so it covers just the
        // rings this round's problems were posed with.
        const std::uint64_t closed = count_closed_rings(context.rings, result);
        rounds[r] = RingRound{result, lower, closed};
        ring_step(context, result);
        // Moved last, since the round record and `ring_step` still read `result`. The next round's
        // windows then stretch to include these lengths, as far as the lower bounds allow.
        reference = std::move(result);
    }
    return rounds;
}

}  // namespace quorvel
