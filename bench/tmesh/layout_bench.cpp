// The layout stage end to end on 20k-triangle work surfaces of the sphere,
// the fandisk, the bunny and the elephant with holes (isotropic
// preprocessing and the power cross field, outside the timed loop), at the
// edge length of 2000 quads: seamless maps with their let-go steps, T-mesh
// tracing and the retries. Counters: the seamless maps, T-meshes and traces
// one call builds, traces per second, and the layout's figures. A second
// benchmark times the T-mesh alone on the map the layout stage kept.
//
// With LAYOUT_BENCH_OBJ set to a directory, each layout's walls are written
// there as "{mesh}-walls.obj": the work surface's triangles and one polyline
// (`l`) per wall, for looking at the walls against the hard edges.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "../tests/support/off_reader.hpp"
#include "crossfield/make_solver.hpp"
#include "preprocess/preprocessor.hpp"
#include "tmesh/layout_stage.hpp"
#include "tmesh/tmesh.hpp"

namespace {

using namespace quorvel;

struct Input {
    WorkSurface surface;
    CrossField field;
    double edge_length = 0.0;
};

const Input& input(const std::string& name) {
    static std::map<std::string, Input> prepared;
    auto it = prepared.find(name);
    if (it != prepared.end()) return it->second;
    const TriMesh mesh = test::read_off(std::string(QUORVEL_BENCH_DATA) + "/" + name + ".off");
    auto surface = make_preprocessor(PreprocessKind::IsotropicRemesh)
                       ->prepare(mesh, {.edge_angle = 30.0, .triangles = 20000});
    QUORVEL_CHECK(static_cast<bool>(surface), "the mesh can be prepared");
    auto field = make_cross_field_solver(CrossFieldSolverKind::Power)->solve(*surface, {});
    QUORVEL_CHECK(static_cast<bool>(field), "the mesh has a cross field");
    Input in{std::move(*surface), std::move(field->field), 0.0};
    in.edge_length = std::sqrt(total_area(in.surface.mesh) / 2000.0);
    return prepared.emplace(name, std::move(in)).first->second;
}

void write_walls(const std::string& name, const WorkSurface& surface, const Layout& layout) {
    const char* dir = std::getenv("LAYOUT_BENCH_OBJ");
    if (dir == nullptr) return;
    std::ofstream out(std::string(dir) + "/" + name + "-walls.obj");
    for (const Vec3& p : surface.mesh.positions) out << "v " << p.x() << ' ' << p.y() << ' ' << p.z() << '\n';
    for (const Tri& t : surface.mesh.triangles)
        out << "f " << t[0] + 1 << ' ' << t[1] + 1 << ' ' << t[2] + 1 << '\n';
    std::size_t next = surface.mesh.positions.size() + 1;
    for (const Wall& w : layout.walls) {
        if (w.points.size() < 2) continue;
        for (const Vec3& p : w.points) out << "v " << p.x() << ' ' << p.y() << ' ' << p.z() << '\n';
        out << 'l';
        for (std::size_t i = 0; i < w.points.size(); ++i) out << ' ' << next + i;
        out << '\n';
        next += w.points.size();
    }
}

void layout_counters(benchmark::State& state, const Layout& l) {
    state.counters["patches"] = double(l.patch_count);
    state.counters["rectangles"] = double(l.rectangle_count);
    state.counters["nodes"] = double(l.node_count);
    state.counters["t_junctions"] = double(l.t_junctions);
    state.counters["singular_nodes"] = double(l.singular_nodes);
    state.counters["lost"] = double(l.traces_without_end);
    state.counters["overlaps"] = double(l.overlaps);
    state.counters["off_grid"] = double(l.off_grid_wall_edges);
    state.counters["euler_gap"] = double(l.layout_euler - l.mesh_euler);
    state.counters["accepted"] = layout_accepted(l) ? 1.0 : 0.0;
}

void build_layout_on(benchmark::State& state, const std::string& name) {
    const Input& in = input(name);
    std::optional<LayoutResult> last;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto r = build_layout({}, in.surface, in.field, in.edge_length);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        QUORVEL_CHECK(static_cast<bool>(r), "the layout stage runs");
        last = std::move(*r);
    }
    layout_counters(state, last->layout);
    state.counters["triangles"] = double(in.surface.mesh.triangles.size());
    state.counters["maps"] = double(last->maps_built);
    state.counters["tmeshes"] = double(last->tmeshes_built);
    state.counters["traces_per_s"] =
        benchmark::Counter(double(last->traces_built) * double(state.iterations()) / seconds);
    state.counters["lines_let_go"] = double(last->map.report.let_go_lines.size());
    state.counters["threads"] = 1.0;  // the stage runs on its piece's thread
    write_walls(name, in.surface, last->layout);
}

void build_tmesh_on(benchmark::State& state, const std::string& name) {
    const Input& in = input(name);
    auto r = build_layout({}, in.surface, in.field, in.edge_length);
    QUORVEL_CHECK(static_cast<bool>(r), "the layout stage runs");
    // The limit of the layout stage: sqrt(area) / h x 20.
    const double limit = std::fmax(std::sqrt(total_area(in.surface.mesh)) / in.edge_length, 1.0) * 20.0;
    std::uint64_t traces = 0;
    for (auto _ : state) {
        const Layout l = build_tmesh(in.surface, in.field, r->map, limit).value();
        traces += l.walls.size();
        benchmark::DoNotOptimize(l.patch_count);
    }
    state.counters["traces_per_s"] = benchmark::Counter(double(traces), benchmark::Counter::kIsRate);
    state.counters["triangles"] = double(in.surface.mesh.triangles.size());
}

}  // namespace

#define LAYOUT_BENCH(mesh, label)                                                           \
    static void build_layout_##label(benchmark::State& s) { build_layout_on(s, mesh); }      \
    BENCHMARK(build_layout_##label)->Unit(benchmark::kMillisecond)->Iterations(1);           \
    static void build_tmesh_##label(benchmark::State& s) { build_tmesh_on(s, mesh); }        \
    BENCHMARK(build_tmesh_##label)->Unit(benchmark::kMillisecond)

LAYOUT_BENCH("sphere966", sphere966);
LAYOUT_BENCH("fandisk", fandisk);
LAYOUT_BENCH("bunny00", bunny00);
LAYOUT_BENCH("elephant-with-holes", elephant_with_holes);

BENCHMARK_MAIN();
