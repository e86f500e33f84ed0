// Mirror symmetry on the bunny made symmetric: bunny00 cut at x = 0, its
// x >= 0 half welded to its image (54k triangles). Each step of a symmetric
// run is timed alone (the check, the cut with its half, the weld of a
// finished inner result), and the whole symmetric run against a plain run
// of the same method on the same mesh, so the inner run's share shows as
// the rest. The argument is the number of pool workers allowed.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <string>

#include "driver/remesh.hpp"
#include "driver/symmetry.hpp"
#include "preprocess/work_surface.hpp"
#include "methods/remesh_loop.hpp"
#include "support.hpp"

namespace {

using namespace quorvel;

const TriMesh& mirrored_bunny() {
    static const TriMesh mesh = [] {
        const TriMesh& bunny = bench::bunny();
        const double snap = kMirrorSnap * bounding_box_diagonal(bunny);
        const CutMesh cut = cut_at_mirror_plane(bunny, SymmetryAxis::X, snap);
        PolyMesh halves;
        halves.positions = cut.mesh.positions;
        for (const Tri& t : cut.mesh.triangles) halves.faces.push_back({t[0], t[1], t[2]});
        return triangulate_faces(mirror_and_weld(halves, SymmetryAxis::X, snap).mesh);
    }();
    return mesh;
}

double snap_of(const TriMesh& mesh) { return kMirrorSnap * bounding_box_diagonal(mesh); }

void set_workers_and_size(benchmark::State& state, const TriMesh& mesh) {
    state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
    state.counters["threads"] = static_cast<double>(state.range(0));
}

void mirror_check(benchmark::State& state) {
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      static_cast<std::size_t>(state.range(0)));
    const TriMesh& mesh = mirrored_bunny();
    for (auto _ : state)
        benchmark::DoNotOptimize(check_mirror_symmetry(mesh, SymmetryAxis::X, kMirrorTolerance));
    set_workers_and_size(state, mesh);
}
BENCHMARK(mirror_check)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void mirror_cut(benchmark::State& state) {
    const TriMesh& mesh = mirrored_bunny();
    const double snap = snap_of(mesh);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            half_of_cut(cut_at_mirror_plane(mesh, SymmetryAxis::X, snap), SymmetryAxis::X));
    set_workers_and_size(state, mesh);
}
BENCHMARK(mirror_cut)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

Settings method_settings(MethodKind method) {
    Settings settings = default_settings();
    settings.method = method;
    settings.size_target = SizeTarget::Quads{4000};
    return settings;
}

// The weld of the triangles method's result on the half, as a symmetric
// run makes it: the border put onto the plane, the half kept and mirrored.
void mirror_weld(benchmark::State& state) {
    const TriMesh& mesh = mirrored_bunny();
    const double snap = snap_of(mesh);
    const CutHalf half =
        half_of_cut(cut_at_mirror_plane(mesh, SymmetryAxis::X, snap), SymmetryAxis::X);
    NullRecorder recorder;
    Settings settings = method_settings(MethodKind::Triangles);
    settings.size_target = SizeTarget::Quads{2000};
    auto inner = remesh(settings, half.mesh, Guides{}, recorder);
    if (!inner) {
        state.SkipWithError("inner run failed");
        return;
    }
    for (auto _ : state) {
        PolyMesh result = inner->mesh;
        benchmark::DoNotOptimize(put_border_on_plane(result, half, SymmetryAxis::X));
        benchmark::DoNotOptimize(mirror_and_weld(result, SymmetryAxis::X, snap));
    }
    state.counters["inner faces"] = static_cast<double>(inner->mesh.faces.size());
}
BENCHMARK(mirror_weld)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void method_run(benchmark::State& state, MethodKind method, bool symmetric) {
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      static_cast<std::size_t>(state.range(0)));
    Settings settings = method_settings(method);
    if (symmetric) settings.symmetry = SymmetryAxis::X;
    const TriMesh& mesh = mirrored_bunny();
    const RemeshOutput last = bench::remesh_each_iteration(state, settings, mesh);
    set_workers_and_size(state, mesh);
    state.counters["faces"] = static_cast<double>(last.mesh.faces.size());
}
BENCHMARK_CAPTURE(method_run, triangles_plain, MethodKind::Triangles, false)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(method_run, triangles_symmetric, MethodKind::Triangles, true)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(method_run, instant_meshes_plain, MethodKind::InstantMeshes, false)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(method_run, instant_meshes_symmetric, MethodKind::InstantMeshes, true)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(method_run, quad_layout_plain, MethodKind::QuadLayout, false)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(method_run, quad_layout_symmetric, MethodKind::QuadLayout, true)
    ->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
