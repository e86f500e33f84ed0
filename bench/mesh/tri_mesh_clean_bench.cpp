// Work-mesh cleaning of the bunny (75k triangles): the closed mesh (the quick
// test answers), the same mesh with every triangle unwelded (the full path:
// welding, edge table, corner partition, output), and that soup repeated four
// times side by side, to check that the cost grows linearly; and a million
// copies of one triangle stacked on its three vertices, every other copy
// turned into its flat continuation across one edge, so that one edge
// carries a million sides to pair.
#include <benchmark/benchmark.h>

#include <cstdint>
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

TriMesh stacked_pairs(std::uint32_t copies) {
    TriMesh m{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, -1, 0}}, {}};
    for (std::uint32_t k = 0; k < copies; ++k) m.triangles.push_back(k % 2 ? Tri{1, 0, 3} : Tri{0, 1, 2});
    return m;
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

void clean_stacked_pairs(benchmark::State& state) {
    const TriMesh mesh = stacked_pairs(static_cast<std::uint32_t>(state.range(0)));
    run(state, mesh);
}

BENCHMARK(clean_bunny_closed)->Unit(benchmark::kMillisecond);
BENCHMARK(clean_bunny_unwelded)->Unit(benchmark::kMillisecond);
BENCHMARK(clean_bunny_unwelded_x4)->Unit(benchmark::kMillisecond);
BENCHMARK(clean_stacked_pairs)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
