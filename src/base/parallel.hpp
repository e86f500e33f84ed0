// Data-parallel loops on the shared work-stealing pool (oneTBB). The pool is
// created on the first loop, with one worker per processor. Each loop writes
// or collects its results by index, so the outcome is the same whatever the
// number of workers; reductions are done by the caller over the collected
// list, in index order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for_each.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

namespace quorvel {

// Calls body(i) for every i in [0, n); bodies of different i run concurrently.
template <class Body>
void parallel_for(std::size_t n, const Body& body) {
    if (n == 0) return;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const auto& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
    });
}

// As above, in blocks of at least `grain` indices, for bodies too small to be
// worth a task each; a loop of at most `grain` indices runs on the caller.
template <class Body>
void parallel_for(std::size_t n, std::size_t grain, const Body& body) {
    if (n <= grain) {
        for (std::size_t i = 0; i < n; ++i) body(i);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain), [&](const auto& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
    });
}

// The list of body(i) for i in [0, n), in index order.
template <class Body>
auto parallel_map(std::size_t n, const Body& body) {
    using R = std::decay_t<std::invoke_result_t<const Body&, std::size_t>>;
    static_assert(!std::is_same_v<R, bool>, "collect flags as char: vector<bool> is not thread-safe");
    std::vector<R> out(n);
    parallel_for(n, [&](std::size_t i) { out[i] = body(i); });
    return out;
}

// The number of threads a loop started here may run on: the concurrency of
// the current arena, bounded by a parallelism limit in force; at least 1.
inline std::size_t pool_thread_count() {
    const int arena = tbb::this_task_arena::max_concurrency();
    const std::size_t limit =
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    return std::max<std::size_t>(1, std::min(static_cast<std::size_t>(std::max(arena, 1)), limit));
}

// parallel_map run in isolation: while the caller waits for the loop it only
// takes up the loop's own tasks, never another job of the pool. Jobs that
// start loops of their own from inside a pool job use this, so a waiting job
// does not pick up an unrelated long job and stall its own caller.
template <class Body>
auto isolated_parallel_map(std::size_t n, const Body& body) {
    return tbb::this_task_arena::isolate([&] { return parallel_map(n, body); });
}

// Calls body(item, add) for every item of `items` and for every item that a
// body hands to add(item): one flat set of tasks on the pool, run in
// isolation (a caller waiting for it takes up only these tasks). Bodies run
// concurrently and in no fixed order: they write their results by index.
template <class Item, class Body>
void isolated_parallel_feed(const std::vector<Item>& items, const Body& body) {
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for_each(items.begin(), items.end(),
                               [&](const Item& item, tbb::feeder<Item>& feeder) {
                                   body(item, [&feeder](const Item& more) { feeder.add(more); });
                               });
    });
}

// Sorts [first, last) by `less`. The result is the same for any number of
// workers only when no two different elements are equivalent under `less`
// (the sort is not stable): give it a total order on the elements present.
template <class It, class Less>
void parallel_sort(It first, It last, const Less& less) {
    tbb::parallel_sort(first, last, less);
}

// Fork-join of two tasks.
template <class A, class B>
void parallel_invoke(const A& a, const B& b) {
    tbb::parallel_invoke(a, b);
}

}  // namespace quorvel
