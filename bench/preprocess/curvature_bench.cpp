// Curvature tensors as the sizing stage measures them: fandisk cut open
// along its hard edges (the rule at the default settings for a 20k-triangle
// run) and the 50k-triangle elephant without any, one ring and sixteen
// rings of averaging. The second argument is the number of pool workers.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/remesh.hpp"
#include "mesh/topology.hpp"
#include "mesh/vertex_geometry.hpp"
#include "methods/meshes.hpp"
#include "methods/triangles.hpp"
#include "preprocess/curvature.hpp"
#include "preprocess/input_cleaning.hpp"

namespace {

using namespace quorvel;

void curvature(benchmark::State& state, const char* name, bool cut) {
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      static_cast<std::size_t>(state.range(1)));
    const TriMesh& mesh = bench::method_mesh(name);
    const Settings settings = default_settings();
    const double edge_length =
        std::sqrt(total_area(mesh) / (kUnitTriangleArea * double(bench::kMethodTriangles)));
    const std::vector<VertexPair> hard =
        cut ? collect_hard_edges(mesh, HardEdgeRule{settings.crease_angle, edge_length, settings.edge_angle}, {})
            : std::vector<VertexPair>{};
    const std::vector<Vec3> normals = vertex_normals(mesh);
    const std::vector<double> areas = vertex_areas(mesh);
    const Topology topology = build_topology(mesh);
    for (auto _ : state) {
        const std::vector<CurvatureTensor> tensors =
            curvature_tensors(mesh, normals, areas, topology.neighbours, hard, std::uint64_t(state.range(0)));
        benchmark::DoNotOptimize(tensors.data());
    }
    state.counters["hard_edges"] = double(hard.size());
}
BENCHMARK_CAPTURE(curvature, fandisk, "fandisk", true)
    ->ArgsProduct({{1, 16}, {1, 8}})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(curvature, elephant50k, "elephant50k", false)
    ->ArgsProduct({{1, 16}, {1, 8}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
