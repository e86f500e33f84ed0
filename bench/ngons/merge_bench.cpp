// Coplanar merging on a flat n x n grid of unit quads: merged whole, split
// by a sharp crease across the middle (each half merged whole), and held
// together by a light crease across the middle, which blocks the whole
// merge so that every face is merged pair by pair. The sizes show how the
// cost grows with the grid.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ngons/merge.hpp"

namespace quorvel {
namespace {

PolyMesh grid(std::uint32_t n) {
    PolyMesh m;
    for (std::uint32_t j = 0; j <= n; ++j)
        for (std::uint32_t i = 0; i <= n; ++i) m.positions.push_back(Vec3(i, j, 0));
    const auto at = [n](std::uint32_t i, std::uint32_t j) { return i + (n + 1) * j; };
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t i = 0; i < n; ++i)
            m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
    return m;
}

// The edges of the grid line y = n / 2, at the given weight.
std::vector<Crease> middle_crease(std::uint32_t n, double weight) {
    std::vector<Crease> creases;
    const std::uint32_t row = (n / 2) * (n + 1);
    for (std::uint32_t i = 0; i < n; ++i) creases.push_back({row + i, row + i + 1, weight});
    return creases;
}

void merge_grid(benchmark::State& state, double crease_weight) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const PolyMesh mesh = grid(n);
    const std::vector<Crease> creases =
        crease_weight > 0.0 ? middle_crease(n, crease_weight) : std::vector<Crease>{};
    std::size_t faces = 0;
    for (auto _ : state) {
        MergeResult result = merge_coplanar_faces(NgonOptions{}, mesh, creases, {}, {});
        faces = result.mesh.faces.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["quads"] = double(mesh.faces.size());
    state.counters["faces_out"] = double(faces);
    state.counters["threads"] = 1;
}

void merge_flat_grid(benchmark::State& state) { merge_grid(state, 0.0); }
void merge_grid_split_by_a_sharp_crease(benchmark::State& state) { merge_grid(state, 1.0); }
void merge_grid_held_by_a_light_crease(benchmark::State& state) { merge_grid(state, 0.5); }

BENCHMARK(merge_flat_grid)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(merge_grid_split_by_a_sharp_crease)->Arg(25)->Arg(50)->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(merge_grid_held_by_a_light_crease)->Arg(25)->Arg(50)->Arg(100)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
