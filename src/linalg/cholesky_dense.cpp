// Dense Cholesky solve of small systems. The loop and summation orders are
// fixed so that every caller gets the same bits on every machine.
#include <cmath>
#include <limits>

#include "linalg/cholesky.hpp"

namespace quorvel {

Result<std::vector<double>> solve_dense_cholesky(std::uint64_t n, std::span<const double> matrix,
                                                 std::span<const double> rhs) {
    QUORVEL_CHECK(n <= std::numeric_limits<std::uint32_t>::max() && matrix.size() == n * n,
                  "a dense system holds n x n matrix values");
    QUORVEL_CHECK(rhs.size() == n, "a dense system holds one right-hand side value per unknown");
    const std::size_t size = n;
    std::vector<double> l(size * size, 0.0);
    for (std::size_t i = 0; i < size; ++i) {
        for (std::size_t k = 0; k <= i; ++k) {
            double e = matrix[i * size + k];
            for (std::size_t m = 0; m < k; ++m) e -= l[i * size + m] * l[k * size + m];
            if (k == i) {
                // Written so that NaN fails too.
                if (!(e > 0.0)) return Error::numerical("the dense system is not positive definite");
                l[i * size + i] = std::sqrt(e);
            } else {
                l[i * size + k] = e / l[k * size + k];
            }
        }
    }
    std::vector<double> y(rhs.begin(), rhs.end());
    for (std::size_t r = 0; r < size; ++r) {
        for (std::size_t m = 0; m < r; ++m) y[r] -= l[r * size + m] * y[m];
        y[r] /= l[r * size + r];
    }
    for (std::size_t h = size; h-- > 0;) {
        for (std::size_t j = h + 1; j < size; ++j) y[h] -= l[j * size + h] * y[j];
        y[h] /= l[h * size + h];
    }
    return y;
}

}  // namespace quorvel
