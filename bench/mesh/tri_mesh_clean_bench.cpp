// Work-mesh cleaning of the bunny (75k triangles): the closed mesh (the quick
// test answers), the same mesh with every triangle unwelded (the full path:
// welding, edge table, corner partition, output), and that soup repeated four
// times side by side, to check that the cost grows linearly.
#include <benchmark/benchmark.h>

#include <string>

#include "mesh/tri_mesh.hpp"
#include "support.hpp"

namespace quorvel {
namespace {

const TriMesh& bunny() {
    static const TriMesh mesh = test::read_off(std::string(QUORVEL_BENCH_DATA) + "/bunny00.off");
    return mesh;
}

// `copies` translated copies of the bunny, every triangle with its own vertices.
TriMesh bunny_soup(int copies) {
    const TriMesh& m = bunny();
    Vec3 lo = m.positions[0], hi = lo;
    for (const Vec3& p : m.positions) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    const double step = 1.5 * (hi - lo).x();
    TriMesh soup;
    for (int c = 0; c < copies; ++c) {
        for (const Tri& t : m.triangles) {
            const auto base = static_cast<std::uint32_t>(soup.positions.size());
            for (const std::uint32_t v : t) soup.positions.push_back(m.positions[v] + Vec3(c * step, 0, 0));
            soup.triangles.push_back({base, base + 1, base + 2});
        }
    }
    return soup;
}

void run(benchmark::State& state, const TriMesh& mesh) {
    for (auto _ : state) benchmark::DoNotOptimize(build_work_mesh(mesh));
    state.counters["triangles"] = double(mesh.triangles.size());
    state.counters["threads"] = 1;  // single-threaded by design
    state.counters["ns_per_triangle"] = benchmark::Counter(
        double(mesh.triangles.size()), benchmark::Counter::kIsIterationInvariantRate |
                                           benchmark::Counter::kInvert);
}

void clean_bunny_closed(benchmark::State& state) { run(state, bunny()); }

void clean_bunny_unwelded(benchmark::State& state) {
    const TriMesh soup = bunny_soup(1);
    run(state, soup);
}

void clean_bunny_unwelded_x4(benchmark::State& state) {
    const TriMesh soup = bunny_soup(4);
    run(state, soup);
}

BENCHMARK(clean_bunny_closed)->Unit(benchmark::kMillisecond);
BENCHMARK(clean_bunny_unwelded)->Unit(benchmark::kMillisecond);
BENCHMARK(clean_bunny_unwelded_x4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
