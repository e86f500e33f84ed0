// The numeric factorisation of the map's normal equations, on the systems
// the quad-layout method solves for the fandisk at 6000 quads and the bunny
// at 10000: the front half of a layout attempt (work surface, cross field,
// singularities) at that size, the map problem at its edge length, and the
// first conditioned solve's system with every seam, pin and held line (unit
// face weights), as the map code assembles it. The inputs are prepared once,
// outside the timed loop.
//
// Two timings per system: "numeric" refactorises through a warm solve cache
// (the same positions, so neither assembly nor ordering: what each
// stiffening round and rounding trial pays), "whole" assembles, orders and
// factorises from nothing. The ordering is the benchmark's first argument;
// "fewest" is what the map solves use; the other two force one ordering.
// Counters: the system's unknowns and entries.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "linalg/cholesky.hpp"
#include "methods/front_half.hpp"
#include "methods/meshes.hpp"
#include "methods/quad_layout.hpp"
#include "parametrization/problem.hpp"
#include "parametrization/solve.hpp"
#include "run/recorder.hpp"

namespace {

using namespace quorvel;

// The fill-reducing orderings to compare, as benchmark arguments: the
// sparse layer's choice, and each of its two orderings forced.
constexpr SparseOrdering kOrderings[] = {SparseOrdering::Fewest, SparseOrdering::MinimumDegree,
                                         SparseOrdering::NestedDissection};

const char* ordering_name(SparseOrdering ordering) {
    switch (ordering) {
        case SparseOrdering::Fewest: return "fewest";
        case SparseOrdering::MinimumDegree: return "amd";
        case SparseOrdering::NestedDissection: return "nested dissection";
    }
    return "?";
}

Result<SparseFactorization> factorize_with(SparseOrdering ordering,
                                           const std::vector<SparseEntry>& entries, std::uint64_t n,
                                           SparseSolveCache* cache) {
    return cache != nullptr ? factorize_sparse_cached(n, entries, *cache, ordering)
                            : factorize_sparse(n, entries, ordering);
}

struct MapSystemCopy {
    std::uint64_t n = 0;
    std::vector<SparseEntry> entries;
};

// The first conditioned solve's system of the map at `quads` quads.
const MapSystemCopy& map_system(const std::string& name, std::uint64_t quads) {
    static std::map<std::pair<std::string, std::uint64_t>, MapSystemCopy> built;
    auto it = built.find({name, quads});
    if (it != built.end()) return it->second;

    Settings settings = default_settings();
    QUORVEL_CHECK(static_cast<bool>(parse_settings(settings, "quads = " + std::to_string(quads))),
                  "the size parses");
    const QuadLayoutConstants method;
    const Guides guides;
    RemeshOutput output;
    Stopwatch stopwatch;
    NullRecorder recorder;
    auto front = run_front_half(bench::method_mesh(name), settings,
                                TriangleBudget{method.per_quad, method.least, method.most}, &guides,
                                true, method.length_factor, AcuteMode::Held, output, stopwatch,
                                recorder);
    QUORVEL_CHECK(static_cast<bool>(front), "the front half runs");
    auto problem = assemble_map_problem(front->work_surface, front->cross_field, front->edge_length);
    QUORVEL_CHECK(static_cast<bool>(problem), "the map problem assembles");
    std::vector<MapCondition> conditions = seam_conditions(*problem);
    LineConditions lines = line_conditions(*problem);
    conditions.insert(conditions.end(), lines.conditions.begin(), lines.conditions.end());
    const std::vector<double> weights(problem->targets.size(), 1.0);
    const MapSystem system = map_normal_equations(*problem, weights, conditions, MapParameters{});
    MapSystemCopy copy{system.dimension, {system.entries.begin(), system.entries.end()}};
    return built.emplace(std::pair{name, quads}, std::move(copy)).first->second;
}

void count_system(benchmark::State& state, const MapSystemCopy& system, SparseOrdering ordering) {
    state.counters["unknowns"] = double(system.n);
    state.counters["entries"] = double(system.entries.size());
    state.counters["threads"] = 1.0;  // the factorisation runs on the calling thread
    state.SetLabel(ordering_name(ordering));
}

void numeric(benchmark::State& state, const char* name, std::uint64_t quads) {
    const MapSystemCopy& system = map_system(name, quads);
    const auto ordering = static_cast<SparseOrdering>(state.range(0));
    SparseSolveCache cache;
    const auto first = factorize_with(ordering, system.entries, system.n, &cache);
    QUORVEL_CHECK(static_cast<bool>(first), "the map system factorises");
    state.counters["factor values"] = double(first->factor_size);
    for (auto _ : state) {
        auto factor = factorize_with(ordering, system.entries, system.n, &cache);
        QUORVEL_CHECK(static_cast<bool>(factor), "the map system factorises");
        benchmark::DoNotOptimize(factor->factor.get());
    }
    QUORVEL_CHECK(cache.n_symbolic_phases() == 1, "the warm cache orders once");
    count_system(state, system, ordering);
}

void whole(benchmark::State& state, const char* name, std::uint64_t quads) {
    const MapSystemCopy& system = map_system(name, quads);
    const auto ordering = static_cast<SparseOrdering>(state.range(0));
    for (auto _ : state) {
        auto factor = factorize_with(ordering, system.entries, system.n, nullptr);
        QUORVEL_CHECK(static_cast<bool>(factor), "the map system factorises");
        benchmark::DoNotOptimize(factor->factor.get());
    }
    count_system(state, system, ordering);
}

void orderings(benchmark::internal::Benchmark* b) {
    for (const SparseOrdering o : kOrderings) b->Arg(static_cast<std::int64_t>(o));
    b->ArgName("ordering")->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(numeric, fandisk_6000, "fandisk", 6000)->Apply(orderings);
BENCHMARK_CAPTURE(numeric, bunny00_10000, "bunny00", 10000)->Apply(orderings);
BENCHMARK_CAPTURE(whole, fandisk_6000, "fandisk", 6000)->Apply(orderings);
BENCHMARK_CAPTURE(whole, bunny00_10000, "bunny00", 10000)->Apply(orderings);

}  // namespace

BENCHMARK_MAIN();
