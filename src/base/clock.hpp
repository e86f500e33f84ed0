// Run time and CPU time. Every Timing of a run, the report's seconds and the
// seconds of the quantizer's diagnostic lines come from a `Stopwatch` on the
// monotonic clock, which never goes back when the wall clock is set; the CPU
// time of the whole process comes from the kernel's process status.
// Guarantees: durations are never negative; adding two durations either
// gives the exact sum or is an internal fault (an overflow of u64 seconds);
// reading the CPU time never fails (0 when it cannot be read).
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace quorvel {

// A span of time as whole seconds and the nanoseconds beyond them.
struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;  // always below 1'000'000'000

    // seconds + nanoseconds / 1e9
    double total_seconds() const;

    bool operator==(const Duration&) const = default;
};

// A duration of `ns` nanoseconds; a negative count gives zero.
Duration duration_from_nanoseconds(std::int64_t ns);

// The exact sum; an overflow of the seconds is an internal fault.
Duration add_durations(const Duration& a, const Duration& b);

// A monotonic instant, set when it is made and by every restart or lap.
// Used by one thread at a time.
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}

    // Time since the instant.
    Duration elapsed() const;
    // Time since the instant, then the instant becomes now: consecutive laps
    // add up to the time since the first instant.
    Duration lap();
    void restart() { start_ = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point start_;
};

// CPU seconds of the whole process, user plus system, read from
// /proc/self/stat; 0 when the file cannot be read.
double process_cpu_seconds();

// The user plus system time of a /proc/<pid>/stat text, in seconds: the
// fields after the last ')' (the command name may hold blanks and
// parentheses), of which the 12th and 13th are the user and system clock
// ticks. A missing or unreadable field counts 0.
double cpu_seconds_from_stat(std::string_view stat, double ticks_per_second);

}  // namespace quorvel
