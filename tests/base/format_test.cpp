/*
 * Checks turning numbers into text and filling placeholders in a pattern. The number checks cover
 * the shortest text that reads back to the same double, written without an exponent, and text with
 * a fixed count of decimals. The pattern checks add sign, width, precision and exponent forms, and
 * expect InternalFault when the pattern is malformed or its placeholders and arguments differ in
 * number.
 */
#include "base/format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "base/error.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TEST(FormatTest, number_text_is_shortest_without_exponent) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* text;
    };
    // The sign of a zero is kept but that of a NaN is dropped. The sum 0.1 + 0.2 needs all 17
    // digits, since the shorter 0.3 reads back as a different double.
    const Case cases[] = {
        {-1.0, "-1"},     {0.05, "0.05"},   {300.0, "300"},       {1.5, "1.5"},
        {0.0, "0"},       {-0.0, "-0"},     {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1000000000000000000000"},   {1e-7, "0.0000001"},  {2.0, "2"},
        {std::nan(""), "NaN"},             {-std::nan(""), "NaN"}, {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(number_text(c.value), c.text);
    }
}

TEST(FormatTest, number_text_reads_back) {
    std::mt19937_64 gen(7);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 2000; ++i) {
        // Random bit patterns, unlike random values from a range, spread over all exponents and
        // both signs; the fixed seed repeats the same ones on each run.
        const double v = std::bit_cast<double>(bits(gen));
        if (!std::isfinite(v)) continue;
        const std::string text = number_text(v);
        ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        // Comparing bits also tells -0.0 from 0.0, which compare equal as doubles.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(v)) << text;
    }
    // The largest double is about 1.8e308, so without an exponent it takes 309 digits.
    EXPECT_EQ(number_text(std::numeric_limits<double>::max()).size(), 309u);
    EXPECT_FALSE(number_text(std::numeric_limits<double>::denorm_min()).empty());
}

TEST(FormatTest, fixed_decimals_round) {
    EXPECT_EQ(fixed_text(1.0, 3), "1.000");
    EXPECT_EQ(fixed_text(2.0 / 3.0, 2), "0.67");
    EXPECT_EQ(fixed_text(0.0004, 3), "0.000");
    EXPECT_EQ(fixed_text(12.3456, 3), "12.346");
    EXPECT_EQ(fixed_text(std::nan(""), 3), "NaN");
    EXPECT_EQ(fixed_text(-std::numeric_limits<double>::infinity(), 2), "-inf");
}

TEST(FormatTest, placeholders_fill_left_to_right) {
    EXPECT_EQ(format("'{}' is not a {}", std::string("x"), "number"), "'x' is not a number");
    EXPECT_EQ(format("{} {} {} {}", -3, 7u, 0.25, true), "-3 7 0.25 true");
    EXPECT_EQ(format("seconds = {:.3}", 1.23456), "seconds = 1.235");
    EXPECT_EQ(format("{{}} {}", 1), "{} 1");
    EXPECT_EQ(format("no placeholders"), "no placeholders");
    EXPECT_EQ(format("{}", std::uint64_t(18446744073709551615ull)), "18446744073709551615");
}

TEST(FormatTest, exponent_sign_and_width_forms) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string text;
        const char* expected;
    };
    // Width is a minimum: shorter text is padded with blanks on the left, the sign counts towards
    // it, and longer text is left whole. Precision counts decimals, in exponent form those of the
    // mantissa, so 12345678 becomes 1.235e7. The value -0.25 lies exactly between two one-decimal
    // texts and goes to the even digit, -0.2.
    const Case cases[] = {
        {format("{:.3e}", 0.25), "2.500e-1"},
        {format("{:.3e}", 400.0), "4.000e2"},
        {format("{:.3e}", 0.0), "0.000e0"},
        {format("{:.3e}", inf), "inf"},
        {format("{:.3e}", -1.5e-300), "-1.500e-300"},
        {format("{:.3e}", 12345678.0), "1.235e7"},
        {format("{:e}", 0.25), "2.5e-1"},
        {format("{:.3e}", std::uint64_t{1000}), "1.000e3"},
        {format("{:+.4}", 0.5), "+0.5000"},
        {format("{:+.4}", -0.5), "-0.5000"},
        {format("{:+.3}", 0.0), "+0.000"},
        {format("{:+}", std::nan("")), "NaN"},
        {format("{:7.1}", 3.14159), "    3.1"},
        {format("{:7.1}", -12345678.0), "-12345678.0"},
        {format("{:+3}", 2), " +2"},
        {format("{:+3}", -12), "-12"},
        {format("{:+6.2}", 1.0), " +1.00"},
        {format("{:6.1}", -0.25), "  -0.2"},
        {format("{:5}", "ab"), "   ab"},
        {format("{:+}", std::uint64_t{7}), "+7"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(FormatTest, placeholder_mismatch_is_an_internal_fault) {
    EXPECT_THROW(format("{} {}", 1), InternalFault);
    EXPECT_THROW(format("{}", 1, 2), InternalFault);
    // A sign comes first, then width, precision and a final e, so "{:+-3}" and "{:e3}" are
    // refused. So are a point without digits, the unknown letters x and f, and a missing closing
    // brace.
    for (const char* pattern : {"{:x}", "{:.}", "{:.3f}", "{:+-3}", "{:e3}", "{:"})
        EXPECT_THROW(format(pattern, 1.0), InternalFault) << pattern;
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
