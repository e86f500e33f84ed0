/*
 * Sorts doubles, reads percentiles from sorted lists and turns f64 values into integers. The
 * saturating conversions test the limits before they cast, because an out-of-range cast is
 * undefined in C++. The percentile index, the count clamp and the rounding functions pass through
 * them, so they inherit the handling of NaN and overflow.
 */
#include "base/numeric.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/error.hpp"

namespace quorvel {

void sort_total_order(std::span<double> values) {
    std::stable_sort(values.begin(), values.end(), total_order_less);
}

double percentile_of_sorted(std::span<const double> sorted, double q) {
    const std::size_t n = sorted.size();
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    // With n = 5 and q = 0.3, x is 1.2, so the result lies a fifth of the way from sorted[1] to
    // sorted[2]. At q = 1 both indices are n - 1.
    const double x = q * static_cast<double>(n - 1);
    const std::uint64_t i = std::min<std::uint64_t>(saturating_u64(std::floor(x)), n - 1);
    const std::uint64_t j = std::min<std::uint64_t>(i + 1, n - 1);
    return sorted[i] + (sorted[j] - sorted[i]) * (x - static_cast<double>(i));
}

std::uint64_t saturating_u64(double value) {
    if (!(value > 0.0)) return 0;  // also NaN
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::int64_t saturating_i64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::int32_t saturating_i32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
    // An f64 can hold -2147483648.5, which truncates to the smallest i32, so saturation starts one
    // whole unit lower.
    if (value <= -2147483649.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::uint64_t clamp_count(double value, std::uint64_t least, std::uint64_t most) {
    QUORVEL_CHECK(least <= most, "a count range whose least is not above its most");
    return std::clamp(saturating_u64(value), least, most);
}

std::int64_t round_to_i64(double value) { return saturating_i64(std::round(value)); }
std::int32_t round_to_i32(double value) { return saturating_i32(std::round(value)); }
std::uint64_t round_to_u64(double value) { return saturating_u64(std::round(value)); }

}  // namespace quorvel
