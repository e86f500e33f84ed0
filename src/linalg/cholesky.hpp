// Linear solves of the numerical stages. Sparse: symmetric positive-definite
// systems given as lists of entries (a vertex potential, the normal
// equations of the map problem, the least-squares systems of quantization)
// are assembled, factorised by a sparse Cholesky L·Lᵀ, and solved with the
// factor any number of times. The fill-reducing ordering is approximate
// minimum degree or, on systems of a few thousand unknowns and more where it
// predicts a smaller factor, nested dissection (linalg/nested_dissection,
// fixed seeds). Either way the result is the same system's solution; only
// rounding differs.
// A SparseSolveCache carries the assembled pattern and the symbolic analysis
// (ordering and factor structure) over to the next system of the same shape,
// so a sequence of systems that differ only in their values orders once.
// Dense: a small Cholesky solve with fixed loop and summation orders.
//
// Assumes: callers give the whole symmetric matrix (a coupling at (i, j) and
// at (j, i) with equal values); only the lower triangle is read. Entries at
// the same position add up; a stored position is part of the pattern even
// when its value is 0.
// Guarantees: failures are `Numerical` errors, "cannot assemble the sparse
// system: ...", "the system is not positive definite: ..." or "the dense
// system is not positive definite". Each factorisation and solve runs on the
// calling thread; a finished factorisation may be solved from many threads
// at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "base/stop_token.hpp"

namespace quorvel {

// One contribution to a sparse matrix.
struct SparseEntry {
    std::uint64_t row = 0;     // 0-based
    std::uint64_t column = 0;  // 0-based
    double value = 0.0;        // entries at one position are added
};

// The numeric factor with its own copy of the symbolic analysis; defined
// next to the sparse layer so that its types stay out of this header.
struct SparseFactor;

// A finished factorisation of an n x n system; cheap to copy (the factor is
// shared and never changes).
struct SparseFactorization {
    std::shared_ptr<const SparseFactor> factor;  // null only when dimension is 0
    std::uint64_t dimension = 0;                 // n
    std::uint64_t factor_size = 0;               // stored values of L, its diagonal included
};

// The fill-reducing ordering of a factorisation. `Fewest` tries nested
// dissection beside minimum degree where the system is large enough and
// keeps the one with the smaller factor; the other two force one ordering
// (for measuring them side by side).
enum class SparseOrdering { Fewest, MinimumDegree, NestedDissection };

// Pattern and symbolic analysis of the last system factorised through it.
// Safe to use from several threads at once: its mutex guards only the look-up
// and the update of what it holds, never a factorisation, so concurrent
// solves of one shape run side by side. Movable, not copyable; a moved-from
// cache must not be used again.
class SparseSolveCache {
public:
    SparseSolveCache();
    ~SparseSolveCache();
    SparseSolveCache(SparseSolveCache&&) noexcept;
    SparseSolveCache& operator=(SparseSolveCache&&) noexcept;
    SparseSolveCache(const SparseSolveCache&) = delete;
    SparseSolveCache& operator=(const SparseSolveCache&) = delete;

    // How often a pattern was assembled and a symbolic phase run through this
    // cache: what the reuse saved can be observed.
    std::uint64_t n_pattern_assemblies() const;
    std::uint64_t n_symbolic_phases() const;

    struct State;

private:
    friend Result<SparseFactorization> factorize_sparse_cached(std::uint64_t n,
                                                               std::span<const SparseEntry> entries,
                                                               SparseSolveCache& cache,
                                                               SparseOrdering ordering,
                                                               const StopToken& stop);
    std::unique_ptr<State> state_;
};

// Assembles and factorises one n x n system. Cost: assembly O(entries + n),
// then the ordering and the factorisation. `stop` is read between the
// factor's dense blocks (about every millisecond of work): once it asks to
// stop, the call ends with `Error::stopped()`.
Result<SparseFactorization> factorize_sparse(std::uint64_t n, std::span<const SparseEntry> entries,
                                             SparseOrdering ordering = SparseOrdering::Fewest,
                                             const StopToken& stop = {});

// The same result as factorize_sparse. When the positions (row, column at
// every index) and n equal those of the cache's last system, neither the
// pattern is assembled nor the matrix ordered; when other positions assemble
// to the same pattern, the ordering is kept. Positions that begin as the
// last system's did and then differ only in a short tail whose positions the
// last pattern already holds (a system with a few conditions more or
// other) are placed without assembling again, when they fill that pattern
// exactly. A failed numeric phase (or a stopped one) keeps the pattern and
// the analysis for the next call; a failed assembly leaves the cache as it
// was.
// The ordering is read only when the cache runs a symbolic phase.
Result<SparseFactorization> factorize_sparse_cached(std::uint64_t n,
                                                    std::span<const SparseEntry> entries,
                                                    SparseSolveCache& cache,
                                                    SparseOrdering ordering = SparseOrdering::Fewest,
                                                    const StopToken& stop = {});

// x with A·x = rhs. rhs must hold exactly n values (another length is an
// internal fault); the result is a new list.
std::vector<double> solve_factored(const SparseFactorization& factorization,
                                   std::span<const double> rhs);

// x with A·x = rhs for a small dense matrix, n x n values row-major (entry
// (i, k) at i·n + k); only entries with k <= i are read. The matrix must hold
// n·n values and rhs n values (internal fault otherwise). Fails with
// "the dense system is not positive definite" at the first pivot that is not
// strictly positive (no tolerance). Cost O(n³); pure.
Result<std::vector<double>> solve_dense_cholesky(std::uint64_t n, std::span<const double> matrix,
                                                 std::span<const double> rhs);

// The factor of the last dense system solved through it, kept so that a
// system whose leading rows are those of the last one (a list of conditions
// that lost an entry) factors only the rows after them.
struct DenseFactor {
    std::uint64_t n = 0;
    std::vector<double> l;  // n x n, row-major, lower triangle
};

// solve_dense_cholesky, taking rows 0 .. same_rows - 1 of the factor from
// `factor` when the caller knows those rows of `matrix` (entries k <= i)
// are the last system's: row i of a Cholesky factor depends only on rows 0
// .. i of the matrix, so the bits are those of a solve from scratch.
// same_rows is capped at both sizes; 0 factors all. With `dropped` the
// caller also knows this system is the last one without its row and column
// same_rows (so the factor held n + 1 rows): the later rows then keep their
// entries before that column too. `factor` then holds this system's factor,
// or is emptied when the solve fails.
Result<std::vector<double>> solve_dense_cholesky(std::uint64_t n, std::span<const double> matrix,
                                                 std::span<const double> rhs, DenseFactor& factor,
                                                 std::uint64_t same_rows, bool dropped = false);

}  // namespace quorvel
