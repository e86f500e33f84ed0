// Level projection of a 100k-vertex level over the bunny: one Catmull-Clark
// step of a 25k-quad bunny, each new vertex at its subdivision position (off
// the surface by the smoothing), split into the placement of every vertex,
// one put-back pass (the face test over every face; a run makes up to 12),
// the coverage measure at the default 60000 samples, and the whole call; on
// 1 and 8 workers.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "base/parallel.hpp"
#include "quad_meshes.hpp"
#include "relax/polygon_normals.hpp"
#include "relax/subdivision.hpp"
#include "support.hpp"
#include "tools/level_projection.hpp"

namespace quorvel {
namespace {

using u32 = std::uint32_t;

const PolyMesh& bunny_level() {
    static const PolyMesh level = [] {
        const PolyMesh& cage = bench::bunny_quads(25000);
        const RefinedMesh refined = catmull_clark_step(cage.faces, cage.positions.size());
        PolyMesh m;
        for (std::size_t v = 0; v < refined.stencils.size(); ++v)
            m.positions.push_back(evaluate_stencil(refined.stencils[v], cage.positions));
        for (const Quad& q : refined.faces) m.faces.push_back({q[0], q[1], q[2], q[3]});
        return m;
    }();
    return level;
}

// The context project_level builds for a level without creases.
LevelContext level_context(const PolyMesh& level, const LevelSettings& settings) {
    LevelContext context;
    context.level = &level;
    context.settings = &settings;
    const TriMesh& source = bench::bunny();
    context.source = build_bvh(triangle_corners(source, 0, u32(source.triangles.size())));
    const std::size_t n = level.positions.size();
    std::vector<std::vector<u32>> neighbours(n);
    std::vector<std::uint8_t> border(n, 0);
    for (const auto& [edge, uses] : edge_use_counts(level)) {
        neighbours[edge[0]].push_back(edge[1]);
        neighbours[edge[1]].push_back(edge[0]);
        if (uses != 2) border[edge[0]] = border[edge[1]] = 1;
    }
    context.creases.assign(n, 0);
    context.held = held_vertex_flags(border, context.creases);
    context.normals = poly_vertex_normals(level);
    context.scales = level_vertex_scales(level.positions, neighbours);
    return context;
}

void add_counters(benchmark::State& state) {
    state.counters["vertices"] = double(bunny_level().positions.size());
    state.counters["threads"] = double(state.range(0));
}

void level_placement(benchmark::State& state) {
    tbb::global_control workers(tbb::global_control::max_allowed_parallelism, state.range(0));
    const LevelSettings settings;
    const LevelContext context = level_context(bunny_level(), settings);
    for (auto _ : state)
        benchmark::DoNotOptimize(parallel_map(context.normals.size(), [&](std::size_t v) {
            return place_level_vertex(context, u32(v));
        }));
    add_counters(state);
}

void level_put_back_pass(benchmark::State& state) {
    tbb::global_control workers(tbb::global_control::max_allowed_parallelism, state.range(0));
    const LevelSettings settings;
    const PolyMesh& level = bunny_level();
    LevelContext context = level_context(level, settings);
    const auto placed = parallel_map(level.positions.size(),
                                     [&](std::size_t v) { return place_level_vertex(context, u32(v)); });
    for (const LevelPlacement& p : placed) context.placed.push_back(p.position);
    std::size_t failing = 0;
    for (auto _ : state) {
        const auto fails = parallel_map(level.faces.size(), [&](std::size_t f) {
            return level_face_fails(context, u32(f)) ? 1 : 0;
        });
        failing = 0;
        for (const int x : fails) failing += std::size_t(x);
        benchmark::DoNotOptimize(failing);
    }
    add_counters(state);
    state.counters["failing_faces"] = double(failing);
}

void level_measure(benchmark::State& state) {
    tbb::global_control workers(tbb::global_control::max_allowed_parallelism, state.range(0));
    const LevelSettings settings;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            measure_level(bench::bunny(), bunny_level(), settings.samples, settings.seed));
    add_counters(state);
}

void level_whole(benchmark::State& state) {
    tbb::global_control workers(tbb::global_control::max_allowed_parallelism, state.range(0));
    const LevelSettings settings;
    double seconds = 0.0;
    for (auto _ : state) {
        Result<LevelResult> r = project_level(bunny_level(), {}, bench::bunny(), settings, nullptr);
        if (!r) {
            state.SkipWithError(display_error(r.error()).c_str());
            break;
        }
        seconds = r->seconds;
        benchmark::DoNotOptimize(r);
    }
    add_counters(state);
    state.counters["placed_seconds"] = seconds;  // placement and put-back, as the report says
}

BENCHMARK(level_placement)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(level_put_back_pass)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(level_measure)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(level_whole)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
