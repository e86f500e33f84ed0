/*
 * Pins down the arithmetic of linear forms in arc lengths: the normal order that lets equal forms
 * compare equal term by term, their value at given lengths, and quarter turns of a pair of forms.
 */
#include "quantization/length_form.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TEST(LengthFormTest, normal_order_sorts_merges_and_drops_zeros) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Arc 3 sums to 1 − 1 = 0 and vanishes; arc 1 sums to 2.5.
    EXPECT_EQ(normalize_form({{3, 1.0}, {1, 2.0}, {3, -1.0}, {0, 0.0}, {1, 0.5}}),
              (LengthForm{{1, 2.5}}));
    // NaN differs from 0 and stays, while −0.0 equals 0 and goes.
    const LengthForm kept = normalize_form({{2, nan}, {1, -0.0}});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(std::isnan(kept[0].coefficient));
    // Past 20 terms the merge sort gives the same form.
    LengthForm many, few;
    for (std::uint64_t i = 0; i < 30; ++i) many.push_back({29 - i, 1.0});
    for (std::uint64_t i = 0; i < 30; ++i) few.push_back({i, 1.0});
    EXPECT_EQ(normalize_form(many), few);
}

TEST(LengthFormTest, values_and_quarter_turns) {
    const std::vector<double> lengths{1.0, 2.0, 4.0};
    EXPECT_EQ(form_value({{0, 1.0}, {2, -0.5}}, lengths), -1.0);
    // An empty sum is −0.0.
    EXPECT_TRUE(std::signbit(form_value({}, lengths)));
    const FormPoint p{{{0, 1.0}}, {{1, 1.0}}};
    // One turn takes (u, v) to (−v, u).
    EXPECT_EQ(rotate_quarter(p, 1), (FormPoint{{{1, -1.0}}, {{0, 1.0}}}));
    EXPECT_EQ(rotate_quarter(p, 2), (FormPoint{{{0, -1.0}}, {{1, -1.0}}}));
    EXPECT_EQ(rotate_quarter(p, 3), (FormPoint{{{1, 1.0}}, {{0, -1.0}}}));
    EXPECT_EQ(rotate_quarter(p, 4), p);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
