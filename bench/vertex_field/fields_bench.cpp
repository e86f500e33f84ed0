// The front of the instant-meshes method on the bunny (75k triangles) aimed
// at 5000 quads: fields at twice the target edge length on the mesh refined
// to half of that, as the method runs them. Times the hierarchy build, the
// orientation solve and the position solve separately; each solve starts
// from a fresh copy of the hierarchy, made outside the timed region.
#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

#include "mesh/subdivide.hpp"
#include "mesh/topology.hpp"
#include "mesh/vertex_geometry.hpp"
#include "support.hpp"
#include "vertex_field/constraints.hpp"
#include "vertex_field/hierarchy.hpp"
#include "vertex_field/orientation.hpp"
#include "vertex_field/position.hpp"

namespace quorvel {
namespace {

constexpr double kQuads = 5000;
constexpr std::uint64_t kSweeps = 6;

struct Front {
    TriMesh fine;
    HierarchyLevel level0;
    double scale = 0;
};

const Front& front() {
    static const Front f = [] {
        Front out;
        const TriMesh clean = drop_degenerate_triangles(bench::bunny());
        out.scale = 2.0 * std::sqrt(total_area(clean) / kQuads);
        out.fine = *subdivide_to_edge_length(clean, 0.5 * out.scale);
        const Topology topology = build_topology(out.fine);
        std::vector<Vec3> normals = vertex_normals(out.fine);
        const auto features = feature_edges(out.fine, topology, std::nullopt, true);
        FieldConstraints constraints = build_field_constraints(out.fine.positions, normals, features);
        out.level0 = new_hierarchy_level(out.fine.positions, std::move(normals), vertex_areas(out.fine),
                                         build_adjacency(topology.neighbours), std::move(constraints));
        return out;
    }();
    return f;
}

void counters(benchmark::State& state, std::size_t levels) {
    state.counters["vertices"] = double(front().level0.size());
    state.counters["levels"] = double(levels);
    state.counters["threads"] = 1;  // the field passes are sequential
}

void hierarchy_build_bunny(benchmark::State& state) {
    std::size_t n_levels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        HierarchyLevel level0 = front().level0;
        state.ResumeTiming();
        const auto levels = build_hierarchy(std::move(level0));
        n_levels = levels.size();
        benchmark::DoNotOptimize(levels.data());
    }
    counters(state, n_levels);
}

void orientation_solve_bunny(benchmark::State& state) {
    const auto built = build_hierarchy(front().level0);
    for (auto _ : state) {
        state.PauseTiming();
        auto levels = built;
        SplitMix64 rng{1};
        state.ResumeTiming();
        solve_orientation_field(levels, kSweeps, rng);
        benchmark::DoNotOptimize(levels[0].orientation.data());
    }
    counters(state, built.size());
}

void position_solve_bunny(benchmark::State& state) {
    auto oriented = build_hierarchy(front().level0);
    SplitMix64 start{1};
    solve_orientation_field(oriented, kSweeps, start);
    for (auto _ : state) {
        state.PauseTiming();
        auto levels = oriented;
        SplitMix64 rng = start;
        state.ResumeTiming();
        solve_position_field(levels, kSweeps, rng, front().scale);
        benchmark::DoNotOptimize(levels[0].position.data());
    }
    counters(state, oriented.size());
}

BENCHMARK(hierarchy_build_bunny)->Unit(benchmark::kMillisecond);
BENCHMARK(orientation_solve_bunny)->Unit(benchmark::kMillisecond);
BENCHMARK(position_solve_bunny)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
