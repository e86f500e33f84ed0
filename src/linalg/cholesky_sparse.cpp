// The sparse layer: a supernodal (multifrontal) Cholesky factorisation over
// Eigen's dense kernels, ordered by approximate minimum degree or, on larger
// systems where it predicts less fill, by nested dissection, then by a
// postorder of the elimination tree (the same fill; it makes the columns of
// a supernode contiguous). The symbolic phase (ordering, tree, supernodes)
// runs once per pattern; the entries are added straight into the permuted
// lower triangle that the numeric phase reads.
#include <tbb/task_arena.h>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>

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
#include "base/parallel.hpp"
#include "linalg/cholesky.hpp"
#include "linalg/large_buffer.hpp"
#include "linalg/nested_dissection.hpp"
#include "linalg/supernodal.hpp"

namespace quorvel {
namespace {

using SparseMatrixD = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using Permutation = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int>;

constexpr std::uint64_t kMaxIndex = std::uint64_t(std::numeric_limits<int>::max());

// Below this many unknowns nested dissection is not tried: minimum degree
// is as good there, and the second ordering would cost more than it saves.
constexpr Eigen::Index kNestedDissectionFrom = 2000;

// P·A·Pᵀ as its upper triangle, from A's lower triangle.
SparseMatrixD permuted_upper(const SparseMatrixD& lower, const Permutation& p) {
    SparseMatrixD upper(lower.rows(), lower.cols());
    upper.selfadjointView<Eigen::Upper>() = lower.selfadjointView<Eigen::Lower>().twistedBy(p);
    return upper;
}

constexpr std::uint32_t kUpper = 0xFFFFFFFFu;  // a stored value the factorisation does not read

// The symbolic phase of a pattern: the ordering (input row r goes to
// position perm[r]; position k holds input row pinv[k]), the lower triangle
// of P·A·Pᵀ that the numeric phase reads, with the place there of every
// stored value of A (kUpper for those above A's diagonal), and the factor's
// supernodes.
struct Analysis {
    std::vector<int> perm, pinv;
    std::vector<int> column_start, row_index;
    std::vector<std::uint32_t> place;  // per stored value of A
    SupernodalStructure structure;
};

}  // namespace

struct SparseFactor {
    std::shared_ptr<const Analysis> analysis;
    SupernodalFactor numeric;
};

namespace {

// The assembled structure of a system and, for every given entry, the
// stored value it adds to. The entries are then read once, front to back;
// only the short list of stored values is written out of order.
struct Assembly {
    std::shared_ptr<const SparseMatrixD>
        pattern;                      // values unused; shared by shapes with one pattern
    LargeVector<std::uint32_t> slot;  // per given entry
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
        return assembly_error(
            format("{} entries are beyond the 32-bit index range", entries.size()));
    try {
        const std::size_t count = entries.size();
        std::vector<std::uint32_t> next(n + 1, 0);
        for (std::size_t i = 0; i < count; ++i) {
            const SparseEntry& e = entries[i];
            if (e.row >= n || e.column >= n)
                return assembly_error(
                    format("entry {} at row {}, column {} lies outside the {} x {} matrix", i,
                           e.row, e.column, n, n));
            ++next[e.column + 1];
        }
        for (std::uint64_t c = 0; c < n; ++c) next[c + 1] += next[c];
        const std::vector<std::uint32_t> column_end(next.begin() + 1, next.end());
        // row << 32 | entry index: sorting a column orders it by row.
        LargeVector<std::uint64_t> keys(count);
        for (std::size_t i = 0; i < count; ++i)
            keys[next[entries[i].column]++] = (entries[i].row << 32) | i;

        Assembly out;
        out.slot.resize(count);
        LargeVector<int> rows;
        rows.reserve(count);
        std::vector<int> column_start(n + 1, 0);
        std::size_t k = 0;
        for (std::uint64_t c = 0; c < n; ++c) {
            std::sort(keys.begin() + std::ptrdiff_t(k),
                      keys.begin() + std::ptrdiff_t(column_end[c]));
            std::uint64_t last_row = std::numeric_limits<std::uint64_t>::max();
            for (; k < column_end[c]; ++k) {
                const std::uint64_t row = keys[k] >> 32;
                if (row != last_row) {
                    if (rows.size() >= kMaxIndex)
                        return assembly_error(
                            "more stored values than the 32-bit index range holds");
                    rows.push_back(int(row));
                    last_row = row;
                }
                out.slot[keys[k] & 0xFFFFFFFFu] = std::uint32_t(rows.size() - 1);
            }
            column_start[c + 1] = int(rows.size());
        }
        auto pattern = std::make_shared<SparseMatrixD>(Eigen::Index(n), Eigen::Index(n));
        pattern->resizeNonZeros(Eigen::Index(rows.size()));
        std::copy(column_start.begin(), column_start.end(), pattern->outerIndexPtr());
        std::copy(rows.begin(), rows.end(), pattern->innerIndexPtr());
        std::fill_n(pattern->valuePtr(), rows.size(), 0.0);
        out.pattern = std::move(pattern);
        return out;
    } catch (const std::bad_alloc&) {
        return assembly_error("out of memory");
    } catch (const std::length_error&) {
        return assembly_error("out of memory");
    }
}

// The stored values of A: the entries' values added up by position.
LargeVector<double> stored_values(const Assembly& assembly, std::span<const SparseEntry> entries) {
    QUORVEL_CHECK(assembly.slot.size() == entries.size(), "one stored value per given entry");
    LargeVector<double> values(std::size_t(assembly.pattern->nonZeros()), 0.0);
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

// The nested-dissection order of the pattern, or nothing when it fails.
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
        return predicted_factor_size(permuted_upper(lower, pinv.inverse()));
    };
    std::optional<Permutation> nd;
    std::uint64_t nd_size = 0;
    const auto dissect = [&] {
        nd = nested_dissection(lower);
        if (nd) nd_size = size_of(*nd);
    };
    Permutation pinv;
    std::uint64_t size = 0;
    const auto minimum_degree = [&] {
        const SparseMatrixD full = lower.selfadjointView<Eigen::Lower>();
        Eigen::AMDOrdering<int>()(full, pinv);
        size = size_of(pinv);
    };
    if (ordering == SparseOrdering::NestedDissection) {
        dissect();
        if (nd) return {std::move(*nd), nd_size};
        minimum_degree();
    } else if (ordering == SparseOrdering::Fewest && n >= kNestedDissectionFrom) {
        // The two orderings are independent: side by side on the pool. The
        // caller waits taking up only these two, never another pool job.
        tbb::this_task_arena::isolate([&] { parallel_invoke(dissect, minimum_degree); });
    } else {
        minimum_degree();
    }
    if (nd && nd_size < size) return {std::move(*nd), nd_size};
    return {std::move(pinv), size};
}

// The lower triangle of P·A·Pᵀ (perm: input row to position) from the
// lower triangle of the pattern, and the place there of every stored value.
void permuted_lower(const SparseMatrixD& pattern, const std::vector<int>& perm, Analysis& out) {
    const Eigen::Index n = pattern.cols();
    const int* outer = pattern.outerIndexPtr();
    const int* inner = pattern.innerIndexPtr();
    out.column_start.assign(std::size_t(n) + 1, 0);
    for (Eigen::Index c = 0; c < n; ++c)
        for (int k = outer[c]; k < outer[c + 1]; ++k)
            if (inner[k] >= c)
                ++out.column_start[std::size_t(std::min(perm[std::size_t(inner[k])],
                                                        perm[std::size_t(c)])) +
                                   1];
    for (Eigen::Index c = 0; c < n; ++c)
        out.column_start[std::size_t(c) + 1] += out.column_start[std::size_t(c)];
    out.row_index.resize(std::size_t(out.column_start[std::size_t(n)]));
    out.place.assign(std::size_t(pattern.nonZeros()), kUpper);
    std::vector<int> next(out.column_start.begin(), out.column_start.end() - 1);
    for (Eigen::Index c = 0; c < n; ++c)
        for (int k = outer[c]; k < outer[c + 1]; ++k) {
            if (inner[k] < c) continue;
            const int pr = perm[std::size_t(inner[k])], pc = perm[std::size_t(c)];
            const int at = next[std::size_t(std::min(pr, pc))]++;
            out.row_index[std::size_t(at)] = std::max(pr, pc);
            out.place[std::size_t(k)] = std::uint32_t(at);
        }
}

Result<std::shared_ptr<const Analysis>> analyse(const SparseMatrixD& pattern,
                                                SparseOrdering ordering = SparseOrdering::Fewest) {
    try {
        auto out = std::make_shared<Analysis>();
        const auto [pinv, size] = choose_ordering(pattern, ordering);
        if (size > kMaxIndex)
            return not_positive_definite(
                format("the factor needs {} stored values, beyond the 32-bit index range", size));
        const int n = int(pattern.cols());
        out->pinv.assign(pinv.indices().data(), pinv.indices().data() + n);
        out->perm.assign(std::size_t(n), 0);
        for (int k = 0; k < n; ++k) out->perm[std::size_t(out->pinv[std::size_t(k)])] = k;
        // Reordered by a postorder of its elimination tree: the same factor
        // structure, with every supernode's columns side by side.
        permuted_lower(pattern, out->perm, *out);
        const std::vector<int> post =
            tree_postorder(elimination_tree(n, out->column_start, out->row_index));
        std::vector<int> pinv_post(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k)
            pinv_post[std::size_t(k)] = out->pinv[std::size_t(post[std::size_t(k)])];
        out->pinv = std::move(pinv_post);
        for (int k = 0; k < n; ++k) out->perm[std::size_t(out->pinv[std::size_t(k)])] = k;
        permuted_lower(pattern, out->perm, *out);
        const std::vector<int> parent = elimination_tree(n, out->column_start, out->row_index);
        out->structure = supernodal_structure(n, out->column_start, out->row_index, parent);
        QUORVEL_CHECK(out->structure.factor_values == size,
                      "the predicted factor is the analysed one");
        return std::shared_ptr<const Analysis>(std::move(out));
    } catch (const std::bad_alloc&) {
        return not_positive_definite("out of memory in the symbolic phase");
    }
}

// The numeric phase into `factor`'s buffers (a spent factor's, or fresh),
// from the values of the permuted lower triangle.
Result<SparseFactorization> permuted_numeric_phase(const std::shared_ptr<const Analysis>& analysis,
                                                   std::span<const double> permuted,
                                                   const StopToken& stop,
                                                   std::shared_ptr<SparseFactor> factor) {
    QUORVEL_CHECK(permuted.size() == analysis->row_index.size(), "one value per permuted position");
    Status factored;
    try {
        if (!factor) factor = std::make_shared<SparseFactor>();
        factored =
            factorize_supernodal(analysis->structure, analysis->column_start, analysis->row_index,
                                 permuted, factor->numeric, stop, analysis->pinv);
    } catch (const std::bad_alloc&) {
        return not_positive_definite("out of memory in the numeric phase");
    }
    if (!factored && factored.error().kind() == ErrorKind::Stopped) return factored.error();
    if (!factored) return not_positive_definite(factored.error().message());
    const auto n = std::uint64_t(analysis->perm.size());
    const std::uint64_t size = analysis->structure.factor_values;
    factor->analysis = analysis;
    return SparseFactorization{std::move(factor), n, size};
}

// The same from the stored values of A.
Result<SparseFactorization> numeric_phase(const std::shared_ptr<const Analysis>& analysis,
                                          std::span<const double> values, const StopToken& stop,
                                          std::shared_ptr<SparseFactor> factor = nullptr) {
    QUORVEL_CHECK(values.size() == analysis->place.size(), "one value per stored position");
    LargeVector<double> permuted;
    try {
        permuted.assign(analysis->row_index.size(), 0.0);
    } catch (const std::bad_alloc&) {
        return not_positive_definite("out of memory in the numeric phase");
    }
    for (std::size_t k = 0; k < values.size(); ++k)
        if (analysis->place[k] != kUpper) permuted[analysis->place[k]] += values[k];
    return permuted_numeric_phase(analysis, permuted, stop, std::move(factor));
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
        LargeVector<std::array<std::uint32_t, 2>> positions;  // (row, column) as given
        std::uint64_t dimension = 0;
        Assembly assembly;
    };
    // Where each given entry of `shape` lands in the lower triangle that
    // `analysis` permutes (kUpper: not read), so that a system of the same
    // positions is added up there straight from its entries.
    struct EntryPlaces {
        std::shared_ptr<const Shape> shape;
        std::shared_ptr<const Analysis> analysis;
        LargeVector<std::uint32_t> place;
    };
    mutable std::mutex mutex;
    std::shared_ptr<const Shape> shape;
    std::shared_ptr<const Analysis> analysis;         // of shape's pattern, or none
    std::shared_ptr<const EntryPlaces> entry_places;  // of shape and analysis, or none
    // The last factor made through the cache: once its caller has dropped
    // it, the next numeric phase writes into its buffers instead of taking
    // fresh memory (whose first touch costs more than the writing).
    std::shared_ptr<SparseFactor> spare;
    std::atomic<std::uint64_t> n_pattern_assemblies{0};
    std::atomic<std::uint64_t> n_symbolic_phases{0};
};

