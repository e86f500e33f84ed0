// Tree build, nearest-point queries near the surface and ray casts over the
// bunny (75k triangles), single-threaded.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "spatial/bvh.hpp"
#include "support.hpp"

namespace quorvel {
namespace {

const TriMesh& bunny() {
    static const TriMesh mesh = test::read_off(std::string(QUORVEL_BENCH_DATA) + "/bunny00.off");
    return mesh;
}

// Points on random triangles, in random order, moved off the surface by up
// to `offset` mean edge lengths in a random direction; also the unit normal
// of the triangle each came from.
struct Samples {
    std::vector<Vec3> points;
    std::vector<Vec3> normals;
};

Samples near_surface(const TriMesh& mesh, std::size_t n, double offset, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double scale = offset * edge_length_stats(mesh).mean;
    Samples s;
    s.points.reserve(n);
    s.normals.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto t = std::uint32_t(rng() % mesh.triangles.size());
        const Tri& tri = mesh.triangles[t];
        double u = unit(rng), v = unit(rng);
        if (u + v > 1) u = 1 - u, v = 1 - v;
        const Vec3& a = mesh.positions[tri[0]];
        const Vec3 on = a + u * (mesh.positions[tri[1]] - a) + v * (mesh.positions[tri[2]] - a);
        const Vec3 dir = unit_or_zero(Vec3(unit(rng) - 0.5, unit(rng) - 0.5, unit(rng) - 0.5));
        s.points.push_back(on + scale * unit(rng) * dir);
        s.normals.push_back(unit_or_zero(triangle_area_vector(mesh, t)));
    }
    return s;
}

void bvh_build_bunny(benchmark::State& state) {
    const TriMesh& mesh = bunny();
    for (auto _ : state) benchmark::DoNotOptimize(build_bvh_for_mesh(mesh));
    state.counters["triangles"] = double(mesh.triangles.size());
    state.counters["threads"] = 1;
}
BENCHMARK(bvh_build_bunny)->Unit(benchmark::kMillisecond);

// 1M queries in random order; the argument is the largest offset from the
// surface in percent of the mean edge length.
void nearest_point_near_surface_bunny(benchmark::State& state) {
    const TriMesh& mesh = bunny();
    const Bvh tree = build_bvh_for_mesh(mesh);
    const Samples s = near_surface(mesh, 1'000'000, double(state.range(0)) / 100.0, 1);
    for (auto _ : state) {
        for (const Vec3& q : s.points) benchmark::DoNotOptimize(nearest_point(tree, q));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(s.points.size()));
    state.counters["queries"] = double(s.points.size());
    state.counters["triangles"] = double(mesh.triangles.size());
    state.counters["threads"] = 1;
}
BENCHMARK(nearest_point_near_surface_bunny)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);

// One query per vertex, in vertex order, a tenth of an edge off along a
// pseudo-random direction: how the projection stages call it.
void nearest_point_per_vertex_bunny(benchmark::State& state) {
    const TriMesh& mesh = bunny();
    const Bvh tree = build_bvh_for_mesh(mesh);
    const double scale = 0.1 * edge_length_stats(mesh).mean;
    std::vector<Vec3> points;
    for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
        const double a = double(v);
        points.push_back(mesh.positions[v] +
                         scale *
                             unit_or_zero(Vec3(std::sin(a), std::cos(1.7 * a), std::sin(2.3 * a))));
    }
    for (auto _ : state) {
        for (const Vec3& q : points) benchmark::DoNotOptimize(nearest_point(tree, q));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(points.size()));
    state.counters["queries"] = double(points.size());
    state.counters["threads"] = 1;
}
BENCHMARK(nearest_point_per_vertex_bunny)->Unit(benchmark::kMillisecond);

void nearest_point_facing_near_surface_bunny(benchmark::State& state) {
    const TriMesh& mesh = bunny();
    const Bvh tree = build_bvh_for_mesh(mesh);
    const std::vector<Vec3> normals =
        triangle_normals(mesh, 0, std::uint32_t(mesh.triangles.size()));
    const Samples s = near_surface(mesh, 1'000'000, 1.0, 2);
    const double bound = 4.0 * edge_length_stats(mesh).mean;
    for (auto _ : state) {
        for (std::size_t i = 0; i < s.points.size(); ++i)
            benchmark::DoNotOptimize(
                nearest_point_facing_normals(tree, s.points[i], normals, s.normals[i], bound));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(s.points.size()));
    state.counters["queries"] = double(s.points.size());
    state.counters["threads"] = 1;
}
BENCHMARK(nearest_point_facing_near_surface_bunny)->Unit(benchmark::kMillisecond);

// Rays from just inside the surface along the inward normal, as the
// thickness measure casts them: they meet the far wall from behind.
void cast_ray_back_inward_bunny(benchmark::State& state) {
    const TriMesh& mesh = bunny();
    const Bvh tree = build_bvh_for_mesh(mesh);
    const Samples s = near_surface(mesh, 100'000, 1.0, 3);
    std::size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (std::size_t i = 0; i < s.points.size(); ++i)
            hits += cast_ray_back(tree, s.points[i], -s.normals[i], 1e300).found;
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(s.points.size()));
    state.counters["rays"] = double(s.points.size());
    state.counters["hit_share"] = double(hits) / double(s.points.size());
    state.counters["threads"] = 1;
}
BENCHMARK(cast_ray_back_inward_bunny)->Unit(benchmark::kMillisecond);

// Rays from random points of the bounding box in random directions.
void cast_ray_front_random_bunny(benchmark::State& state) {
    const TriMesh& mesh = bunny();
    const Bvh tree = build_bvh_for_mesh(mesh);
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const BvhNode& root = tree.nodes[0];
    std::vector<Vec3> origins, directions;
    for (int i = 0; i < 100'000; ++i) {
        origins.push_back(root.min +
                          Vec3(unit(rng), unit(rng), unit(rng)).cwiseProduct(root.max - root.min));
        directions.push_back(unit_or_zero(Vec3(unit(rng) - 0.5, unit(rng) - 0.5, unit(rng) - 0.5)));
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < origins.size(); ++i)
            benchmark::DoNotOptimize(cast_ray_front(tree, origins[i], directions[i], 1e300));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(origins.size()));
    state.counters["rays"] = double(origins.size());
    state.counters["threads"] = 1;
}
BENCHMARK(cast_ray_front_random_bunny)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
