// The fitting stage on the 75k-triangle bunny: quad cages of about 5k, 20k
// and 100k quads (the bunny decimated, each triangle split into three
// quads), fitted back onto the full bunny. Timed apart: building the
// samples (the Catmull-Clark stencils for the limit surface) and the whole
// stage, least squares and limit surface, on one worker and on eight.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <map>
#include <vector>

#include "preprocess/decimate.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "relax/fitting.hpp"
#include "support.hpp"

namespace {

using namespace quorvel;

// A quad cage of about `quads` quads over the bunny.
const PolyMesh& cage(std::uint64_t quads) {
    static std::map<std::uint64_t, PolyMesh> cages;
    auto it = cages.find(quads);
    if (it != cages.end()) return it->second;
    const TriMesh& mesh = bench::bunny();
    DynamicMesh dm = build_dynamic_mesh(mesh, bench::border_edges(mesh));
    decimate_to_count(dm, quads / 3);
    const TriMesh coarse = dynamic_mesh_to_tri_mesh(std::move(dm)).mesh;
    PolyMesh poly{coarse.positions, {}};
    for (const Tri& t : coarse.triangles) poly.faces.push_back({t[0], t[1], t[2]});
    return cages.emplace(quads, split_faces_into_quads(poly)).first->second;
}

const Bvh& bunny_tree() {
    static const Bvh tree = build_bvh_for_mesh(bench::bunny());
    return tree;
}

void counters(benchmark::State& state, const PolyMesh& mesh) {
    state.counters["quads"] = double(mesh.faces.size());
    state.counters["threads"] =
        double(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

void fitting_samples(benchmark::State& state, Fitter fitter) {
    const PolyMesh& mesh = cage(std::uint64_t(state.range(0)));
    std::size_t n_samples = 0;
    for (auto _ : state) {
        const FittingSamples s = fitter == Fitter::LimitSurface ? limit_surface_samples(mesh)
                                                                 : bilinear_samples(mesh, 4);
        n_samples = s.faces.size();
        benchmark::DoNotOptimize(s.stencils.weights.data());
    }
    counters(state, mesh);
    state.counters["samples"] = double(n_samples);
    state.counters["threads"] = 1.0;  // the stencils are built on one thread
}

void fitting_stage(benchmark::State& state, Fitter fitter) {
    const PolyMesh& mesh = cage(std::uint64_t(state.range(0)));
    const Bvh& tree = bunny_tree();
    tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                std::size_t(state.range(1)));
    FittingResult r;
    for (auto _ : state) {
        state.PauseTiming();
        PolyMesh fitted = mesh;
        state.ResumeTiming();
        r = fit_to_surface({.fitter = fitter}, fitted, bench::bunny(), tree, nullptr, 1.0);
        benchmark::DoNotOptimize(fitted.positions.data());
    }
    counters(state, mesh);
    state.counters["put_back_passes"] = double(r.n_put_back_passes);
    state.counters["failing_faces"] = double(r.n_failing_faces);
}

void least_squares_samples(benchmark::State& state) { fitting_samples(state, Fitter::LeastSquares); }
void limit_surface_stencils(benchmark::State& state) { fitting_samples(state, Fitter::LimitSurface); }
void least_squares_fit(benchmark::State& state) { fitting_stage(state, Fitter::LeastSquares); }
void limit_surface_fit(benchmark::State& state) { fitting_stage(state, Fitter::LimitSurface); }

BENCHMARK(least_squares_samples)->Arg(5000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(limit_surface_stencils)->Arg(5000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
// Arguments: quads asked, workers.
BENCHMARK(least_squares_fit)
    ->ArgsProduct({{5000, 20000, 100000}, {1, 8}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(limit_surface_fit)
    ->ArgsProduct({{5000, 20000, 100000}, {1, 8}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
