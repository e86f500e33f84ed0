#include "linalg/supernodal.hpp"

#include <Eigen/Core>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "base/error.hpp"
#include "base/format.hpp"
#include "base/parallel.hpp"

namespace quorvel {
namespace {

using ConstColumns = std::span<const int>;
using DenseMap = Eigen::Map<Eigen::MatrixXd, 0, Eigen::OuterStride<>>;

// For each supernode s, its subtree: the first supernode of it (the
// subtree is first .. s in postorder), the sum of `own_work` over it, and
// the parent of s (-1 for a root).
struct Subtrees {
    std::vector<std::size_t> first;
    std::vector<std::int64_t> work;
    std::vector<int> parent;
};

template <class OwnWork>
Subtrees subtrees_of(const SupernodalStructure& structure, OwnWork own_work) {
    const std::size_t n_super = structure.n_supernodes();
    Subtrees out{std::vector<std::size_t>(n_super), std::vector<std::int64_t>(n_super),
                 std::vector<int>(n_super, -1)};
    for (std::size_t s = 0; s < n_super; ++s) {
        out.first[s] = s;
        out.work[s] = own_work(s);
        const int c0 = structure.child_start[s], c1 = structure.child_start[s + 1];
        if (c0 < c1) out.first[s] = out.first[std::size_t(structure.children[std::size_t(c0)])];
        for (int c = c0; c < c1; ++c) {
            const auto child = std::size_t(structure.children[std::size_t(c)]);
            out.work[s] += out.work[child];
            out.parent[child] = int(s);
        }
    }
    return out;
}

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

namespace {

// Below this many multiply-adds (a few hundred microseconds) a subtree of
// supernodes is factorised on one thread, in a postorder over one update
// stack: the leaves of the tree come in thousands, and on the map systems
// subtrees of 2^17 multiply-adds were about a tenth slower than of 2^20.
constexpr std::int64_t kSerialSubtreeWork = std::int64_t(1) << 20;

// The stop reads of one factorisation, shared by its tasks. The work done
// since the last read is pooled, so that the reads come as often as on one
// thread; they are made one at a time, and once one saw the stop, every task
// ends at its next front without reading it again.
class StopReads {
public:
    explicit StopReads(const StopToken& stop) : stop_(stop) {}

    // Whether to stop before the next front; `local` holds the caller's
    // multiply-adds not yet pooled.
    bool stop_now(std::int64_t& local) {
        if (stopped_.load(std::memory_order_relaxed)) return true;
        if (local + pending_.load(std::memory_order_relaxed) < kStopCheckWork) return false;
        const std::int64_t total = pending_.exchange(0, std::memory_order_relaxed) + local;
        local = 0;
        if (total < kStopCheckWork) {
            pending_.fetch_add(total, std::memory_order_relaxed);
            return false;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_.load(std::memory_order_relaxed)) return true;
        if (!stop_.stop_requested("factorisation")) return false;
        stopped_.store(true, std::memory_order_relaxed);
        return true;
    }

    // Pools `local` at the end of a task.
    void pool(std::int64_t& local) {
        pending_.fetch_add(local, std::memory_order_relaxed);
        local = 0;
    }

private:
    const StopToken& stop_;
    std::atomic<std::int64_t> pending_{0};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
};

// How a subtree's factorisation ended: kDone, kStop, or the column whose
// pivot was not positive.
constexpr int kDone = -1;
constexpr int kStop = -2;

// One factorisation: the matrix, the factor's panels, and what its fronts
// share.
struct Fronts {
    const SupernodalStructure& structure;
    ConstColumns column_start, row_index;
    std::span<const double> values;
    double* panels = nullptr;
    StopReads& stop;

    int width(std::size_t s) const { return structure.first[s + 1] - structure.first[s]; }
    int rows_below(std::size_t s) const {
        return int(structure.row_start[s + 1] - structure.row_start[s]);
    }
    // The multiply-adds of the front of s.
    std::int64_t front_work(std::size_t s) const {
        const std::int64_t w = width(s), r = rows_below(s);
        return w * w * (w + r) + r * r * w;
    }

