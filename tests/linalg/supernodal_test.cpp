#include "linalg/supernodal.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/random.hpp"
#include "linalg/cholesky.hpp"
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
        std::thread([&] {
            const auto g = factorize_sparse(c.n, c.entries);
            if (g) there = solve_factored(*g, rhs);
        }).join();
        ASSERT_EQ(there.size(), here.size());
        EXPECT_EQ(0, std::memcmp(here.data(), there.data(), here.size() * sizeof(double)));
    }
}

// A pivot that fails deep inside a wide supernode is found and named.
TEST(SupernodalTest, factor_names_a_failed_pivot_inside_a_dense_block) {
    const std::uint64_t n = 200;
    std::vector<SparseEntry> e;
    for (std::uint64_t i = 0; i < n; ++i) {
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
