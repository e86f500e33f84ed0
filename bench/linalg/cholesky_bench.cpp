// Sparse Cholesky on the bunny (37.7k vertices): the cotangent Laplacian
// plus a small mass term (n unknowns), and a coupled (u, v) system of the
// same mesh (2n unknowns, u of a vertex coupled to v of its neighbours).
// Argument 1 picks the Laplacian, 2 the coupled system. The phases are timed
// on Eigen directly (symbolic, numeric) beside the library's calls (full
// factorisation, cached re-factorisation, solve), each on one thread.
#include <benchmark/benchmark.h>

#include <Eigen/SparseCholesky>

#include <cmath>
#include <string>
#include <vector>

#include "linalg/cholesky.hpp"
#include "support.hpp"

namespace quorvel {
namespace {

const TriMesh& bunny() {
    static const TriMesh mesh = test::read_off(std::string(QUORVEL_BENCH_DATA) + "/bunny00.off");
    return mesh;
}

struct System {
    std::uint64_t n = 0;
    std::vector<SparseEntry> entries;
};

// Cotangent weights per triangle corner, each coupling at (i, j) and (j, i),
// the diagonal in parts; mass 1e-3 of the mean-relative vertex area.
System cotangent_system(const TriMesh& mesh, int block) {
    const std::uint64_t nv = mesh.positions.size();
    std::vector<SparseEntry> laplacian;
    std::vector<double> area(nv, 0.0);
    double total_area = 0.0;
    for (const Tri& t : mesh.triangles) {
        const double a = 0.5 * (mesh.positions[t[1]] - mesh.positions[t[0]])
                                   .cross(mesh.positions[t[2]] - mesh.positions[t[0]])
                                   .norm();
        if (!(a > 0.0)) continue;
        total_area += a;
        for (int k = 0; k < 3; ++k) {
            area[t[k]] += a / 3.0;
            const std::uint32_t o = t[k], i = t[(k + 1) % 3], j = t[(k + 2) % 3];
            const Vec3 e1 = mesh.positions[i] - mesh.positions[o];
            const Vec3 e2 = mesh.positions[j] - mesh.positions[o];
            const double w = 0.5 * e1.dot(e2) / e1.cross(e2).norm();
            laplacian.push_back({i, j, -w});
            laplacian.push_back({j, i, -w});
            laplacian.push_back({i, i, w});
            laplacian.push_back({j, j, w});
        }
    }
    const double mean_area = total_area / double(nv);
    System s;
    s.n = nv * std::uint64_t(block);
    if (block == 1) {
        s.entries = laplacian;
        for (std::uint64_t v = 0; v < nv; ++v) s.entries.push_back({v, v, 1e-3 * area[v] / mean_area});
        return s;
    }
    // [[L + M, cL], [cL, L + M]] with u, v of a vertex side by side: positive
    // definite for |c| < 1.
    const double c = 0.1;
    for (const SparseEntry& e : laplacian) {
        const std::uint64_t r = 2 * e.row, col = 2 * e.column;
        s.entries.push_back({r, col, e.value});
        s.entries.push_back({r + 1, col + 1, e.value});
        s.entries.push_back({r, col + 1, c * e.value});
        s.entries.push_back({r + 1, col, c * e.value});
    }
    for (std::uint64_t v = 0; v < nv; ++v) {
        const double m = 1e-3 * area[v] / mean_area;
        s.entries.push_back({2 * v, 2 * v, m});
        s.entries.push_back({2 * v + 1, 2 * v + 1, m});
    }
    return s;
}

const System& system_of(int block) {
    static const System laplacian = cotangent_system(bunny(), 1);
    static const System coupled = cotangent_system(bunny(), 2);
    return block == 1 ? laplacian : coupled;
}

using SparseMatrixD = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

SparseMatrixD eigen_matrix(const System& s) {
    std::vector<Eigen::Triplet<double, int>> triplets;
    triplets.reserve(s.entries.size());
    for (const SparseEntry& e : s.entries) triplets.emplace_back(int(e.row), int(e.column), e.value);
    SparseMatrixD a(Eigen::Index(s.n), Eigen::Index(s.n));
    a.setFromTriplets(triplets.begin(), triplets.end());
    return a;
}

void counters(benchmark::State& state, const System& s) {
    state.counters["unknowns"] = double(s.n);
    state.counters["entries"] = double(s.entries.size());
    state.counters["threads"] = 1.0;
}

using Llt = Eigen::SimplicialLLT<SparseMatrixD, Eigen::Lower, Eigen::AMDOrdering<int>>;

void eigen_symbolic(benchmark::State& state) {
    const System& s = system_of(int(state.range(0)));
    const SparseMatrixD a = eigen_matrix(s);
    for (auto _ : state) {
        Llt llt;
        llt.analyzePattern(a);
        benchmark::DoNotOptimize(llt);
    }
    counters(state, s);
}

void eigen_numeric(benchmark::State& state) {
    const System& s = system_of(int(state.range(0)));
    const SparseMatrixD a = eigen_matrix(s);
    Llt llt;
    llt.analyzePattern(a);
    for (auto _ : state) {
        llt.factorize(a);
        benchmark::DoNotOptimize(llt);
    }
    if (llt.info() != Eigen::Success) state.SkipWithError("not positive definite");
    counters(state, s);
}

void factorize_full(benchmark::State& state) {
    const System& s = system_of(int(state.range(0)));
    for (auto _ : state) {
        auto f = factorize_sparse(s.n, s.entries);
        if (!f) state.SkipWithError("factorisation failed");
        benchmark::DoNotOptimize(f);
    }
    counters(state, s);
}

// Same positions, new values each round: neither assembly nor ordering.
void factorize_cached(benchmark::State& state) {
    const System& s = system_of(int(state.range(0)));
    std::vector<SparseEntry> entries = s.entries;
    SparseSolveCache cache;
    if (!factorize_sparse_cached(s.n, entries, cache)) state.SkipWithError("factorisation failed");
    for (auto _ : state) {
        state.PauseTiming();
        for (SparseEntry& e : entries) e.value *= 1.0000001;
        state.ResumeTiming();
        auto f = factorize_sparse_cached(s.n, entries, cache);
        if (!f) state.SkipWithError("factorisation failed");
        benchmark::DoNotOptimize(f);
    }
    if (cache.n_symbolic_phases() != 1) state.SkipWithError("the analysis was not reused");
    counters(state, s);
}

// Same pattern from entries in another order: assembly, but no ordering.
void factorize_cached_reordered(benchmark::State& state) {
    const System& s = system_of(int(state.range(0)));
    const std::vector<SparseEntry> forward = s.entries;
    const std::vector<SparseEntry> backward(s.entries.rbegin(), s.entries.rend());
    SparseSolveCache cache;
    bool flip = false;
    for (auto _ : state) {
        auto f = factorize_sparse_cached(s.n, flip ? backward : forward, cache);
        flip = !flip;
        if (!f) state.SkipWithError("factorisation failed");
        benchmark::DoNotOptimize(f);
    }
    if (cache.n_symbolic_phases() != 1) state.SkipWithError("the analysis was not reused");
    counters(state, s);
}

void solve(benchmark::State& state) {
    const System& s = system_of(int(state.range(0)));
    const auto f = factorize_sparse(s.n, s.entries);
    if (!f) {
        state.SkipWithError("factorisation failed");
        return;
    }
    std::vector<double> rhs(s.n);
    for (std::size_t i = 0; i < rhs.size(); ++i) rhs[i] = std::sin(double(i));
    for (auto _ : state) benchmark::DoNotOptimize(solve_factored(*f, rhs));
    counters(state, s);
}

BENCHMARK(eigen_symbolic)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(eigen_numeric)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(factorize_full)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(factorize_cached)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(factorize_cached_reordered)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(solve)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
