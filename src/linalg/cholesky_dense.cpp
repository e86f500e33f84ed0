// Dense Cholesky solve of small systems. The loop and summation orders are
// fixed so that every caller gets the same bits on every machine.
#include <algorithm>
#include <cmath>
#include <limits>

#include "linalg/cholesky.hpp"

namespace quorvel {

namespace {

// Rows `from` .. n - 1 of the factor of `matrix` into l (n x n, the rows
// before already there, and in those rows the entries before `first_column`);
// false at a pivot that is not strictly positive.
bool factor_rows(std::size_t size, std::span<const double> matrix, std::vector<double>& l,
                 std::size_t from, std::size_t first_column) {
    for (std::size_t i = from; i < size; ++i) {
        double* li = l.data() + i * size;
        const double* mi = matrix.data() + i * size;
        // Four entries of row i at a time: four independent sums, each taken
        // over m in the same order as one at a time, so the bits stay the
        // same and the subtractions overlap instead of waiting on each other.
        std::size_t k = first_column;
        for (; k + 4 <= i; k += 4) {
            const double* l0 = l.data() + k * size;
            const double* l1 = l0 + size;
            const double* l2 = l1 + size;
            const double* l3 = l2 + size;
            double e0 = mi[k], e1 = mi[k + 1], e2 = mi[k + 2], e3 = mi[k + 3];
            for (std::size_t m = 0; m < k; ++m) {
                const double a = li[m];
                e0 -= a * l0[m];
                e1 -= a * l1[m];
                e2 -= a * l2[m];
                e3 -= a * l3[m];
            }
            li[k] = e0 / l0[k];
            e1 -= li[k] * l1[k];
            li[k + 1] = e1 / l1[k + 1];
            e2 -= li[k] * l2[k];
            e2 -= li[k + 1] * l2[k + 1];
            li[k + 2] = e2 / l2[k + 2];
            e3 -= li[k] * l3[k];
            e3 -= li[k + 1] * l3[k + 1];
            e3 -= li[k + 2] * l3[k + 2];
            li[k + 3] = e3 / l3[k + 3];
        }
        for (; k <= i; ++k) {
            double e = matrix[i * size + k];
            for (std::size_t m = 0; m < k; ++m) e -= l[i * size + m] * l[k * size + m];
            if (k == i) {
                // Written so that NaN fails too.
                if (!(e > 0.0)) return false;
                l[i * size + i] = std::sqrt(e);
            } else {
                l[i * size + k] = e / l[k * size + k];
            }
        }
    }
    return true;
}

std::vector<double> solve_with_factor(std::size_t size, const std::vector<double>& l,
                                      std::span<const double> rhs) {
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

}  // namespace

Result<std::vector<double>> solve_dense_cholesky(std::uint64_t n, std::span<const double> matrix,
                                                 std::span<const double> rhs) {
    DenseFactor factor;
    return solve_dense_cholesky(n, matrix, rhs, factor, 0, false);
}

Result<std::vector<double>> solve_dense_cholesky(std::uint64_t n, std::span<const double> matrix,
                                                 std::span<const double> rhs, DenseFactor& factor,
                                                 std::uint64_t same_rows, bool dropped) {
    QUORVEL_CHECK(n <= std::numeric_limits<std::uint32_t>::max() && matrix.size() == n * n,
                  "a dense system holds n x n matrix values");
    QUORVEL_CHECK(rhs.size() == n, "a dense system holds one right-hand side value per unknown");
    const std::size_t size = n;
    const std::size_t kept = std::min<std::uint64_t>({same_rows, n, factor.n});
    std::vector<double> l(size * size, 0.0);
    for (std::size_t i = 0; i < kept; ++i)
        std::copy_n(factor.l.begin() + static_cast<std::ptrdiff_t>(i * factor.n), i + 1,
                    l.begin() + static_cast<std::ptrdiff_t>(i * size));
    // Without row and column `kept`, a later row's entries before that
    // column are those of the row after it in the last factor: each depends
    // only on its own matrix entries and the factor rows above `kept`.
    const bool shifted = dropped && factor.n == n + 1 && kept == same_rows;
    if (shifted)
        for (std::size_t i = kept; i < size; ++i)
            std::copy_n(factor.l.begin() + static_cast<std::ptrdiff_t>((i + 1) * factor.n), kept,
                        l.begin() + static_cast<std::ptrdiff_t>(i * size));
    if (!factor_rows(size, matrix, l, kept, shifted ? kept : 0)) {
        factor = {};
        return Error::numerical("the dense system is not positive definite");
    }
    std::vector<double> y = solve_with_factor(size, l, rhs);
    factor.n = n;
    factor.l = std::move(l);
    return y;
}

}  // namespace quorvel
