// The cross-field stage on the bunny's work surface at a default budget of
// 30k triangles: borders are hard edges there, so this times the
// constrained solve and its normalisation rounds; a second benchmark drops
// the hard edges to time the inverse power iteration. The surface is
// prepared once, outside the timed loop.
#include <benchmark/benchmark.h>

#include "crossfield/make_solver.hpp"
#include "crossfield/power.hpp"
#include "preprocess/preprocessor.hpp"
#include "support.hpp"

namespace {

using namespace quorvel;

const WorkSurface& bunny_surface() {
    static const WorkSurface surface = [] {
        auto s = make_preprocessor(PreprocessKind::IsotropicRemesh)->prepare(bench::bunny(),
                                                   {.edge_angle = 30.0, .triangles = 30000});
        QUORVEL_CHECK(static_cast<bool>(s), "the bunny can be prepared");
        return std::move(*s);
    }();
    return surface;
}

void run(benchmark::State& state, const WorkSurface& surface) {
    const auto solver = make_cross_field_solver(CrossFieldSolverKind::Power);
    CrossFieldOutcome last;
    for (auto _ : state) {
        auto out = solver->solve(surface, {.alignment = 0.05});
        QUORVEL_CHECK(static_cast<bool>(out), "the bunny has a cross field");
        last = std::move(*out);
        benchmark::DoNotOptimize(last.field.angle.data());
    }
    state.counters["triangles"] = double(surface.mesh.triangles.size());
    state.counters["solves"] = double(last.n_solves);
    state.counters["unconverged"] = double(last.n_unconverged_solves);
    state.counters["power_rounds"] = double(last.n_power_rounds);
    state.counters["threads"] = 1.0;  // the stage runs on its piece's thread
}

void cross_field_bunny_30k(benchmark::State& state) { run(state, bunny_surface()); }
BENCHMARK(cross_field_bunny_30k)->Unit(benchmark::kMillisecond);

void cross_field_bunny_30k_free(benchmark::State& state) {
    static const WorkSurface free = [] {
        WorkSurface s = bunny_surface();
        s.hard_edges.clear();
        return s;
    }();
    run(state, free);
}
BENCHMARK(cross_field_bunny_30k_free)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
