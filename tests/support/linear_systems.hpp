// Sparse test systems and their checks for the linear-algebra tests: a grid
// Laplacian given in parts, a product straight from the entries, random
// vectors and the error of a solve.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/random.hpp"
#include "linalg/cholesky.hpp"

namespace quorvel::test {

// Graph Laplacian of a k x k grid plus `mass` on the diagonal, off-diagonal
// couplings given at both (i, j) and (j, i), the diagonal given in parts
// (one entry per neighbour) so that duplicates must add up.
inline std::vector<SparseEntry> grid_system(std::uint64_t k, double mass, double stretch = 1.0) {
    std::vector<SparseEntry> entries;
    auto id = [k](std::uint64_t r, std::uint64_t c) { return r * k + c; };
    for (std::uint64_t r = 0; r < k; ++r) {
        for (std::uint64_t c = 0; c < k; ++c) {
            const std::uint64_t i = id(r, c);
            entries.push_back({i, i, mass});
            const std::uint64_t nbrs[2][2] = {{r + 1, c}, {r, c + 1}};
            for (const auto& nb : nbrs) {
                if (nb[0] >= k || nb[1] >= k) continue;
                const std::uint64_t j = id(nb[0], nb[1]);
                const double w = nb[0] > r ? stretch : 1.0;
                entries.push_back({i, j, -w});
                entries.push_back({j, i, -w});
                entries.push_back({i, i, w});
                entries.push_back({j, j, w});
            }
        }
    }
    return entries;
}

// A·x straight from the entries, an independent reading of the matrix.
inline std::vector<double> multiply(std::uint64_t n, const std::vector<SparseEntry>& entries,
                                    const std::vector<double>& x) {
    std::vector<double> y(n, 0.0);
    for (const SparseEntry& e : entries) y[e.row] += e.value * x[e.column];
    return y;
}

inline std::vector<double> random_vector(std::uint64_t n, std::uint64_t seed) {
    SplitMix64 rng{seed};
    std::vector<double> v(n);
    for (double& x : v) x = 2.0 * next_f64(rng) - 1.0;
    return v;
}

// Solves A·x = A·x_true and returns the largest error against x_true.
inline double solve_error(const SparseFactorization& f, std::uint64_t n,
                          const std::vector<SparseEntry>& entries, std::uint64_t seed) {
    const std::vector<double> truth = random_vector(n, seed);
    const std::vector<double> x = solve_factored(f, multiply(n, entries, truth));
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(x[i] - truth[i]));
    return worst;
}

}  // namespace quorvel::test
