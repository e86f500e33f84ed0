#include "linalg/cholesky.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/parallel.hpp"
#include "support/linear_systems.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

using test::grid_system;
using test::random_vector;
using test::solve_error;

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

TEST(LinalgTest, sparse_factor_solves_many_right_hand_sides) {
    const std::uint64_t k = 30, n = k * k;
    const auto entries = grid_system(k, 0.01, 3.0);
    const auto f = factorize_sparse(n, entries);
    ASSERT_TRUE(f) << display_error(f.error());
    EXPECT_EQ(f->dimension, n);
    for (std::uint64_t seed = 1; seed <= 3; ++seed)
        EXPECT_LT(solve_error(*f, n, entries, seed), 1e-9);
}

TEST(LinalgTest, sparse_duplicates_add_and_only_the_lower_triangle_counts) {
    // [[5, 1], [1, 2]] from 2 + 3, with an upper coupling that disagrees.
    const std::vector<SparseEntry> entries = {
        {0, 0, 2.0}, {1, 0, 1.0}, {0, 0, 3.0}, {1, 1, 2.0}, {0, 1, 100.0}};
    const auto f = factorize_sparse(2, entries);
    ASSERT_TRUE(f);
    const auto x = solve_factored(*f, std::vector<double>{6.0, 3.0});
    EXPECT_NEAR(x[0], 1.0, 1e-14);
    EXPECT_NEAR(x[1], 1.0, 1e-14);
}

TEST(LinalgTest, sparse_empty_system_of_dimension_zero) {
    const auto f = factorize_sparse(0, {});
    ASSERT_TRUE(f);
    EXPECT_TRUE(solve_factored(*f, {}).empty());
    SparseSolveCache cache;
    ASSERT_TRUE(factorize_sparse_cached(0, {}, cache));
}

