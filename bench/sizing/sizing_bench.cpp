// The sizing field of the 75k-triangle bunny with the default settings
// (adaptivity 0.5, 12 quads a turn, 6 quads around thin parts) for a
// quad-count target. The first argument is the number of quads the target
// edge length stands for: few quads mean a long edge, and so the most
// curvature rings and smoothing passes (400 of each at 200 quads). The
// second is the number of pool workers allowed.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <optional>
#include <vector>

#include "preprocess/work_surface.hpp"
#include "sizing/sizing.hpp"
#include "support.hpp"

namespace {

using namespace quorvel;

const WorkSurface& bunny_surface() {
    static const WorkSurface surface =
        build_work_surface(bench::bunny(), bench::border_edges(bench::bunny()), std::nullopt);
    return surface;
}

void size_bunny(benchmark::State& state) {
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      static_cast<std::size_t>(state.range(1)));
    const WorkSurface& surface = bunny_surface();
    double area = 0.0;
    for (const double a : surface.vertex_areas) area += a;
    const SizingRequest request{.edge_length = std::sqrt(area / double(state.range(0))),
                                .adaptivity = 0.5,
                                .quads_a_turn = 12.0,
                                .quads_around = 6.0};
    const CurvatureSizer sizer;
    const SizingAnalysis analysis = *analyse_sizing(sizer, surface, request);
    for (auto _ : state) {
        auto field = size_work_surface(sizer, surface, request);
        benchmark::DoNotOptimize(field);
    }
    state.counters["triangles"] = double(surface.mesh.triangles.size());
    state.counters["passes"] = double(analysis.passes);
    state.counters["threads"] =
        double(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}
BENCHMARK(size_bunny)
    ->Args({5000, 1})
    ->Args({5000, 8})
    ->Args({200, 1})
    ->Args({200, 8})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
