/*
 * Reads run settings from environment variables and checks the ones that need parsing. Experiment
 * switches with a number or list go from getenv through utf8_lossy to a small reader, which
 * returns the value or an error naming the variable; directories skip that path and keep their
 * bytes. The thread count comes from its variable if that parses, else from the affinity mask,
 * else from the standard library's hint.
 */
#include "run/env.hpp"

#include <sched.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "base/format.hpp"
#include "base/text.hpp"
#include "run/settings.hpp"

namespace quorvel {
namespace {

// ---------------------------------------------------------------- text


// Length of the valid UTF-8 sequence at the start of `bytes`, or 0 with
// `invalid` set to the length of the maximal invalid subpart to replace.
std::size_t valid_sequence(std::string_view bytes, std::size_t& invalid) {
    // Plain char may be signed, which would make bytes from 0x80 up compare as negative. `bytes`
    // must not be empty, since the lead byte is read at once.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    // C0 and C1 could only start overlong two-byte forms, so they are refused as leads. The
    // tighter second-byte limits below do the same for E0 and F0, keep surrogates out after ED (ED
    // A0 would begin U+D800) and stop F4 at U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        invalid = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const bool fits = i < bytes.size() && byte(i) >= (i == 1 ? low : 0x80) &&
                          byte(i) <= (i == 1 ? high : 0xBF);
        // The bytes before i were a good start, so they are replaced as one unit and byte i is
        // read again as a lead: E2 82 41 gives invalid = 2, hence one U+FFFD and then the letter
        // A.
        if (!fits) {
            invalid = i;
            return 0;
        }
    }
    return length;
}

// ---------------------------------------------------------------- numbers

Error malformed(std::string_view name, std::string_view value, std::string_view expected) {
    return Error::invalid_parameters(format("{}={}: expected {}", name, value, expected));
}

// Pieces of `text` between commas and white-space characters, empty ones skipped.
std::vector<std::string_view> split_ways(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t first = 0, i = 0;
    const auto cut = [&](std::size_t end) {
        // Neighbouring separators leave end equal to first, so "1,, 2" gives just 1 and 2.
        if (end > first) pieces.push_back(text.substr(first, end - first));
    };
    while (i < text.size()) {
        std::size_t gap = text[i] == ',' ? 1 : white_space_prefix(text.substr(i));
        if (gap > 0) {
            cut(i);
            i += gap;
            first = i;
        } else {
            ++i;
        }
    }
    cut(text.size());
    return pieces;
}

// ---------------------------------------------------------------- switches

Result<std::uint64_t> read_whole_switch(const char* name, const std::string& value) {
    if (auto n = parse_whole_number(trim_white_space(value))) return *n;
    return malformed(name, value, "a whole number");
}

Result<double> read_share_switch(const char* name, const std::string& value) {
    auto number = parse_setting_number(trim_white_space(value), 0);
    if (number && *number >= 0.0 && *number <= 1.0) return *number;  // NaN fails both
    return malformed(name, value, "a share from 0 to 1");
}

Result<std::vector<std::uint64_t>> read_ways_switch(const char* name, const std::string& value) {
    std::vector<std::uint64_t> ways;
    for (std::string_view piece : split_ways(value)) {
        const auto way = parse_whole_number(piece);
        // One bad piece refuses the whole list; a value without pieces gives an empty list, not an
        // error.
        if (!way || *way >= 8) return malformed(name, value, "ways from 0 to 7");
        ways.push_back(*way);
    }
    return ways;
}

std::optional<std::string> directory(const char* name) {
    auto value = env_bytes(name);
    // An empty value counts as unset, so it is not taken for an empty path.
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t invalid = 0;
        // Either branch removes at least one byte, so the loop ends.
        if (const std::size_t n = valid_sequence(bytes, invalid)) {
            text.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        } else {
            text.append("\xEF\xBF\xBD");
            bytes.remove_prefix(invalid);
        }
    }
    return text;
}

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