TEST(LinalgTest, sparse_rejects_entries_outside_the_matrix) {
    struct Case {
        const char* what;
        SparseEntry entry;
    };
    const Case cases[] = {
        {"row = n", {3, 0, 1.0}},
        {"column = n", {0, 3, 1.0}},
        {"huge", {std::numeric_limits<std::uint64_t>::max(), 1, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<SparseEntry> entries = {{0, 0, 1.0}, {1, 1, 1.0}, {2, 2, 1.0}, c.entry};
        const auto f = factorize_sparse(3, entries);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().kind(), ErrorKind::Numerical);
        EXPECT_TRUE(starts_with(f.error().message(), "cannot assemble the sparse system: "))
            << f.error().message();
        EXPECT_NE(f.error().message().find("entry 3 at row " + std::to_string(c.entry.row)),
                  std::string::npos)
            << f.error().message();
    }
}

TEST(LinalgTest, sparse_rejects_systems_that_are_not_positive_definite) {
    struct Case {
        const char* what;
        std::uint64_t n;
        std::vector<SparseEntry> entries;
        const char* row;  // the failed pivot, when it is certain
    };
    const Case cases[] = {
        {"zero diagonal", 4, {{0, 0, 1}, {1, 1, 1}, {2, 2, 0}, {3, 3, 1}}, "row 2 "},
        {"negative diagonal", 3, {{0, 0, 1}, {1, 1, -2}, {2, 2, 1}}, "row 1 "},
        {"NaN diagonal", 3, {{0, 0, 1}, {1, 1, 1}, {2, 2, kNan}}, "row 2 "},
        // The hub (row 0) is ordered last, so the failed pivot must be mapped back.
        {"negative leaf of a star",
         5,
         {{0, 0, 10},
          {1, 1, 1},
          {2, 2, 1},
          {3, 3, -1},
          {4, 4, 1},
          {0, 1, 0.1},
          {1, 0, 0.1},
          {0, 2, 0.1},
          {2, 0, 0.1},
          {0, 3, 0.1},
          {3, 0, 0.1},
          {0, 4, 0.1},
          {4, 0, 0.1}},
         "row 3 "},
        {"missing diagonal", 3, {{0, 0, 1}, {2, 2, 1}, {1, 2, 0.5}, {2, 1, 0.5}}, nullptr},
        {"indefinite", 2, {{0, 0, 1}, {1, 1, 1}, {0, 1, 2}, {1, 0, 2}}, nullptr},
        {"NaN coupling", 2, {{0, 0, 1}, {1, 1, 1}, {0, 1, kNan}, {1, 0, kNan}}, nullptr},
        {"no entries", 3, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto f = factorize_sparse(c.n, c.entries);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().kind(), ErrorKind::Numerical);
        const std::string& text = f.error().message();
        EXPECT_TRUE(starts_with(text, "the system is not positive definite: ")) << text;
        if (c.row) {
            EXPECT_NE(text.find(c.row), std::string::npos) << text;
        }
    }
}

TEST(LinalgTest, solve_with_a_wrong_length_is_an_internal_fault) {
    const auto f = factorize_sparse(2, std::vector<SparseEntry>{{0, 0, 1.0}, {1, 1, 1.0}});
    ASSERT_TRUE(f);
    EXPECT_THROW((void)solve_factored(*f, std::vector<double>{1.0}), InternalFault);
    EXPECT_THROW((void)solve_factored(*f, std::vector<double>{1.0, 2.0, 3.0}), InternalFault);
}

// The cache: what is reused is observed through its counts, what is computed
// through the solutions.
TEST(LinalgTest, cache_reuses_pattern_and_analysis_for_new_values) {
    const std::uint64_t k = 12, n = k * k;
    SparseSolveCache cache;
    for (int round = 0; round < 3; ++round) {
        const auto entries = grid_system(k, 0.1 + round, 1.0 + round);
        const auto f = factorize_sparse_cached(n, entries, cache);
        ASSERT_TRUE(f);
        EXPECT_LT(solve_error(*f, n, entries, 7), 1e-10);
        // The same factor as without the cache, to the bit.
        const auto plain = factorize_sparse(n, entries);
        ASSERT_TRUE(plain);
        const auto rhs = random_vector(n, 8);
        EXPECT_EQ(solve_factored(*f, rhs), solve_factored(*plain, rhs));
    }
    EXPECT_EQ(cache.n_pattern_assemblies(), 1u);
    EXPECT_EQ(cache.n_symbolic_phases(), 1u);
}

TEST(LinalgTest, cache_keeps_the_analysis_when_other_positions_give_the_same_pattern) {
    const std::uint64_t k = 10, n = k * k;
    SparseSolveCache cache;
    auto entries = grid_system(k, 0.5);
    ASSERT_TRUE(factorize_sparse_cached(n, entries, cache));
    std::reverse(entries.begin(), entries.end());
    auto f = factorize_sparse_cached(n, entries, cache);
    ASSERT_TRUE(f);
    EXPECT_LT(solve_error(*f, n, entries, 3), 1e-10);
    EXPECT_EQ(cache.n_pattern_assemblies(), 2u);
    EXPECT_EQ(cache.n_symbolic_phases(), 1u);

    // A new pattern is analysed again; the factor of the old one stays usable.
    entries.push_back({0, n - 1, 0.01});
    entries.push_back({n - 1, 0, 0.01});
    const auto g = factorize_sparse_cached(n, entries, cache);
    ASSERT_TRUE(g);
    EXPECT_EQ(cache.n_symbolic_phases(), 2u);
    EXPECT_LT(solve_error(*g, n, entries, 4), 1e-10);
    entries.resize(entries.size() - 2);
    EXPECT_LT(solve_error(*f, n, entries, 5), 1e-10);
}

TEST(LinalgTest, cache_places_a_changed_tail_in_the_kept_pattern) {
    // A system and then others that differ from it only at their end, as a
    // sequence of solves with a few conditions more or other does.
    const std::uint64_t k = 10, n = k * k;
    const auto base = grid_system(k, 0.5);
    const auto with_tail = [&](std::vector<SparseEntry> tail) {
        auto entries = base;
        entries.insert(entries.end(), tail.begin(), tail.end());
        return entries;
    };
    struct Step {
        std::vector<SparseEntry> entries;
        std::uint64_t assemblies, analyses;
    };
    const Step steps[] = {
        {with_tail({{0, 1, 0.3}, {1, 0, 0.3}, {5, 5, 2.0}}), 1, 1},
        // Other positions the pattern holds, another count: placed, not assembled.
        {with_tail({{5, 5, 1.0}, {12, 12, 0.5}, {11, 12, 0.1}, {12, 11, 0.1}}), 1, 1},
        // Those positions again, twice, with other values: the second time
        // added up straight into the ordered triangle; the same factor to
        // the bit either way.
        {with_tail({{5, 5, 3.0}, {12, 12, 0.25}, {11, 12, -0.2}, {12, 11, -0.2}}), 1, 1},
        {with_tail({{5, 5, 0.5}, {12, 12, 1.5}, {11, 12, 0.3}, {12, 11, 0.3}}), 1, 1},
        // A position the pattern lacks: assembled and ordered anew.
        {with_tail({{0, n - 1, 0.01}, {n - 1, 0, 0.01}}), 2, 2},
        // Positions that leave one stored position out: a smaller pattern.
        {base, 3, 3},
    };
    SparseSolveCache cache;
    const auto rhs = random_vector(n, 6);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto f = factorize_sparse_cached(n, steps[i].entries, cache);
        ASSERT_TRUE(f) << i;
        const auto plain = factorize_sparse(n, steps[i].entries);
        ASSERT_TRUE(plain);
        EXPECT_EQ(solve_factored(*f, rhs), solve_factored(*plain, rhs)) << i;
        EXPECT_EQ(cache.n_pattern_assemblies(), steps[i].assemblies) << i;
        EXPECT_EQ(cache.n_symbolic_phases(), steps[i].analyses) << i;
    }
}