namespace {

// The stored values when the entries have the cached positions, else
// nothing: the reuse test and the fill share one pass over the entries.
std::optional<LargeVector<double>> stored_values_if_same_positions(
    const SparseSolveCache::State::Shape& shape, std::uint64_t n,
    std::span<const SparseEntry> entries) {
    if (shape.dimension != n || shape.positions.size() != entries.size()) return std::nullopt;
    LargeVector<double> values(std::size_t(shape.assembly.pattern->nonZeros()), 0.0);
    const std::uint32_t* slot = shape.assembly.slot.data();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SparseEntry& e = entries[i];
        if (shape.positions[i][0] != e.row || shape.positions[i][1] != e.column)
            return std::nullopt;
        values[slot[i]] += e.value;
    }
    return values;
}

// The permuted lower triangle's values when the entries have the positions
// the places were made for, else nothing. Each value is its entries added
// in their order from 0, as the stored values then moved there would be.
std::optional<LargeVector<double>> permuted_values_if_same_positions(
    const SparseSolveCache::State::EntryPlaces& places, std::size_t permuted_size, std::uint64_t n,
    std::span<const SparseEntry> entries) {
    const SparseSolveCache::State::Shape& shape = *places.shape;
    if (shape.dimension != n || shape.positions.size() != entries.size()) return std::nullopt;
    LargeVector<double> permuted(permuted_size, 0.0);
    const std::uint32_t* place = places.place.data();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SparseEntry& e = entries[i];
        if (shape.positions[i][0] != e.row || shape.positions[i][1] != e.column)
            return std::nullopt;
        if (place[i] != kUpper) permuted[place[i]] += e.value;
    }
    return permuted;
}

