// The girths the instant-meshes method measures where a part was lost:
// rays inwards and, on the mesh turned inside out, outwards from every
// vertex of the bunny scan (38k vertices), reaching four lattice steps of
// the spacing of 500 quads. The argument is the number of workers allowed.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>

#include "methods/instant_meshes_spacing.hpp"
#include "methods/meshes.hpp"

namespace {

using namespace quorvel;

void local_girths_bunny(benchmark::State& state) {
    const auto workers = static_cast<std::size_t>(state.range(0));
    const tbb::global_control pool(tbb::global_control::max_allowed_parallelism, workers);
    const TriMesh& mesh = bench::method_mesh("bunny00");
    const double reach = 4.0 * 2.0 * std::sqrt(total_area(mesh) / 500.0);
    for (auto _ : state) benchmark::DoNotOptimize(local_girths(mesh, reach));
    state.counters["vertices"] = static_cast<double>(mesh.positions.size());
    state.counters["threads"] = static_cast<double>(workers);
}
BENCHMARK(local_girths_bunny)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