TEST(LinalgTest, cache_survives_failures) {
    const std::uint64_t k = 8, n = k * k;
    SparseSolveCache cache;
    auto entries = grid_system(k, 1.0);
    ASSERT_TRUE(factorize_sparse_cached(n, entries, cache));

    // A failed numeric phase keeps pattern and analysis.
    auto bad = entries;
    bad[0].value = -100.0;
    const auto failed = factorize_sparse_cached(n, bad, cache);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(starts_with(failed.error().message(), "the system is not positive definite: "));

    // A failed assembly leaves the cache as it was.
    auto outside = entries;
    outside.push_back({n, 0, 1.0});
    const auto rejected = factorize_sparse_cached(n, outside, cache);
    ASSERT_FALSE(rejected);
    EXPECT_TRUE(starts_with(rejected.error().message(), "cannot assemble the sparse system: "));

    entries[0].value += 1.0;
    const auto f = factorize_sparse_cached(n, entries, cache);
    ASSERT_TRUE(f);
    EXPECT_LT(solve_error(*f, n, entries, 9), 1e-10);
    EXPECT_EQ(cache.n_pattern_assemblies(), 1u);
    EXPECT_EQ(cache.n_symbolic_phases(), 1u);
}

TEST(LinalgTest, cache_serves_concurrent_factorisations) {
    const std::uint64_t k = 16, n = k * k;
    SparseSolveCache cache;
    ASSERT_TRUE(factorize_sparse_cached(n, grid_system(k, 1.0), cache));
    const auto errors = parallel_map(32, [&](std::size_t i) {
        const auto entries = grid_system(k, 0.01 * double(i + 1), 1.0 + double(i % 5));
        const auto f = factorize_sparse_cached(n, entries, cache);
        return f ? solve_error(*f, n, entries, i) : 1.0;
    });
    for (const double e : errors) EXPECT_LT(e, 1e-9);
    EXPECT_EQ(cache.n_pattern_assemblies(), 1u);
    EXPECT_EQ(cache.n_symbolic_phases(), 1u);

    // One factor, solved from many threads at once, answers like a serial solve.
    const auto entries = grid_system(k, 0.2);
    const auto f = factorize_sparse(n, entries);
    ASSERT_TRUE(f);
    const auto rhs = random_vector(n, 11);
    const auto serial = solve_factored(*f, rhs);
    const auto parallel = parallel_map(16, [&](std::size_t) { return solve_factored(*f, rhs); });
    for (const auto& x : parallel) EXPECT_EQ(x, serial);
}

