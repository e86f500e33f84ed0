// The reflection check on about a million quads (the bunny split into quads
// twice), split into the context, the face pass and the pole pass, on 1 and
// 8 workers; and the repair of a jittered grid against its number of faults.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "base/random.hpp"
#include "support.hpp"
#include "tools/reflection_faults.hpp"
#include "tools/reflection_repair.hpp"

namespace quorvel {
namespace {

const PolyMesh& quad_bunny() {
    static const PolyMesh mesh = [] {
        PolyMesh tri{bench::bunny().positions, {}};
        for (const Tri& t : bench::bunny().triangles) tri.faces.push_back({t[0], t[1], t[2]});
        return split_faces_into_quads(split_faces_into_quads(tri));
    }();
    return mesh;
}

void add_counters(benchmark::State& state, const PolyMesh& mesh) {
    state.counters["faces"] = double(mesh.faces.size());
    state.counters["threads"] = double(state.range(0));
}

void reflection_context_build(benchmark::State& state) {
    tbb::global_control workers(tbb::global_control::max_allowed_parallelism, state.range(0));
    const PolyMesh& mesh = quad_bunny();
    for (auto _ : state) benchmark::DoNotOptimize(build_reflection_context(mesh, {}, 0.999));
    add_counters(state, mesh);
}

void reflection_face_pass(benchmark::State& state) {
    tbb::global_control workers(tbb::global_control::max_allowed_parallelism, state.range(0));
    const PolyMesh& mesh = quad_bunny();
    const ReflectionContext context = build_reflection_context(mesh, {}, 0.999);
    for (auto _ : state) benchmark::DoNotOptimize(find_face_faults(context, {}));
    add_counters(state, mesh);
}

void reflection_pole_pass(benchmark::State& state) {
    tbb::global_control workers(tbb::global_control::max_allowed_parallelism, state.range(0));
    const PolyMesh& mesh = quad_bunny();
    const ReflectionContext context = build_reflection_context(mesh, {}, 0.999);
    for (auto _ : state) benchmark::DoNotOptimize(find_pole_faults(context, {}));
    add_counters(state, mesh);
}

void reflection_check_whole(benchmark::State& state) {
    tbb::global_control workers(tbb::global_control::max_allowed_parallelism, state.range(0));
    const PolyMesh& mesh = quad_bunny();
    for (auto _ : state) benchmark::DoNotOptimize(check_reflection(mesh, {}, {}));
    add_counters(state, mesh);
}

// A 100 x 100 grid of unit quads with `jittered` vertices pushed up to 0.8
// along x and y, far enough to fold or thin their faces' fans.
PolyMesh jittered_grid(std::int64_t jittered) {
    PolyMesh m;
    const std::uint32_t n = 100;
    for (std::uint32_t j = 0; j <= n; ++j)
        for (std::uint32_t i = 0; i <= n; ++i) m.positions.push_back(Vec3(i, j, 0));
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t a = j * (n + 1) + i;
            m.faces.push_back({a, a + 1, a + n + 2, a + n + 1});
        }
    SplitMix64 rng{3};
    for (std::int64_t k = 0; k < jittered; ++k) {
        const std::uint32_t v = std::uint32_t(next_u64(rng) % m.positions.size());
        const double x = next_f64(rng) - 0.5, y = next_f64(rng) - 0.5;
        m.positions[v] += 1.6 * Vec3(x, y, 0);
    }
    return m;
}

void reflection_repair_faults(benchmark::State& state) {
    const PolyMesh mesh = jittered_grid(state.range(0));
    const ReflectionCheck before = check_reflection(mesh, {}, {});
    for (auto _ : state) benchmark::DoNotOptimize(repair_reflection(mesh, {}, std::nullopt, {}));
    state.counters["faults"] = double(before.faults.size());
    state.counters["faces"] = double(mesh.faces.size());
}

BENCHMARK(reflection_context_build)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(reflection_face_pass)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(reflection_pole_pass)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(reflection_check_whole)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(reflection_repair_faults)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
