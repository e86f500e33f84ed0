// The UV layout of remesh results of about 10k, 100k and 1M faces: the bunny
// through the instant-meshes method to a sixteenth of the faces, each quad
// then split into four twice, so the result has a remesh's singularities and
// its large regular patches. Timed: the whole layout_uvs, and the packing
// alone on the charts of the atlas pass. Counters: faces, charts, the
// packing's share of the layout's time and its efficiency, the cell area
// over the atlas area (16 x faces / side^2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "driver/remesh.hpp"
#include "support.hpp"
#include "uv/uv_layout.hpp"

namespace {

using namespace quorvel;

const PolyMesh& remeshed_bunny(std::int64_t faces) {
    static std::map<std::int64_t, PolyMesh> made;
    auto it = made.find(faces);
    if (it != made.end()) return it->second;
    Settings settings = default_settings();
    const std::string text = "method = instant-meshes\nquads = " + std::to_string(faces / 16) + "\n";
    if (!parse_settings(settings, text)) return made[faces];
    NullRecorder recorder;
    auto output = remesh(settings, bench::bunny(), Guides{}, recorder);
    if (!output) return made[faces];
    PolyMesh mesh = split_faces_into_quads(split_faces_into_quads(output->mesh));
    return made.emplace(faces, std::move(mesh)).first->second;
}

double seconds_of(const auto& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void layout_uvs_bunny(benchmark::State& state) {
    const PolyMesh& mesh = remeshed_bunny(state.range(0));
    if (mesh.faces.empty()) {
        state.SkipWithError("remesh failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(layout_uvs(mesh));

    // The packing's share, timed apart over as many rounds as the layout.
    const AtlasCharts charts = atlas_charts(mesh);
    double layout_s = 0, packing_s = 0;
    AtlasPacking packing;
    for (int round = 0; round < 3; ++round) {
        layout_s += seconds_of([&] { benchmark::DoNotOptimize(layout_uvs(mesh)); });
        packing_s += seconds_of([&] { packing = pack_atlas(charts.charts); });
    }
    const double side = static_cast<double>(packing.side);
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    state.counters["charts"] = static_cast<double>(charts.charts.size());
    state.counters["packing share"] = packing_s / layout_s;
    state.counters["efficiency"] = 16.0 * static_cast<double>(mesh.faces.size()) / (side * side);
}
BENCHMARK(layout_uvs_bunny)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