TEST(LinalgTest, orderings_solve_alike_and_the_fewest_keeps_the_smaller_factor) {
    // 80 x 80 grid: large enough for nested dissection to be tried. Which
    // of the two leaves less fill depends on the pattern (on the map systems
    // of the quad-layout method nested dissection does, by about a quarter;
    // on this five-point grid they are within a tenth of each other).
    const std::uint64_t k = 80, n = k * k;
    const auto entries = grid_system(k, 0.01, 2.0);
    const auto amd = factorize_sparse(n, entries, SparseOrdering::MinimumDegree);
    const auto nd = factorize_sparse(n, entries, SparseOrdering::NestedDissection);
    const auto fewest = factorize_sparse(n, entries);
    ASSERT_TRUE(amd && nd && fewest);
    EXPECT_NE(nd->factor_size, amd->factor_size);  // two orderings indeed
    EXPECT_LT(double(nd->factor_size), 1.25 * double(amd->factor_size));
    EXPECT_EQ(fewest->factor_size, std::min(amd->factor_size, nd->factor_size));
    for (const auto* f : {&*amd, &*nd, &*fewest}) EXPECT_LT(solve_error(*f, n, entries, 5), 1e-9);

    // Small systems stay on minimum degree.
    const auto small = grid_system(20, 0.01);
    const auto small_fewest = factorize_sparse(400, small);
    const auto small_amd = factorize_sparse(400, small, SparseOrdering::MinimumDegree);
    ASSERT_TRUE(small_fewest && small_amd);
    EXPECT_EQ(small_fewest->factor_size, small_amd->factor_size);
}

// Systems whose factors hold supernodes of every kind: a dense block wider
// than one supernode may be (split, worked by the dense kernels), a grid
// with a hub coupled to every unknown (one long row below everything), and
// a random sparse system (narrow supernodes, explicit zeros).
// A 3D grid Laplacian, k^3 unknowns: its factor has dense fronts of about
// k^2 rows, enough work for the stop to be read several times inside.
std::vector<SparseEntry> cube_system(std::uint64_t k) {
    std::vector<SparseEntry> entries;
    const auto id = [k](std::uint64_t x, std::uint64_t y, std::uint64_t z) {
        return (z * k + y) * k + x;
    };
    for (std::uint64_t z = 0; z < k; ++z)
        for (std::uint64_t y = 0; y < k; ++y)
            for (std::uint64_t x = 0; x < k; ++x) {
                const std::uint64_t i = id(x, y, z);
                entries.push_back({i, i, 0.1});
                const std::uint64_t next[3][3] = {{x + 1, y, z}, {x, y + 1, z}, {x, y, z + 1}};
                for (const auto& p : next) {
                    if (p[0] >= k || p[1] >= k || p[2] >= k) continue;
                    const std::uint64_t j = id(p[0], p[1], p[2]);
                    entries.insert(entries.end(),
                                   {{i, j, -1.0}, {j, i, -1.0}, {i, i, 1.0}, {j, j, 1.0}});
                }
            }
    return entries;
}

// Counts the factorisation's reads of the stop and sets the flag at the
// `at`-th (from 1; 0 never).
struct FactorStopHook final : StopCheckHook {
    std::atomic<bool>* flag = nullptr;
    int at = 0;
    mutable int checks = 0, seen = 0;
    void before_check(std::string_view where, const std::atomic<bool>&) const override {
        if (where != "factorisation") return;
        if (++checks == at) flag->store(true);
    }
    void saw_stop(std::string_view where) const override {
        if (where == "factorisation") ++seen;
    }
};

