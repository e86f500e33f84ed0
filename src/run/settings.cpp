/*
 * Builds and checks the settings record: presets fill a fresh default record, and a settings text
 * then changes single fields of it. parse_settings cuts the text into lines, apply_line finds the
 * key's entry in kKeys, and that entry parses the value and stores it in the record. The number
 * readers report errors that already carry a line, while the word parsers know no line, so
 * store_word adds it for them. Lines act in text order on one shared record, so a later line
 * overrides an earlier one, and the four size keys all write the same size_target. Ranges are
 * checked once, after the last line.
 */
#include "run/settings.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <system_error>
#include <utility>

#include "base/format.hpp"
#include "base/text.hpp"

namespace quorvel {

namespace {

// ---------------------------------------------------------------- presets

struct Preset {
    std::string_view name;
    // Kept beside the name so the table reads as the list users are shown;
    // no operation hands it out.
    std::string_view description;
    // A plain function pointer, so the table can be constexpr. It returns a whole new record
    // instead of editing one.
    Settings (*apply)(const SizeTarget& target);
};

// The order here is the order of the known names in apply_preset's error message.
constexpr std::array<Preset, 3> kPresets = {{
    {"organic",
     "sculpts and characters: edges follow the shape closely, quads are smaller where it bends",
     apply_organic},
    {"animation", "meshes meant to deform: fewer irregular vertices, at some cost in fidelity",
     apply_animation},
    {"hard-surface",
     "mechanical parts: edges sharper than 30 degrees are kept, exactly, wherever the mesh can",
     apply_hard_surface},
}};

// Starts from a new default record, so nothing of a caller's earlier record, its slow engine
// included, can reach a preset's result.
Settings defaults_with(const SizeTarget& target) {
    Settings settings = default_settings();
    settings.size_target = target;
    return settings;
}

// ---------------------------------------------------------------- text


bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
    // `lower` must already be in lower case, because only the letters of `text` are folded: "INF"
    // matches "inf", but nothing would match "Inf".
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Compares the range directly, so the locale plays no part and a negative char is simply not a
// digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------- numbers

// The value of a decimal text that std::from_chars found out of range: it
// overflows when its leading digit stands above the units place, otherwise
// it underflows. The text has already matched the decimal pattern.
double beyond_range(std::string_view digits) {
    std::int64_t magnitude = 0;  // place of the leading non-zero digit, units = 1
    bool found = false;
    std::size_t i = 0;
    std::int64_t integer_digits = 0;
    for (; i < digits.size() && is_digit(digits[i]); ++i) {
        // Leading zeros are passed over, but zeros after the first non-zero digit count: "0120"
        // has three integer digits.
        if (found || digits[i] != '0') {
            found = true;
            ++integer_digits;
        }
    }
    // The units digit stands at place 1 and the tenths at place 0, so "250" has magnitude 3 and
    // "0.004" has -2. When the integer part holds a non-zero digit, `found` is set and the
    // fraction no longer changes the magnitude.
    magnitude = integer_digits;
    if (i < digits.size() && digits[i] == '.') {
        ++i;
        for (std::int64_t place = 0; i < digits.size() && is_digit(digits[i]); ++i, --place) {
            if (!found && digits[i] != '0') {
                found = true;
                magnitude = place;
            }
        }
    }
    std::int64_t exponent = 0;
    if (i < digits.size() && (digits[i] == 'e' || digits[i] == 'E')) {
        ++i;
        const bool negative = i < digits.size() && digits[i] == '-';
        if (i < digits.size() && (digits[i] == '-' || digits[i] == '+')) ++i;
        for (; i < digits.size(); ++i) {
            // Saturate far beyond any f64 exponent.
            if (exponent < 1'000'000) exponent = exponent * 10 + (digits[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    // The sign of the sum is enough, because a text that does not fit a double lies hundreds of
    // decimal places away from 1. "1e400" gives 1 + 400 and so infinity; "0.001e-400" gives -2 -
    // 400 and so zero.
    return magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// Takes the sign off first, then reads a special word or a plain decimal, and returns nothing
// unless the whole text is used up. A value too large or too small for a double is still a number
// here. Infinity and NaN also come back as values; refusing them is left to the range checks.
std::optional<double> read_f64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    double value = 0.0;
    if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
        value = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_ascii_case(text, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else {
        // from_chars would take a second sign, "nan(...)" or an empty text;
        // none of them is a number here.
        if (text.empty() || !(is_digit(text[0]) || text[0] == '.')) return std::nullopt;
        const char* end = text.data() + text.size();
        const auto r = std::from_chars(text.data(), end, value, std::chars_format::general);
        // Tested before the error code, so trailing characters are refused even after a number out
        // of range: "1.5mm" and "1e999x" both fail here. A lone "." fails too, because from_chars
        // then stops at the start.
        if (r.ptr != end) return std::nullopt;
        // from_chars leaves `value` unchanged when the result is out of range, so the digits
        // decide: "1e999" becomes infinity and "1e-999" becomes zero.
        if (r.ec == std::errc::result_out_of_range) value = beyond_range(text);
        else if (r.ec != std::errc()) return std::nullopt;
    }
    // The sign goes on last, so "-inf" and "-1e999" both give negative infinity and beyond_range
    // does not have to deal with a sign.
    return negative ? -value : value;
}

// ---------------------------------------------------------------- values

Error not_a(std::string_view value, std::string_view what, std::size_t line_index) {
    // `line_index` counts from 0 and the reported line from 1. `what` must read well after "is not
    // a", as in "'abc' is not a number".
    return Error::parse(format("'{}' is not a {}", value, what), line_index + 1);
}

Result<double> number_as(std::string_view value, std::string_view what,
                         std::size_t line_index) {
    if (auto v = read_f64(value)) return *v;
    return not_a(value, what, line_index);
}

Result<std::optional<double>> number_or_none(std::string_view value, std::size_t line_index) {
    // The word "none" is matched exactly, and it stores an absent angle, which differs from an
    // angle of 0.
    if (value == "none") return std::optional<double>();
    // The wording completes the sentence in not_a: "'x' is not a number of degrees, nor 'none'".
    auto v = number_as(value, "number of degrees, nor 'none'", line_index);
    if (!v) return std::move(v).error();
    return std::optional<double>(*v);
}

Result<std::uint64_t> whole_as(std::string_view value, std::string_view what,
                               std::size_t line_index) {
    if (auto v = parse_whole_number(value)) return *v;
    return not_a(value, what, line_index);
}

Result<bool> true_or_false(std::string_view value, std::size_t line_index) {
    if (value == "true") return true;
    if (value == "false") return false;
    return Error::parse(format("'{}' is not true or false", value), line_index + 1);
}

// The words are spelled out here and again in face_kind_name, so a change to one needs the same
// change in the other and in the message.
Result<FaceKind> parse_face_kind(std::string_view word) {
    if (word == "quads") return FaceKind::Quads;
    if (word == "ngons") return FaceKind::Ngons;
    return Error::invalid_parameters(format("unknown faces '{}' (known: quads, ngons)", word));
}

// Repeats the words of quality_name; both must change together, or a written name would no longer
// parse.
Result<Quality> parse_quality(std::string_view word) {
    if (word == "standard") return Quality::Standard;
    if (word == "slow") return Quality::Slow;
    return Error::invalid_parameters(format("unknown quality '{}' (known: standard, slow)", word));
}

Result<std::optional<SymmetryAxis>> symmetry_or_none(std::string_view word) {
    // "none" is handled before the axis parser, which knows only the three letters and would
    // refuse it.
    if (word == "none") return std::optional<SymmetryAxis>();
    auto axis = parse_symmetry_axis(word);
    if (!axis) return std::move(axis).error();
    return std::optional<SymmetryAxis>(*axis);
}

// Stores a parsed value in `field`, or passes a parse error on.
template <class T, class U>
Status store(Result<U> parsed, T& field) {
    // The error already names its line, so it is handed on unchanged and `field` keeps its value.
    if (!parsed) return std::move(parsed).error();
    field = std::move(*parsed);
    return {};
}

// Stores a word parser's value, turning its error into a parse error of the line.
template <class T, class U>
Status store_word(Result<U> parsed, T& field, std::size_t line_index) {
    // Word parsers also serve callers that have no settings text, so their errors carry no line;
    // it is added here.
    if (!parsed) return settings_parse_error(parsed.error(), line_index);
    field = std::move(*parsed);
    return {};
}

using Apply = Status (*)(Settings& s, std::string_view value, std::size_t line);

// One settings key and the function that parses its value into the record. The function gets the
// 0-based line index for its errors.
struct Key {
    std::string_view name;
    Apply apply;
};

// The size must equal the number of entries. A larger one would leave trailing entries with an
// empty name and a null function, and a line such as "= 3", whose key is empty, would match the
// first of them and call it. Lookup goes by name alone, so the order of entries has no effect.
constexpr std::array<Key, 28> kKeys = {{
    {"seed", [](Settings& s, std::string_view v, std::size_t line) {
         return store(whole_as(v, "seed", line), s.seed);
     }},
    {"quads", [](Settings& s, std::string_view v, std::size_t line) -> Status {
         auto count = whole_as(v, "quad count", line);
         if (!count) return std::move(count).error();
         // Replaces the whole size target, so an edge length or range set by an earlier line is
         // dropped.
         s.size_target = SizeTarget::Quads{*count};
         return {};
     }},
    {"faces", [](Settings& s, std::string_view v, std::size_t line) {
         return store_word(parse_face_kind(v), s.faces, line);
     }},
    {"method", [](Settings& s, std::string_view v, std::size_t line) {
         return store_word(parse_method_kind(v), s.method, line);
     }},
    {"fitter", [](Settings& s, std::string_view v, std::size_t line) {
         return store_word(parse_fitter(v), s.fitter, line);
     }},
    {"quality", [](Settings& s, std::string_view v, std::size_t line) {
         return store_word(parse_quality(v), s.quality, line);
     }},
    {"symmetry", [](Settings& s, std::string_view v, std::size_t line) {
         return store_word(symmetry_or_none(v), s.symmetry, line);
     }},
    {"alignment", [](Settings& s, std::string_view v, std::size_t line) {
         return store(number_as(v, "number", line), s.alignment);
     }},
    {"most_quads", [](Settings& s, std::string_view v, std::size_t line) {
         return store(whole_as(v, "quad count", line), s.most_quads);
     }},
    {"edge_angle", [](Settings& s, std::string_view v, std::size_t line) {
         return store(number_or_none(v, line), s.edge_angle);
     }},
    {"adaptivity", [](Settings& s, std::string_view v, std::size_t line) {
         return store(number_as(v, "number", line), s.adaptivity);
     }},
    {"volume_fit", [](Settings& s, std::string_view v, std::size_t line) {
         return store(number_as(v, "number", line), s.volume_fit);
     }},
    {"edge_length", [](Settings& s, std::string_view v, std::size_t line) -> Status {
         auto length = number_as(v, "length", line);
         if (!length) return std::move(length).error();
         s.size_target = SizeTarget::EdgeLength{*length};
         return {};
     }},
    {"close_loops", [](Settings& s, std::string_view v, std::size_t line) {
         return store(true_or_false(v, line), s.close_loops);
     }},
    {"largest_quad", [](Settings& s, std::string_view v, std::size_t line) -> Status {
         auto largest = number_as(v, "length", line);
         if (!largest) return std::move(largest).error();
         // The smallest size starts at an eighth of the largest: "largest_quad = 8" gives a range
         // of 8 down to 1. A smallest size set earlier is lost, which is why smallest_quad has to
         // follow this key.
         s.size_target = SizeTarget::Range{*largest, *largest * 0.125};
         return {};
     }},
    {"crease_angle", [](Settings& s, std::string_view v, std::size_t line) {
         return store(number_or_none(v, line), s.crease_angle);
     }},
    {"quads_a_turn", [](Settings& s, std::string_view v, std::size_t line) {
         return store(number_as(v, "number", line), s.quads_a_turn);
     }},
    {"quads_around", [](Settings& s, std::string_view v, std::size_t line) {
         return store(number_as(v, "number", line), s.quads_around);
     }},
    {"closing_work", [](Settings& s, std::string_view v, std::size_t line) {
         return store(whole_as(v, "whole number", line), s.closing_work);
     }},
    {"smallest_quad", [](Settings& s, std::string_view v, std::size_t line) -> Status {
         // A bad value is reported before a missing range: the value is
         // what the line got wrong first.
         auto smallest = number_as(v, "length", line);
         if (!smallest) return std::move(smallest).error();
         // Null when the target is a quad count or an edge length. A range already in the record
         // before the text is applied also counts. The pointer looks into the target replaced
         // below, which works because the new Range is built from it before the assignment.
         const SizeTarget::Range* range = s.size_target.range();
         if (!range)
             return Error::parse("smallest_quad comes after largest_quad", line + 1);
         s.size_target = SizeTarget::Range{range->largest, *smallest};
         return {};
     }},
    {"slow_time_limit", [](Settings& s, std::string_view v, std::size_t line) {
         return store(number_as(v, "number of seconds", line), s.slow_time_limit);
     }},
    {"slow_work_limit", [](Settings& s, std::string_view v, std::size_t line) {
         return store(number_as(v, "number", line), s.slow_work_limit);
     }},
    // Accepted so that older settings texts still load; it has no effect.
    {"preserve_volumes", [](Settings&, std::string_view, std::size_t) { return Status(); }},
    {"density_contrast", [](Settings& s, std::string_view v, std::size_t line) {
         return store(number_as(v, "number", line), s.density_contrast);
     }},
    {"singularity_reach", [](Settings& s, std::string_view v, std::size_t line) {
         return store(number_as(v, "number", line), s.singularity_reach);
     }},
    {"skip_pieces_under", [](Settings& s, std::string_view v, std::size_t line) {
         return store(number_as(v, "number", line), s.skip_pieces_under);
     }},
    {"merge_singularities", [](Settings& s, std::string_view v, std::size_t line) {
         return store(true_or_false(v, line), s.merge_singularities);
     }},
    {"singularity_tolerance", [](Settings& s, std::string_view v, std::size_t line) {
         return store(number_as(v, "number", line), s.singularity_tolerance);
     }},
}};

// Applies one line to the record. Blank lines and lines whose first character after trimming is
// '#' succeed without a change.
Status apply_line(Settings& settings, std::string_view line, std::size_t line_index) {
    line = trim_white_space(line);
    if (line.empty() || line.front() == '#') return {};
    // The split is at the first '=', so any further one belongs to the value. A '#' after the
    // value is not a comment either: "alignment = 0.1 # note" has the value "0.1 # note", which
    // read_f64 refuses.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return Error::parse("expected 'key = value'", line_index + 1);
    const std::string_view key = trim_white_space(line.substr(0, equals));
    const std::string_view value = trim_white_space(line.substr(equals + 1));
    // Key names are matched exactly, including case. A key may appear on several lines; each is
    // applied in turn.
    for (const Key& k : kKeys)
        if (k.name == key) return k.apply(settings, value, line_index);
    return Error::parse(format("unknown setting '{}'", key), line_index + 1);
}

// ---------------------------------------------------------------- validation

bool is_non_negative(double value) { return std::isfinite(value) && !(value < 0.0); }

// NaN fails both comparisons and infinity fails the second, so no separate isfinite test is
// needed.
bool is_share(double value) { return value >= 0.0 && value <= 1.0; }

}  // namespace

// ---------------------------------------------------------------- names

std::string_view method_kind_name(MethodKind kind) {
    // With no default case, compilers can warn when an enumerator is added without a name.
    // parse_method_kind compares against these same words, so changing one here changes what the
    // settings text accepts.
    switch (kind) {
        case MethodKind::InstantMeshes: return "instant-meshes";
        case MethodKind::IntegerGrid: return "integer-grid";
        case MethodKind::QuadLayout: return "quad-layout";
        case MethodKind::Triangles: return "triangles";
    }
    // Reached only by a value outside the enumerators, such as one cast from an unchecked byte.
    internal_fault("a method kind of unknown value");
}

std::string_view quality_name(Quality quality) {
    switch (quality) {
        case Quality::Standard: return "standard";
        case Quality::Slow: return "slow";
    }
    internal_fault("a quality of unknown value");
}

std::string_view face_kind_name(FaceKind faces) {
    switch (faces) {
        case FaceKind::Quads: return "quads";
        case FaceKind::Ngons: return "ngons";
    }
    internal_fault("a face kind of unknown value");
}

std::string_view fitter_name(Fitter fitter) {
    // parse_fitter finds its words through this function, so the two cannot drift apart.
    switch (fitter) {
        case Fitter::LeastSquares: return "least-squares";
        case Fitter::LimitSurface: return "limit-surface";
    }
    internal_fault("a fitter of unknown value");
}

std::string_view symmetry_axis_name(std::optional<SymmetryAxis> axis) {
    if (!axis) return "none";
    switch (*axis) {
        case SymmetryAxis::X: return "x";
        case SymmetryAxis::Y: return "y";
        case SymmetryAxis::Z: return "z";
    }
    internal_fault("a symmetry axis of unknown value");
}

std::uint8_t symmetry_axis_byte(std::optional<SymmetryAxis> axis) {
    // The axes use bytes 0 to 2, so 255 cannot be mistaken for one of them.
    return axis ? static_cast<std::uint8_t>(*axis) : kNoSymmetryAxis;
}

// ---------------------------------------------------------------- records

Settings default_settings() { return Settings{}; }

// This preset is the default record itself, so any change to a default in Settings changes it too.
Settings apply_organic(const SizeTarget& target) { return defaults_with(target); }

Settings apply_animation(const SizeTarget& target) {
    Settings settings = defaults_with(target);
    // Up from the default of 2 target edge lengths, so singularities may move further.
    settings.singularity_reach = 3.0;
    return settings;
}

// Lowers the alignment weight from 0.05 to 0.02 and sets the fields that tie size to shape to
// zero. edge_angle stays at its default of 30, the angle named in the preset's description.
Settings apply_hard_surface(const SizeTarget& target) {
    Settings settings = defaults_with(target);
    settings.alignment = 0.02;
    settings.adaptivity = 0.0;
    settings.quads_a_turn = 0.0;
    settings.quads_around = 0.0;
    return settings;
}

Result<Settings> apply_preset(std::string_view name, const SizeTarget& target) {
    // Collected while searching, so the list is complete exactly when no preset matched, the one
    // case that uses it.
    std::string known;
    for (const Preset& preset : kPresets) {
        if (preset.name == name) return preset.apply(target);
        if (!known.empty()) known += ", ";
        known += preset.name;
    }
    return Error::invalid_parameters(format("unknown preset '{}' (known: {})", name, known));
}

// ---------------------------------------------------------------- parsing

Status parse_settings(Settings& settings, std::string_view text) {
    // All or nothing: lines apply to a copy (sharing the engine), which
    // replaces the caller's record only once it is whole and valid.
    Settings work = settings;
    std::size_t line_index = 0;
    std::size_t start = 0;
    // A text that ends in a newline yields no extra empty line: for "seed = 7\n" `start` becomes
    // 9, the size of the text, and the loop ends. Without that newline `end` is the size and
    // `start` passes it by one.
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        std::string_view line = text.substr(start, end - start);
        if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        if (Status applied = apply_line(work, line, line_index); !applied) return applied;
        // Blank and comment lines are counted too, so reported lines agree with the caller's text.
        ++line_index;
    }
    // Runs even for an empty text, so a record that came in with a field out of range is refused
    // although no line touched it.
    if (Status valid = validate_settings(work); !valid) return valid;
    settings = std::move(work);
    return {};
}

// Stops at the first field that fails, so the order of the checks decides which error is reported
// when several fields are wrong.
Status validate_settings(const Settings& s) {
    if (!(std::isfinite(s.slow_time_limit) && s.slow_time_limit > 0.0))
        return Error::invalid_parameters(format(
            "slow_time_limit must be a positive number of seconds, not {}", s.slow_time_limit));
    // The names repeat the settings keys, so a message points at the word to correct in the text.
    const std::pair<std::string_view, double> non_negative[] = {
        {"skip_pieces_under", s.skip_pieces_under},
        {"slow_work_limit", s.slow_work_limit},
        {"quads_around", s.quads_around},
        {"quads_a_turn", s.quads_a_turn},
        {"alignment", s.alignment},
        {"singularity_reach", s.singularity_reach},
        {"singularity_tolerance", s.singularity_tolerance},
    };
    for (const auto& [key, value] : non_negative)
        if (!is_non_negative(value))
            return Error::invalid_parameters(
                format("{} must be a non-negative number, not {}", key, value));
    if (!is_share(s.volume_fit))
        return Error::invalid_parameters(
            format("volume_fit must be between 0 and 1, not {}", s.volume_fit));
    if (!is_share(s.adaptivity))
        return Error::invalid_parameters(
            format("adaptivity must be between 0 and 1, not {}", s.adaptivity));
    // The isfinite test is needed for infinity, which would satisfy the lower bound.
    if (!(std::isfinite(s.density_contrast) && s.density_contrast >= 1.0))
        return Error::invalid_parameters(
            format("density_contrast must be 1 or more, not {}", s.density_contrast));
    // An absent angle passes. Both ends are excluded, and the negated form also refuses NaN, for
    // which each comparison is false.
    if (s.crease_angle && !(*s.crease_angle > 0.0 && *s.crease_angle < 180.0))
        return Error::invalid_parameters(format(
            "crease_angle must be between 0 and 180 degrees, not {}", *s.crease_angle));
    return {};
}

Result<MethodKind> parse_method_kind(std::string_view word) {
    // Only kinds listed here can be parsed; a new enumerator needs an entry as well as its name in
    // method_kind_name. The order is that of the known words in the error message.
    constexpr MethodKind kinds[] = {MethodKind::InstantMeshes, MethodKind::IntegerGrid,
                                    MethodKind::QuadLayout, MethodKind::Triangles};
    std::string known;
    for (MethodKind kind : kinds) {
        if (method_kind_name(kind) == word) return kind;
        if (!known.empty()) known += ", ";
        known += method_kind_name(kind);
    }
    return Error::invalid_parameters(format("unknown method '{}' (known: {})", word, known));
}

Result<Fitter> parse_fitter(std::string_view word) {
    constexpr Fitter fitters[] = {Fitter::LeastSquares, Fitter::LimitSurface};
    std::string known;
    for (Fitter fitter : fitters) {
        if (fitter_name(fitter) == word) return fitter;
        if (!known.empty()) known += ", ";
        known += fitter_name(fitter);
    }
    return Error::invalid_parameters(format("unknown fitter '{}' (known: {})", word, known));
}

Result<SymmetryAxis> parse_symmetry_axis(std::string_view word) {
    // The length test comes first, so word[0] is not read from an empty word, and longer words
    // such as "xy" fall through to the error.
    if (word.size() == 1) {
        switch (word[0]) {
            case 'x': case 'X': return SymmetryAxis::X;
            case 'y': case 'Y': return SymmetryAxis::Y;
            case 'z': case 'Z': return SymmetryAxis::Z;
            default: break;
        }
    }
    return Error::invalid_parameters(
        format("unknown axis of symmetry '{}' (known: x, y, z)", word));
}

Result<double> parse_setting_number(std::string_view value, std::size_t line_index) {
    // Opens the file-local number reader to other callers, so their numbers follow the same rules.
    // Infinity and NaN are returned as values, and the caller has to check the range.
    return number_as(value, "number", line_index);
}

Error settings_parse_error(const Error& error, std::size_t line_index) {
    return Error::parse(display_error(error), line_index + 1);
}

}  // namespace quorvel
