// Decimation of the 75k-triangle bunny to 10k triangles, with its border
// edges hard as the work-surface pipeline passes them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "preprocess/decimate.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "support.hpp"

namespace {

using namespace quorvel;

using bench::border_edges;
using bench::bunny;

void decimate_bunny_to_10k(benchmark::State& state) {
    const TriMesh& mesh = bunny();
    const std::vector<VertexPair> hard = border_edges(mesh);
    std::uint64_t left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DynamicMesh dm = build_dynamic_mesh(mesh, hard);
        state.ResumeTiming();
        decimate_to_count(dm, 10000);
        left = dm.triangle_count;
        benchmark::DoNotOptimize(dm.positions.data());
    }
    state.counters["triangles"] = double(mesh.triangles.size());
    state.counters["triangles_left"] = double(left);
    state.counters["threads"] = 1.0;  // decimation is single-threaded
}
BENCHMARK(decimate_bunny_to_10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
