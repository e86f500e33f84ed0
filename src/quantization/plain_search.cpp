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
    const double jump = quads == 0 ? 2.0 * scale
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

PlainLengths plain_search(const Quantizer& quantizer, const Layout& layout, const MoveGraph& graph,
                          std::span<const std::vector<FoldTerm>> folds,
                          std::span<const double> reals, const QuantizeRequest& request,
                          QuantizedLengths& work, const PlainLengths* start) {
    const std::size_t n = reals.size();
    std::vector<std::int64_t> lengths = start ? start->lengths : std::vector<std::int64_t>(n, 0);
    std::vector<std::int64_t> lower = start ? start->lower : std::vector<std::int64_t>(n, 0);
    double scale = start ? start->scale : 1.0;
    const std::uint64_t scanned0 = work.scanned;
    bool clean = work.sound;
    const std::uint64_t rounds = request.quads ? quantizer.scale_rounds : 1;
    double largest_real = 0.0;
    for (const double r : reals)
        if (r > largest_real) largest_real = r;

    std::optional<Best> best;
    std::uint64_t scales_begun = 0;
    std::uint64_t separations_begun = 0;
    ScaleBracket bracket;
    bool budget_spent = false;
    std::vector<double> targets(n), weights(n);
    const std::vector<std::vector<std::uint32_t>> loops = border_loops(layout);

    for (std::uint64_t round = 0; round < rounds; ++round) {
        ++scales_begun;
        double largest_target = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            targets[i] = reals[i] * scale;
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
            ++separations_begun;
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
                budget_spent = true;
                break;
            }
            if (flow.scanned >= flow.budget) {
                work.ran_out = true;
                work.sound = best ? clean : false;
                budget_spent = true;  // this round's lengths are not weighed
                break;
            }
            // A hole left with fewer than four lengths round it closes
            // in the lattice: the next round holds it open.
            if (raise_border_floors(loops, reals, lengths, lower)) continue;
            const Lattice lattice = build_lattice(layout, lengths);
            const LatticeCheck result = check_lattice(lattice, layout, request.merge_singularities);
            if (result.reopen.empty()) {
                clean = clean && result.unexplained == 0;
                reopened_to_the_end = false;
                break;
            }
            for (const std::uint64_t arc : result.reopen) lower[arc] = std::max<std::int64_t>(lower[arc], 1);
        }
        if (budget_spent) break;
        if (reopened_to_the_end) clean = false;
        work.sound = clean;

        {
            const std::uint64_t quads = count_quads(layout.patches, lengths);
            const std::uint64_t wanted = request.quads ? *request.quads : quads;
            if (!best || distance(quads, wanted) < distance(best->quads, wanted))
                best = Best{lengths, scale, quads};
            if (distance(quads, wanted) <= request.tolerance * static_cast<double>(wanted)) break;
            scale = next_scale(bracket, scale, quads, wanted);
            // A count that stays 0 is not cured by ever longer arcs: stop
            // before the targets outgrow any lattice.
            if (quads == 0 && largest_real * scale > quantizer.most_target) break;
        }
    }
    if (request.switches.debug_work)
        std::fputs(format("  search: {} scales, {} separation rounds, {} scans\n", scales_begun,
                          separations_begun, work.scanned - scanned0)
                       .c_str(),
                   stderr);
    PlainLengths out;
    if (best) {
        out.lengths = std::move(best->lengths);
        out.scale = best->scale;
        out.quads = best->quads;
    } else {
        out.lengths.assign(n, 0);
    }
    out.lower = std::move(lower);
    return out;
}

}  // namespace quorvel
