// The end checks of a layout attempt on quad meshes of the fandisk at about
// 5k, 20k and 100k quads (quad_meshes.hpp), with its sharp edges as hard
// edges and held lines: sorting the result edges (with creases),
// the hard-edge check, the fold count near the lines and the fold repair
// (turned-over faces found, relaxed on a copy, counted again). The work
// surface, the trees and the line targets are built outside the timed loop.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <map>

#include "quad_meshes.hpp"
#include "methods/end_checks.hpp"
#include "metrics/turned_faces.hpp"

namespace {

using namespace quorvel;

// Everything the checks need besides the quad mesh. The hard edges are held twice: as a tree
// inside `targets` for the calls that take line targets, and as plain end-point pairs in
// `segments` for the fold count. Only `edge_length` and the snap distance derived from it vary
// with the quad count.
struct Inputs {
    WorkSurface surface;
    Bvh tree;
    LineTargets targets;
    std::vector<std::array<Vec3, 2>> segments;
    double edge_length = 0.0;
};

// Built on the first request for a quad count and then kept for the whole process, so the
// benchmarks at one size share a single copy. The returned reference stays good when other sizes
// are added, because a std::map does not move its nodes. Call it before the timed loop, or the
// first iteration pays for both trees.
const Inputs& inputs(std::int64_t quads) {
    static std::map<std::int64_t, Inputs> made;
    auto [it, is_new] = made.try_emplace(quads);
    Inputs& in = it->second;
    if (!is_new) return in;
    const bench::HardEdgedMesh& fandisk = bench::fine_fandisk();
    const std::vector<Vec3>& p = fandisk.mesh.positions;
    in.surface = build_work_surface(fandisk.mesh, fandisk.hard_edges, std::nullopt);
    in.tree = build_bvh_for_mesh(fandisk.mesh);
    in.targets.segments = build_bvh(line_segment_items(fandisk.hard_edges, p));
    // Side of a square holding one quad's share of the surface: an area of 2 over 20000 quads
    // gives sqrt(0.0001) = 0.01, and so a snap distance of 0.0035.
    in.edge_length = std::sqrt(total_area(fandisk.mesh) / double(quads));
    in.targets.snap_distance = 0.35 * in.edge_length;
    for (const auto& [a, b] : fandisk.hard_edges) in.segments.push_back({p[a], p[b]});
    return in;
}

// Reads the second benchmark argument, so each caller must be registered with a worker count.
// "threads" is the allowed maximum, while "quads" is the mesh's real face count, which can differ
// from the size asked for.
void counters(benchmark::State& state, const PolyMesh& quads) {
    state.counters["quads"] = double(quads.faces.size());
    state.counters["threads"] = double(state.range(1));
}

void find_result_edges_fandisk(benchmark::State& state) {
    // The limit lasts as long as this object, so it must stay a named local that outlives the
    // loop.
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      std::size_t(state.range(1)));
    const PolyMesh& quads = bench::fandisk_quads(state.range(0));
    const Inputs& in = inputs(state.range(0));
    std::size_t n_hard = 0;
    for (auto _ : state) {
        const ResultEdges edges = find_result_edges(quads, bench::fine_fandisk().mesh, in.surface, in.tree, &in.targets);
        n_hard = edges.hard_edges.size();
        benchmark::DoNotOptimize(edges.creases.data());
    }
    counters(state, quads);
    state.counters["hard_edges"] = double(n_hard);
}

void check_hard_edges_kept_fandisk(benchmark::State& state) {
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      std::size_t(state.range(1)));
    const PolyMesh& quads = bench::fandisk_quads(state.range(0));
    const Inputs& in = inputs(state.range(0));
    bool is_broken = false;
    for (auto _ : state) {
        is_broken = check_hard_edges_kept(quads, in.surface, in.edge_length);
        benchmark::DoNotOptimize(is_broken);
    }
    counters(state, quads);
    state.counters["broken"] = is_broken ? 1.0 : 0.0;
}

void count_folds_near_lines_fandisk(benchmark::State& state) {
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      std::size_t(state.range(1)));
    const PolyMesh& quads = bench::fandisk_quads(state.range(0));
    const Inputs& in = inputs(state.range(0));
    std::uint64_t folds = 0;
    for (auto _ : state) {
        folds = count_folds_near_lines(quads, bench::fine_fandisk().mesh, in.segments, in.edge_length);
        benchmark::DoNotOptimize(folds);
    }
    counters(state, quads);
    state.counters["folds_near_lines"] = double(folds);
}

void repair_folds_fandisk(benchmark::State& state) {
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      std::size_t(state.range(1)));
    const PolyMesh& quads = bench::fandisk_quads(state.range(0));
    const Inputs& in = inputs(state.range(0));
    bool is_replaced = false;
    for (auto _ : state) {
        // The repair changes the mesh it is given, so each iteration starts from a fresh copy,
        // made off the clock; a reused mesh would arrive already repaired.
        state.PauseTiming();
        PolyMesh m = quads;
        state.ResumeTiming();
        is_replaced = repair_folds(m, bench::fine_fandisk().mesh, in.tree, &in.targets);
        benchmark::DoNotOptimize(m.positions.data());
    }
    counters(state, quads);
    // Counted on the untouched input, so this is the number of folds before the repair.
    state.counters["folds"] = double(turned_over_faces(bench::fine_fandisk().mesh, in.tree, quads).size());
    state.counters["replaced"] = is_replaced ? 1.0 : 0.0;
}

// Quad counts come first and worker limits second, matching range(0) and range(1); the product
// gives six runs per benchmark. It must stay above the registrations, which read it during static
// initialisation.
const std::vector<std::vector<std::int64_t>> kSizes = {{5000, 20000, 100000}, {1, 8}};
BENCHMARK(find_result_edges_fandisk)->ArgsProduct(kSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(check_hard_edges_kept_fandisk)->ArgsProduct(kSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(count_folds_near_lines_fandisk)->ArgsProduct(kSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(repair_folds_fandisk)->ArgsProduct(kSizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
