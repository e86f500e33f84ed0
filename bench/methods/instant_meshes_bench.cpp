// The instant-meshes method through the core entry on the bunny scan at 5000
// quads, the other settings at their defaults. The argument is the number of
// workers allowed, both for the pool and for piece threads (QUORVEL_THREADS).
// The counters are the last iteration's stage times (summed over the
// attempts the run made, as its timing list holds them) and its quad count,
// so a run shows where its time goes and whether more workers shorten it.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cstdlib>
#include <string>

#include "driver/remesh.hpp"
#include "methods/meshes.hpp"
#include "methods/remesh_loop.hpp"

namespace {

using namespace quorvel;

void instant_meshes_method(benchmark::State& state, const char* name, std::uint64_t quads) {
    const auto workers = static_cast<std::size_t>(state.range(0));
    const tbb::global_control pool(tbb::global_control::max_allowed_parallelism, workers);
    setenv("QUORVEL_THREADS", std::to_string(workers).c_str(), 1);
    Settings settings = default_settings();
    if (!parse_settings(settings, "method = instant-meshes\nquads = " + std::to_string(quads) + "\n"))
        state.SkipWithError("settings");
    const TriMesh& mesh = bench::method_mesh(name);
    const RemeshOutput last = bench::remesh_each_iteration(state, settings, mesh);
    unsetenv("QUORVEL_THREADS");
    bench::count_stage_times(state, last.timings);
    state.counters["quads"] = static_cast<double>(last.stats.quads);
    state.counters["threads"] = static_cast<double>(workers);
}
BENCHMARK_CAPTURE(instant_meshes_method, bunny00_5000, "bunny00", 5000)
    ->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
