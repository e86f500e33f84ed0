#include "base/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace quorvel {

namespace {

// UTF-8 encodings of the characters with the Unicode White_Space property.
// Matching whole encodings at either end is unambiguous in valid UTF-8,
// because a continuation byte never starts a character.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85",                                                      // U+0085
    "\xC2\xA0",                                                      // U+00A0
    "\xE1\x9A\x80",                                                  // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",  // U+2000..
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",                  // ..U+200A
    "\xE2\x80\xA8",                                                  // U+2028
    "\xE2\x80\xA9",                                                  // U+2029
    "\xE2\x80\xAF",                                                  // U+202F
    "\xE2\x81\x9F",                                                  // U+205F
    "\xE3\x80\x80",                                                  // U+3000
};

std::size_t white_space_suffix(std::string_view text) {
    for (std::string_view w : kWhiteSpace)
        if (text.ends_with(w)) return w.size();
    return 0;
}

}  // namespace

std::size_t white_space_prefix(std::string_view text) {
    for (std::string_view w : kWhiteSpace)
        if (text.starts_with(w)) return w.size();
    return 0;
}

std::string_view trim_white_space(std::string_view text) {
    while (std::size_t n = white_space_prefix(text)) text.remove_prefix(n);
    while (std::size_t n = white_space_suffix(text)) text.remove_suffix(n);
    return text;
}

std::optional<std::uint64_t> parse_whole_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    return value;
}

std::string float_text(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The longest fixed f32 text is the smallest subnormal: "-0." and 44
    // zeros before its digit.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, r.ptr);
}

}  // namespace quorvel
