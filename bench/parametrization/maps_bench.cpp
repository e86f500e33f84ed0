// The map solves on the bunny and fandisk work surfaces at 20k and 80k
// triangles: one stiffening solve of the map problem with every line held,
// and the whole seamless map with its let-go steps. The surfaces and their
// cross fields are prepared once, outside the timed loop, at an edge length
// of about 2000 quads. Counters: numeric factorisations and symbolic
// analyses of one stiffening solve (the factorisations are known when the
// map ends without bad faces: one per round up to the kept one; else -1),
// and the multiplier iterations and time of its first conditioned solve.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "crossfield/make_solver.hpp"
#include "methods/meshes.hpp"
#include "parametrization/seamless.hpp"
#include "preprocess/preprocessor.hpp"

namespace {

using namespace quorvel;

struct Input {
    WorkSurface surface;
    CrossField field;
    double edge_length = 0.0;
};

double surface_area(const TriMesh& mesh) {
    double area = 0.0;
    for (const Tri& t : mesh.triangles) {
        const Vec3& a = mesh.positions[t[0]];
        area += 0.5 * (mesh.positions[t[1]] - a).cross(mesh.positions[t[2]] - a).norm();
    }
    return area;
}

const Input& input(const std::string& name, std::uint64_t triangles) {
    static std::map<std::pair<std::string, std::uint64_t>, Input> prepared;
    auto it = prepared.find({name, triangles});
    if (it != prepared.end()) return it->second;
    auto surface = make_preprocessor(PreprocessKind::IsotropicRemesh)
                       ->prepare(bench::method_mesh(name),
                                 {.edge_angle = 30.0, .triangles = triangles});
    QUORVEL_CHECK(static_cast<bool>(surface), "the mesh can be prepared");
    auto field = make_cross_field_solver(CrossFieldSolverKind::Power)->solve(*surface, {});
    QUORVEL_CHECK(static_cast<bool>(field), "the mesh has a cross field");
    Input in{std::move(*surface), std::move(field->field), 0.0};
    in.edge_length = std::sqrt(surface_area(in.surface.mesh) / 2000.0);
    return prepared.emplace(std::pair{name, triangles}, std::move(in)).first->second;
}

std::vector<MapCondition> held_conditions(const MapProblem& problem) {
    std::vector<MapCondition> conditions = seam_conditions(problem);
    LineConditions lines = line_conditions(problem);
    conditions.insert(conditions.end(), lines.conditions.begin(), lines.conditions.end());
    return conditions;
}

struct FirstSolve {
    double iterations = -1.0;  // multiplier iterations
    double milliseconds = 0.0;  // of one conditioned solve, the pattern analysed before
};

// The fewest multiplier iterations the first conditioned solve meets its
// conditions in (the limit only ends a solve, so the smallest that passes is
// it), and the time of one such solve once the pattern is analysed.
FirstSolve first_solve(const Input& in) {
    auto problem = assemble_map_problem(in.surface, in.field, in.edge_length);
    QUORVEL_CHECK(static_cast<bool>(problem), "the map problem assembles");
    const std::vector<MapCondition> conditions = held_conditions(*problem);
    const std::vector<double> weights(in.surface.mesh.triangles.size(), 1.0);
    FirstSolve out;
    if (!solve_with_conditions(*problem, weights, conditions, {})) return out;
    const auto start = std::chrono::steady_clock::now();
    (void)solve_with_conditions(*problem, weights, conditions, {});
    out.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t lo = 1, hi = MapParameters{}.iterations;
    while (lo < hi) {
        const std::uint64_t mid = (lo + hi) / 2;
        if (solve_with_conditions(*problem, weights, conditions, {.iterations = mid})) hi = mid;
        else lo = mid + 1;
    }
    out.iterations = double(lo);
    return out;
}

void stiffening(benchmark::State& state, const std::string& name, std::uint64_t triangles) {
    const Input& in = input(name, triangles);
    MapReport report;
    std::uint64_t symbolic = 0, assemblies = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto problem = assemble_map_problem(in.surface, in.field, in.edge_length);
        QUORVEL_CHECK(static_cast<bool>(problem), "the map problem assembles");
        const std::vector<MapCondition> conditions = held_conditions(*problem);
        std::vector<double> weights(in.surface.mesh.triangles.size(), 1.0);
        report = {};
        state.ResumeTiming();
        auto uv = solve_with_stiffening(*problem, conditions, weights, {}, 40, report);
        QUORVEL_CHECK(static_cast<bool>(uv), "the map solves");
        benchmark::DoNotOptimize(uv->data());
        symbolic = problem->solve_cache.n_symbolic_phases();
        assemblies = problem->solve_cache.n_pattern_assemblies();
    }
    state.counters["triangles"] = double(in.surface.mesh.triangles.size());
    state.counters["lines"] = double(in.surface.line_edges.size());
    state.counters["kept_round"] = double(report.stiffening_rounds);
    state.counters["folded_first"] = double(report.folded_before_stiffening);
    state.counters["folded_end"] = double(report.folded_at_end);
    // One numeric factorisation per solve; a map without bad faces stops
    // the rounds at the kept one.
    state.counters["factorisations"] =
        report.folded_at_end == 0 ? double(report.stiffening_rounds + 1) : -1.0;
    state.counters["symbolic"] = double(symbolic);
    state.counters["pattern_assemblies"] = double(assemblies);
    const FirstSolve first = first_solve(in);
    state.counters["multiplier_iterations"] = first.iterations;
    state.counters["solve_ms"] = first.milliseconds;
    state.counters["threads"] = 1.0;  // runs on its piece's thread
}

void seamless(benchmark::State& state, const std::string& name, std::uint64_t triangles) {
    const Input& in = input(name, triangles);
    GridMap map;
    for (auto _ : state) {
        auto out = parametrize_seamless({}, in.surface, in.field,
                                        {.edge_length = in.edge_length, .max_rounds = 40});
        QUORVEL_CHECK(static_cast<bool>(out), "the seamless map solves");
        map = std::move(*out);
        benchmark::DoNotOptimize(map.uv.data());
    }
    state.counters["triangles"] = double(in.surface.mesh.triangles.size());
    state.counters["lines"] = double(in.surface.line_edges.size());
    state.counters["let_go"] = double(map.report.let_go_lines.size());
    state.counters["without_lines"] = map.report.without_lines ? 1.0 : 0.0;
    state.counters["folded_end"] = double(map.report.folded_at_end);
    state.counters["threads"] = 1.0;  // group tries aside, runs on its piece's thread
}

#define MAP_BENCH(kind, mesh, size)                                                  \
    void kind##_##mesh##_##size##k(benchmark::State& state) {                         \
        kind(state, #mesh, size * 1000);                                             \
    }                                                                                \
    BENCHMARK(kind##_##mesh##_##size##k)->Unit(benchmark::kMillisecond);

MAP_BENCH(stiffening, bunny00, 20)
MAP_BENCH(stiffening, fandisk, 20)
MAP_BENCH(stiffening, bunny00, 80)
MAP_BENCH(stiffening, fandisk, 80)
MAP_BENCH(seamless, bunny00, 20)
MAP_BENCH(seamless, fandisk, 20)
MAP_BENCH(seamless, bunny00, 80)
MAP_BENCH(seamless, fandisk, 80)

}  // namespace

BENCHMARK_MAIN();
