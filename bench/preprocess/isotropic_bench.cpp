// Isotropic remeshing of the 75k-triangle bunny to the edge length of a
// 50k-triangle budget, six rounds, as the work-surface pipeline runs it:
// borders hard and slid along, free vertices projected onto the input.
// The argument is the number of pool workers allowed.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "preprocess/dynamic_mesh.hpp"
#include "preprocess/isotropic.hpp"
#include "spatial/bvh.hpp"
#include "support.hpp"

namespace {

using namespace quorvel;

using bench::border_edges;
using bench::bunny;

void isotropic_bunny_to_50k(benchmark::State& state) {
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      static_cast<std::size_t>(state.range(0)));
    const TriMesh& mesh = bunny();
    const std::uint64_t budget = 50000;
    const std::vector<VertexPair> hard = border_edges(mesh);
    const Bvh input_bvh = build_bvh_for_mesh(mesh);
    const std::vector<Vec3> normals =
        triangle_normals(mesh, 0, static_cast<std::uint32_t>(mesh.triangles.size()));
    std::vector<CornerTriple> segments;
    for (const auto& [a, b] : hard)
        segments.push_back({mesh.positions[a], mesh.positions[b], mesh.positions[b]});
    const Bvh segment_bvh = build_bvh(std::move(segments));
    const double area = total_area(mesh);
    const IsotropicParams params{
        .iterations = 6,
        .triangle_limit = 32 * std::max<std::uint64_t>(mesh.triangles.size(), budget),
        .length = 1.06 * std::sqrt(4.0 * area / (double(budget) * 1.7320508075688772)),
    };
    const ProjectionTarget target{input_bvh, normals, hard.empty() ? nullptr : &segment_bvh};

    std::uint64_t left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DynamicMesh dm = build_dynamic_mesh(mesh, hard);
        state.ResumeTiming();
        remesh_isotropic(dm, target, params);
        left = dm.triangle_count;
        benchmark::DoNotOptimize(dm.positions.data());
    }
    state.counters["triangles"] = double(mesh.triangles.size());
    state.counters["triangles_out"] = double(left);
    state.counters["threads"] =
        double(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}
BENCHMARK(isotropic_bunny_to_50k)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