TEST(LinalgTest, a_stop_raised_inside_a_factorisation_ends_it_there) {
    const std::uint64_t k = 18, n = k * k * k;
    const auto entries = cube_system(k);
    std::atomic<bool> flag{false};

    // Unstopped, the factorisation reads its stop several times.
    FactorStopHook counting;
    counting.flag = &flag;
    const auto whole =
        factorize_sparse(n, entries, SparseOrdering::Fewest, StopToken(flag, &counting));
    ASSERT_TRUE(whole);
    ASSERT_GE(counting.checks, 3);

    // Stopped at its second read: ends there, with the run's stop.
    FactorStopHook stopping;
    stopping.flag = &flag;
    stopping.at = 2;
    SparseSolveCache cache;
    const auto stopped = factorize_sparse_cached(n, entries, cache, SparseOrdering::Fewest,
                                                 StopToken(flag, &stopping));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Stopped);
    EXPECT_EQ(stopping.checks, 2);
    EXPECT_EQ(stopping.seen, 1);

    // The cache keeps its analysis; the next factorisation is the plain one.
    flag.store(false);
    const auto again = factorize_sparse_cached(n, entries, cache);
    ASSERT_TRUE(again);
    EXPECT_EQ(cache.n_symbolic_phases(), 1u);
    const auto rhs = random_vector(n, 5);
    EXPECT_EQ(solve_factored(*again, rhs), solve_factored(*whole, rhs));
}

TEST(LinalgTest, dense_cholesky_solves_small_systems) {
    struct Case {
        const char* what;
        std::uint64_t n;
        std::vector<double> matrix;
        std::vector<double> rhs;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"empty", 0, {}, {}, {}},
        {"one unknown", 1, {4}, {2}, {0.5}},
        {"two unknowns", 2, {4, 2, 2, 3}, {2, 1}, {0.5, 0}},
        {"upper triangle ignored", 2, {4, -7, 2, 3}, {2, 1}, {0.5, 0}},
        {"tiny pivot accepted", 1, {1e-300}, {1e-300}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto x = solve_dense_cholesky(c.n, c.matrix, c.rhs);
        ASSERT_TRUE(x);
        ASSERT_EQ(x->size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR((*x)[i], c.expected[i], 1e-15);
    }
}

TEST(LinalgTest, dense_cholesky_agrees_with_the_sparse_solve) {
    const std::uint64_t k = 3, n = k * k;
    const auto entries = grid_system(k, 0.3, 2.0);
    std::vector<double> dense(n * n, 0.0);
    for (const SparseEntry& e : entries) dense[e.row * n + e.column] += e.value;
    const auto rhs = random_vector(n, 5);
    const auto x = solve_dense_cholesky(n, dense, rhs);
    ASSERT_TRUE(x);
    const auto f = factorize_sparse(n, entries);
    ASSERT_TRUE(f);
    const auto y = solve_factored(*f, rhs);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR((*x)[i], y[i], 1e-12);
}

// One entry of L at a time, each sum over m in ascending order.
std::vector<double> dense_solve_one_at_a_time(std::size_t n, const std::vector<double>& a,
                                              std::vector<double> y) {
    std::vector<double> l(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k <= i; ++k) {
            double e = a[i * n + k];
            for (std::size_t m = 0; m < k; ++m) e -= l[i * n + m] * l[k * n + m];
            l[i * n + k] = k == i ? std::sqrt(e) : e / l[k * n + k];
        }
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t m = 0; m < r; ++m) y[r] -= l[r * n + m] * y[m];
        y[r] /= l[r * n + r];
    }
    for (std::size_t h = n; h-- > 0;) {
        for (std::size_t j = h + 1; j < n; ++j) y[h] -= l[j * n + h] * y[j];
        y[h] /= l[h * n + h];
    }
    return y;
}

// B·Bᵀ + n·I for a random B: well conditioned, row-major.
std::vector<double> dense_positive_definite(std::size_t n, std::uint64_t seed) {
    const auto b = random_vector(n * n, seed);
    std::vector<double> a(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double sum = i == j ? double(n) : 0.0;
            for (std::size_t m = 0; m < n; ++m) sum += b[i * n + m] * b[j * n + m];
            a[i * n + j] = sum;
        }
    return a;
}

