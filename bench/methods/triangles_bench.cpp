// The triangles method through the core entry on the method meshes, to 20k
// triangles, the other settings at their defaults. The argument is the number
// of pool workers allowed; the counters are the run's stage times (the last
// iteration's) and the result's face count.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <string>

#include "driver/remesh.hpp"
#include "methods/meshes.hpp"
#include "methods/remesh_loop.hpp"

namespace {

using namespace quorvel;

void triangles_method(benchmark::State& state, const char* name) {
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      static_cast<std::size_t>(state.range(0)));
    Settings settings = default_settings();
    const std::string text =
        "method = triangles\nquads = " + std::to_string(bench::kMethodTriangles) + "\n";
    if (!parse_settings(settings, text)) state.SkipWithError("settings");
    const TriMesh& mesh = bench::method_mesh(name);
    const RemeshOutput last = bench::remesh_each_iteration(state, settings, mesh);
    bench::count_stage_times(state, last.timings);
    state.counters["faces"] = static_cast<double>(last.mesh.faces.size());
}
BENCHMARK_CAPTURE(triangles_method, bunny00, "bunny00")
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(triangles_method, fandisk, "fandisk")
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(triangles_method, elephant50k, "elephant50k")
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
