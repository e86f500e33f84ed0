// Height baking of the 75k-triangle bunny onto a 5k-triangle decimation of
// it with projected UVs, 2048 x 2048 texels: measured texels per second over
// 1, 2, 4 and 8 worker threads, and what a margin of 4 texels adds.
#include <benchmark/benchmark.h>

#include "../tests/support/bake_fixtures.hpp"
#include "support.hpp"
#include "tools/height_bake.hpp"

namespace quorvel {
namespace {

const LowMesh& low_bunny() {
    static const LowMesh mesh = test::projected_low_mesh(bench::bunny(), 5000);
    return mesh;
}

void bake_height_bunny(benchmark::State& state) {
    const std::uint64_t threads = state.range(0), margin = state.range(1), size = 2048;
    const LowMesh& low = low_bunny();
    const double reach = 0.02 * test::box_diagonal(bench::bunny().positions);
    std::uint64_t measured = 0, covered = 0;
    for (auto _ : state) {
        auto baked = bake_height(low, bench::bunny(), size, size, margin, reach, threads);
        if (!baked) {
            state.SkipWithError(display_error(baked.error()).c_str());
            return;
        }
        covered = baked->covered;
        measured = 0;
        for (float h : baked->heights) measured += h == h ? 1 : 0;
        benchmark::DoNotOptimize(baked->heights.data());
    }
    state.counters["threads"] = double(threads);
    state.counters["margin"] = double(margin);
    state.counters["low_triangles"] = double(low.triangles.size());
    state.counters["covered"] = double(covered);
    state.counters["texels_per_s"] =
        benchmark::Counter(double(measured), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(bake_height_bunny)
    ->ArgNames({"threads", "margin"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({8, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
