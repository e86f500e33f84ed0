/*
 * Turns a settings text into a filled LevelSettings record. The loop cuts the text into entries,
 * splits each at its equals sign and hands key and value to apply, which picks the field, reads
 * the number through the decimal helpers, then clamps or refuses it. Values go into a local
 * record, so an error return drops those set before it.
 */
#include "tools/level_settings.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "base/format.hpp"
#include "base/text.hpp"

namespace quorvel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when `text` is a plain decimal: optional sign, digits with an
// optional point (at least one digit), optional exponent with digits.
bool is_decimal(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && is_digit(text[i]); ++i) ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        for (; i < text.size() && is_digit(text[i]); ++i) ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == text.size();
}

// Bad syntax gives nullopt, while a number out of range still gives a value, so that apply can
// refuse a huge one yet take a tiny one as 0.
std::optional<double> read_decimal(std::string_view text) {
    // from_chars alone would accept "inf" and "nan". The check also guarantees a digit, so text[0]
    // exists.
    if (!is_decimal(text)) return std::nullopt;
    const bool negative = text[0] == '-';
    // from_chars takes no "+" and we handle the sign ourselves.
    if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
    const char* end = text.data() + text.size();
    double value = 0.0;
    auto r = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond f64: a wider read tells overflow from underflow; past that
        // the written exponent's sign does.
        long double wide = 0.0L;
        const auto w = std::from_chars(text.data(), end, wide, std::chars_format::general);
        if (w.ec == std::errc()) {
            value = static_cast<double>(wide);
        } else {
            // Here "1e-99999" becomes 0 and "1e99999" infinity, which apply refuses as not finite.
            const std::size_t e = text.find_first_of("eE");
            const bool shrinks = e != std::string_view::npos && e + 1 < text.size() &&
                                 text[e + 1] == '-';
            value = shrinks ? 0.0 : std::numeric_limits<double>::infinity();
        }
    } else if (r.ec != std::errc() || r.ptr != end) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// The whole part, saturating at the largest u64.
std::uint64_t whole_part(double value) {
    // Converting a double of 2 to the power 64 or more to u64 is undefined, so the test comes
    // before the cast. The value must not be below 0; 2.7 gives 2.
    constexpr double kTwo64 = 18446744073709551616.0;
    if (value >= kTwo64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(std::floor(value));
}

Error invalid(std::string text) { return Error::invalid_parameters(std::move(text)); }

// Past the key chain exactly one of number and whole is set, as an unknown key has returned. A cap
// lowers a value without an error: tilt = 200 stores 180.
Status apply(LevelSettings& s, std::string_view key, std::string_view value_text) {
    double* number = nullptr;
    std::uint64_t* whole = nullptr;
    double cap = std::numeric_limits<double>::infinity();
    if (key == "reach") number = &s.reach;
    else if (key == "far") number = &s.far;
    else if (key == "stretch") number = &s.stretch;
    else if (key == "hug") number = &s.hug;
    else if (key == "tilt") number = &s.tilt, cap = 180.0;
    else if (key == "crease_angle") number = &s.crease_angle, cap = 180.0;
    else if (key == "samples") whole = &s.samples;
    else if (key == "seed") whole = &s.seed;
    else if (key == "target") number = &s.target;
    else if (key == "stall") number = &s.stall, cap = 1.0;
    else if (key == "stuck") number = &s.stuck, cap = 1.0;
    else return invalid(format("unknown setting '{}'", key));

    const std::optional<double> value = read_decimal(value_text);
    // "!(v >= 0)" also catches not-a-number; -0 compares equal to 0.
    if (!value || !(*value >= 0.0) || !std::isfinite(*value))
        return invalid(format("{} wants a number not below 0, not '{}'", key, value_text));
    // Compared before the fraction is cut, so 16777216.5 is refused although its whole part would
    // fit.
    if (whole == &s.samples && *value > static_cast<double>(kLevelSamplesMax))
        return invalid(
            format("samples wants a number not above {}, not '{}'", kLevelSamplesMax, value_text));

    // Turns -0 into 0. A whole setting has passed through a double, so seed = 9007199254740993 is
    // stored as 9007199254740992.
    if (number) *number = std::min(*value == 0.0 ? 0.0 : *value, cap);
    else *whole = whole_part(*value);
    return {};
}

}  // namespace

Result<LevelSettings> parse_level_settings(std::string_view text) {
    LevelSettings settings;
    for (;;) {
        // A separator ends the entry even inside a comment: "reach = 2 # wide; far = 3" sets both
        // keys.
        const std::size_t cut = text.find_first_of(";\n");
        std::string_view entry = text.substr(0, cut);
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);

        entry = entry.substr(0, entry.find('#'));
        entry = trim_white_space(entry);
        if (!entry.empty()) {
            const std::size_t equals = entry.find('=');
            if (equals == std::string_view::npos)
                return invalid(format("'{}' is not 'key = value'", entry));
            const std::string_view key = trim_white_space(entry.substr(0, equals));
            const std::string_view value = trim_white_space(entry.substr(equals + 1));
            if (Status applied = apply(settings, key, value); !applied)
                return std::move(applied).error();
        }
        // Ending on a missing separator lets the last entry go without one; a trailing ";" just
        // adds a blank entry, which is skipped.
        if (cut == std::string_view::npos) break;
    }
    return settings;
}

}  // namespace quorvel
