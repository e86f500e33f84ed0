/*
 * Turns steady-clock differences and the kernel's tick counters into seconds. Both stopwatch
 * readings go through duration_from_nanoseconds, which keeps the nanosecond part below one second;
 * add_durations relies on that bound and checks it. CPU time takes a separate path: the status
 * text is read whole, cut after the command name and split at blanks, and two of its fields are
 * added and divided by the tick rate. Unreadable input on that path counts as zero, whereas a
 * duration that breaks its bound throws.
 */
#include "base/clock.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace quorvel {
namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000u;

Duration since(std::chrono::steady_clock::time_point start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start);
    return duration_from_nanoseconds(ns.count());
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The words are views into `text`, so they may be used only while its characters live.
std::vector<std::string_view> split_at_blanks(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        const std::size_t first = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        if (i > first) words.push_back(text.substr(first, i - first));
    }
    return words;
}

double number_or_zero(std::string_view word) {
    double value = 0.0;
    // from_chars stops at the first character that does not fit, so the end pointer is compared
    // too: "12x" gives 0, not 12.
    const auto r = std::from_chars(word.data(), word.data() + word.size(), value);
    if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return 0.0;
    return value;
}

}  // namespace

double Duration::total_seconds() const {
    return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
}

Duration duration_from_nanoseconds(std::int64_t ns) {
    // Returning here also keeps a negative count from wrapping to a huge value in the cast below.
    if (ns <= 0) return {};
    const auto whole = static_cast<std::uint64_t>(ns);
    return {.seconds = whole / kNanosPerSecond,
            .nanoseconds = static_cast<std::uint32_t>(whole % kNanosPerSecond)};
}

Duration add_durations(const Duration& a, const Duration& b) {
    QUORVEL_CHECK(a.nanoseconds < kNanosPerSecond && b.nanoseconds < kNanosPerSecond,
                  "a duration holds less than a second of nanoseconds");
    std::uint32_t nanos = a.nanoseconds + b.nanoseconds;  // below 2e9: fits
    std::uint64_t carry = 0;
    // One carry is enough, as both parts are below a second: 0.7 s + 0.6 s gives 1'300'000'000,
    // stored as 300'000'000 with a carry of 1.
    if (nanos >= kNanosPerSecond) {
        nanos -= kNanosPerSecond;
        carry = 1;
    }
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // Compared by subtraction because the sum itself could wrap; the second test adds the seconds
    // only once the first has shown that they fit.
    QUORVEL_CHECK(a.seconds <= most - b.seconds && a.seconds + b.seconds <= most - carry,
                  "a sum of durations fits in 64-bit seconds");
    return {.seconds = a.seconds + b.seconds + carry, .nanoseconds = nanos};
}

Duration Stopwatch::elapsed() const { return since(start_); }

Duration Stopwatch::lap() {
    // A single clock reading ends this lap and starts the next, so no time falls between them.
    const auto now = std::chrono::steady_clock::now();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_);
    start_ = now;
    return duration_from_nanoseconds(ns.count());
}

double cpu_seconds_from_stat(std::string_view stat, double ticks_per_second) {
    if (const std::size_t close = stat.rfind(')'); close != std::string_view::npos)
        stat.remove_prefix(close + 1);
    const std::vector<std::string_view> fields = split_at_blanks(stat);
    // Index 11 is the 12th field after the name. With 250 user and 50 system ticks at 100 per
    // second the result is 3.0.
    const double user = fields.size() >= 12 ? number_or_zero(fields[11]) : 0.0;
    const double system = fields.size() >= 13 ? number_or_zero(fields[12]) : 0.0;
    return (user + system) / ticks_per_second;
}

// /proc/self/stat rather than getrusage: the quantizer's diagnostic lines are
// defined on the kernel's process status record (user plus system clock
// ticks of every thread), so both read the same accounting; the tick rate
// is the kernel's, 100 on Linux.
double process_cpu_seconds() {
    std::ifstream in("/proc/self/stat", std::ios::binary);
    if (!in) return 0.0;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return 0.0;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return cpu_seconds_from_stat(text, ticks > 0 ? static_cast<double>(ticks) : 100.0);
}

}  // namespace quorvel