DiagnosticSwitches read_diagnostic_switches() {
    return {.trace = env_present("QUORVEL_TRACE"),
            .debug_index = env_present("QUORVEL_DEBUG_INDEX"),
            .debug_index_patch = env_text("QUORVEL_DEBUG_INDEX_PATCH")};
}

std::optional<std::string> env_bytes(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return utf8_lossy(value);
}

std::uint64_t processor_count() {
    // The affinity mask may be wider than the default cpu_set_t on very
    // large machines: grow it until the kernel accepts the size.
    for (int n = CPU_SETSIZE; n <= (1 << 20); n *= 2) {
        cpu_set_t* set = CPU_ALLOC(n);
        if (set == nullptr) break;
        // The kernel takes the size in bytes, rounded up to whole mask words, not the processor
        // count n.
        const std::size_t size = CPU_ALLOC_SIZE(n);
        CPU_ZERO_S(size, set);
        const int rc = ::sched_getaffinity(0, size, set);
        const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (rc == 0) {
            if (count > 0) return static_cast<std::uint64_t>(count);
            break;
        }
        // EINVAL is the answer to a mask too small for the kernel; a larger one would not cure
        // another error.
        if (errno != EINVAL) break;
    }
    // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1.
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

std::uint64_t thread_count() {
    if (const char* value = std::getenv("QUORVEL_THREADS")) {
        // Text that is not valid UTF-8 holds a byte that is not a digit, so
        // the digits-only rule refuses it as well.
        if (const auto n = parse_whole_number(value)) return *n == 0 ? 1 : *n;
    }
    // Reached when the variable is absent or malformed: a bad value falls back silently here,
    // while a bad experiment switch is reported.
    return processor_count();
}

Result<ExperimentSwitches> read_experiment_switches() {
    ExperimentSwitches s;
    // Directories keep their bytes: a path is bytes, and a replaced byte
    // would name another directory.
    s.export_turns = directory("QUORVEL_EXPORT_TURNS");
    s.lengths = directory("QUORVEL_LENGTHS");
    s.aimed = directory("QUORVEL_AIMED");
    // Only presence counts, so QUORVEL_NO_CUT_ROUNDS=0 still turns the rounds off.
    s.cut_rounds = !env_present("QUORVEL_NO_CUT_ROUNDS");
    s.aimed_repair = !env_present("QUORVEL_NO_AIMED_REPAIR");
    s.corridors = env_present("QUORVEL_CORRIDORS");
    s.active_set = !env_present("QUORVEL_NO_ACTIVE_SET");
    s.deviation_cap = !env_present("QUORVEL_NO_DEVIATION_CAP");
    s.deviation_floor = !env_present("QUORVEL_NO_DEVIATION_FLOOR");
    s.fold_guard = !env_present("QUORVEL_NO_FOLD_GUARD");
    if (const auto v = env_text("QUORVEL_JITTER_SEED")) {
        auto n = read_whole_switch("QUORVEL_JITTER_SEED", *v);
        // The first bad value ends the read, so with several bad ones the error names the earliest
        // in this order.
        if (!n) return n.error();
        s.jitter_seed = *n;
    }
    if (const auto v = env_text("QUORVEL_EXTRA_DRAWS")) {
        auto n = read_whole_switch("QUORVEL_EXTRA_DRAWS", *v);
        if (!n) return n.error();
        s.extra_draws = *n;
    }
    if (const auto v = env_text("QUORVEL_ACTIVE_SET_FLOOR")) {
        auto share = read_share_switch("QUORVEL_ACTIVE_SET_FLOOR", *v);
        if (!share) return share.error();
        s.active_set_floor = *share;
    }
    if (const auto v = env_text("QUORVEL_CLOSE_WAYS")) {
        // A variable set to nothing arrives here as empty text and yields a present, empty list,
        // which differs from close_ways staying absent.
        auto ways = read_ways_switch("QUORVEL_CLOSE_WAYS", *v);
        if (!ways) return ways.error();
        s.close_ways = std::move(*ways);
    }
    return s;
}

}  // namespace quorvel
