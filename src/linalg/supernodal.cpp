#include "linalg/supernodal.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>

#include "base/error.hpp"
#include "base/format.hpp"

namespace quorvel {
namespace {

using ConstColumns = std::span<const int>;
using DenseMap = Eigen::Map<Eigen::MatrixXd, 0, Eigen::OuterStride<>>;

// Below this many multiply-adds a block is worked by plain loops: Eigen's
// kernels pay for their packing on tiny blocks, which the leaves of the
// elimination tree are made of.
constexpr std::int64_t kLoopWork = 4096;

// Rows i < j of every column j of the lower triangle, that is the upper
// triangle by columns: row lists of the lower triangle.
void upper_columns(int n, ConstColumns column_start, ConstColumns row_index,
                   std::vector<int>& start, std::vector<int>& rows) {
    start.assign(std::size_t(n) + 1, 0);
    for (int j = 0; j < n; ++j)
        for (int k = column_start[j]; k < column_start[j + 1]; ++k)
            if (row_index[k] > j) ++start[std::size_t(row_index[k]) + 1];
    for (int i = 0; i < n; ++i) start[std::size_t(i) + 1] += start[std::size_t(i)];
    rows.resize(std::size_t(start[std::size_t(n)]));
    std::vector<int> next(start.begin(), start.end() - 1);
    for (int j = 0; j < n; ++j)
        for (int k = column_start[j]; k < column_start[j + 1]; ++k)
            if (row_index[k] > j) rows[std::size_t(next[std::size_t(row_index[k])]++)] = j;
}

}  // namespace

std::vector<int> elimination_tree(int n, ConstColumns column_start, ConstColumns row_index) {
    std::vector<int> start, rows;
    upper_columns(n, column_start, row_index, start, rows);
    std::vector<int> parent(std::size_t(n), -1), ancestor(std::size_t(n), -1);
    for (int k = 0; k < n; ++k) {
        for (int at = start[std::size_t(k)]; at < start[std::size_t(k) + 1]; ++at) {
            // Climb from row i to the root of its current subtree, pointing
            // every column passed at k (path compression).
            for (int i = rows[std::size_t(at)]; i != -1 && i < k;) {
                const int next = ancestor[std::size_t(i)];
                ancestor[std::size_t(i)] = k;
                if (next == -1) parent[std::size_t(i)] = k;
                i = next;
            }
        }
    }
    return parent;
}

std::vector<int> tree_postorder(std::span<const int> parent) {
    const int n = int(parent.size());
    // Children lists, ascending: pushed in descending order onto heads.
    std::vector<int> head(std::size_t(n), -1), next(std::size_t(n), -1);
    for (int j = n - 1; j >= 0; --j) {
        const int p = parent[std::size_t(j)];
        if (p == -1) continue;
        next[std::size_t(j)] = head[std::size_t(p)];
        head[std::size_t(p)] = j;
    }
    std::vector<int> post;
    post.reserve(std::size_t(n));
    std::vector<int> stack;
    for (int root = 0; root < n; ++root) {
        if (parent[std::size_t(root)] != -1) continue;
        stack.push_back(root);
        while (!stack.empty()) {
            const int top = stack.back();
            const int child = head[std::size_t(top)];
            if (child == -1) {
                post.push_back(top);
                stack.pop_back();
            } else {
                head[std::size_t(top)] = next[std::size_t(child)];
                stack.push_back(child);
            }
        }
    }
    QUORVEL_CHECK(post.size() == std::size_t(n), "the postorder visits every column once");
    return post;
}

SupernodalStructure supernodal_structure(int n, ConstColumns column_start, ConstColumns row_index,
                                         std::span<const int> parent) {
    SupernodalStructure out;
    out.n = n;
    // Column counts below the diagonal: row k of L holds the columns met on
    // the climbs from the rows of the upper column k towards k.
    std::vector<int> start, rows;
    upper_columns(n, column_start, row_index, start, rows);
    std::vector<int> count(std::size_t(n), 0), tag(std::size_t(n), -1);
    for (int k = 0; k < n; ++k) {
        tag[std::size_t(k)] = k;
        for (int at = start[std::size_t(k)]; at < start[std::size_t(k) + 1]; ++at)
            for (int i = rows[std::size_t(at)]; i < k && tag[std::size_t(i)] != k;
                 i = parent[std::size_t(i)]) {
                ++count[std::size_t(i)];
                tag[std::size_t(i)] = k;
            }
    }
    out.factor_values = std::uint64_t(n);
    for (const int c : count) out.factor_values += std::uint64_t(c);

    // Column j joins the supernode of j - 1 when it is j - 1's parent: the
    // supernode's rows below it are then those of j. A column whose
    // structure is not j - 1's without j itself stores explicit zeros; they
    // are allowed while the supernode is narrow or holds few of them, since
    // a front of a few columns costs more in bookkeeping than in work.
    std::vector<int> supernode_of(std::size_t(n), 0);
    out.first.push_back(0);
    std::int64_t true_values = n > 0 ? count[0] + 1 : 0;  // of the current supernode
    for (int j = 1; j < n; ++j) {
        const std::int64_t width = j - out.first.back() + 1;  // with j
        const std::int64_t with_j = true_values + count[std::size_t(j)] + 1;
        const std::int64_t stored = width * (width + 1) / 2 + width * count[std::size_t(j)];
        const double zeros = double(stored - with_j) / double(stored);
        const bool fits = (width <= 4 && zeros < 0.8) || (width <= 16 && zeros < 0.3) ||
                          zeros < 0.05 || stored == with_j;
        const bool joins =
            parent[std::size_t(j) - 1] == j && width <= kMostSupernodeColumns && fits;
        if (joins) {
            true_values = with_j;
        } else {
            out.first.push_back(j);
            true_values = count[std::size_t(j)] + 1;
        }
        supernode_of[std::size_t(j)] = int(out.first.size()) - 1;
    }
    if (n > 0) out.first.push_back(n);
    const int n_super = int(out.n_supernodes());

    // The supernodal tree, children ascending (a supernode's children come
    // before it in a postorder).
    std::vector<int> super_parent(std::size_t(n_super), -1);
    out.child_start.assign(std::size_t(n_super) + 1, 0);
    for (int s = 0; s < n_super; ++s) {
        const int p = parent[std::size_t(out.first[std::size_t(s) + 1]) - 1];
        if (p == -1) continue;
        super_parent[std::size_t(s)] = supernode_of[std::size_t(p)];
        ++out.child_start[std::size_t(super_parent[std::size_t(s)]) + 1];
    }
    for (int s = 0; s < n_super; ++s)
        out.child_start[std::size_t(s) + 1] += out.child_start[std::size_t(s)];
    out.children.resize(std::size_t(out.child_start[std::size_t(n_super)]));
    {
        std::vector<int> next(out.child_start.begin(), out.child_start.end() - 1);
        for (int s = 0; s < n_super; ++s)
            if (super_parent[std::size_t(s)] != -1)
                out.children[std::size_t(next[std::size_t(super_parent[std::size_t(s)])]++)] = s;
    }

    // Rows below each supernode: those of its own columns and of its
    // children's rows, past its last column.
    out.row_start.assign(std::size_t(n_super) + 1, 0);
    out.panel_start.assign(std::size_t(n_super) + 1, 0);
    std::fill(tag.begin(), tag.end(), -1);
    for (int s = 0; s < n_super; ++s) {
        const int f = out.first[std::size_t(s)], l = out.first[std::size_t(s) + 1] - 1;
        const std::size_t begin = out.rows.size();
        const auto add = [&](int i) {
            if (i > l && tag[std::size_t(i)] != s) {
                tag[std::size_t(i)] = s;
                out.rows.push_back(i);
            }
        };
        for (int j = f; j <= l; ++j)
            for (int k = column_start[j]; k < column_start[j + 1]; ++k) add(row_index[k]);
        for (int c = out.child_start[std::size_t(s)]; c < out.child_start[std::size_t(s) + 1];
             ++c) {
            const int child = out.children[std::size_t(c)];
            for (std::int64_t k = out.row_start[std::size_t(child)];
                 k < out.row_start[std::size_t(child) + 1]; ++k)
                add(out.rows[std::size_t(k)]);
        }
        std::sort(out.rows.begin() + std::ptrdiff_t(begin), out.rows.end());
        const std::int64_t below = std::int64_t(out.rows.size() - begin);
        QUORVEL_CHECK(below == count[std::size_t(l)], "a supernode's rows are its last column's");
        out.row_start[std::size_t(s) + 1] = std::int64_t(out.rows.size());
        const std::int64_t width = l - f + 1;
        out.panel_start[std::size_t(s) + 1] =
            out.panel_start[std::size_t(s)] + (width + below) * width;
        out.widest_front = std::max(out.widest_front, int(width + below));
    }
    // Where each child's rows sit in its parent's front.
    out.front_row.assign(out.rows.size(), -1);
    std::vector<int> place(std::size_t(n), -1);
    for (int s = 0; s < n_super; ++s) {
        const int f = out.first[std::size_t(s)], w = out.first[std::size_t(s) + 1] - f;
        for (int k = 0; k < w; ++k) place[std::size_t(f + k)] = k;
        const std::int64_t row_begin = out.row_start[std::size_t(s)];
        for (std::int64_t k = row_begin; k < out.row_start[std::size_t(s) + 1]; ++k)
            place[std::size_t(out.rows[std::size_t(k)])] = w + int(k - row_begin);
        for (int c = out.child_start[std::size_t(s)]; c < out.child_start[std::size_t(s) + 1];
             ++c) {
            const int child = out.children[std::size_t(c)];
            for (std::int64_t k = out.row_start[std::size_t(child)];
                 k < out.row_start[std::size_t(child) + 1]; ++k)
                out.front_row[std::size_t(k)] = place[std::size_t(out.rows[std::size_t(k)])];
        }
    }
    // The update stack's peak, replayed in the factorisation's order.
    std::vector<std::int64_t> at(std::size_t(n_super), 0);
    std::int64_t top = 0;
    for (int s = 0; s < n_super; ++s) {
        const std::int64_t below =
            out.row_start[std::size_t(s) + 1] - out.row_start[std::size_t(s)];
        std::int64_t children_at = top;
        for (int c = out.child_start[std::size_t(s)]; c < out.child_start[std::size_t(s) + 1]; ++c)
            children_at = std::min(children_at, at[std::size_t(out.children[std::size_t(c)])]);
        out.stack_size = std::max(out.stack_size, top + below * below);
        at[std::size_t(s)] = children_at;
        top = children_at + below * below;
    }
    return out;
}

Status factorize_supernodal(const SupernodalStructure& structure, ConstColumns column_start,
                            ConstColumns row_index, std::span<const double> values,
                            SupernodalFactor& factor, const StopToken& stop,
                            ConstColumns row_of_column) {
    const auto bad_pivot = [&](int column) {
        const int row = row_of_column.empty() ? column : row_of_column[std::size_t(column)];
        return Error::numerical(format("the pivot of row {} is not positive", row));
    };
    const int n = structure.n;
    const std::size_t n_super = structure.n_supernodes();
    // Every value of a panel is written below (zeros first), so the buffer
    // starts unfilled.
    const auto fit = [](LargeArray& buffer, std::int64_t& capacity, std::int64_t size) {
        if (capacity >= size && buffer) return;
        buffer.reset();
        buffer = large_array(std::size_t(std::max<std::int64_t>(size, 1)));
        capacity = size;
    };
    fit(factor.panels, factor.panel_capacity, structure.panel_start[n_super]);
    fit(factor.stack, factor.stack_capacity, structure.stack_size);
    double* const stack = factor.stack.get();
    std::vector<int> local(std::size_t(n), 0);
    // Update matrices live on one stack: in a postorder a supernode's
    // children are the topmost entries when it is reached. Its own update is
    // built above them, then moved down over them.
    std::vector<std::int64_t> update_at(n_super, 0);
    std::int64_t top = 0;
    std::int64_t unchecked_work = 0;  // multiply-adds since the stop was last read
    for (std::size_t s = 0; s < n_super; ++s) {
        const int f = structure.first[s];
        const int w = structure.first[s + 1] - f;
        const int* below = structure.rows.data() + structure.row_start[s];
        const int r = int(structure.row_start[s + 1] - structure.row_start[s]);
        const int m = w + r;
        if (unchecked_work >= kStopCheckWork) {
            if (stop.stop_requested("factorisation")) return Error::stopped();
            unchecked_work = 0;
        }
        unchecked_work += std::int64_t(w) * std::int64_t(w) * std::int64_t(m) +
                          std::int64_t(r) * std::int64_t(r) * std::int64_t(w);
        for (int k = 0; k < w; ++k) local[std::size_t(f + k)] = k;
        for (int k = 0; k < r; ++k) local[std::size_t(below[k])] = w + k;
        // The front: the panel (m x w, the supernode's columns) and the
        // update matrix (r x r, lower triangle, the rows below) side by side.
        double* panel = factor.panels.get() + structure.panel_start[s];
        std::fill_n(panel, std::size_t(m) * std::size_t(w), 0.0);
        const std::int64_t r2 = std::int64_t(r) * std::int64_t(r);
        QUORVEL_CHECK(top + r2 <= structure.stack_size, "the update stack holds every front");
        double* update = stack + top;
        for (int jj = 0; jj < r; ++jj)
            std::fill_n(update + std::size_t(jj) * std::size_t(r) + std::size_t(jj),
                        std::size_t(r - jj), 0.0);
        std::int64_t children_at = top;
        const auto at = [&](int i, int j) -> double& {
            return panel[std::size_t(j) * std::size_t(m) + std::size_t(i)];
        };

        for (int j = f; j < f + w; ++j)
            for (int k = column_start[j]; k < column_start[j + 1]; ++k)
                at(local[std::size_t(row_index[k])], j - f) += values[std::size_t(k)];
        for (int c = structure.child_start[s]; c < structure.child_start[s + 1]; ++c) {
            const int child = structure.children[std::size_t(c)];
            const int* to = structure.front_row.data() + structure.row_start[std::size_t(child)];
            const int rc = int(structure.row_start[std::size_t(child) + 1] -
                               structure.row_start[std::size_t(child)]);
            children_at = std::min(children_at, update_at[std::size_t(child)]);
            const double* u = stack + update_at[std::size_t(child)];
            for (int jj = 0; jj < rc; ++jj) {
                // Front column j: in the panel, or in the update matrix
                // (whose rows start at front row w).
                const int j = to[jj];
                const double* from = u + std::size_t(jj) * std::size_t(rc);
                if (j < w) {
                    double* column = panel + std::size_t(j) * std::size_t(m);
                    for (int ii = jj; ii < rc; ++ii) column[to[ii]] += from[ii];
                } else {
                    double* column = update + std::size_t(j - w) * std::size_t(r);
                    for (int ii = jj; ii < rc; ++ii) column[to[ii] - w] += from[ii];
                }
            }
        }

        // Column by column from the left, each finished column subtracted
        // at once from the columns right of it: every value still takes its
        // terms in ascending column order, as a dot product per value would,
        // but the loops run down contiguous columns. A small front is
        // finished so whole, its rows below and update matrix included; a
        // larger one only in its diagonal block, the rest by dense kernels.
        const std::int64_t work = std::int64_t(r) * std::int64_t(w) * std::int64_t(w + r);
        const bool by_loops = work <= kLoopWork;
        const int rows_done = by_loops ? m : w;
        for (int p = 0; p < w; ++p) {
            double* column_p = panel + std::size_t(p) * std::size_t(m);
            const double d = column_p[p];
            if (!(d > 0.0)) return bad_pivot(f + p);
            const double pivot = std::sqrt(d);
            column_p[p] = pivot;
            for (int i = p + 1; i < rows_done; ++i) column_p[i] /= pivot;
            for (int j = p + 1; j < w; ++j) {
                double* column_j = panel + std::size_t(j) * std::size_t(m);
                const double l = column_p[j];
                for (int i = j; i < rows_done; ++i) column_j[i] -= column_p[i] * l;
            }
        }
        if (r == 0) {
            update_at[s] = children_at;
            top = children_at;
            continue;
        }
        if (by_loops) {
            const double* below_rows = panel + w;
            for (int p = 0; p < w; ++p) {
                const double* column_p = below_rows + std::size_t(p) * std::size_t(m);
                for (int jj = 0; jj < r; ++jj) {
                    double* column = update + std::size_t(jj) * std::size_t(r);
                    const double l = column_p[jj];
                    for (int ii = jj; ii < r; ++ii) column[ii] -= column_p[ii] * l;
                }
            }
        } else {
            DenseMap columns(panel, m, w, Eigen::OuterStride<>(m));
            auto l11 = columns.topRows(w);
            auto l21 = columns.bottomRows(r);
            l11.triangularView<Eigen::Lower>().transpose().solveInPlace<Eigen::OnTheRight>(l21);
            DenseMap lower_update(update, r, r, Eigen::OuterStride<>(r));
            lower_update.selfadjointView<Eigen::Lower>().rankUpdate(l21, -1.0);
        }
        // Down over the children's updates, which are spent.
        if (children_at < top) std::copy_n(update, std::size_t(r2), stack + children_at);
        update_at[s] = children_at;
        top = children_at + r2;
    }
    return {};
}

namespace {

// One supernode's place in the factor: its columns, its rows below them and
// its dense panel (rows: its columns, then those below).
struct SupernodeView {
    int f = 0, w = 0, r = 0;
    const int* below = nullptr;
    const double* panel = nullptr;
    std::size_t m = 0;  // the panel's rows