    // Assembles the front of supernode s from its matrix values and its
    // children's update matrices (`child_update(child)`, added in ascending
    // child order), factorises its panel in place and leaves its update
    // matrix (r x r, lower triangle) in `update`. `local` maps rows to front
    // rows (n values, any content). Answers kDone or the failed column.
    template <class ChildUpdate>
    int factor_front(std::size_t s, double* update, const ChildUpdate& child_update,
                     int* local) const {
        const int f = structure.first[s];
        const int w = width(s);
        const int* below = structure.rows.data() + structure.row_start[s];
        const int r = rows_below(s);
        const int m = w + r;
        for (int k = 0; k < w; ++k) local[std::size_t(f + k)] = k;
        for (int k = 0; k < r; ++k) local[std::size_t(below[k])] = w + k;
        // The front: the panel (m x w, the supernode's columns) and the
        // update matrix (r x r, lower triangle, the rows below) side by side.
        double* panel = panels + structure.panel_start[s];
        std::fill_n(panel, std::size_t(m) * std::size_t(w), 0.0);
        for (int jj = 0; jj < r; ++jj)
            std::fill_n(update + std::size_t(jj) * std::size_t(r) + std::size_t(jj),
                        std::size_t(r - jj), 0.0);
        const auto at = [&](int i, int j) -> double& {
            return panel[std::size_t(j) * std::size_t(m) + std::size_t(i)];
        };

        for (int j = f; j < f + w; ++j)
            for (int k = column_start[j]; k < column_start[j + 1]; ++k)
                at(local[std::size_t(row_index[k])], j - f) += values[std::size_t(k)];
        for (int c = structure.child_start[s]; c < structure.child_start[s + 1]; ++c) {
            const int child = structure.children[std::size_t(c)];
            const int* to = structure.front_row.data() + structure.row_start[std::size_t(child)];
            const int rc = rows_below(std::size_t(child));
            const double* u = child_update(std::size_t(child));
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
            if (!(d > 0.0)) return f + p;
            const double pivot = std::sqrt(d);
            column_p[p] = pivot;
            for (int i = p + 1; i < rows_done; ++i) column_p[i] /= pivot;
            for (int j = p + 1; j < w; ++j) {
                double* column_j = panel + std::size_t(j) * std::size_t(m);
                const double l = column_p[j];
                for (int i = j; i < rows_done; ++i) column_j[i] -= column_p[i] * l;
            }
        }
        if (r == 0) return kDone;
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
        return kDone;
    }

    // Factorises the supernodes lo .. hi (a whole subtree, or a forest of
    // whole trees, in postorder) on the calling thread. Update matrices live
    // on one stack: in a postorder a supernode's children are the topmost
    // entries when it is reached. Its own update is built above them, then
    // moved down over them; hi's goes to `out` instead when given.
    // `stack_for(size)` answers the stack, holding at least `size` values
    // (earlier values kept).
    template <class StackFor>
    int factor_postorder(std::size_t lo, std::size_t hi, const StackFor& stack_for, double* out,
                         int* local, std::int64_t* update_at) const {
        std::int64_t top = 0;
        std::int64_t unchecked_work = 0;  // multiply-adds not yet pooled for the stop
        int outcome = kDone;
        for (std::size_t s = lo; s <= hi && outcome == kDone; ++s) {
            if (stop.stop_now(unchecked_work)) {
                outcome = kStop;
                break;
            }
            unchecked_work += front_work(s);
            const std::int64_t rs = rows_below(s);
            const std::int64_t r2 = rs * rs;
            const bool to_out = s == hi && out != nullptr;
            double* const stack = stack_for(to_out ? top : top + r2);
            std::int64_t children_at = top;
            for (int c = structure.child_start[s]; c < structure.child_start[s + 1]; ++c)
                children_at =
                    std::min(children_at, update_at[std::size_t(structure.children[std::size_t(c)])]);
            double* update = to_out ? out : stack + top;
            outcome = factor_front(
                s, update, [&](std::size_t child) { return stack + update_at[child]; }, local);
            // Down over the children's updates, which are spent.
            if (!to_out && r2 > 0 && children_at < top)
                std::copy_n(update, std::size_t(r2), stack + children_at);
            update_at[s] = children_at;
            top = children_at + (to_out ? 0 : r2);
        }
        stop.pool(unchecked_work);
        return outcome;
    }
};

}  // namespace

// What a factorisation on several threads keeps for the next one: each
// thread's stack and row map, and the spent update matrices by size.
// Workers that took and released that memory on every call would leave it
// scattered over the allocator's per-thread arenas, which keep it: the peak
// memory of a whole run grew by a third so.
struct SupernodalWorkspace {
    // A thread's workspace; the row map is left unfilled.
    struct Scratch {
        std::vector<double> stack;
        std::unique_ptr<int[]> local;
        int local_size = 0;
    };
    tbb::enumerable_thread_specific<Scratch> scratch;

    // An unfilled buffer of at least `count` values: a spent one that is not
    // much larger, or a new one.
    LargeArray take(std::size_t count) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            const auto spent = free.lower_bound(count);
            if (spent != free.end() && spent->first <= 2 * count + 64) {
                LargeArray out = std::move(spent->second);
                free.erase(spent);
                return out;
            }
        }
        return large_array(count);
    }

    void give_back(LargeArray buffer) {
        if (!buffer) return;
        const std::size_t count = buffer.get_deleter().bytes / sizeof(double);
        const std::lock_guard<std::mutex> lock(mutex);
        free.emplace(count, std::move(buffer));
    }

private:
    std::mutex mutex;
    std::multimap<std::size_t, LargeArray> free;  // spent, by their size
};

