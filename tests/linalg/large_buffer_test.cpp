#include "linalg/large_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// Buffers on both sides of the huge-page size keep what is written through
// growth, a move and a shrink, and each goes back the way it came (a
// mismatched release shows under the sanitizers).
TEST(LargeBufferTest, buffers_either_side_of_the_huge_page_size_keep_their_values) {
    const std::size_t counts[] = {0, 1, kLargeBufferBytes / 8 - 1, kLargeBufferBytes / 8,
                                  kLargeBufferBytes / 8 + 3, 3 * kLargeBufferBytes / 8 + 5};
    for (const std::size_t count : counts) {
        SCOPED_TRACE(count);
        LargeVector<std::uint64_t> values;
        for (std::size_t i = 0; i < count; ++i) values.push_back(i * 7 + 1);
        LargeVector<std::uint64_t> moved = std::move(values);
        ASSERT_EQ(moved.size(), count);
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(moved[i], i * 7 + 1);
        moved.resize(count / 2);
        moved.shrink_to_fit();
        for (std::size_t i = 0; i < moved.size(); ++i) ASSERT_EQ(moved[i], i * 7 + 1);

        LargeArray array = large_array(count);
        for (std::size_t i = 0; i < count; ++i) array[i] = double(i);
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(array[i], double(i));
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
