// The default quad-layout method through the core entry on the bunny scan
// (2000 and 5000 quads) and the fandisk part (2000), the other settings at
// their defaults. The argument is the number of workers allowed, both for
// the pool and for piece threads (QUORVEL_THREADS). The counters are the
// last iteration's stage times, its quad count, and the pieces that went
// through the integer-grid chain.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cstdlib>
#include <string>

#include "driver/remesh.hpp"
#include "methods/meshes.hpp"

namespace {

using namespace quorvel;

void quad_layout_method(benchmark::State& state, const char* name, std::uint64_t quads) {
    const auto workers = static_cast<std::size_t>(state.range(0));
    const tbb::global_control pool(tbb::global_control::max_allowed_parallelism, workers);
    setenv("QUORVEL_THREADS", std::to_string(workers).c_str(), 1);
    Settings settings = default_settings();
    if (!parse_settings(settings, "quads = " + std::to_string(quads) + "\n"))
        state.SkipWithError("settings");
    const TriMesh& mesh = bench::method_mesh(name);
    RemeshOutput last;
    for (auto _ : state) {
        NullRecorder recorder;
        auto output = remesh(settings, mesh, Guides{}, recorder);
        if (!output) {
            state.SkipWithError(output.error().message().c_str());
            break;
        }
        last = std::move(*output);
    }
    unsetenv("QUORVEL_THREADS");
    for (const Timing& t : last.timings) state.counters[t.label + " s"] = t.elapsed.total_seconds();
    state.counters["quads"] = static_cast<double>(last.stats.quads);
    state.counters["through fallback"] = static_cast<double>(last.report.pieces_through_fallback);
    state.counters["threads"] = static_cast<double>(workers);
}
BENCHMARK_CAPTURE(quad_layout_method, bunny00_2000, "bunny00", 2000)
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(quad_layout_method, bunny00_5000, "bunny00", 5000)
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(quad_layout_method, fandisk_2000, "fandisk", 2000)
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
