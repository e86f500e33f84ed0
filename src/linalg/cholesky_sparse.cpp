// The sparse layer: Eigen's simplicial L·Lᵀ, ordered by approximate minimum
// degree or, on larger systems where it predicts less fill, by nested
// dissection. The symbolic phase (the chosen ordering, then Eigen's
// analyzePattern_preordered) runs once per pattern and factorize_preordered
// is the numeric one. A finished analysis is copied into a fresh solver for every numeric
// phase, so the ordering is never computed again, and the entries are added
// straight into the permuted matrix that the numeric phase reads.
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>

#include "base/format.hpp"
#include "linalg/cholesky.hpp"
#include "linalg/nested_dissection.hpp"

static_assert(EIGEN_VERSION_AT_LEAST(3, 4, 0) && !EIGEN_VERSION_AT_LEAST(3, 4, 90),
              "CholeskySolver copies the protected members of Eigen 3.4's SimplicialLLT");

namespace quorvel {
namespace {

using SparseMatrixD = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using EigenLlt = Eigen::SimplicialLLT<SparseMatrixD, Eigen::Lower, Eigen::AMDOrdering<int>>;
using Permutation = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int>;

constexpr std::uint64_t kMaxIndex = std::uint64_t(std::numeric_limits<int>::max());

// Below this many unknowns nested dissection is not tried: minimum degree
// is as good there, and the second ordering would cost more than it saves.
constexpr Eigen::Index kNestedDissectionFrom = 2000;

// Eigen's solver with what the wrapper needs beyond it: a copy of a finished
// symbolic analysis (the Eigen base is not copyable), a numeric phase on an
// already permuted matrix, and the first pivot that is not positive (Eigen
// reports only that one failed, and lets a NaN pivot pass).
class CholeskySolver : public EigenLlt {
public:
    CholeskySolver() = default;

    // Takes over the ordering, elimination tree and factor structure of an
    // analysed solver; the numbers are left to the numeric phase.
    static std::unique_ptr<CholeskySolver> from_analysis(const CholeskySolver& analysed) {
        auto s = std::make_unique<CholeskySolver>();
        s->m_P = analysed.m_P;
        s->m_Pinv = analysed.m_Pinv;
        s->m_parent = analysed.m_parent;
        s->m_nonZerosPerCol = analysed.m_nonZerosPerCol;
        const Eigen::Index n = analysed.m_matrix.cols();
        s->m_matrix.resize(n, n);
        std::copy_n(analysed.m_matrix.outerIndexPtr(), n + 1, s->m_matrix.outerIndexPtr());
        s->m_matrix.resizeNonZeros(analysed.m_matrix.outerIndexPtr()[n]);
        s->m_analysisIsOk = true;
        s->m_factorizationIsOk = false;
        s->m_info = Eigen::Success;
        s->Eigen::SparseSolverBase<EigenLlt>::m_isInitialized = true;
        return s;
    }

    // The symbolic phase under a given ordering (pinv: position k of the
    // permuted matrix holds input row pinv[k]) of the lower triangle `lower`.
    void analyse_ordered(const SparseMatrixD& lower, const Permutation& pinv) {
        m_Pinv = pinv;
        m_P = m_Pinv.inverse();
        SparseMatrixD upper = permuted_upper(lower, m_P);
        analyzePattern_preordered(upper, false);
    }

    // P·A·Pᵀ as its upper triangle, from A's lower triangle.
    static SparseMatrixD permuted_upper(const SparseMatrixD& lower, const Permutation& p) {
        SparseMatrixD upper(lower.rows(), lower.cols());
        upper.selfadjointView<Eigen::Upper>() = lower.selfadjointView<Eigen::Lower>().twistedBy(p);
        return upper;
    }

    // Stored values of L that the analysis asks for, summed in 64 bits: Eigen
    // sums them in the 32-bit index type, so an overflow shows here.
    std::uint64_t factor_size() const {
        std::uint64_t total = 0;
        for (Eigen::Index k = 0; k < m_nonZerosPerCol.size(); ++k)
            total += std::uint64_t(m_nonZerosPerCol[k]) + 1;
        return total;
    }

