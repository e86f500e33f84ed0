// Decimation of the 75k-triangle bunny to 10k triangles, with its border
// edges hard as the work-surface pipeline passes them; and of the bunny
// split once and twice (300k and 1.2M triangles) to 20k, where the heap of
// candidates is far larger than the cache, the 1.2M one also with its
// triangles in the order of a subdivision written in blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/parallel.hpp"
#include "preprocess/decimate.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "support.hpp"

namespace {

using namespace quorvel;

using bench::border_edges;
using bench::bunny;

// Decimates a fresh copy of `mesh` (its border hard) to `target` per iteration.
void decimate_on(benchmark::State& state, const TriMesh& mesh, std::uint64_t target) {
    const std::vector<VertexPair> hard = border_edges(mesh);
    std::uint64_t left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DynamicMesh dm = build_dynamic_mesh(mesh, hard);
        state.ResumeTiming();
        decimate_to_count(dm, target);
        left = dm.triangle_count;
        benchmark::DoNotOptimize(dm.positions.data());
    }
    state.counters["triangles"] = double(mesh.triangles.size());
    state.counters["triangles_left"] = double(left);
    // The first quadrics and candidates are made on the pool, the collapses
    // on one thread.
    state.counters["threads"] = double(pool_thread_count());
}

void decimate_bunny_to_10k(benchmark::State& state) { decimate_on(state, bunny(), 10000); }
BENCHMARK(decimate_bunny_to_10k)->Unit(benchmark::kMillisecond);

// Every triangle split into four at its side midpoints; `by_corner`: the
// children listed in four blocks (all first-corner children, then all
// second-corner ones, ...), as subdivision tools often write them, so the
// triangles round a vertex lie far apart in the list.
TriMesh split_in_four(const TriMesh& mesh, bool by_corner = false) {
    TriMesh out{mesh.positions, {}};
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> middles;
    const auto middle = [&](std::uint32_t a, std::uint32_t b) {
        const auto key = std::minmax(a, b);
        auto [it, inserted] = middles.try_emplace(key, static_cast<std::uint32_t>(out.positions.size()));
        if (inserted) out.positions.push_back(0.5 * (mesh.positions[a] + mesh.positions[b]));
        return it->second;
    };
    out.triangles.reserve(4 * mesh.triangles.size());
    for (const Tri& t : mesh.triangles) {
        const std::uint32_t ab = middle(t[0], t[1]), bc = middle(t[1], t[2]), ca = middle(t[2], t[0]);
        out.triangles.push_back({t[0], ab, ca});
        out.triangles.push_back({ab, t[1], bc});
        out.triangles.push_back({ca, bc, t[2]});
        out.triangles.push_back({ab, bc, ca});
    }
    if (by_corner) {
        std::vector<Tri> blocks;
        blocks.reserve(out.triangles.size());
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t t = k; t < out.triangles.size(); t += 4) blocks.push_back(out.triangles[t]);
        out.triangles = std::move(blocks);
    }
    return out;
}

// Second argument 1: the children in blocks.
void decimate_split_bunny(benchmark::State& state) {
    TriMesh mesh = bunny();
    for (std::int64_t k = 0; k < state.range(0); ++k) mesh = split_in_four(mesh, state.range(1) != 0);
    decimate_on(state, mesh, 20000);
}
BENCHMARK(decimate_split_bunny)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
