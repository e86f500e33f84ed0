// Small numeric rules shared by every stage, kept in one place so that they
// agree everywhere: the IEEE 754 total order for sorting f64 lists, the
// q-percentile of a sorted list, and saturating conversions of f64 to counts.
#pragma once

#include <bit>
#include <cstdint>
#include <span>

namespace quorvel {

// IEEE 754 totalOrder: -NaN < -inf < negatives < -0 < +0 < positives < +inf < +NaN.
// A strict weak order even for NaN and signed zeros.
inline bool total_order_less(double a, double b) {
    // Flipping every bit but the sign of negative numbers makes the signed
    // integer order the total order.
    const auto key = [](double x) {
        auto bits = std::bit_cast<std::int64_t>(x);
        return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    };
    return key(a) < key(b);
}

// Sorts ascending in the total order (stable, so equal values keep their order).
void sort_total_order(std::span<double> values);

// q-percentile of values sorted in the total order: linear interpolation at
// q * (n - 1) between the value at its floor and the next one. NaN when empty.
double percentile_of_sorted(std::span<const double> sorted, double q);

// Truncation with saturation: negative values and NaN give 0, values of 2^64
// and above the largest u64.
std::uint64_t saturating_u64(double value);
// Truncation with saturation at the i64 / i32 limits; NaN gives 0.
std::int64_t saturating_i64(double value);
std::int32_t saturating_i32(double value);

// a + b, the largest u64 when it would wrap.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > ~std::uint64_t{0} - a ? ~std::uint64_t{0} : a + b;
}

// saturating_u64(value) clamped to [least, most]; least above most is an
// internal fault.
std::uint64_t clamp_count(double value, std::uint64_t least, std::uint64_t most);

// Rounding half away from zero, then the saturating conversion.
std::int64_t round_to_i64(double value);
std::int32_t round_to_i32(double value);
std::uint64_t round_to_u64(double value);

}  // namespace quorvel
