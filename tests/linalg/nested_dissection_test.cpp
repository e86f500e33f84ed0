#include "linalg/nested_dissection.hpp"

#include <tbb/global_control.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/parallel.hpp"
#include "linalg/cholesky.hpp"
#include "support/linear_systems.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

struct Graph {
    std::vector<int> xadj{0};
    std::vector<int> adjncy;
};

// A k x k grid with both diagonals of every cell: a mesh-like pattern large
// enough for many levels of dissection.
Graph grid_graph(int k) {
    Graph g;
    for (int y = 0; y < k; ++y)
        for (int x = 0; x < k; ++x) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if ((dx != 0 || dy != 0) && nx >= 0 && ny >= 0 && nx < k && ny < k)
                        g.adjncy.push_back(ny * k + nx);
                }
            g.xadj.push_back(int(g.adjncy.size()));
        }
    return g;
}

// Two grids side by side, with no edge between them, and a vertex alone.
Graph two_grids_and_a_vertex(int k) {
    const Graph one = grid_graph(k);
    Graph g = one;
    const int n = k * k;
    for (int v = 0; v < n; ++v) {
        for (int e = one.xadj[std::size_t(v)]; e < one.xadj[std::size_t(v) + 1]; ++e)
            g.adjncy.push_back(one.adjncy[std::size_t(e)] + n);
        g.xadj.push_back(int(g.adjncy.size()));
    }
    g.xadj.push_back(int(g.adjncy.size()));
    return g;
}

bool is_permutation_of(const std::vector<int>& order, std::size_t n) {
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < n; ++i)
        if (sorted.size() != n || sorted[i] != int(i)) return false;
    return true;
}

TEST(NestedDissectionTest, orders_every_vertex_once) {
    for (const Graph& g :
         {grid_graph(1), grid_graph(15), grid_graph(90), two_grids_and_a_vertex(40)}) {
        const std::size_t n = g.xadj.size() - 1;
        SCOPED_TRACE(n);
        const auto order = nested_dissection_order(g.xadj, g.adjncy);
        ASSERT_TRUE(order);
        EXPECT_TRUE(is_permutation_of(*order, n));
    }
}

// The ordering draws from generators of its own: a host thread that seeds
// and draws the C library's generator all the while changes nothing, for
// any number of workers, and finds its own sequence as it left it.
TEST(NestedDissectionTest, the_same_order_for_any_workers_while_the_host_calls_rand) {
    const Graph g = grid_graph(150);
    const auto alone = nested_dissection_order(g.xadj, g.adjncy);
    ASSERT_TRUE(alone);

    std::atomic<bool> done{false};
    std::thread host([&] {
        while (!done.load()) {
            srand(42);
            for (int i = 0; i < 100; ++i) (void)rand();
        }
    });
    for (const int workers : {1, 2, 3, 8}) {
        SCOPED_TRACE(workers);
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                        std::size_t(workers));
        const auto order = nested_dissection_order(g.xadj, g.adjncy);
        ASSERT_TRUE(order);
        EXPECT_EQ(*order, *alone);
    }
    done.store(true);
    host.join();

    srand(7);
    const int first = rand(), second = rand();
    srand(7);
    ASSERT_TRUE(nested_dissection_order(g.xadj, g.adjncy));
    EXPECT_EQ(rand(), first);
    EXPECT_EQ(rand(), second);
}

TEST(NestedDissectionTest, factors_alike_on_every_thread_and_leave_the_host_rand_alone) {
    const std::uint64_t k = 60, n = k * k;
    const auto entries = test::grid_system(k, 0.05, 1.5);
    const auto rhs = test::random_vector(n, 3);
    const auto reference = factorize_sparse(n, entries, SparseOrdering::NestedDissection);
    ASSERT_TRUE(reference);
    const auto expected = solve_factored(*reference, rhs);

    // Orderings running side by side draw from no shared random state.
    const auto solutions = parallel_map(8, [&](std::size_t) {
        const auto f = factorize_sparse(n, entries, SparseOrdering::NestedDissection);
        return f ? solve_factored(*f, rhs) : std::vector<double>{};
    });
    for (const auto& x : solutions) EXPECT_EQ(x, expected);

    srand(99);
    const int first = rand();
    srand(99);
    ASSERT_TRUE(factorize_sparse(n, entries, SparseOrdering::NestedDissection));
    EXPECT_EQ(rand(), first);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
