// Quad squaring of quad meshes on the 75k-triangle bunny at about 5k, 20k
// and 100k quads (quad_meshes.hpp: uneven kites, so every vertex has work
// in every round), with 1 and 8 workers. The tree is over the full bunny,
// as a run projects onto its input. Each iteration squares a fresh copy.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "quad_meshes.hpp"
#include "relax/squaring.hpp"
#include "spatial/bvh.hpp"

namespace {

using namespace quorvel;

const Bvh& bunny_tree() {
    static const Bvh tree = build_bvh_for_mesh(bench::bunny());
    return tree;
}

void squaring_bunny(benchmark::State& state) {
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      std::size_t(state.range(1)));
    const PolyMesh& quads = bench::bunny_quads(state.range(0));
    const Bvh& tree = bunny_tree();
    for (auto _ : state) {
        state.PauseTiming();
        PolyMesh m = quads;
        state.ResumeTiming();
        square_up_quads(m, tree, nullptr, {});
        benchmark::DoNotOptimize(m.positions.data());
    }
    state.counters["quads"] = double(quads.faces.size());
    state.counters["vertices"] = double(quads.positions.size());
    state.counters["threads"] = double(state.range(1));
}
BENCHMARK(squaring_bunny)
    ->ArgsProduct({{5000, 20000, 100000}, {1, 8}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
