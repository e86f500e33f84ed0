/*
 * Reads and writes the small text files that carry lengths into and out of an experiment, all
 * found by a key computed from the layout. Output passes through one writer that makes the
 * directory, fills a temporary file and renames it into place; a failure ends as a line on stderr.
 * Input passes through a size-capped reader and a lenient number parser, after which the readers
 * compare the count with the layout's arcs and answer nothing on a mismatch. The layout's JSON and
 * the number formats it needs are made here too. The one state shared between calls is the counter
 * behind temporary names.
 */
#include "quantization/experiment_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/format.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"
#include "quantization/patch_frames.hpp"
#include "quantization/strips.hpp"

namespace quorvel {

namespace {

// An empty directory leaves the name as it is, relative to the working directory; adding a slash
// there would point at the root.
std::string join_path(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

// Splits at Unicode white space, skipping empty pieces.
template <class Piece>
void for_each_piece(std::string_view text, const Piece& piece) {
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // A blank may be several bytes long, so it is skipped by its whole length. In a run of
        // blanks start catches up with i each time, which is why no empty piece is handed on.
        const std::size_t blank = white_space_prefix(text.substr(i));
        if (blank == 0) {
            ++i;
            continue;
        }
        if (i > start) piece(text.substr(start, i - start));
        i += blank;
        start = i;
    }
    // The last piece has no blank after it, so the loop has not handed it on yet.
    if (i > start) piece(text.substr(start, i - start));
}

// A real as the files write it: optional sign, digits with an optional point
// and exponent, or inf, infinity and nan in any case.
std::optional<double> read_real(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    bool negative = false;
    // from_chars refuses a leading plus, so the sign is taken off here and applied at the end.
    if (piece.front() == '+' || piece.front() == '-') {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
        // from_chars takes a minus itself; a second sign is no number.
        if (piece.empty() || piece.front() == '+' || piece.front() == '-') return std::nullopt;
    }
    double value = 0.0;
    const auto r = std::from_chars(piece.data(), piece.data() + piece.size(), value,
                                   std::chars_format::general);
    // Out of range still reads: the text stands for a value beyond the
    // largest, which saturates below.
    if (r.ptr != piece.data() + piece.size()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars reports too large and too small with the same code, so the exponent's sign
        // decides: 1e-999 reads as 0 and 1e999 as infinity.
        const bool tiny = piece.find_first_of("eE") != std::string_view::npos &&
                          piece[piece.find_first_of("eE") + 1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Words that are no number are dropped without a sign of it. Callers that need a full list must
// compare the count themselves.
std::vector<double> read_reals(std::string_view text) {
    std::vector<double> out;
    for_each_piece(text, [&](std::string_view piece) {
        if (const auto v = read_real(piece)) out.push_back(*v);
    });
    return out;
}

// Tested before rounding, so whole_lengths never passes a NaN, a negative or a huge value to
// round_to_i64.
bool usable_length(double v) { return std::isfinite(v) && v >= 0.0 && v <= kMostExperimentLength; }

// Whole lengths of a file, or nothing when one of them is no length a lattice
// can hold.
std::optional<std::vector<std::int64_t>> whole_lengths(std::span<const double> reals) {
    std::vector<std::int64_t> out;
    out.reserve(reals.size());
    for (const double v : reals) {
        if (!usable_length(v)) return std::nullopt;
        out.push_back(round_to_i64(v));
    }
    return out;
}

// The whole text of a regular file of at most kMostExperimentFileBytes.
// Opened without blocking, so a FIFO or device name cannot hang the run.
std::optional<std::string> read_small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st {};
    // The open descriptor is examined rather than the path, so the file that is checked is the
    // very one that is read, even if the name is changed meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<std::uint64_t>(st.st_size) <= kMostExperimentFileBytes) {
        std::string text;
        char buffer[1 << 16];
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            // A file that grew past the cap while being read is refused too.
            if (text.size() > kMostExperimentFileBytes) {
                ok = false;
                break;
            }
        }
        // Text gathered before a read error or an overrun is thrown away; the caller gets the
        // whole file or nothing.
        if (ok) out = std::move(text);
    }
    ::close(fd);
    return out;
}

std::string os_error_text(int code) {
    return format("{} (os error {})", std::strerror(code), code);
}

// mkdir -p with 0755; an existing directory is fine.
int make_directories(const std::string& directory) {
    if (directory.empty()) return 0;
    std::size_t at = 0;
    while (at != std::string::npos) {
        // Searching from at + 1 steps over a leading slash. "/a/b" yields "/a" first; then find
        // answers npos, substr takes the whole path, and the loop ends after "/a/b". Parents must
        // come first because mkdir makes a single level.
        at = directory.find('/', at + 1);
        const std::string prefix = directory.substr(0, at);
        if (prefix.empty() || prefix == "/") continue;
        if (::mkdir(prefix.c_str(), 0755) == 0) continue;
        // errno is saved at once, since the stat below may overwrite it.
        const int code = errno;
        struct stat st {};
        if (code == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // The name exists but is no directory, so ENOTDIR tells the user more than "file exists"
        // would.
        return code == EEXIST ? ENOTDIR : code;
    }
    return 0;
}

// write may take fewer bytes than offered, so the rest is offered again until nothing is left.
// Answers 0 or the errno of the failure.
int write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t n = ::write(fd, contents.data(), contents.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Writes through a fresh temporary name in the same directory and renames
// it over the file, so that two piece workers with congruent layouts never
// leave a mixed file and a symlink at the name is replaced, not followed.
int write_replacing(const std::string& directory, std::string_view name,
                    std::string_view contents) {
    // The process id keeps processes apart and the counter keeps threads and repeated calls within
    // one apart. It is atomic because several threads may write at once.
    static std::atomic<std::uint64_t> serial{0};
    const std::string path = join_path(directory, name);
    const std::string temporary =
        format("{}.tmp-{}-{}", path, static_cast<std::int64_t>(::getpid()), serial.fetch_add(1));
    // O_EXCL makes the open fail if the temporary name exists, so a file or link already there is
    // never written through.
    const int fd = ::open(temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int code = write_all(fd, contents);
    // close can be the first to report a failed write, so its result counts, but an earlier error
    // is kept as the cause.
    if (::close(fd) != 0 && code == 0) code = errno;
    // The rename happens only after everything was written and closed, so a reader sees the former
    // file or the full new one. On failure the temporary is removed and the file at the name stays
    // untouched.
    if (code == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) code = errno;
    if (code != 0) ::unlink(temporary.c_str());
    return code;
}

// `rest` views the same characters as `text`, which must therefore outlive it, while the returned
// line is a copy. Without a line break the whole text is the line and `rest` is empty. A carriage
// return before the break is dropped.
std::string first_line(std::string_view text, std::string_view& rest) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(trim_white_space(line));
}

void append_point(std::string& text, const Vec3& p) {
    text += format("[{},{},{}]", plain_real_text(p.x()), plain_real_text(p.y()),
                   plain_real_text(p.z()));
}

}  // namespace

std::string integer_text(std::int64_t value) { return std::to_string(value); }

// 12 arcs and 6 patches with a total length of 3.5 give "call-12-6-3500". The key names files that
// are looked up again later and call_file_text cuts off its first five characters, so a change of
// format must reach both.
std::string call_key(const Layout& layout) {
    double sum = 0.0;
    for (const LayoutArc& arc : layout.arcs) sum += arc.length;
    return format("call-{}-{}-{}", layout.arcs.size(), layout.patches.size(),
                  round_to_i64(sum * 1000.0));
}

std::string plain_real_text(double value) { return number_text(value); }

std::string debug_real_text(double value) {
    if (!std::isfinite(value)) return number_text(value);
    const double size = std::fabs(value);
    // Zero is kept out of the small range so that it is written "0.0" and not with an exponent. 2
    // becomes "2.0", while 0.00005 goes to exponent form.
    if (size >= 1e16 || (size < 1e-4 && size != 0.0)) return exponent_text(value, -1);
    std::string text = number_text(value);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// JSON has no spelling for infinity or NaN, so both become null.
std::string json_number(double value) {
    return std::isfinite(value) ? plain_real_text(value) : std::string("null");
}

// Appends a run of members without the enclosing braces: the text starts at "stations" and ends
// with the closing bracket of "patches". The caller supplies the comma before it and whatever
// follows.
void write_layout_json(std::string& text, const Layout& layout) {
    std::vector<std::optional<std::vector<std::uint8_t>>> sides;
    sides.reserve(layout.patches.size());
    for (const Patch& patch : layout.patches) sides.push_back(patch_sides(patch));

    // Opposite sides balance: elements of sides 0 and 2, then of 1 and 3.
    text += "\"stations\":[";
    bool first_entry = true;
    for (std::size_t p = 0; p < layout.patches.size(); ++p) {
        // Patches without sides are left out here, so positions in "stations" do not match patch
        // indices, and the comma needs a flag instead of a test on p.
        if (!sides[p]) continue;
        const Patch& patch = layout.patches[p];
        const std::size_t n = std::min(patch.boundary.size(), sides[p]->size());
        for (int pair = 0; pair < 2; ++pair) {
            if (!first_entry) text += ',';
            first_entry = false;
            text += '[';
            bool first_term = true;
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint8_t s = (*sides[p])[k];
                // Pair 0 takes sides 0 and 2, pair 1 sides 1 and 3, with +1 for the first side and
                // -1 for its opposite. Arcs 4, 5, 6, 7 on sides 0 to 3 give [[4,1],[6,-1]] and
                // [[5,1],[7,-1]]; the signed lengths of an entry sum to zero when the sides match.
                if (s % 2 != pair) continue;
                if (!first_term) text += ',';
                first_term = false;
                // A boundary entry is a half-arc: the arc index shifted up by one, with the
                // direction in the low bit.
                text += format("[{},{}]", patch.boundary[k] >> 1, plain_real_text(s < 2 ? 1.0 : -1.0));
            }
            text += ']';
        }
    }
    text += "],\"arcs_at\":[";
    for (std::size_t a = 0; a < layout.arcs.size(); ++a) {
        if (a != 0) text += ',';
        const auto& ends = layout.arcs[a].nodes;
        const auto at = [&](std::uint32_t v) {
            return v < layout.nodes.size() ? layout.nodes[v].at : Vec3::Zero();
        };
        // The midpoint of the two end nodes, which need not lie on a curved arc. An end without a
        // node counts as the origin.
        append_point(text, (at(ends[0]) + at(ends[1])) * 0.5);
    }

    // The turn of every patch element at the node where it ends.
    std::vector<std::int64_t> angles(layout.nodes.size(), 0);
    for (const Patch& patch : layout.patches) {
        const std::size_t n = std::min(patch.boundary.size(), patch.turns.size());
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t h = patch.boundary[k];
            if ((h >> 1) >= layout.arcs.size()) continue;
            // An even half-arc runs from nodes[0] to nodes[1] and an odd one back. Half-arc 7 is
            // arc 3 reversed, so it ends at nodes[0].
            const std::uint32_t end = layout.arcs[h >> 1].nodes[(h & 1) == 0 ? 1 : 0];
            if (end < angles.size()) angles[end] += patch.turns[k];
        }
    }
    text += "],\"nodes\":[";
    for (std::size_t v = 0; v < layout.nodes.size(); ++v) {
        const LayoutNode& node = layout.nodes[v];
        if (v != 0) text += ',';
        text += "{\"at\":";
        append_point(text, node.at);
        // Other kinds of node get -1, so their vertex field is not mistaken for a singular vertex.
        const std::int64_t vertex =
            node.kind == NodeKind::Singularity ? static_cast<std::int64_t>(node.vertex) : -1;
        text += format(",\"kind\":\"{}\",\"vertex\":{},\"halves\":", node_kind_name(node.kind),
                       vertex);
        text += list_text(node.halves, ", ", integer_text);
        text += format(",\"angle\":{}}", angles[v]);
    }

    // Sides of each half-arc in its patch's frame, -1 outside every rectangle.
    std::vector<double> lengths(layout.arcs.size());
    for (std::size_t a = 0; a < layout.arcs.size(); ++a) lengths[a] = layout.arcs[a].length;
    // The frames come from the layout's real arc lengths, not from whole lengths chosen by a
    // quantization.
    const auto frames = patch_frames(layout, lengths);
    std::vector<std::int64_t> half_sides(2 * layout.arcs.size(), -1);
    for (const auto& frame : frames) {
        if (!frame) continue;
        for (const FrameElement& e : frame->elements)
            if (e.half_arc < half_sides.size())
                half_sides[e.half_arc] = static_cast<std::int64_t>(e.side);
    }
    text += "],\"arcs\":[";
    for (std::size_t a = 0; a < layout.arcs.size(); ++a) {
        const LayoutArc& arc = layout.arcs[a];
        if (a != 0) text += ',';
        text += "{\"nodes\":";
        text += list_text(arc.nodes, ", ", integer_text);
        text += format(",\"length\":{},\"patches\":", plain_real_text(arc.length));
        text += list_text(arc.patches, ", ", integer_text);
        text += format(",\"border\":{},\"feature\":{},\"trace\":{},\"span\":[{}, {}],\"sides\":[{}, {}]}",
                       arc.border != 0, arc.feature != 0, arc.trace, debug_real_text(arc.span[0]),
                       debug_real_text(arc.span[1]), half_sides[2 * a], half_sides[2 * a + 1]);
    }
    text += "],\"patches\":[";
    for (std::size_t p = 0; p < frames.size(); ++p) {
        if (p != 0) text += ',';
        // A patch without a frame still takes a place as null, so that positions in this list stay
        // equal to the frame indices.
        if (!frames[p]) {
            text += "null";
            continue;
        }
        text += '[';
        for (std::size_t k = 0; k < frames[p]->elements.size(); ++k) {
            if (k != 0) text += ',';
            const FrameElement& e = frames[p]->elements[k];
            text += format("[{},{}]", e.half_arc, e.side);
        }
        text += ']';
    }
    text += ']';
}

// No error reaches the caller: a failed export costs one line on stderr and the run goes on. The
// directory must be made first, since the temporary file is opened inside it.
void write_export_file(std::string_view directory, std::string_view name,
                       std::string_view contents) {
    const std::string dir(directory);
    int code = make_directories(dir);
    if (code == 0) code = write_replacing(dir, name, contents);
    if (code == 0) return;
    const std::string line = format("QUORVEL_EXPORT_TURNS: could not write {} in {}: {}\n", name,
                                    directory, os_error_text(code));
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The first line is the scale and the second the lengths, the form read_call_lengths takes apart:
// scale 0.5 with lengths 2 and 3 gives "0.5", then "2 3".
std::string lengths_file_text(const PlainLengths& lengths) {
    std::string text = plain_real_text(lengths.scale);
    text += '\n';
    for (std::size_t i = 0; i < lengths.lengths.size(); ++i) {
        if (i != 0) text += ' ';
        text += std::to_string(lengths.lengths[i]);
    }
    text += '\n';
    return text;
}

// More lenient than whole_lengths: negative and large values are not refused, and words that are
// no number are skipped, so "1 x 4" gives 1 and 4.
std::vector<std::int64_t> parse_number_list(std::string_view text) {
    std::vector<std::int64_t> out;
    for (const double v : read_reals(text)) out.push_back(round_to_i64(v));
    return out;
}

std::optional<CallLengths> read_call_lengths(const QuantizeSwitches& switches,
                                             const Layout& layout) {
    if (!switches.lengths) return std::nullopt;
    const auto text = read_small_file(join_path(*switches.lengths, call_key(layout) + ".txt"));
    if (!text) return std::nullopt;
    std::string_view rest;
    const std::string head = first_line(*text, rest);
    CallLengths out;
    // A scale that is no positive finite number is no scale: the plain one is used.
    if (const auto scale = read_real(head); scale && std::isfinite(*scale) && *scale > 0.0)
        out.scale = *scale;
    auto lengths = whole_lengths(read_reals(rest));
    // The count test also catches a misspelt number among otherwise complete lengths, because
    // read_reals drops it and the list comes out one short.
    if (!lengths || lengths->size() != layout.arcs.size()) return std::nullopt;
    out.lengths = std::move(*lengths);
    return out;
}

// These files have no scale line, so the whole text is read as lengths, spread over as many lines
// as it likes. They lie in a directory named by the key: way 3 is read from "way-3-integer.txt"
// there.
std::optional<std::vector<std::int64_t>> read_way_lengths(const QuantizeSwitches& switches,
                                                          const Layout& layout, std::uint64_t way) {
    if (!switches.lengths) return std::nullopt;
    const auto text = read_small_file(
        join_path(*switches.lengths, format("{}/way-{}-integer.txt", call_key(layout), way)));
    if (!text) return std::nullopt;
    auto lengths = whole_lengths(read_reals(*text));
    if (!lengths || lengths->size() != layout.arcs.size()) return std::nullopt;
    return lengths;
}

// The first line holds real lengths, the second whole numbers for the turns, and later lines are
// ignored. Turns that do not parse are skipped.
std::optional<AimedLengths> read_aimed_lengths(const QuantizeSwitches& switches,
                                               const Layout& layout, std::uint64_t n) {
    if (!switches.aimed) return std::nullopt;
    const auto text =
        read_small_file(join_path(*switches.aimed, format("{}/aimed-{}.txt", call_key(layout), n)));
    if (!text) return std::nullopt;
    std::string_view rest;
    const std::string head = first_line(*text, rest);
    std::string_view unused;
    const std::string second = first_line(rest, unused);
    AimedLengths out;
    for_each_piece(second, [&](std::string_view piece) {
        if (const auto t = parse_whole_number(piece)) out.turns.push_back(*t);
    });
    std::vector<double> reals = read_reals(head);
    // A first line without numbers is a valid file that gives turns alone. This must come before
    // the count test, which would refuse it for a layout with arcs.
    if (reals.empty()) return out;
    if (reals.size() != layout.arcs.size()) return std::nullopt;
    // The values stay unrounded but must keep to the same range as whole lengths; one outside it
    // refuses the file, turns included.
    for (const double v : reals)
        if (!usable_length(v)) return std::nullopt;
    out.reals = std::move(reals);
    return out;
}

}  // namespace quorvel
