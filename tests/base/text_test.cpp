/*
 * Checks that float_text writes an f32 in fixed notation with the digits the f32 itself needs, and
 * that the text reads back to the same bits. A table pins special values and both ends of the
 * range, and random bit patterns cover what lies between.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TEST(TextTest, float_text_is_the_f32s_own_shortest_text) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        const char* text;
    };
    // Widened to double, 0.1f is 0.10000000149..., so a shortest text made from the double would
    // carry digits the f32 does not need. The sign stays on zeros and infinities but not on NaN.
    const Case cases[] = {
        {1e-7f, "0.0000001"},  {1.0f, "1"},        {-0.1f, "-0.1"},
        {0.05f, "0.05"},       {300.0f, "300"},    {0.0f, "0"},
        {-0.0f, "-0"},         {1e10f, "10000000000"},
        {std::nanf(""), "NaN"}, {-std::nanf(""), "NaN"}, {inf, "inf"}, {-inf, "-inf"},
        // Fixed notation needs every integer digit; among texts that long the
        // exact one is taken.
        {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440"},
        {std::numeric_limits<float>::denorm_min(),
         "0.000000000000000000000000000000000000000000001"},
        {-std::numeric_limits<float>::denorm_min(),
         "-0.000000000000000000000000000000000000000000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(float_text(c.value), c.text);
    }
}

TEST(TextTest, float_text_reads_back_to_the_same_f32) {
    std::mt19937 gen(11);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 5000; ++i) {
        const float v = std::bit_cast<float>(bits(gen));
        // NaN and the infinities have texts of their own, pinned above, and a NaN's bits would not
        // survive the trip.
        if (!std::isfinite(v)) continue;
        const std::string text = float_text(v);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos);
        float back = 0.0f;
        // Parsed straight into a float, so the text is rounded once, as an f32.
        const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(r.ec, std::errc());
        EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(v));
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
