// The quantizer's inner loops on generated grid layouts: negative-cycle
// cancelling (reported as seconds per 1e9 node scans, the unit of the scan
// budgets) and building and checking the lattice at 100, 1k and 10k arcs.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "../tests/support/layout_fixtures.hpp"
#include "quantization/flow.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"
#include "quantization/quantizer.hpp"

namespace quorvel {
namespace {

// n x n rectangles of widths and heights in [1, 3), fixed by the index.
Layout bench_grid(std::size_t n) {
    std::vector<double> widths(n), heights(n);
    for (std::size_t i = 0; i < n; ++i) {
        // For i = 1, 7919 % 101 = 41 gives a width of 1.81, and 104729 % 97 = 66 a height of 2.36.
        // Neither multiplier shares a factor with its modulus, so widths repeat only after 101
        // columns and heights after 97 rows, more than the 70 of the largest grid here.
        widths[i] = 1.0 + 2.0 * double((i * 7919) % 101) / 101.0;
        heights[i] = 1.0 + 2.0 * double((i * 104729) % 97) / 97.0;
    }
    return fixtures::grid_layout(widths, heights);
}

// Side counts that give 100, 1k and 10k arcs: 2 n (n + 1).
std::size_t side_for_arcs(std::int64_t arcs) {
    // The positive root of 2 n (n + 1) = arcs, rounded to the nearest side, so the counts are only
    // near the round figures: 100 gives n = 7 and 112 arcs, 1000 gives 22 and 1012, 10000 gives 70
    // and 9940. The "arcs" counter reports the real number.
    return static_cast<std::size_t>(std::lround((std::sqrt(1.0 + 2.0 * double(arcs)) - 1.0) / 2.0));
}

void negative_cycles(benchmark::State& state) {
    const Layout layout = bench_grid(side_for_arcs(state.range(0)));
    const MoveGraph graph = build_move_graph(layout_arc_junctions(layout));
    const double scale = 4.0;
    std::vector<double> targets, weights;
    for (const LayoutArc& a : layout.arcs) {
        targets.push_back(a.length * scale);
        // An arc of length 1 has target 4 and weight 0.2; one of length 2 has target 8 and weight
        // 1/9, so a long arc pays less per unit of deviation.
        weights.push_back(1.0 / (a.length * scale + 1.0));
    }
    const std::vector<std::int64_t> lower(targets.size(), 0);
    const LengthCosts costs{targets, weights, lower, {}, {}};
    // Judges a move by the same costs the search gets; it holds them by reference, so they must
    // outlive it.
    const MoveCheck check = [&costs](std::span<const std::int64_t> l, std::span<const std::int64_t> d,
                                     std::span<const std::uint32_t> changed) {
        return move_lowers_cost(costs, l, d, changed);
    };
    std::uint64_t scans = 0;
    for (auto _ : state) {
        // Starts again from zero each iteration; lengths kept from the last one would leave later
        // iterations little to cancel.
        std::vector<std::int64_t> lengths(targets.size(), 0);
        // The largest 64-bit value, so the budget does not cut the search short and the scan count
        // is that of the full work.
        FlowWork work{.budget = ~std::uint64_t{0}};
        // Step sizes 8, 4, 2, 1: coarse moves cover most of the way from zero, and the last pass
        // settles single units.
        for (int k = 3; k >= 0; --k)
            cancel_negative_cycles(graph, lengths, costs, std::int64_t{1} << k, kNoCycleLimit, work, check);
        scans += work.scanned;
        benchmark::DoNotOptimize(lengths.data());
    }
    state.counters["arcs"] = double(layout.arcs.size());
    state.counters["scans_per_call"] = double(scans) / double(state.iterations());
    // The rate is 1e9-scan units per second and kInvert turns it over: 2e9 scans in 3 s give 1.5.
    state.counters["s_per_1e9_scans"] =
        benchmark::Counter(double(scans) / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(negative_cycles)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void lattice_build_and_check(benchmark::State& state) {
    const Layout layout = bench_grid(side_for_arcs(state.range(0)));
    std::vector<std::int64_t> lengths;
    // Sides in [1, 3) become whole lengths from 2 to 6, so no arc collapses to zero; 1.81 becomes
    // 4.
    for (const LayoutArc& a : layout.arcs) lengths.push_back(std::llround(a.length * 2.0));
    std::size_t points = 0;
    for (auto _ : state) {
        const Lattice lattice = build_lattice(layout, lengths);
        const LatticeCheck check = check_lattice(lattice, layout, false);
        points = lattice.points.size();
        benchmark::DoNotOptimize(check.unexplained);
    }
    state.counters["arcs"] = double(layout.arcs.size());
    state.counters["points"] = double(points);
}
BENCHMARK(lattice_build_and_check)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The whole plain quantization of a 1k-arc grid at 1, 2 and 8 workers; the
// lengths must not depend on the worker count.
void quantize_grid(benchmark::State& state) {
    // Static, so it outlives one run and is shared by the runs at every worker count.
    static std::optional<std::vector<std::uint32_t>> first_lengths;
    const Layout layout = bench_grid(side_for_arcs(1000));
    // The cap holds while this object lives, so it must stand before the loop and ends with the
    // run.
    tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                static_cast<std::size_t>(state.range(0)));
    const auto quantizer = make_quantizer();
    const QuantizeRequest request{.quads = 20000, .tolerance = 0.02};
    std::uint64_t scanned = 0;
    for (auto _ : state) {
        const auto result = quantizer->quantize(layout, request);
        if (!result) {
            // SkipWithError does not leave a ranged loop by itself, hence the return.
            state.SkipWithError("quantization failed");
            return;
        }
        scanned = result->scanned;
        // The first run to finish sets the reference, whichever worker count it has; later
        // iterations and runs are compared with it.
        if (!first_lengths) first_lengths = result->lengths;
        if (result->lengths != *first_lengths) {
            state.SkipWithError("lengths differ between worker counts");
            return;
        }
    }
    state.counters["arcs"] = double(layout.arcs.size());
    state.counters["scanned"] = double(scanned);
    state.counters["threads"] = double(state.range(0));
}
BENCHMARK(quantize_grid)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
