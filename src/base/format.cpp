/*
 * Writes numbers as text and fills brace patterns with them. format_args walks the pattern once,
 * copies plain characters, and passes the inside of each placeholder to parse_placeholder;
 * append_arg then picks the text by the argument's kind and adds sign and padding. Floating-point
 * values, and integers given decimals or an exponent, go through the three public text functions,
 * which share one spelling of non-finite values. Those use to_chars, so the locale has no
 * influence. Malformed placeholders and a count that differs from the arguments are internal
 * faults.
 */
#include "base/format.hpp"

#include <charconv>
#include <cmath>

#include "base/error.hpp"

namespace quorvel {

namespace {

// Large enough for the fixed form of any double (about 330 characters at the
// extremes) and for the decimals asked for.
constexpr int kBufferSize = 800;
// The longest fixed text has a sign, 309 digits, a point and 300 decimals, 611 characters in all,
// which fits the buffer. Placeholder widths share this limit.
constexpr int kMostDecimals = 300;

// Returns true when `out` holds the finished text. Callers ask this first, so to_chars never sees
// a NaN or an infinity. The sign of a NaN is dropped.
bool non_finite_text(double value, std::string& out) {
    if (std::isnan(value)) {
        out = "NaN";
        return true;
    }
    if (std::isinf(value)) {
        out = value < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

}  // namespace

std::string number_text(double value) {
    std::string out;
    if (non_finite_text(value, out)) return out;
    char buffer[kBufferSize];
    // Fixed form without a precision gives the shortest text that reads back.
    const auto r = std::to_chars(buffer, buffer + kBufferSize, value, std::chars_format::fixed);
    QUORVEL_CHECK(r.ec == std::errc(), "a number text fits its buffer");
    return std::string(buffer, r.ptr);
}

std::string fixed_text(double value, int decimals) {
    std::string out;
    if (non_finite_text(value, out)) return out;
    QUORVEL_CHECK(decimals >= 0 && decimals <= kMostDecimals, "a sensible number of decimals");
    char buffer[kBufferSize];
    const auto r =
        std::to_chars(buffer, buffer + kBufferSize, value, std::chars_format::fixed, decimals);
    QUORVEL_CHECK(r.ec == std::errc(), "a number text fits its buffer");
    return std::string(buffer, r.ptr);
}

std::string exponent_text(double value, int decimals) {
    std::string out;
    if (non_finite_text(value, out)) return out;
    // A negative count is allowed here, unlike in fixed_text, and selects the shortest form.
    QUORVEL_CHECK(decimals <= kMostDecimals, "a sensible number of decimals");
    char buffer[kBufferSize];
    const auto r = decimals >= 0 ? std::to_chars(buffer, buffer + kBufferSize, value,
                                                 std::chars_format::scientific, decimals)
                                 : std::to_chars(buffer, buffer + kBufferSize, value,
                                                 std::chars_format::scientific);
    QUORVEL_CHECK(r.ec == std::errc(), "a number text fits its buffer");
    // The exponent without a plus sign or leading zeros: 2.500e-1, 4.000e2.
    const std::string_view text(buffer, r.ptr);
    // to_chars writes the exponent with a sign and at least two digits, so the 'e' is always
    // found: 0.25 with 3 decimals comes as "2.500e-01" and leaves as "2.500e-1".
    const std::size_t e = text.find('e');
    out.assign(text.substr(0, e + 1));
    // Zeros are skipped only while another digit follows, so an exponent of "+00" still ends as
    // "0".
    std::size_t i = e + 1;
    if (text[i] == '-') out += text[i];
    if (text[i] == '-' || text[i] == '+') ++i;
    while (i + 1 < text.size() && text[i] == '0') ++i;
    out.append(text.substr(i));
    return out;
}

namespace detail {

namespace {

// A placeholder's form: {:[+][width][.decimals][e]}.
struct Placeholder {
    bool plus = false;
    int width = 0;
    // -1 means that no precision was given; 0 is a real request for no decimals.
    int decimals = -1;
    bool exponent = false;
};

Placeholder parse_placeholder(std::string_view form) {
    Placeholder result;
    if (form.empty()) return result;
    constexpr const char* kForm = "a placeholder of the form {}, {:+}, {:W}, {:.N} or {:.Ne}";
    // At least one character must follow the colon, so "{:}" is a fault and the read of *p below
    // stays inside the form.
    QUORVEL_CHECK(form.size() >= 2 && form[0] == ':', kForm);
    const char* p = form.data() + 1;
    const char* end = form.data() + form.size();
    if (*p == '+') {
        result.plus = true;
        ++p;
    }
    // The sign may have been the last character, so the end is tested before each further read.
    if (p < end && *p >= '0' && *p <= '9') {
        const auto r = std::from_chars(p, end, result.width);
        QUORVEL_CHECK(r.ec == std::errc() && result.width <= kMostDecimals, kForm);
        p = r.ptr;
    }
    if (p < end && *p == '.') {
        ++p;
        const auto r = std::from_chars(p, end, result.decimals);
        QUORVEL_CHECK(r.ec == std::errc() && p != r.ptr, kForm);
        p = r.ptr;
    }
    if (p < end && *p == 'e') {
        result.exponent = true;
        ++p;
    }
    // The parts are accepted in one order only, and leftovers are a fault. ":+8.3e" gives plus,
    // width 8, 3 decimals and exponent.
    QUORVEL_CHECK(p == end, kForm);
    return result;
}

std::string number_arg(double value, const Placeholder& form) {
    if (form.exponent) return exponent_text(value, form.decimals);
    return form.decimals >= 0 ? fixed_text(value, form.decimals) : number_text(value);
}

std::string arg_text(const FormatArg& arg, const Placeholder& form) {
    // Integers go through double only when decimals or an exponent are asked for: 3 under "{:.2}"
    // reads "3.00". Otherwise to_string keeps all 64-bit digits, which a double could round beyond
    // 2^53.
    const bool numeric = form.decimals >= 0 || form.exponent;
    switch (arg.kind) {
        case FormatArg::Kind::Signed:
            return numeric ? number_arg(static_cast<double>(arg.i), form) : std::to_string(arg.i);
        case FormatArg::Kind::Unsigned:
            return numeric ? number_arg(static_cast<double>(arg.u), form) : std::to_string(arg.u);
        case FormatArg::Kind::Float:
            return number_arg(arg.f, form);
        case FormatArg::Kind::Text:
            return std::string(arg.s);
        case FormatArg::Kind::Bool:
            return arg.u != 0 ? "true" : "false";
    }
    return {};
}

void append_arg(std::string& out, const FormatArg& arg, const Placeholder& form) {
    std::string text = arg_text(arg, form);
    const bool number = arg.kind == FormatArg::Kind::Signed ||
                        arg.kind == FormatArg::Kind::Unsigned || arg.kind == FormatArg::Kind::Float;
    // The sign goes in before the padding and so counts towards the width: 5 under "{:+4}" becomes
    // two blanks and "+5". Positive infinity gets a plus too.
    if (form.plus && number && text != "NaN" && !text.starts_with('-')) text.insert(0, 1, '+');
    // The width is a minimum; longer text is kept whole.
    if (static_cast<int>(text.size()) < form.width)
        out.append(static_cast<std::size_t>(form.width) - text.size(), ' ');
    out += text;
}

}  // namespace

std::string format_args(std::string_view pattern, std::initializer_list<FormatArg> args) {
    std::string out;
    // A guess at the final length that only saves reallocations.
    out.reserve(pattern.size() + 16 * args.size());
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '}' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
            out += '}';
            ++i;
            continue;
        }
        if (c != '{') {
            out += c;
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
            out += '{';
            ++i;
            continue;
        }
        const std::size_t close = pattern.find('}', i);
        QUORVEL_CHECK(close != std::string_view::npos, "a closed placeholder");
        const Placeholder form = parse_placeholder(pattern.substr(i + 1, close - i - 1));
        QUORVEL_CHECK(next != args.end(), "an argument for every placeholder");
        append_arg(out, *next++, form);
        // Moves to the closing brace, which the loop's increment then passes. In "a{:.1}b" the
        // braces are at 1 and 5, the form is ":.1", and copying resumes at 6.
        i = close;
    }
    QUORVEL_CHECK(next == args.end(), "a placeholder for every argument");
    return out;
}

}  // namespace detail

}  // namespace quorvel
