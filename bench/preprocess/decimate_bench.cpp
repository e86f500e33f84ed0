// Decimation of the 75k-triangle bunny to 10k triangles, with its border
// edges hard as the work-surface pipeline passes them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../tests/support/off_reader.hpp"
#include "preprocess/decimate.hpp"
#include "preprocess/dynamic_mesh.hpp"

namespace {

using namespace quorvel;

const TriMesh& bunny() {
    static const TriMesh mesh = test::read_off(std::string(QUORVEL_BENCH_DATA) + "/bunny00.off");
    return mesh;
}

// Sides that only one triangle has, each once.
std::vector<VertexPair> border_edges(const TriMesh& mesh) {
    std::vector<EdgeKey> sides;
    for (const Tri& t : mesh.triangles)
        for (int k = 0; k < 3; ++k) sides.push_back(edge_key(t[k], t[(k + 1) % 3]));
    std::sort(sides.begin(), sides.end());
    std::vector<VertexPair> border;
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t j = i;
        while (j < sides.size() && sides[j] == sides[i]) ++j;
        if (j - i == 1) border.emplace_back(sides[i][0], sides[i][1]);
        i = j;
    }
    return border;
}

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
