// The pieces driver on a soup of many tiny separate triangles (10^4 and
// 10^5, side 1e-3 on a lattice), as the default method runs it with a quad
// count of 2000: every piece takes the quick road, so the time is the
// split into pieces, the plan, the announced stages and the join. The
// piece run is a stand-in that is never called. And the default method
// whole (cleaning, pieces, join and pole records) on 10^5 and 10^6 copies of
// one triangle, stacked on its three vertices or each on its own: every copy
// is a piece of its own that takes the quick road.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "methods/pieces.hpp"
#include "methods/quad_layout.hpp"
#include "run/recorder.hpp"
#include "../tests/support/shape_fixtures.hpp"

namespace {

using namespace quorvel;

using fixtures::lattice_soup;
using fixtures::stacked_triangles;

void many_tiny_pieces(benchmark::State& state) {
    const TriMesh soup = lattice_soup(static_cast<std::uint32_t>(state.range(0)), 1e-3);
    Settings settings = default_settings();
    settings.size_target = SizeTarget::Quads{2000};
    const PieceFunction never = [](const QuadLayoutConstants&, const TriMesh&, const Guides&,
                                   const Settings&, std::uint64_t,
                                   Recorder&) -> Result<RemeshOutput> {
        return Error::numerical("not a quick piece");
    };
    const LastResortFunction last_resort = piece_last_resort();
    std::size_t faces = 0;
    for (auto _ : state) {
        NullRecorder recorder;
        auto output = remesh_pieces(never, last_resort, QuadLayoutConstants{}, soup, Guides{},
                                    settings, recorder);
        faces = output ? output->mesh.faces.size() : 0;
        benchmark::DoNotOptimize(faces);
    }
    state.counters["faces"] = double(faces);
}
BENCHMARK(many_tiny_pieces)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// range(0) copies; range(1) 1 for a copy on its own vertices.
void stacked_copies(benchmark::State& state) {
    const TriMesh mesh =
        stacked_triangles(static_cast<std::uint32_t>(state.range(0)), state.range(1) != 0);
    const Settings settings = default_settings();
    std::size_t faces = 0;
    for (auto _ : state) {
        NullRecorder recorder;
        auto output = run_quad_layout(QuadLayoutConstants{}, mesh, Guides{}, settings, recorder);
        faces = output ? output->mesh.faces.size() : 0;
        benchmark::DoNotOptimize(faces);
    }
    state.counters["faces"] = double(faces);
}
BENCHMARK(stacked_copies)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