TEST(LinalgTest, dense_cholesky_gives_the_bits_of_one_sum_at_a_time) {
    // Sizes round the blocks of four entries, and larger ones.
    for (const std::size_t n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 31u, 64u, 101u}) {
        SCOPED_TRACE(n);
        const auto a = dense_positive_definite(n, 11 + n);
        const auto rhs = random_vector(n, 3 + n);
        const auto x = solve_dense_cholesky(n, a, rhs);
        ASSERT_TRUE(x);
        const auto expected = dense_solve_one_at_a_time(n, a, rhs);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ((*x)[i], expected[i]) << i;
    }
}

// A system that lost one unknown keeps the factor's rows before it, and,
// told so, the later rows' entries before it too: the kept-factor solve
// gives the bits of a solve from scratch, and a failed solve empties the
// factor so that it is never taken for the last system's.
TEST(LinalgTest, dense_cholesky_with_a_kept_factor_gives_the_bits_of_a_fresh_solve) {
    constexpr std::size_t n = 23;
    const auto a = dense_positive_definite(n, 5);
    DenseFactor factor;
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "the later rows kept too" : "the leading rows kept");
        std::vector<std::size_t> keep(n);
        std::iota(keep.begin(), keep.end(), std::size_t{0});
        factor = {};
        std::uint64_t same_rows = 0;
        // Drops unknowns at the front, in the middle and at the end in turn.
        for (const std::size_t drop : {7u, 0u, 20u, 11u, 3u, 17u}) {
            const std::size_t m = keep.size();
            std::vector<double> sub(m * m);
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t j = 0; j < m; ++j) sub[i * m + j] = a[keep[i] * n + keep[j]];
            const auto rhs = random_vector(m, 17 + m);
            const auto kept = solve_dense_cholesky(m, sub, rhs, factor, same_rows, dropped);
            DenseFactor fresh_factor;
            const auto fresh = solve_dense_cholesky(m, sub, rhs, fresh_factor, 0);
            ASSERT_TRUE(kept && fresh);
            for (std::size_t i = 0; i < m; ++i) EXPECT_EQ((*kept)[i], (*fresh)[i]) << m << " " << i;
            EXPECT_EQ(factor.n, m);
            EXPECT_EQ(factor.l, fresh_factor.l);
            const std::size_t at = std::min(drop, m - 1);
            keep.erase(keep.begin() + static_cast<std::ptrdiff_t>(at));
            same_rows = at;
        }
    }
    const std::vector<double> indefinite{1, 2, 2, 1};
    EXPECT_FALSE(solve_dense_cholesky(2, indefinite, std::vector<double>(2, 1.0), factor, 0));
    EXPECT_EQ(factor.n, 0u);
    EXPECT_TRUE(factor.l.empty());
}

TEST(LinalgTest, dense_cholesky_rejects_pivots_that_are_not_positive) {
    struct Case {
        const char* what;
        std::uint64_t n;
        std::vector<double> matrix;
    };
    const Case cases[] = {
        {"zero", 1, {0}},
        {"negative", 2, {1, 0, 0, -1}},
        {"indefinite", 2, {1, 2, 2, 1}},
        {"NaN reaching a pivot", 2, {1, 0, kNan, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto x = solve_dense_cholesky(c.n, c.matrix, std::vector<double>(c.n, 1.0));
        ASSERT_FALSE(x);
        EXPECT_EQ(x.error().kind(), ErrorKind::Numerical);
        EXPECT_EQ(x.error().message(), "the dense system is not positive definite");
    }
    EXPECT_THROW((void)solve_dense_cholesky(2, std::vector<double>(3, 1.0), std::vector<double>(2)),
                 InternalFault);
    EXPECT_THROW((void)solve_dense_cholesky(1, std::vector<double>{1.0}, std::vector<double>(2)),
                 InternalFault);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
