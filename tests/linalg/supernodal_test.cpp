/*
 * Checks the sparse Cholesky factorization at two levels. The first and last tests pass entry
 * lists to factorize_sparse and look at the solve error, at repeatability on another thread and at
 * the row named when a pivot fails. The middle test builds a reordered grid matrix with
 * ordered_grid and calls factorize_supernodal and solve_supernodal directly, since it needs the
 * raw panels to compare them across worker counts. The structure must be computed before
 * factoring, and it then serves the broken values too.
 */
#include "linalg/supernodal.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/random.hpp"
#include "linalg/cholesky.hpp"
#include "linalg/nested_dissection.hpp"
#include "support/linear_systems.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using test::grid_system;
using test::random_vector;
using test::solve_error;

TEST(SupernodalTest, factors_solve_every_shape_alike_on_every_thread) {
    struct Case {
        const char* what;
        std::uint64_t n;
        std::vector<SparseEntry> entries;
    };
    std::vector<Case> cases;
    {
        // For draws in [0, 1) the off-diagonal values stay within 0.5, so the 299 in a row sum to
        // at most 149.5 in size, below the diagonal of 300, and the matrix is positive definite.
        const std::uint64_t n = 300;
        std::vector<SparseEntry> e;
        SplitMix64 rng{11};
        for (std::uint64_t i = 0; i < n; ++i) {
            e.push_back({i, i, double(n)});
            for (std::uint64_t j = 0; j < i; ++j) {
                const double v = next_f64(rng) - 0.5;
                e.push_back({i, j, v});
                e.push_back({j, i, v});
            }
        }
        cases.push_back({"dense block", n, std::move(e)});
    }
    {
        const std::uint64_t k = 50, n = k * k + 1;
        auto e = grid_system(k, 0.1);
        // Joins the last vertex to all 2500 grid vertices, which gives one full row and column.
        // Its couplings add up to 25, below its diagonal of 100.
        for (std::uint64_t i = 0; i + 1 < n; ++i) {
            e.push_back({i, n - 1, 0.01});
            e.push_back({n - 1, i, 0.01});
        }
        e.push_back({n - 1, n - 1, 100.0});
        cases.push_back({"grid with a hub", n, std::move(e)});
    }
    {
        const std::uint64_t n = 3000;
        std::vector<SparseEntry> e;
        SplitMix64 rng{12};
        for (std::uint64_t i = 0; i < n; ++i) e.push_back({i, i, 8.0});
        // Each pair adds 0.5 to both diagonals for the -0.5 it puts off them, so with repeated
        // entries summed a diagonal stays 8 above the sizes in its row, however often a pair is
        // drawn.
        for (std::uint64_t t = 0; t < 3 * n; ++t) {
            const auto i = std::uint64_t(next_f64(rng) * double(n));
            const auto j = std::uint64_t(next_f64(rng) * double(n));
            if (i == j) continue;
            e.push_back({i, j, -0.5});
            e.push_back({j, i, -0.5});
            e.push_back({i, i, 0.5});
            e.push_back({j, j, 0.5});
        }
        cases.push_back({"random sparse", n, std::move(e)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto f = factorize_sparse(c.n, c.entries);
        ASSERT_TRUE(f);
        EXPECT_LT(solve_error(*f, c.n, c.entries, 3), 1e-9);
        const std::vector<double> rhs = random_vector(c.n, 4);
        const std::vector<double> here = solve_factored(*f, rhs);
        std::vector<double> there;
        // The join comes before there is read. A failed factorization leaves it empty, so the size
        // check below stops the test before memcmp could read past its end.
        std::thread([&] {
            const auto g = factorize_sparse(c.n, c.entries);
            if (g) there = solve_factored(*g, rhs);
        }).join();
        ASSERT_EQ(there.size(), here.size());
        // Compares bytes rather than values, so 0.0 against -0.0 counts as a difference too.
        EXPECT_EQ(0, std::memcmp(here.data(), there.data(), here.size() * sizeof(double)));
    }
}

// The lower triangle of a k x k grid Laplacian plus a small mass, ordered by
// nested dissection and then by a postorder of its elimination tree, as the
// sparse layer orders a system: wide enough a tree for concurrent subtrees.
struct OrderedSystem {
    int n = 0;
    // Column p holds the entries from column_start[p] up to column_start[p + 1], rows ascending,
    // so its diagonal comes first.
    std::vector<int> column_start, row_index;
    std::vector<double> values;
    SupernodalStructure structure;
};

OrderedSystem ordered_grid(int k) {
    const int n = k * k;
    std::vector<std::vector<int>> neighbours(static_cast<std::size_t>(n));
    for (int r = 0; r < k; ++r)
        for (int c = 0; c < k; ++c) {
            const int i = r * k + c;
            if (c + 1 < k) neighbours[std::size_t(i)].push_back(i + 1);
            if (r + 1 < k) neighbours[std::size_t(i)].push_back(i + k);
            if (c > 0) neighbours[std::size_t(i)].push_back(i - 1);
            if (r > 0) neighbours[std::size_t(i)].push_back(i - k);
        }
    std::vector<int> xadj{0}, adjncy;
    for (const auto& list : neighbours) {
        adjncy.insert(adjncy.end(), list.begin(), list.end());
        xadj.push_back(int(adjncy.size()));
    }
    const std::vector<int> order = nested_dissection_order(xadj, adjncy).value();
    OrderedSystem out;
    out.n = n;
    // Lower triangle of the matrix with position[i] the place of row i.
    const auto lower = [&](const std::vector<int>& position) {
        std::vector<std::vector<std::pair<int, double>>> columns(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const int pi = position[std::size_t(i)];
            double diagonal = 1e-3;
            for (const int j : neighbours[std::size_t(i)]) {
                // Uneven couplings, so that sums taken in another order differ.
                const double w = 1.0 + 0.1 * double((std::min(i, j) * 7 + std::max(i, j) * 13) % 10);
                // The weight is the same from both ends because it uses the smaller and the larger
                // index: for 0 and 1 it is 1 + 0.1 * 3 = 1.3. A diagonal of 1e-3 plus its weights
                // makes each full row sum to 1e-3, which keeps the matrix positive definite.
                diagonal += w;
                // A coupling is met from both its ends but stored once, in the column of the end
                // placed earlier.
                if (position[std::size_t(j)] > pi)
                    columns[std::size_t(pi)].push_back({position[std::size_t(j)], -w});
            }
            columns[std::size_t(pi)].push_back({pi, diagonal});
        }
        out.column_start.assign(1, 0);
        out.row_index.clear();
        out.values.clear();
        for (auto& column : columns) {
            std::sort(column.begin(), column.end());
            for (const auto& [row, value] : column) {
                out.row_index.push_back(row);
                out.values.push_back(value);
            }
            out.column_start.push_back(int(out.row_index.size()));
        }
    };
    std::vector<int> position(static_cast<std::size_t>(n));
    // order maps a place to a vertex; this inverts it to map a vertex to its place.
    for (int p = 0; p < n; ++p) position[std::size_t(order[std::size_t(p)])] = p;
    lower(position);
    const std::vector<int> post =
        tree_postorder(elimination_tree(n, out.column_start, out.row_index));
    std::vector<int> after(static_cast<std::size_t>(n));
    for (int p = 0; p < n; ++p) after[std::size_t(post[std::size_t(p)])] = p;
    // Chains the two renumberings: a vertex at dissection place 5 moves to after[5]. The matrix
    // and its tree are then built again, as both depend on the numbering.
    for (int& p : position) p = after[std::size_t(p)];
    lower(position);
    out.structure = supernodal_structure(n, out.column_start, out.row_index,
                                         elimination_tree(n, out.column_start, out.row_index));
    return out;
}

// The factor, its solve and a failed pivot's name are the same on one worker
// (one postorder over one stack) as on several (concurrent subtrees).
TEST(SupernodalTest, factor_is_bit_identical_for_any_worker_count) {
    OrderedSystem system = ordered_grid(150);
    const SupernodalStructure& st = system.structure;
    ASSERT_GT(st.n_supernodes(), 1000u);
    const auto panel_values = std::size_t(st.panel_start.back());
    const std::vector<double> rhs = random_vector(std::uint64_t(system.n), 7);
    // A failed ASSERT returns from the lambda alone, leaving the outputs empty. rhs is copied
    // because the solve overwrites its vector.
    const auto run = [&](int workers, std::vector<double>& panels, std::vector<double>& x) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  std::size_t(workers));
        SupernodalFactor factor;
        const Status done = factorize_supernodal(st, system.column_start, system.row_index,
                                                 system.values, factor);
        ASSERT_TRUE(done) << done.error().message();
        panels.assign(factor.panels.get(), factor.panels.get() + panel_values);
        x = rhs;
        solve_supernodal(st, factor, x);
    };
    std::vector<double> one_panels, one_x;
    run(1, one_panels, one_x);
    for (const int workers : {2, 4, 8}) {
        SCOPED_TRACE(workers);
        std::vector<double> panels, x;
        run(workers, panels, x);
        ASSERT_EQ(panels.size(), one_panels.size());
        EXPECT_EQ(0, std::memcmp(panels.data(), one_panels.data(), panels.size() * sizeof(double)));
        EXPECT_EQ(0, std::memcmp(x.data(), one_x.data(), x.size() * sizeof(double)));
    }

    // Two failing pivots in different subtrees: the one met first in the
    // postorder is named, however the subtrees finish.
    const int first_bad = system.n / 3, second_bad = 2 * system.n / 3;
    // With n = 22500 these are columns 7500 and 15000. The first value of a column is its
    // diagonal, and elimination can only lower it further, so -1 is sure to fail, while columns
    // before 7500 keep positive pivots. The pattern is unchanged, so st still fits.
    for (const int column : {first_bad, second_bad})
        system.values[std::size_t(system.column_start[std::size_t(column)])] = -1.0;
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  std::size_t(workers));
        SupernodalFactor factor;
        const Status failed = factorize_supernodal(st, system.column_start, system.row_index,
                                                   system.values, factor);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(),
                  "the pivot of row " + std::to_string(first_bad) + " is not positive");
    }
}

// A pivot that fails deep inside a wide supernode is found and named.
TEST(SupernodalTest, factor_names_a_failed_pivot_inside_a_dense_block) {
    const std::uint64_t n = 200;
    std::vector<SparseEntry> e;
    for (std::uint64_t i = 0; i < n; ++i) {
        // The other diagonals of 4 outweigh their 199 couplings of 0.001, so row 150 is the one
        // pivot that can fail. The message must use the caller's row number, whatever order was
        // chosen.
        e.push_back({i, i, i == 150 ? -1.0 : 4.0});
        for (std::uint64_t j = 0; j < i; ++j) {
            e.push_back({i, j, 0.001});
            e.push_back({j, i, 0.001});
        }
    }
    const auto f = factorize_sparse(n, e);
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().message().find("the pivot of row 150 "), std::string::npos)
        << f.error().message();
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