// The place of (row, column) in the pattern, or nothing when it holds none
// there: a binary search of the column's rows.
std::optional<std::uint32_t> stored_at(const SparseMatrixD& pattern, std::uint64_t row,
                                       std::uint64_t column) {
    const int* begin = pattern.innerIndexPtr() + pattern.outerIndexPtr()[column];
    const int* end = pattern.innerIndexPtr() + pattern.outerIndexPtr()[column + 1];
    const int* at = std::lower_bound(begin, end, int(row));
    if (at == end || std::uint64_t(*at) != row) return std::nullopt;
    return std::uint32_t(at - pattern.innerIndexPtr());
}

// The shape of entries that begin with the cached positions and then differ
// in a tail, when the tail's positions all lie in the cached pattern and the
// entries fill every stored position of it: the pattern assembly would give
// again, with the place of every entry. Else nothing. Worth it only for a
// short tail; a long one is assembled.
std::shared_ptr<const SparseSolveCache::State::Shape> shape_with_same_pattern(
    const SparseSolveCache::State::Shape& shape, std::uint64_t n,
    std::span<const SparseEntry> entries) {
    using Shape = SparseSolveCache::State::Shape;
    if (shape.dimension != n || n > kMaxIndex ||
        entries.size() > std::numeric_limits<std::uint32_t>::max())
        return nullptr;
    const std::size_t common = std::min(shape.positions.size(), entries.size());
    std::size_t prefix = 0;
    while (prefix < common && shape.positions[prefix][0] == entries[prefix].row &&
           shape.positions[prefix][1] == entries[prefix].column)
        ++prefix;
    if (entries.size() - prefix > entries.size() / 4) return nullptr;
    const SparseMatrixD& pattern = *shape.assembly.pattern;
    auto out = std::make_shared<Shape>();
    out->dimension = n;
    out->assembly.pattern = shape.assembly.pattern;
    out->assembly.slot.resize(entries.size());
    std::copy_n(shape.assembly.slot.begin(), prefix, out->assembly.slot.begin());
    for (std::size_t i = prefix; i < entries.size(); ++i) {
        const SparseEntry& e = entries[i];
        if (e.row >= n || e.column >= n) return nullptr;
        const auto at = stored_at(pattern, e.row, e.column);
        if (!at) return nullptr;
        out->assembly.slot[i] = *at;
    }
    // Every stored position must still be given: a pattern with one less
    // would be ordered anew.
    std::vector<std::uint8_t> hit(std::size_t(pattern.nonZeros()), 0);
    for (const std::uint32_t slot : out->assembly.slot) hit[slot] = 1;
    if (std::find(hit.begin(), hit.end(), std::uint8_t{0}) != hit.end()) return nullptr;
    out->positions.resize(entries.size());
    std::copy_n(shape.positions.begin(), prefix, out->positions.begin());
    for (std::size_t i = prefix; i < entries.size(); ++i)
        out->positions[i] = {std::uint32_t(entries[i].row), std::uint32_t(entries[i].column)};
    return out;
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
                                             SparseOrdering ordering, const StopToken& stop) {
    auto assembly = assemble(n, entries);
    if (!assembly) return assembly.error();
    if (n == 0) return SparseFactorization{};
    auto analysis = analyse(*assembly->pattern, ordering);
    if (!analysis) return analysis.error();
    return numeric_phase(*analysis, stored_values(*assembly, entries), stop);
}