    SupernodeView(const SupernodalStructure& structure, const SupernodalFactor& factor,
                  std::size_t s)
            : f(structure.first[s]),
              w(structure.first[s + 1] - f),
              r(int(structure.row_start[s + 1] - structure.row_start[s])),
              below(structure.rows.data() + structure.row_start[s]),
              panel(factor.panels.get() + structure.panel_start[s]),
              m(std::size_t(w + r)) {}
};

}  // namespace

void solve_supernodal(const SupernodalStructure& structure, const SupernodalFactor& factor,
                      std::span<double> x) {
    QUORVEL_CHECK(x.size() == std::size_t(structure.n), "one value per unknown");
    const std::size_t n_super = structure.n_supernodes();
    // The values of a supernode's rows below it, side by side: each column
    // then updates (or reads) them as one contiguous vector, with the same
    // operations in the same order as row by row.
    std::vector<double> gathered(std::size_t(std::max(structure.widest_front, 1)));
    using Vector = Eigen::Map<Eigen::VectorXd>;
    using ConstVector = Eigen::Map<const Eigen::VectorXd>;
    for (std::size_t s = 0; s < n_super; ++s) {
        const SupernodeView b(structure, factor, s);
        double* t = gathered.data();
        for (int i = 0; i < b.r; ++i) t[i] = x[std::size_t(b.below[i])];
        for (int k = 0; k < b.w; ++k) {
            const double* column = b.panel + std::size_t(k) * b.m;
            const double xk = x[std::size_t(b.f + k)] / column[k];
            x[std::size_t(b.f + k)] = xk;
            for (int i = k + 1; i < b.w; ++i) x[std::size_t(b.f + i)] -= column[i] * xk;
            Vector(t, b.r) -= ConstVector(column + b.w, b.r) * xk;
        }
        for (int i = 0; i < b.r; ++i) x[std::size_t(b.below[i])] = t[i];
    }
    for (std::size_t s = n_super; s-- > 0;) {
        const SupernodeView b(structure, factor, s);
        double* t = gathered.data();
        for (int i = 0; i < b.r; ++i) t[i] = x[std::size_t(b.below[i])];
        for (int k = b.w - 1; k >= 0; --k) {
            const double* column = b.panel + std::size_t(k) * b.m;
            double v = x[std::size_t(b.f + k)];
            for (int i = k + 1; i < b.w; ++i) v -= column[i] * x[std::size_t(b.f + i)];
            const double* below = column + b.w;
            for (int i = 0; i < b.r; ++i) v -= below[i] * t[i];
            x[std::size_t(b.f + k)] = v / column[k];
        }
    }
}

}  // namespace quorvel
