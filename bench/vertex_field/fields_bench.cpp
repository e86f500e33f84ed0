// The front of the instant-meshes method on the bunny (75k triangles) aimed
// at 5000 and at 20000 quads: fields at twice the target edge length on the
// mesh refined to half of that, as the method runs them. Times the hierarchy
// build, the orientation solve and the position solve separately, with 1, 2
// and 8 workers; each solve starts from a fresh copy of the hierarchy, made
// outside the timed region. Beside the times, what the solves reached: the
// singular triangles of the orientation field, the root-mean-square angle
// between linked vertices' closest directions, and the root-mean-square
// distance between linked vertices' matched lattice points over the scale.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <map>
#include <numbers>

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

constexpr std::uint64_t kSweeps = 6;

struct Front {
    TriMesh fine;
    HierarchyLevel level0;
    double scale = 0;
};

const Front& front(std::int64_t quads) {
    static std::map<std::int64_t, Front> made;
    auto [it, is_new] = made.try_emplace(quads);
    if (!is_new) return it->second;
    Front& out = it->second;
    const TriMesh clean = drop_degenerate_triangles(bench::bunny());
    out.scale = 2.0 * std::sqrt(total_area(clean) / double(quads));
    out.fine = *subdivide_to_edge_length(clean, 0.5 * out.scale);
    const Topology topology = build_topology(out.fine);
    std::vector<Vec3> normals = vertex_normals(out.fine);
    const auto features = feature_edges(out.fine, topology, std::nullopt, true);
    FieldConstraints constraints = build_field_constraints(out.fine.positions, normals, features);
    out.level0 = new_hierarchy_level(out.fine.positions, std::move(normals), vertex_areas(out.fine),
                                     build_adjacency(topology.neighbours), std::move(constraints));
    return out;
}

void counters(benchmark::State& state, const Front& f, std::size_t levels) {
    state.counters["vertices"] = double(f.level0.size());
    state.counters["levels"] = double(levels);
    state.counters["threads"] =
        double(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

// Root-mean-square over the links of level 0 of f(i, j).
template <class F>
double rms_over_links(const HierarchyLevel& level, const F& f) {
    double sum = 0.0;
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < level.size(); ++i)
        for (const HierarchyLink& link : level.links_of(i)) {
            const double x = f(i, link.neighbour);
            sum += x * x;
            ++n;
        }
    return n == 0 ? 0.0 : std::sqrt(sum / double(n));
}

void hierarchy_build_bunny(benchmark::State& state) {
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      std::size_t(state.range(1)));
    const Front& f = front(state.range(0));
    std::size_t n_levels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        HierarchyLevel level0 = f.level0;
        state.ResumeTiming();
        const auto levels = build_hierarchy(std::move(level0));
        n_levels = levels.size();
        benchmark::DoNotOptimize(levels.data());
    }
    counters(state, f, n_levels);
}

void orientation_solve_bunny(benchmark::State& state) {
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      std::size_t(state.range(1)));
    const Front& f = front(state.range(0));
    const auto built = build_hierarchy(f.level0);
    std::vector<HierarchyLevel> levels;
    for (auto _ : state) {
        state.PauseTiming();
        levels = built;
        SplitMix64 rng{1};
        state.ResumeTiming();
        solve_orientation_field(levels, kSweeps, rng);
        benchmark::DoNotOptimize(levels[0].orientation.data());
    }
    counters(state, f, built.size());
    const HierarchyLevel& fine = levels[0];
    state.counters["singular"] = double(
        orientation_singularities(f.fine.triangles, fine.normals, fine.orientation).size());
    state.counters["angle rms deg"] = rms_over_links(fine, [&](std::uint32_t i, std::uint32_t j) {
        const RosyPair p = closest_rosy_pair(fine.orientation[i], fine.normals[i],
                                             fine.orientation[j], fine.normals[j]);
        return std::acos(std::min(1.0, std::abs(p.a.dot(p.b)))) * 180.0 / std::numbers::pi;
    });
}

void position_solve_bunny(benchmark::State& state) {
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      std::size_t(state.range(1)));
    const Front& f = front(state.range(0));
    auto oriented = build_hierarchy(f.level0);
    SplitMix64 start{1};
    solve_orientation_field(oriented, kSweeps, start);
    std::vector<HierarchyLevel> levels;
    for (auto _ : state) {
        state.PauseTiming();
        levels = oriented;
        SplitMix64 rng = start;
        state.ResumeTiming();
        solve_position_field(levels, kSweeps, rng, f.scale);
        benchmark::DoNotOptimize(levels[0].position.data());
    }
    counters(state, f, oriented.size());
    const HierarchyLevel& fine = levels[0];
    state.counters["mismatch rms"] = rms_over_links(fine, [&](std::uint32_t i, std::uint32_t j) {
        const LatticeCompat c = position_compat(
            fine.positions[i], fine.normals[i], fine.orientation[i], fine.position[i],
            fine.positions[j], fine.normals[j], fine.orientation[j], fine.position[j], f.scale,
            1.0 / f.scale);
        return std::sqrt(c.distance2) / f.scale;
    });
}

// {quads, workers}
void front_cases(benchmark::internal::Benchmark* b) {
    for (const std::int64_t quads : {5000, 20000})
        for (const std::int64_t workers : {1, 2, 8}) b->Args({quads, workers});
    b->ArgNames({"quads", "workers"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(hierarchy_build_bunny)->Apply(front_cases);
BENCHMARK(orientation_solve_bunny)->Apply(front_cases);
BENCHMARK(position_solve_bunny)->Apply(front_cases);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