    // Fill-reducing permutation: input row r is row permutation()[r] of the
    // permuted matrix.
    const int* permutation() const {
        QUORVEL_CHECK(m_P.size() == m_matrix.cols(), "the ordering permutes every row");
        return m_P.indices().data();
    }

    // Numeric phase on P·A·Pᵀ given as its upper triangle. The diagonal of L
    // is set to NaN first: Eigen stops at the first bad pivot without writing
    // it, and writes sqrt(NaN) for a NaN one, so the first diagonal value that
    // is not > 0 is the failed pivot. Returns the input row of that pivot.
    std::optional<std::uint64_t> factorize_permuted(const SparseMatrixD& upper) {
        const Eigen::Index n = m_matrix.cols();
        const int* lp = m_matrix.outerIndexPtr();
        double* lx = m_matrix.valuePtr();
        for (Eigen::Index k = 0; k < n; ++k) lx[lp[k]] = std::numeric_limits<double>::quiet_NaN();
        factorize_preordered<false>(upper);
        for (Eigen::Index k = 0; k < n; ++k)
            if (!(lx[lp[k]] > 0.0)) return std::uint64_t(m_Pinv.indices()[k]);
        QUORVEL_CHECK(info() == Eigen::Success,
                      "a failed factorisation leaves a pivot that is not positive");
        return std::nullopt;
    }
};

}  // namespace

struct SparseFactor {
    std::unique_ptr<CholeskySolver> solver;
};

namespace {

constexpr std::uint32_t kUpper = 0xFFFFFFFFu;  // a stored value the factorisation does not read

// The assembled structure of a system and, for every given entry, the
// stored value it adds to. The entries are then read once, front to back;
// only the short list of stored values is written out of order.
struct Assembly {
    SparseMatrixD pattern;            // values unused
    std::vector<std::uint32_t> slot;  // per given entry
};

// The symbolic phase of a pattern: the analysed solver and the permuted
// upper triangle P·A·Pᵀ that its numeric phase reads, with the place there
// of every stored value of A (kUpper for those above A's diagonal).
struct Analysis {
    std::unique_ptr<CholeskySolver> solver;
    SparseMatrixD permuted;            // values 0
    std::vector<std::uint32_t> place;  // per stored value of A
};

Error assembly_error(const std::string& what) {
    return Error::numerical(format("cannot assemble the sparse system: {}", what));
}

Error not_positive_definite(const std::string& what) {
    return Error::numerical(format("the system is not positive definite: {}", what));
}

// Entries grouped by column (a counting sort), rows ascending within each
// column (a sort of the few entries of one column), equal positions merged.
// O(entries + n) for the short columns of mesh systems.
Result<Assembly> assemble(std::uint64_t n, std::span<const SparseEntry> entries) {
    if (n > kMaxIndex)
        return assembly_error(format("dimension {} is beyond the 32-bit index range", n));
    if (entries.size() > std::numeric_limits<std::uint32_t>::max())
        return assembly_error(format("{} entries are beyond the 32-bit index range", entries.size()));
    try {
        const std::size_t count = entries.size();
        std::vector<std::uint32_t> next(n + 1, 0);
        for (std::size_t i = 0; i < count; ++i) {
            const SparseEntry& e = entries[i];
            if (e.row >= n || e.column >= n)
                return assembly_error(format(
                    "entry {} at row {}, column {} lies outside the {} x {} matrix", i, e.row,
                    e.column, n, n));
            ++next[e.column + 1];
        }
        for (std::uint64_t c = 0; c < n; ++c) next[c + 1] += next[c];
        const std::vector<std::uint32_t> column_end(next.begin() + 1, next.end());
        // row << 32 | entry index: sorting a column orders it by row.
        std::vector<std::uint64_t> keys(count);
        for (std::size_t i = 0; i < count; ++i)
            keys[next[entries[i].column]++] = (entries[i].row << 32) | i;

        Assembly out;
        out.slot.resize(count);
        std::vector<int> rows;
        rows.reserve(count);
        std::vector<int> column_start(n + 1, 0);
        std::size_t k = 0;
        for (std::uint64_t c = 0; c < n; ++c) {
            std::sort(keys.begin() + std::ptrdiff_t(k), keys.begin() + std::ptrdiff_t(column_end[c]));
            std::uint64_t last_row = std::numeric_limits<std::uint64_t>::max();
            for (; k < column_end[c]; ++k) {
                const std::uint64_t row = keys[k] >> 32;
                if (row != last_row) {
                    if (rows.size() >= kMaxIndex)
                        return assembly_error("more stored values than the 32-bit index range holds");
                    rows.push_back(int(row));
                    last_row = row;
                }
                out.slot[keys[k] & 0xFFFFFFFFu] = std::uint32_t(rows.size() - 1);
            }
            column_start[c + 1] = int(rows.size());
        }
        out.pattern.resize(Eigen::Index(n), Eigen::Index(n));
        out.pattern.resizeNonZeros(Eigen::Index(rows.size()));
        std::copy(column_start.begin(), column_start.end(), out.pattern.outerIndexPtr());
        std::copy(rows.begin(), rows.end(), out.pattern.innerIndexPtr());
        std::fill_n(out.pattern.valuePtr(), rows.size(), 0.0);
        return out;
    } catch (const std::bad_alloc&) {
        return assembly_error("out of memory");
    } catch (const std::length_error&) {
        return assembly_error("out of memory");
    }
}

// The stored values of A: the entries' values added up by position.
std::vector<double> stored_values(const Assembly& assembly, std::span<const SparseEntry> entries) {
    QUORVEL_CHECK(assembly.slot.size() == entries.size(), "one stored value per given entry");
    std::vector<double> values(std::size_t(assembly.pattern.nonZeros()), 0.0);
    for (std::size_t i = 0; i < entries.size(); ++i) values[assembly.slot[i]] += entries[i].value;
    return values;
}

// Stored values of L (with its diagonal) for the permuted upper triangle
// `upper`: the column counts of the elimination tree walk, as
// analyzePattern_preordered counts them, but in 64 bits and without
// allocating the factor.
std::uint64_t predicted_factor_size(const SparseMatrixD& upper) {
    const Eigen::Index n = upper.cols();
    std::vector<int> parent(std::size_t(n), -1), tag(std::size_t(n), -1);
    std::uint64_t total = std::uint64_t(n);
    const int* outer = upper.outerIndexPtr();
    const int* inner = upper.innerIndexPtr();
    for (int k = 0; k < int(n); ++k) {
        tag[std::size_t(k)] = k;
        for (int at = outer[k]; at < outer[k + 1]; ++at) {
            for (int i = inner[at]; i < k && tag[std::size_t(i)] != k; i = parent[std::size_t(i)]) {
                if (parent[std::size_t(i)] == -1) parent[std::size_t(i)] = k;
                ++total;
                tag[std::size_t(i)] = k;
            }
        }
    }
    return total;
}

// The nested-dissection order of the pattern, or nothing when METIS fails.
std::optional<Permutation> nested_dissection(const SparseMatrixD& lower) {
    const Eigen::Index n = lower.cols();
    // Off-diagonal adjacency in both directions; a column of the symmetric
    // matrix is also its row.
    std::vector<int> degree(std::size_t(n) + 1, 0);
    const int* outer = lower.outerIndexPtr();
    const int* inner = lower.innerIndexPtr();
    for (Eigen::Index c = 0; c < n; ++c)
        for (int k = outer[c]; k < outer[c + 1]; ++k)
            if (inner[k] > c) {
                ++degree[std::size_t(c) + 1];
                ++degree[std::size_t(inner[k]) + 1];
            }
    for (Eigen::Index c = 0; c < n; ++c) degree[std::size_t(c) + 1] += degree[std::size_t(c)];
    if (degree[std::size_t(n)] == 0) return std::nullopt;
    std::vector<int> next(degree.begin(), degree.end() - 1);
    std::vector<int> adjacency(static_cast<std::size_t>(degree[std::size_t(n)]));
    for (Eigen::Index c = 0; c < n; ++c)
        for (int k = outer[c]; k < outer[c + 1]; ++k)
            if (inner[k] > c) {
                adjacency[std::size_t(next[std::size_t(c)]++)] = inner[k];
                adjacency[std::size_t(next[std::size_t(inner[k])]++)] = int(c);
            }
    auto order = nested_dissection_order(degree, adjacency);
    if (!order) return std::nullopt;
    Permutation pinv(n);
    std::copy(order->begin(), order->end(), pinv.indices().data());
    return pinv;
}

// The ordering asked for, with the number of stored values of its factor.
// `Fewest` takes nested dissection only where it predicts the smaller factor
// (ties keep minimum degree) and tries it only on systems large enough for
// it to pay; a failed nested dissection falls back on minimum degree.
std::pair<Permutation, std::uint64_t> choose_ordering(const SparseMatrixD& lower,
                                                      SparseOrdering ordering) {
    const Eigen::Index n = lower.cols();
    const auto size_of = [&](const Permutation& pinv) {
        return predicted_factor_size(CholeskySolver::permuted_upper(lower, pinv.inverse()));
    };
    std::optional<Permutation> nd;
    if (ordering == SparseOrdering::NestedDissection ||
        (ordering == SparseOrdering::Fewest && n >= kNestedDissectionFrom))
        nd = nested_dissection(lower);
    if (ordering == SparseOrdering::NestedDissection && nd) {
        const std::uint64_t size = size_of(*nd);
        return {std::move(*nd), size};
    }
    Permutation pinv;
    {
        const SparseMatrixD full = lower.selfadjointView<Eigen::Lower>();
        Eigen::AMDOrdering<int>()(full, pinv);
    }
    const std::uint64_t size = size_of(pinv);
    if (nd) {
        const std::uint64_t nd_size = size_of(*nd);
        if (nd_size < size) return {std::move(*nd), nd_size};
    }
    return {std::move(pinv), size};
}

Result<std::shared_ptr<const Analysis>> analyse(const SparseMatrixD& pattern,
                                               SparseOrdering ordering = SparseOrdering::Fewest) {
    try {
        auto out = std::make_shared<Analysis>();
        out->solver = std::make_unique<CholeskySolver>();
        const auto [pinv, size] = choose_ordering(pattern, ordering);
        if (size > kMaxIndex)
            return not_positive_definite(
                format("the factor needs {} stored values, beyond the 32-bit index range", size));
        out->solver->analyse_ordered(pattern, pinv);
        QUORVEL_CHECK(out->solver->factor_size() == size, "the predicted factor is the analysed one");

        // The lower triangle of A moved to the upper triangle of P·A·Pᵀ.
        const Eigen::Index n = pattern.cols();
        const int* perm = out->solver->permutation();
        const int* outer = pattern.outerIndexPtr();
        const int* inner = pattern.innerIndexPtr();
        std::vector<int> start(std::size_t(n) + 1, 0);
        for (Eigen::Index c = 0; c < n; ++c)
            for (int k = outer[c]; k < outer[c + 1]; ++k)
                if (inner[k] >= c) ++start[std::size_t(std::max(perm[inner[k]], perm[c])) + 1];
        for (Eigen::Index c = 0; c < n; ++c) start[c + 1] += start[c];
        out->permuted.resize(n, n);
        out->permuted.resizeNonZeros(start[n]);
        std::copy(start.begin(), start.end(), out->permuted.outerIndexPtr());
        std::fill_n(out->permuted.valuePtr(), start[n], 0.0);
        int* rows = out->permuted.innerIndexPtr();
        out->place.assign(std::size_t(pattern.nonZeros()), kUpper);
        for (Eigen::Index c = 0; c < n; ++c) {
            for (int k = outer[c]; k < outer[c + 1]; ++k) {
                if (inner[k] < c) continue;
                const int pr = perm[inner[k]], pc = perm[c];
                const int at = start[std::max(pr, pc)]++;
                rows[at] = std::min(pr, pc);
                out->place[std::size_t(k)] = std::uint32_t(at);
            }
        }
        return std::shared_ptr<const Analysis>(std::move(out));
    } catch (const std::bad_alloc&) {
        return not_positive_definite("out of memory in the symbolic phase");
    }
}

Result<SparseFactorization> numeric_phase(const Analysis& analysis, std::span<const double> values) {
    QUORVEL_CHECK(values.size() == analysis.place.size(), "one value per stored position");
    std::optional<std::uint64_t> bad_pivot;
    std::unique_ptr<CholeskySolver> solver;
    try {
        SparseMatrixD upper = analysis.permuted;
        double* permuted_values = upper.valuePtr();
        for (std::size_t k = 0; k < values.size(); ++k)
            if (analysis.place[k] != kUpper) permuted_values[analysis.place[k]] += values[k];
        solver = CholeskySolver::from_analysis(*analysis.solver);
        bad_pivot = solver->factorize_permuted(upper);
    } catch (const std::bad_alloc&) {
        return not_positive_definite("out of memory in the numeric phase");
    }
    if (bad_pivot)
        return not_positive_definite(format("the pivot of row {} is not positive", *bad_pivot));
    const auto n = std::uint64_t(analysis.permuted.cols());
    const std::uint64_t size = solver->factor_size();
    auto factor = std::make_shared<SparseFactor>();
    factor->solver = std::move(solver);
    return SparseFactorization{std::move(factor), n, size};
}

bool same_pattern(const SparseMatrixD& a, const SparseMatrixD& b) {
    if (a.cols() != b.cols() || a.nonZeros() != b.nonZeros()) return false;
    return std::equal(a.outerIndexPtr(), a.outerIndexPtr() + a.cols() + 1, b.outerIndexPtr()) &&
           std::equal(a.innerIndexPtr(), a.innerIndexPtr() + a.nonZeros(), b.innerIndexPtr());
}

}  // namespace

struct SparseSolveCache::State {
    // Immutable once published; a call keeps its own reference to what it
    // looked up, so a concurrent update never changes what a call reads.
    struct Shape {
        std::vector<std::array<std::uint32_t, 2>> positions;  // (row, column) as given
        std::uint64_t dimension = 0;
        Assembly assembly;
    };
    mutable std::mutex mutex;
    std::shared_ptr<const Shape> shape;
    std::shared_ptr<const Analysis> analysis;  // of shape's pattern, or none
    std::atomic<std::uint64_t> n_pattern_assemblies{0};
    std::atomic<std::uint64_t> n_symbolic_phases{0};
};

namespace {

// The stored values when the entries have the cached positions, else
// nothing: the reuse test and the fill share one pass over the entries.
std::optional<std::vector<double>> stored_values_if_same_positions(
    const SparseSolveCache::State::Shape& shape, std::uint64_t n, std::span<const SparseEntry> entries) {
    if (shape.dimension != n || shape.positions.size() != entries.size()) return std::nullopt;
    std::vector<double> values(std::size_t(shape.assembly.pattern.nonZeros()), 0.0);
    const std::uint32_t* slot = shape.assembly.slot.data();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SparseEntry& e = entries[i];
        if (shape.positions[i][0] != e.row || shape.positions[i][1] != e.column) return std::nullopt;
        values[slot[i]] += e.value;
    }
    return values;
}

}  // namespace

