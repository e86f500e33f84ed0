#include "quantization/plain_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/format.hpp"
#include "quantization/border_loops.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"

namespace quorvel {

namespace {

// Searches again with the floors of short or shut border loops raised; each
// one opens a loop or lifts a floor. A surface of a hundred small holes
// still had one shut after six (elephant-with-holes at 1000 quads opened
// its last at the eighth); the passes share one scan budget.
constexpr std::uint64_t kFloorPasses = 16;

struct Best {
    std::vector<std::int64_t> lengths;
    double scale = 1.0;
    std::uint64_t quads = 0;
};

double distance(std::uint64_t a, std::uint64_t b) {
    return std::abs(static_cast<double>(a) - static_cast<double>(b));
}

}  // namespace

double next_scale(ScaleBracket& b, double scale, std::uint64_t quads, std::uint64_t wanted) {
    const double jump =
        quads == 0 ? 2.0 * scale
                   : scale * std::sqrt(static_cast<double>(wanted) / static_cast<double>(quads));
    if (quads < wanted) {
        b.low = scale;
        b.has_low = true;
        if (b.has_high) return (b.low + b.high) * 0.5;
        return jump;
    }
    b.high = scale;
    b.has_high = true;
    if (b.has_low) return (b.low + b.high) * 0.5;
    return jump;
}

namespace {

// What the scale rounds carry from one to the next, and from one pass of
// raised floors to the next.
struct Search {
    std::vector<std::int64_t> lengths;
    std::vector<std::int64_t> lower;
    double scale = 1.0;
    std::optional<Best> best;
    ScaleBracket bracket;
    bool clean = true;
    bool budget_spent = false;
    std::uint64_t scales_begun = 0;
    std::uint64_t separations_begun = 0;
};

// The scale rounds: each pulls the lengths towards the scaled reals, holds
// apart what the lattice check names, and keeps the count nearest the
// wanted one.
void run_scale_rounds(const Quantizer& quantizer, const Layout& layout, const MoveGraph& graph,
                      std::span<const std::vector<FoldTerm>> folds, std::span<const double> reals,
                      const QuantizeRequest& request, QuantizedLengths& work,
                      std::uint64_t scanned0, Search& search) {
    const std::size_t n = reals.size();
    const std::uint64_t rounds = request.quads ? quantizer.scale_rounds : 1;
    double largest_real = 0.0;
    for (const double r : reals)
        if (r > largest_real) largest_real = r;
    std::vector<std::int64_t>& lengths = search.lengths;
    std::vector<std::int64_t>& lower = search.lower;
    std::vector<double> targets(n), weights(n);

    for (std::uint64_t round = 0; round < rounds; ++round) {
        ++search.scales_begun;
        double largest_target = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            targets[i] = reals[i] * search.scale;
            weights[i] = 1.0 / (targets[i] + 1.0);
            if (targets[i] > largest_target) largest_target = targets[i];
        }
        const int k_top = n == 0 ? 0
                                 : static_cast<int>(std::min(
                                       40.0, std::floor(std::log2(std::max(1.0, largest_target)))));
        const LengthCosts costs{targets, weights, lower, {}, folds};
        const MoveCheck check = [&costs](std::span<const std::int64_t> l,
                                         std::span<const std::int64_t> d,
                                         std::span<const std::uint32_t> changed) {
            return move_lowers_cost(costs, l, d, changed);
        };

        bool reopened_to_the_end = true;
        for (std::uint64_t sep = 0; sep < quantizer.separation_rounds; ++sep) {
            ++search.separations_begun;
            const std::uint64_t spent = work.scanned - scanned0;
            FlowWork flow{
                .budget = spent >= quantizer.scan_budget ? 0 : quantizer.scan_budget - spent,
                .stop = request.stop_flags(),
                .subtree_search = !request.switches.pass_search};
            for (int k = k_top; k >= 0 && !flow.stopped; --k)
                cancel_negative_cycles(graph, lengths, costs, std::int64_t{1} << k, kNoCycleLimit,
                                       flow, check);
            work.moves += flow.moves;
            work.scanned += flow.scanned;
            // A stopped search's lengths are not wanted: the caller returns the stop.
            if (flow.stopped) {
                spared_work().searches_stopped.fetch_add(1, std::memory_order_relaxed);
                search.budget_spent = true;
                break;
            }
            if (flow.scanned >= flow.budget) {
                work.ran_out = true;
                work.sound = search.best ? search.clean : false;
                search.budget_spent = true;  // this round's lengths are not weighed
                break;
            }
            const Lattice lattice = build_lattice(layout, lengths);
            const LatticeCheck result = check_lattice(lattice, layout, request.merge_singularities);
            if (result.reopen.empty()) {
                search.clean = search.clean && result.unexplained == 0;
                reopened_to_the_end = false;
                break;
            }
            // A floor a border loop was given stays.
            for (const std::uint64_t arc : result.reopen)
                lower[arc] = std::max<std::int64_t>(lower[arc], 1);
        }
        if (search.budget_spent) break;
        if (reopened_to_the_end) search.clean = false;
        work.sound = search.clean;

        const std::uint64_t quads = count_quads(layout.patches, lengths);
        const std::uint64_t wanted = request.quads ? *request.quads : quads;
        if (!search.best || distance(quads, wanted) < distance(search.best->quads, wanted))
            search.best = Best{lengths, search.scale, quads};
        if (distance(quads, wanted) <= request.tolerance * static_cast<double>(wanted)) break;
        search.scale = next_scale(search.bracket, search.scale, quads, wanted);
        // A count that stays 0 is not cured by ever longer arcs: stop
        // before the targets outgrow any lattice.
        if (quads == 0 && largest_real * search.scale > quantizer.most_target) break;
    }
}

// Raises the floors of the border loops that the best lengths leave short
// or shut; whether one rose.
bool hold_borders_open(const Layout& layout, std::span<const std::vector<std::uint32_t>> loops,
                       std::span<const double> reals, const Best& best,
                       std::vector<std::int64_t>& lower) {
    if (raise_border_floors(loops, reals, best.lengths, lower)) return true;
    const Lattice lattice = build_lattice(layout, best.lengths);
    return lattice_euler_characteristic(lattice) != layout.layout_euler &&
           raise_glued_border_floors(layout, loops, lattice, reals, best.lengths, lower);
}

}  // namespace

