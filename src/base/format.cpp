#include "base/format.hpp"

#include <charconv>
#include <cmath>

#include "base/error.hpp"

namespace quorvel {

namespace {

// Large enough for the fixed form of any double (about 330 characters at the
// extremes) and for the decimals asked for.
constexpr int kBufferSize = 800;
constexpr int kMostDecimals = 300;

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

namespace detail {

namespace {

void append_arg(std::string& out, const FormatArg& arg, int decimals) {
    switch (arg.kind) {
        case FormatArg::Kind::Signed:
            if (decimals >= 0) out += fixed_text(static_cast<double>(arg.i), decimals);
            else out += std::to_string(arg.i);
            return;
        case FormatArg::Kind::Unsigned:
            if (decimals >= 0) out += fixed_text(static_cast<double>(arg.u), decimals);
            else out += std::to_string(arg.u);
            return;
        case FormatArg::Kind::Float:
            out += decimals >= 0 ? fixed_text(arg.f, decimals) : number_text(arg.f);
            return;
        case FormatArg::Kind::Text:
            out += arg.s;
            return;
        case FormatArg::Kind::Bool:
            out += arg.u != 0 ? "true" : "false";
            return;
    }
}

}  // namespace

std::string format_args(std::string_view pattern, std::initializer_list<FormatArg> args) {
    std::string out;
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
        const std::string_view spec = pattern.substr(i + 1, close - i - 1);
        int decimals = -1;
        if (!spec.empty()) {
            QUORVEL_CHECK(spec.size() >= 3 && spec[0] == ':' && spec[1] == '.',
                          "a placeholder of the form {} or {:.N}");
            int n = 0;
            const auto r = std::from_chars(spec.data() + 2, spec.data() + spec.size(), n);
            QUORVEL_CHECK(r.ec == std::errc() && r.ptr == spec.data() + spec.size(),
                          "a placeholder of the form {} or {:.N}");
            decimals = n;
        }
        QUORVEL_CHECK(next != args.end(), "an argument for every placeholder");
        append_arg(out, *next++, decimals);
        i = close;
    }
    QUORVEL_CHECK(next == args.end(), "a placeholder for every argument");
    return out;
}

}  // namespace detail

}  // namespace quorvel
