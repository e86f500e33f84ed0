// The quantizer's experiment files: problems and results written under the
// export directory for study, and whole or aimed lengths read back from the
// lengths and aimed directories. Every file of one quantization problem is
// named by the problem's call key, which depends on the Layout alone.
//
// Nothing here can make a quantization fail. A file that cannot be written
// leaves one line on standard error; a file that cannot be read, is not a
// regular file, is too large, or holds a length that is not a finite whole
// length of a lattice is treated as absent, silently. These are developer
// switches, but a bad file must never crash or hang a run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quantization/plain_search.hpp"
#include "quantization/quantizer.hpp"
#include "tmesh/layout.hpp"

namespace quorvel {

// "call-{arcs}-{patches}-{sum of map lengths x 1000, rounded}".
std::string call_key(const Layout& layout);

// Number forms of the files. Plain: shortest round trip, no exponent, no
// ".0" (3, -0, 0.25, NaN, inf). Debug: shortest round trip keeping ".0" on
// whole values (3.0), exponent form from 1e16 up and below 1e-4 (1e16,
// 1.5e-5). JSON: plain when finite, else null.
std::string plain_real_text(double value);
std::string debug_real_text(double value);
std::string json_number(double value);

// "[a, b, c]" with `separator` ", " (a spaced list) or "," (a compact one),
// each item written by `item`.
template <class Range, class Item>
std::string list_text(const Range& values, std::string_view separator, const Item& item) {
    std::string text = "[";
    bool first = true;
    for (const auto& v : values) {
        if (!first) text += separator;
        first = false;
        text += item(v);
    }
    text += ']';
    return text;
}

// A list of texts already written.
inline std::string list_text(std::span<const std::string> items, std::string_view separator) {
    return list_text(items, separator, [](const std::string& s) -> const std::string& { return s; });
}

std::string integer_text(std::int64_t value);

// Appends the members "stations", "arcs_at", "nodes", "arcs" and "patches"
// to a JSON object being written whose earlier members end in ",".
void write_layout_json(std::string& text, const Layout& layout);

// Writes `contents` to directory/name through a temporary file and a
// rename, creating the directory and its parents (0755) first. Never
// follows a symlink at the temporary name. On failure prints
// "QUORVEL_EXPORT_TURNS: could not write {name} in {directory}: {why}".
void write_export_file(std::string_view directory, std::string_view name,
                       std::string_view contents);

// The lengths file D/{key}.txt of the call file (call_export.hpp).
std::string lengths_file_text(const PlainLengths& lengths);

// Whole-number reading of a text: white-space separated reals, unreadable
// pieces skipped, rounded half away from zero with saturation.
std::vector<std::int64_t> parse_number_list(std::string_view text);

struct CallLengths {
    std::optional<double> scale;
    std::vector<std::int64_t> lengths;

    bool operator==(const CallLengths&) const = default;
};

struct AimedLengths {
    std::optional<std::vector<double>> reals;  // one per arc, or none
    std::vector<std::uint64_t> turns;

    bool operator==(const AimedLengths&) const = default;
};

// L/{key}.txt: a scale line, then one length per arc.
std::optional<CallLengths> read_call_lengths(const QuantizeSwitches& switches,
                                             const Layout& layout);
// L/{key}/way-{way}-integer.txt: one length per arc.
std::optional<std::vector<std::int64_t>> read_way_lengths(const QuantizeSwitches& switches,
                                                          const Layout& layout, std::uint64_t way);
// A/{key}/aimed-{n}.txt: a line of reals (one per arc, or empty), then a line
// of turn numbers.
std::optional<AimedLengths> read_aimed_lengths(const QuantizeSwitches& switches,
                                               const Layout& layout, std::uint64_t n);

// Longest file the readers take, and the largest length or aimed real they
// accept: a lattice arc never holds more than 2^32 - 1 quads.
inline constexpr std::uint64_t kMostExperimentFileBytes = std::uint64_t{256} << 20;
inline constexpr double kMostExperimentLength = 4294967295.0;

}  // namespace quorvel
