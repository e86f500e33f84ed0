// The integer-grid method through the core entry on the bunny scan and the
// fandisk part, to 5000 quads, the other settings at their defaults. The
// argument is the number of pool workers allowed; the counters are the run's
// stage times (the last iteration's: front half, map, extraction, and the
// back half under "relaxation") and the result's quad count.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <string>

#include "driver/remesh.hpp"
#include "methods/meshes.hpp"
#include "methods/remesh_loop.hpp"

namespace {

using namespace quorvel;

constexpr std::uint64_t kQuads = 5000;

void integer_grid_method(benchmark::State& state, const char* name) {
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      static_cast<std::size_t>(state.range(0)));
    Settings settings = default_settings();
    const std::string text = "method = integer-grid\nquads = " + std::to_string(kQuads) + "\n";
    if (!parse_settings(settings, text)) state.SkipWithError("settings");
    const TriMesh& mesh = bench::method_mesh(name);
    const RemeshOutput last = bench::remesh_each_iteration(state, settings, mesh);
    bench::count_stage_times(state, last.timings);
    state.counters["quads"] = static_cast<double>(last.stats.quads);
    state.counters["threads"] = static_cast<double>(state.range(0));
}
BENCHMARK_CAPTURE(integer_grid_method, bunny00, "bunny00")
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(integer_grid_method, fandisk, "fandisk")
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