Result<SparseFactorization> factorize_sparse_cached(std::uint64_t n,
                                                    std::span<const SparseEntry> entries,
                                                    SparseSolveCache& cache,
                                                    SparseOrdering ordering,
                                                    const StopToken& stop) {
    using Shape = SparseSolveCache::State::Shape;
    QUORVEL_CHECK(cache.state_, "a moved-from solve cache is not used");
    SparseSolveCache::State& state = *cache.state_;

    using EntryPlaces = SparseSolveCache::State::EntryPlaces;
    std::shared_ptr<const Shape> shape;
    std::shared_ptr<const Analysis> analysis;
    std::shared_ptr<const EntryPlaces> places;
    {
        std::lock_guard lock(state.mutex);
        shape = state.shape;
        analysis = state.analysis;
        places = state.entry_places;
    }
    const auto reused_factor = [&] {
        std::shared_ptr<SparseFactor> reused;
        std::lock_guard lock(state.mutex);
        // Held by the cache alone: no solve can still read it.
        if (state.spare && state.spare.use_count() == 1) reused = std::move(state.spare);
        state.spare.reset();
        return reused;
    };
    const auto keep_spare = [&](const Result<SparseFactorization>& factor) {
        if (!factor) return;
        std::lock_guard lock(state.mutex);
        state.spare = std::const_pointer_cast<SparseFactor>(factor->factor);
    };

    // The same positions as the last system: its values go straight to
    // the permuted triangle.
    if (places && places->shape == shape && places->analysis == analysis && n > 0) {
        std::optional<LargeVector<double>> permuted;
        try {
            permuted =
                permuted_values_if_same_positions(*places, analysis->row_index.size(), n, entries);
        } catch (const std::bad_alloc&) {
            return not_positive_definite("out of memory in the numeric phase");
        }
        if (permuted) {
            std::shared_ptr<SparseFactor> reused = reused_factor();
            std::atomic_thread_fence(std::memory_order_acquire);
            auto factor = permuted_numeric_phase(analysis, *permuted, stop, std::move(reused));
            keep_spare(factor);
            return factor;
        }
    }

    bool changed = false;
    std::optional<LargeVector<double>> values;
    if (shape) values = stored_values_if_same_positions(*shape, n, entries);
    // Positions seen twice in a row are likely to come again (stiffening
    // rounds); a sequence of ever other positions is not worth the places.
    const bool repeated = values.has_value();
    if (!values && shape) {
        if (auto same_pattern = shape_with_same_pattern(*shape, n, entries)) {
            shape = std::move(same_pattern);
            values = stored_values(shape->assembly, entries);
            changed = true;
        }
    }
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
        if (!shape || !same_pattern(*shape->assembly.pattern, *fresh->assembly.pattern))
            analysis.reset();
        shape = std::move(fresh);
        values = stored_values(shape->assembly, entries);
        changed = true;
    }

    std::optional<Error> symbolic_error;
    if (!analysis && n > 0) {
        state.n_symbolic_phases.fetch_add(1);
        auto analysed = analyse(*shape->assembly.pattern, ordering);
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
    std::shared_ptr<SparseFactor> reused = reused_factor();
    std::atomic_thread_fence(std::memory_order_acquire);
    auto factor = numeric_phase(analysis, *values, stop, std::move(reused));
    keep_spare(factor);
    if (repeated && (!places || places->shape != shape || places->analysis != analysis)) {
        try {
            auto made = std::make_shared<EntryPlaces>();
            made->shape = shape;
            made->analysis = analysis;
            made->place.resize(entries.size());
            const std::uint32_t* slot = shape->assembly.slot.data();
            for (std::size_t i = 0; i < entries.size(); ++i)
                made->place[i] = analysis->place[slot[i]];
            std::lock_guard lock(state.mutex);
            if (state.shape == shape && state.analysis == analysis)
                state.entry_places = std::move(made);
        } catch (const std::bad_alloc&) {
            // Without the places the next system is added up the long way.
        }
    }
    return factor;
}

std::vector<double> solve_factored(const SparseFactorization& factorization,
                                   std::span<const double> rhs) {
    const std::uint64_t n = factorization.dimension;
    QUORVEL_CHECK(rhs.size() == n, "the right-hand side holds one value per unknown");
    std::vector<double> x(n);
    if (n == 0) return x;
    QUORVEL_CHECK(factorization.factor && factorization.factor->analysis,
                  "a factorisation of a non-empty system holds its factor");
    const Analysis& analysis = *factorization.factor->analysis;
    std::vector<double> y(n);
    for (std::uint64_t r = 0; r < n; ++r) y[std::size_t(analysis.perm[r])] = rhs[r];
    solve_supernodal(analysis.structure, factorization.factor->numeric, y);
    for (std::uint64_t r = 0; r < n; ++r) x[r] = y[std::size_t(analysis.perm[r])];
    return x;
}

}  // namespace quorvel
