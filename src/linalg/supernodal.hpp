// Supernodal (multifrontal) Cholesky factorisation of an already ordered
// sparse symmetric matrix, over Eigen's dense kernels. Columns of L with
// nested, identical structure below their block form a supernode; each is
// factorised as one dense front (the supernode's columns and the rows below
// them), its children's update matrices added in, so that the work runs in
// dense blocks instead of one column at a time: on the map systems of
// 10^5 unknowns the numeric phase is several times faster than a
// column-by-column factorisation of the same ordering.
//
// Assumes: the matrix is given as its lower triangle in compressed columns
// (column j holds rows i >= j), already permuted by the fill-reducing order.
// Guarantees: the same structure and values give the same factor on every
// run and thread: every sum is taken in a fixed order, supernodes are at most
// kMostSupernodeColumns wide, so no dense product is split along its inner
// dimension by a cache-dependent blocking. A factorisation runs on the
// shared pool: independent subtrees of the supernodal tree are factorised
// concurrently, each front once all its children are done, their update
// matrices added in ascending child order as on one thread, so the factor is
// the same bit for bit for any number of workers. The forward solve runs on
// the calling thread, the backward one also on the pool (each supernode once
// its ancestors are done, the same bits); a finished factor may be solved
// from many threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "base/stop_token.hpp"
#include "linalg/large_buffer.hpp"

namespace quorvel {

// The widest supernode: the inner dimension of every dense product.
inline constexpr int kMostSupernodeColumns = 128;

// The elimination tree of an n x n lower triangle (column j: rows >= j):
// parent[j] is the parent of column j, -1 for a root.
std::vector<int> elimination_tree(int n, std::span<const int> column_start,
                                  std::span<const int> row_index);

// A postorder of a forest given by parent links (children visited in
// ascending order): post[k] is the k-th column visited.
std::vector<int> tree_postorder(std::span<const int> parent);

// The structure of the supernodal factor of a lower triangle whose column
// order is a postorder of its elimination tree.
struct SupernodalStructure {
    int n = 0;
    std::vector<int>
        first;  // n_supernodes + 1: supernode s has columns first[s] .. first[s + 1) - 1
    std::vector<std::int64_t> row_start;  // n_supernodes + 1, into `rows`
    std::vector<int> rows;                // per supernode, ascending: its rows below its columns
    // Parallel to `rows`: the place of each row in its parent's front (the
    // parent's columns first, then its rows below), for adding a child's
    // update matrix into its parent; -1 under a root.
    std::vector<int> front_row;
    std::vector<std::int64_t>
        panel_start;  // n_supernodes + 1: the dense panel of s, (width + below) x width
    std::vector<int> child_start;     // n_supernodes + 1, into `children`
    std::vector<int> children;        // per supernode, ascending
    std::uint64_t factor_values = 0;  // stored values of L, its diagonal included
    int widest_front = 0;             // the most rows of any supernode
    std::int64_t stack_size = 0;      // values on the update stack at its peak

    std::size_t n_supernodes() const { return first.empty() ? 0 : first.size() - 1; }
};

// The supernodes of the lower triangle `column_start`, `row_index` with
// elimination tree `parent`; the columns must be in a postorder of it.
SupernodalStructure supernodal_structure(int n, std::span<const int> column_start,
                                         std::span<const int> row_index,
                                         std::span<const int> parent);

// The numeric factor: the dense panels of every supernode (column-major,
// rows: the supernode's columns, then its rows below).
// Its buffers are kept by a factor made again with the same or a smaller
// structure.
struct SupernodalFactor {
    LargeArray panels;
    std::int64_t panel_capacity = 0;
    LargeArray stack;  // the update matrices' workspace when run on one thread
    std::int64_t stack_capacity = 0;
    // The workspace of a factorisation on several threads: update matrices
    // and per-thread stacks, kept for the next factorisation, so that
    // workers do not take and release memory on every call.
    std::shared_ptr<struct SupernodalWorkspace> workspace;
};

// Between supernodes, a factorisation reads its stop token once this many
// multiply-adds were made since the last reading (about a millisecond).
inline constexpr std::int64_t kStopCheckWork = std::int64_t(1) << 22;

// Factorises the matrix with values `values` (one per stored position of
// the lower triangle the structure was made from). On a pivot that is not
// strictly positive (zero, negative, NaN, or a missing diagonal) answers
// Numerical "the pivot of row {} is not positive", naming the row
// `row_of_column[column]` (the column itself when `row_of_column` is empty),
// and Stopped when `stop` asked to stop (read between supernodes, as
// "factorisation", one read at a time whatever the thread); `factor` is then
// unspecified. Where several pivots fail, the one met first in the column
// order is named.
Status factorize_supernodal(const SupernodalStructure& structure, std::span<const int> column_start,
                            std::span<const int> row_index, std::span<const double> values,
                            SupernodalFactor& factor, const StopToken& stop = {},
                            std::span<const int> row_of_column = {});

// Solves L·Lᵀ·x = b in place (x holds b on entry), in the permuted order.
void solve_supernodal(const SupernodalStructure& structure, const SupernodalFactor& factor,
                      std::span<double> x);

}  // namespace quorvel
