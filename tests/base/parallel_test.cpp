#include "base/parallel.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <cstddef>
#include <vector>

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TEST(ParallelTest, pool_thread_count_follows_the_arena_and_the_global_limit) {
    EXPECT_GE(pool_thread_count(), 1u);
    {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 2);
        EXPECT_EQ(pool_thread_count(), std::min<std::size_t>(2, tbb::this_task_arena::max_concurrency()));
        // An arena wider than the limit still runs on the limit's threads.
        tbb::task_arena(8).execute([] { EXPECT_EQ(pool_thread_count(), 2u); });
    }
    const std::size_t machine =
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    tbb::task_arena(3).execute([&] { EXPECT_EQ(pool_thread_count(), std::min<std::size_t>(3, machine)); });
    tbb::task_arena(1).execute([] { EXPECT_EQ(pool_thread_count(), 1u); });
}

TEST(ParallelTest, isolated_map_keeps_index_order_inside_pool_jobs) {
    // Outer jobs that each wait on an isolated loop of their own, as a job
    // of the pool that submits further jobs does.
    const auto outer = parallel_map(8, [](std::size_t i) {
        return isolated_parallel_map(50, [i](std::size_t j) { return i * 100 + j; });
    });
    for (std::size_t i = 0; i < outer.size(); ++i) {
        ASSERT_EQ(outer[i].size(), 50u);
        for (std::size_t j = 0; j < 50; ++j) EXPECT_EQ(outer[i][j], i * 100 + j);
    }
    EXPECT_TRUE(isolated_parallel_map(0, [](std::size_t i) { return i; }).empty());
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
