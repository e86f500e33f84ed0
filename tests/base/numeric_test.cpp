/*
 * Checks the numeric helpers at the inputs where plain C++ comparisons and casts go wrong: NaN,
 * signed zeros, infinities and values outside the integer range. Sorting uses a total order,
 * percentiles expect data already sorted, and the conversions to integers saturate instead of
 * overflowing.
 */
#include "base/numeric.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "base/error.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumericTest, total_order_ranks_signed_zeros_infinities_and_nan) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaNs go to the ends by their sign and -0.0 comes before 0.0. Plain < cannot rank either
    // pair, so the checks below need signbit as well as the value.
    std::vector<double> v{nan, 1.0, -0.0, -kInf, 0.0, -nan, kInf, -2.0, 3.0};
    sort_total_order(v);
    EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
    EXPECT_EQ(v[1], -kInf);
    EXPECT_EQ(v[2], -2.0);
    EXPECT_TRUE(v[3] == 0.0 && std::signbit(v[3]));
    EXPECT_TRUE(v[4] == 0.0 && !std::signbit(v[4]));
    EXPECT_EQ(v[5], 1.0);
    EXPECT_EQ(v[6], 3.0);
    EXPECT_EQ(v[7], kInf);
    EXPECT_TRUE(std::isnan(v[8]) && !std::signbit(v[8]));
    EXPECT_FALSE(total_order_less(1.0, 1.0));
}

TEST(NumericTest, percentile_interpolates_between_neighbours) {
    const std::vector<double> two{0.0, 10.0};
    EXPECT_DOUBLE_EQ(percentile_of_sorted(two, 0.5), 5.0);
    // The position is 0.99 * (2 - 1) = 0.99 of the way from 0 to 10, hence 9.9. An empty list has
    // no neighbours and gives NaN.
    EXPECT_DOUBLE_EQ(percentile_of_sorted(two, 0.99), 9.9);
    EXPECT_DOUBLE_EQ(percentile_of_sorted(two, 1.0), 10.0);
    EXPECT_DOUBLE_EQ(percentile_of_sorted(std::vector<double>{4.0}, 0.999), 4.0);
    EXPECT_TRUE(std::isnan(percentile_of_sorted({}, 0.5)));
}

TEST(NumericTest, saturating_conversions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto u64max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(saturating_u64(-1.5), 0u);
    EXPECT_EQ(saturating_u64(nan), 0u);
    EXPECT_EQ(saturating_u64(3.99), 3u);
    // This is 2^64, one more than the largest u64 and the first double that must saturate.
    EXPECT_EQ(saturating_u64(18446744073709551616.0), u64max);
    EXPECT_EQ(saturating_u64(kInf), u64max);
    EXPECT_EQ(saturating_i64(-kInf), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(saturating_i64(nan), 0);
    EXPECT_EQ(saturating_i32(1e10), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(saturating_i32(-1e10), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(saturating_i32(-2147483648.5), std::numeric_limits<std::int32_t>::min());
    // Halves round away from zero, while the saturating conversions above cut the fraction off.
    EXPECT_EQ(round_to_i64(-2.5), -3);
    EXPECT_EQ(round_to_i32(2.5), 3);
    EXPECT_EQ(round_to_u64(nan), 0u);
}

TEST(NumericTest, clamp_count_saturates_then_clamps) {
    // The fraction is cut first, giving 1499, and the lower bound then raises it to 1500. NaN
    // converts to 0 and so also ends at the lower bound.
    EXPECT_EQ(clamp_count(1499.9, 1500, 120000), 1500u);
    EXPECT_EQ(clamp_count(std::nan(""), 1, 10), 1u);
    EXPECT_EQ(clamp_count(kInf, 1, 10), 10u);
    EXPECT_EQ(clamp_count(7.5, 1, 10), 7u);
    EXPECT_THROW(clamp_count(5.0, 10, 1), InternalFault);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
