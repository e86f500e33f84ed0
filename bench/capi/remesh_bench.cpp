// Whole remeshes through the C interface, as a host calls them: the bunny
// (75k triangles) with the triangles method to about 20k triangles and with
// the instant-meshes method to 5000 quads, the other settings at their
// defaults. The core benchmarks run the same jobs through the core entry to
// show where the time goes, one counter per step; the instant-meshes one
// also at 20000 quads and with 1, 2 and 8 workers.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/remesh.hpp"
#include "quorvel.h"
#include "support.hpp"

namespace {

using namespace quorvel;

constexpr const char* kTriangles = "method = triangles\nquads = 20000\n";
constexpr const char* kInstantMeshes = "method = instant-meshes\nquads = 5000\n";

void quorvel_remesh_bunny(benchmark::State& state, const char* settings_text) {
    const TriMesh& mesh = bench::bunny();
    std::vector<float> positions;
    for (const Vec3& p : mesh.positions)
        for (int k = 0; k < 3; ++k) positions.push_back(static_cast<float>(p[k]));
    std::vector<std::uint32_t> triangles;
    for (const Tri& t : mesh.triangles) triangles.insert(triangles.end(), t.begin(), t.end());
    std::size_t faces = 0;
    for (auto _ : state) {
        quorvel_result* result = quorvel_remesh(
            positions.data(), mesh.positions.size(), triangles.data(), mesh.triangles.size(),
            nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr,
            nullptr, 0, nullptr, settings_text, nullptr, nullptr);
        if (!quorvel_result_ok(result)) state.SkipWithError(quorvel_result_error(result));
        faces = quorvel_result_face_count(result);
        quorvel_result_free(result);
    }
    state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK_CAPTURE(quorvel_remesh_bunny, triangles, kTriangles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(quorvel_remesh_bunny, instant_meshes, kInstantMeshes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void core_remesh_bunny_steps(benchmark::State& state, const char* settings_text) {
    Settings settings = default_settings();
    if (!parse_settings(settings, settings_text)) state.SkipWithError("settings");
    std::vector<Timing> timings;
    for (auto _ : state) {
        NullRecorder recorder;
        auto output = remesh(settings, bench::bunny(), Guides{}, recorder);
        if (!output) state.SkipWithError("remesh failed");
        else timings = output->timings;
    }
    for (const Timing& t : timings) state.counters[t.label + " s"] = t.elapsed.total_seconds();
}
// {quads, workers}
void core_instant_meshes_bunny_workers(benchmark::State& state) {
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      std::size_t(state.range(1)));
    const std::string text =
        "method = instant-meshes\nquads = " + std::to_string(state.range(0)) + "\n";
    core_remesh_bunny_steps(state, text.c_str());
    state.counters["threads"] =
        double(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}
BENCHMARK(core_instant_meshes_bunny_workers)
    ->ArgsProduct({{5000, 20000}, {1, 2, 8}})
    ->ArgNames({"quads", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_CAPTURE(core_remesh_bunny_steps, triangles, kTriangles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(core_remesh_bunny_steps, instant_meshes, kInstantMeshes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
