// Small helpers for the UTF-8 texts the library reads (settings texts,
// environment values): trimming by the Unicode White_Space property and
// reading whole numbers; and the text of an f32 as the caller wrote it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Byte length of the White_Space character that `text` starts with, or 0.
std::size_t white_space_prefix(std::string_view text);

// Removes characters with the White_Space property from both ends.
std::string_view trim_white_space(std::string_view text);

// A u64 written as decimal digits after an optional "+": no sign, blank or
// point, not empty, not above the largest u64.
std::optional<std::uint64_t> parse_whole_number(std::string_view text);

// Shortest text that reads back to the same f32, without exponent and without
// ".0" ("-0.1", "1", "0.0000001", "NaN", "inf", "-inf"). Widening to f64
// first would print the f32's binary error ("-0.10000000149011612").
std::string float_text(float value);

}  // namespace quorvel