namespace {

// A factorisation over the pool. The subtrees of little work run whole on
// one thread each, concurrently; a larger supernode's front is assembled by
// the task that finished the last of its children, so no task waits for
// another and the tree's depth costs no stack. Each child's update matrix
// is kept in a buffer of its own until its parent added it (in ascending
// child order, as on one thread).
class TreeFactorisation {
public:
    TreeFactorisation(const Fronts& fronts, int n, SupernodalWorkspace& workspace)
        : fronts_(fronts),
          workspace_(workspace),
          n_(n),
          n_super_(fronts.structure.n_supernodes()),
          tree_(subtrees_of(fronts.structure, [&](std::size_t s) { return fronts.front_work(s); })),
          waiting_(new std::atomic<int>[n_super_]),
          outcome_(n_super_, kDone),
          updates_(n_super_),
          update_at_(n_super_, 0) {
        const SupernodalStructure& st = fronts.structure;
        for (std::size_t s = 0; s < n_super_; ++s)
            waiting_[s].store(st.child_start[s + 1] - st.child_start[s], std::memory_order_relaxed);
    }

    // kDone, kStop, or the first failed column in the serial order.
    int run() {
        // The starting points: each small subtree under a large supernode or
        // alone, and each large supernode without children.
        std::vector<std::size_t> starts;
        for (std::size_t s = 0; s < n_super_; ++s) {
            const int p = tree_.parent[s];
            const bool small = !large(s);
            if ((small && (p == -1 || large(std::size_t(p)))) ||
                (!small && fronts_.structure.child_start[s] == fronts_.structure.child_start[s + 1]))
                starts.push_back(s);
        }
        tbb::this_task_arena::isolate([&] {
            parallel_for(starts.size(), [&](std::size_t k) {
                const std::size_t s = starts[k];
                outcome_[s] = large(s) ? front(s) : subtree(s);
                finished(s);
            });
        });
        for (std::size_t s = 0; s < n_super_; ++s)
            if (tree_.parent[s] == -1 && outcome_[s] != kDone) return outcome_[s];
        return kDone;
    }

private:
    using Scratch = SupernodalWorkspace::Scratch;

    Scratch& scratch() {
        Scratch& here = workspace_.scratch.local();
        if (here.local_size < n_) {
            here.local.reset(new int[std::size_t(n_)]);
            here.local_size = n_;
        }
        return here;
    }

    bool large(std::size_t s) const { return tree_.work[s] >= kSerialSubtreeWork; }

    // After s is done: the parent whose last child it was is factorised
    // here, and so on up.
    void finished(std::size_t s) {
        for (int p = tree_.parent[s];
             p != -1 && waiting_[std::size_t(p)].fetch_sub(1, std::memory_order_acq_rel) == 1;
             p = tree_.parent[std::size_t(p)])
            outcome_[std::size_t(p)] = front(std::size_t(p));
    }

    // The small subtree of s, on this thread; its update matrix is left in
    // updates_[s].
    int subtree(std::size_t s) {
        const std::int64_t r = fronts_.rows_below(s);
        updates_[s] = workspace_.take(std::size_t(r * r));
        Scratch& own = scratch();
        return fronts_.factor_postorder(
            tree_.first[s], s,
            [&](std::int64_t size) {
                if (own.stack.size() < std::size_t(size)) own.stack.resize(std::size_t(size));
                return own.stack.data();
            },
            updates_[s].get(), own.local.get(), update_at_.data());
    }

    // The front of the large supernode s, its children done; their update
    // matrices are released.
    int front(std::size_t s) {
        const SupernodalStructure& st = fronts_.structure;
        const auto spend_children = [&] {
            for (int c = st.child_start[s]; c < st.child_start[s + 1]; ++c)
                workspace_.give_back(std::move(updates_[std::size_t(st.children[std::size_t(c)])]));
        };
        int outcome = kDone;
        for (int c = st.child_start[s]; c < st.child_start[s + 1] && outcome == kDone; ++c)
            outcome = outcome_[std::size_t(st.children[std::size_t(c)])];
        std::int64_t unchecked_work = 0;
        if (outcome == kDone && fronts_.stop.stop_now(unchecked_work)) outcome = kStop;
        if (outcome != kDone) {
            spend_children();
            return outcome;
        }
        unchecked_work += fronts_.front_work(s);
        const std::int64_t r = fronts_.rows_below(s);
        updates_[s] = workspace_.take(std::size_t(r * r));
        outcome = fronts_.factor_front(
            s, updates_[s].get(), [&](std::size_t child) { return updates_[child].get(); },
            scratch().local.get());
        spend_children();
        fronts_.stop.pool(unchecked_work);
        return outcome;
    }