SparseSolveCache::SparseSolveCache() : state_(std::make_unique<State>()) {}
SparseSolveCache::~SparseSolveCache() = default;
SparseSolveCache::SparseSolveCache(SparseSolveCache&&) noexcept = default;
SparseSolveCache& SparseSolveCache::operator=(SparseSolveCache&&) noexcept = default;

std::uint64_t SparseSolveCache::n_pattern_assemblies() const {
    QUORVEL_CHECK(state_, "a moved-from solve cache is not used");
    return state_->n_pattern_assemblies.load();
}

std::uint64_t SparseSolveCache::n_symbolic_phases() const {
    QUORVEL_CHECK(state_, "a moved-from solve cache is not used");
    return state_->n_symbolic_phases.load();
}

Result<SparseFactorization> factorize_sparse(std::uint64_t n, std::span<const SparseEntry> entries,
                                             SparseOrdering ordering) {
    auto assembly = assemble(n, entries);
    if (!assembly) return assembly.error();
    if (n == 0) return SparseFactorization{};
    auto analysis = analyse(assembly->pattern, ordering);
    if (!analysis) return analysis.error();
    return numeric_phase(**analysis, stored_values(*assembly, entries));
}

Result<SparseFactorization> factorize_sparse_cached(std::uint64_t n,
                                                    std::span<const SparseEntry> entries,
                                                    SparseSolveCache& cache, SparseOrdering ordering) {
    using Shape = SparseSolveCache::State::Shape;
    QUORVEL_CHECK(cache.state_, "a moved-from solve cache is not used");
    SparseSolveCache::State& state = *cache.state_;

    std::shared_ptr<const Shape> shape;
    std::shared_ptr<const Analysis> analysis;
    {
        std::lock_guard lock(state.mutex);
        shape = state.shape;
        analysis = state.analysis;
    }

    bool changed = false;
    std::optional<std::vector<double>> values;
    if (shape) values = stored_values_if_same_positions(*shape, n, entries);
    if (!values) {
        auto assembly = assemble(n, entries);
        if (!assembly) return assembly.error();
        state.n_pattern_assemblies.fetch_add(1);
        auto fresh = std::make_shared<Shape>();
        fresh->positions.reserve(entries.size());
        for (const SparseEntry& e : entries)
            fresh->positions.push_back({std::uint32_t(e.row), std::uint32_t(e.column)});
        fresh->dimension = n;
        fresh->assembly = std::move(*assembly);
        if (!shape || !same_pattern(shape->assembly.pattern, fresh->assembly.pattern))
            analysis.reset();
        shape = std::move(fresh);
        values = stored_values(shape->assembly, entries);
        changed = true;
    }

    std::optional<Error> symbolic_error;
    if (!analysis && n > 0) {
        state.n_symbolic_phases.fetch_add(1);
        auto analysed = analyse(shape->assembly.pattern, ordering);
        if (analysed) {
            analysis = std::move(*analysed);
        } else {
            symbolic_error = analysed.error();
        }
        changed = true;
    }

    if (changed) {
        std::lock_guard lock(state.mutex);
        state.shape = shape;
        state.analysis = analysis;
    }
    if (symbolic_error) return *symbolic_error;
    if (n == 0) return SparseFactorization{};
    return numeric_phase(*analysis, *values);
}

std::vector<double> solve_factored(const SparseFactorization& factorization,
                                   std::span<const double> rhs) {
    const std::uint64_t n = factorization.dimension;
    QUORVEL_CHECK(rhs.size() == n, "the right-hand side holds one value per unknown");
    std::vector<double> x(n);
    if (n == 0) return x;
    QUORVEL_CHECK(factorization.factor && factorization.factor->solver,
                  "a factorisation of a non-empty system holds its factor");
    const Eigen::Map<const Eigen::VectorXd> b(rhs.data(), Eigen::Index(n));
    Eigen::Map<Eigen::VectorXd>(x.data(), Eigen::Index(n)) = factorization.factor->solver->solve(b);
    return x;
}

}  // namespace quorvel
