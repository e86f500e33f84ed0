// Texts of numbers and the small formatter that every message of the library
// goes through, so that one f64 always reads the same in every text:
// "{}" is the shortest decimal that reads back to the same value, without
// exponent and without ".0" ("-1", "0.05", "300", "NaN", "inf", "-inf");
// "{:.N}" fixes N decimals, rounding to them; "{:.Ne}" writes N decimals and
// an exponent without plus sign or leading zeros ("2.500e-1", "4.000e2");
// "{:+}" always writes the sign of a number and "{:W}" pads on the left with
// blanks to W characters; the flags combine as "{:+W.N}".
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvel {

// Shortest round-trip text without exponent.
std::string number_text(double value);
// Fixed number of decimals, rounded ("{:.2}", "{:.3}").
std::string fixed_text(double value, int decimals);
// Exponent form with N decimals (shortest when N < 0), as "{:.Ne}".
std::string exponent_text(double value, int decimals);

namespace detail {

struct FormatArg {
    enum class Kind { Signed, Unsigned, Float, Text, Bool };
    Kind kind;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0.0;
    std::string_view s;
};

template <class T>
FormatArg make_arg(const T& value) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
        return {.kind = FormatArg::Kind::Bool, .u = value ? 1u : 0u};
    } else if constexpr (std::is_floating_point_v<D>) {
        return {.kind = FormatArg::Kind::Float, .f = static_cast<double>(value)};
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        return {.kind = FormatArg::Kind::Signed, .i = static_cast<std::int64_t>(value)};
    } else if constexpr (std::is_integral_v<D>) {
        return {.kind = FormatArg::Kind::Unsigned, .u = static_cast<std::uint64_t>(value)};
    } else {
        return {.kind = FormatArg::Kind::Text, .s = std::string_view(value)};
    }
}

std::string format_args(std::string_view pattern, std::initializer_list<FormatArg> args);

}  // namespace detail

// Fills the placeholders left to right; "{{" and "}}" stand for
// braces. A placeholder without an argument is an internal fault.
template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
    return detail::format_args(pattern, {detail::make_arg(args)...});
}

}  // namespace quorvel