    const Fronts& fronts_;
    SupernodalWorkspace& workspace_;
    int n_;
    std::size_t n_super_;
    Subtrees tree_;                             // work in multiply-adds
    std::unique_ptr<std::atomic<int>[]> waiting_;  // children not yet done
    std::vector<int> outcome_;                  // of each subtree once done
    std::vector<LargeArray> updates_;           // each update matrix, until added
    std::vector<std::int64_t> update_at_;       // on a small subtree's stack
};

}  // namespace

Status factorize_supernodal(const SupernodalStructure& structure, ConstColumns column_start,
                            ConstColumns row_index, std::span<const double> values,
                            SupernodalFactor& factor, const StopToken& stop,
                            ConstColumns row_of_column) {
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
    StopReads stop_reads(stop);
    const Fronts fronts{structure, column_start, row_index, values, factor.panels.get(),
                        stop_reads};
    std::int64_t total_work = 0;
    for (std::size_t s = 0; s < n_super; ++s) total_work += fronts.front_work(s);
    int outcome = kDone;
    if (n_super == 0) {
    } else if (total_work < 2 * kSerialSubtreeWork || pool_thread_count() <= 1) {
        // On one thread, over the one stack that the structure sized.
        fit(factor.stack, factor.stack_capacity, structure.stack_size);
        std::vector<int> local(std::size_t(n), 0);
        std::vector<std::int64_t> update_at(n_super, 0);
        outcome = fronts.factor_postorder(
            0, n_super - 1,
            [&](std::int64_t size) {
                QUORVEL_CHECK(size <= structure.stack_size, "the update stack holds every front");
                return factor.stack.get();
            },
            nullptr, local.data(), update_at.data());
    } else {
        if (!factor.workspace) factor.workspace = std::make_shared<SupernodalWorkspace>();
        TreeFactorisation tree(fronts, n, *factor.workspace);
        outcome = tree.run();
    }
    if (outcome == kStop) return Error::stopped();
    if (outcome != kDone) {
        const int row = row_of_column.empty() ? outcome : row_of_column[std::size_t(outcome)];
        return Error::numerical(format("the pivot of row {} is not positive", row));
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

namespace {

// Below this many factor values a subtree's backward solve runs on one
// thread: a task costs about a microsecond.
constexpr std::int64_t kSerialSolveWork = std::int64_t(1) << 15;

// The backward solve of supernode s, the rows below it solved; `t` holds
// at least its rows below.
void solve_back(const SupernodalStructure& structure, const SupernodalFactor& factor,
                std::span<double> x, std::size_t s, double* t) {
    const SupernodeView b(structure, factor, s);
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
    const std::int64_t total = structure.panel_start[n_super];
    if (total < 2 * kSerialSolveWork || pool_thread_count() <= 1) {
        for (std::size_t s = n_super; s-- > 0;) solve_back(structure, factor, x, s, gathered.data());
        return;
    }
    // A supernode's columns read only the rows below it, which its
    // ancestors own: once those are solved, siblings are independent, and
    // each runs the same operations as on one thread. Supernodes of large
    // subtrees go depth by depth; each small subtree then runs whole, in
    // reverse postorder over its range.
    const Subtrees tree = subtrees_of(structure, [&](std::size_t s) {
        return structure.panel_start[s + 1] - structure.panel_start[s];
    });
    const auto large = [&](std::size_t s) { return tree.work[s] >= kSerialSolveWork; };
    std::vector<std::uint32_t> depth(n_super, 0);
    std::vector<std::vector<std::size_t>> levels;
    std::vector<std::size_t> small_roots;
    for (std::size_t s = n_super; s-- > 0;) {
        const int p = tree.parent[s];
        if (p != -1) depth[s] = depth[std::size_t(p)] + 1;
        if (large(s)) {
            if (levels.size() <= depth[s]) levels.resize(depth[s] + 1);
            levels[depth[s]].push_back(s);
        } else if (p == -1 || large(std::size_t(p))) {
            small_roots.push_back(s);
        }
    }
    const std::size_t widest = std::size_t(std::max(structure.widest_front, 1));
    // Isolated: a caller inside a task (a way job's projection) takes no
    // other task of its own pool while it waits here.
    tbb::this_task_arena::isolate([&] {
        for (const std::vector<std::size_t>& level : levels)
            parallel_for(level.size(), [&](std::size_t k) {
                std::vector<double> t(widest);
                solve_back(structure, factor, x, level[k], t.data());
            });
        parallel_for(small_roots.size(), [&](std::size_t k) {
            std::vector<double> t(widest);
            const std::size_t s = small_roots[k];
            for (std::size_t q = s + 1; q-- > tree.first[s];) solve_back(structure, factor, x, q, t.data());
        });
    });
}

}  // namespace quorvel
