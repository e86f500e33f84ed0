// Quad squaring of quad meshes on the 75k-triangle bunny at about 5k, 20k
// and 100k quads, with 1 and 8 workers. The quads come from the bunny
// decimated to a third of the quad count and each triangle split into three
// quads: uneven kites, so every vertex has work in every round. The tree is
// over the full bunny, as a run projects onto its input. Built once per
// size, outside the timed loop; each iteration squares a fresh copy.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <map>

#include "preprocess/decimate.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "relax/squaring.hpp"
#include "spatial/bvh.hpp"
#include "support.hpp"

namespace {

using namespace quorvel;

const Bvh& bunny_tree() {
    static const Bvh tree = build_bvh_for_mesh(bench::bunny());
    return tree;
}

const PolyMesh& bunny_quads(std::int64_t quads) {
    static std::map<std::int64_t, PolyMesh> made;
    auto it = made.find(quads);
    if (it != made.end()) return it->second;
    const TriMesh& bunny = bench::bunny();
    DynamicMesh dm = build_dynamic_mesh(bunny, bench::border_edges(bunny));
    decimate_to_count(dm, std::uint64_t(quads / 3));
    const TriMesh coarse = dynamic_mesh_to_tri_mesh(std::move(dm)).mesh;
    PolyMesh poly;
    poly.positions = coarse.positions;
    for (const Tri& t : coarse.triangles) poly.faces.push_back({t[0], t[1], t[2]});
    return made.emplace(quads, split_faces_into_quads(poly)).first->second;
}

void squaring_bunny(benchmark::State& state) {
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      std::size_t(state.range(1)));
    const PolyMesh& quads = bunny_quads(state.range(0));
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