PlainLengths plain_search(const Quantizer& quantizer, const Layout& layout, const MoveGraph& graph,
                          std::span<const std::vector<FoldTerm>> folds,
                          std::span<const double> reals, const QuantizeRequest& request,
                          QuantizedLengths& work, const PlainLengths* start) {
    const std::size_t n = reals.size();
    Search search;
    search.lengths = start ? start->lengths : std::vector<std::int64_t>(n, 0);
    search.lower = start ? start->lower : std::vector<std::int64_t>(n, 0);
    search.scale = start ? start->scale : 1.0;
    search.clean = work.sound;
    const bool sound_at_start = work.sound;
    const std::uint64_t scanned0 = work.scanned;
    const std::vector<std::vector<std::uint32_t>> loops = border_loops(layout);

    // A hole that the chosen lengths leave with fewer than four lengths
    // round it, or that patches squeezed flat beside it shut, closes in the
    // lattice: the scale rounds run again from those lengths, with the
    // hole held open.
    for (std::uint64_t pass = 0;; ++pass) {
        run_scale_rounds(quantizer, layout, graph, folds, reals, request, work, scanned0, search);
        if (search.budget_spent || !search.best || pass == kFloorPasses ||
            !hold_borders_open(layout, loops, reals, *search.best, search.lower))
            break;
        search.lengths = search.best->lengths;
        search.scale = search.best->scale;
        search.best.reset();
        search.bracket = ScaleBracket{};
        search.clean = sound_at_start;
    }
    if (request.switches.debug_work)
        std::fputs(format("  search: {} scales, {} separation rounds, {} scans\n",
                          search.scales_begun, search.separations_begun, work.scanned - scanned0)
                       .c_str(),
                   stderr);
    PlainLengths out;
    if (search.best) {
        out.lengths = std::move(search.best->lengths);
        out.scale = search.best->scale;
        out.quads = search.best->quads;
    } else {
        out.lengths.assign(n, 0);
    }
    out.lower = std::move(search.lower);
    return out;
}

}  // namespace quorvel
