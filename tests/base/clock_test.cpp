/*
 * Checks adding and converting Durations, the laps of a Stopwatch, and CPU time read from a stat
 * text or from the running process. Durations and stat texts are held to exact answers on fixed
 * inputs. The stopwatch and process checks run on real clocks, so they compare two measurements
 * within bounds instead.
 */
#include "base/clock.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::uint64_t>::max();

TEST(ClockTest, durations_add_exactly_with_carry) {
    struct Case {
        Duration a, b, sum;
    };
    // In the first row 600'000'000 + 500'000'000 ns makes 1'100'000'000: one second carries,
    // 100'000'000 ns stay, and the seconds are 1 + 2 + 1 = 4. The fourth row reaches the largest
    // second count through its carry without passing it.
    const Case cases[] = {
        {{1, 600'000'000}, {2, 500'000'000}, {4, 100'000'000}},
        {{0, 999'999'999}, {0, 1}, {1, 0}},
        {{0, 999'999'999}, {0, 999'999'999}, {1, 999'999'998}},
        {{kMaxSeconds - 1, 500'000'000}, {0, 500'000'000}, {kMaxSeconds, 0}},
        {{kMaxSeconds, 999'999'999}, {0, 0}, {kMaxSeconds, 999'999'999}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(add_durations(c.a, c.b), c.sum);
        EXPECT_EQ(add_durations(c.b, c.a), c.sum);
    }
}

TEST(ClockTest, duration_overflow_is_an_internal_fault) {
    EXPECT_THROW(add_durations({kMaxSeconds, 0}, {1, 0}), InternalFault);
    // The seconds alone fit here; the carry from the two half seconds pushes them past the
    // maximum.
    EXPECT_THROW(add_durations({kMaxSeconds, 500'000'000}, {0, 500'000'000}), InternalFault);
    // A nanosecond part must stay below one full second, so this is refused although the sum would
    // fit.
    EXPECT_THROW(add_durations({0, 1'000'000'000}, {0, 0}), InternalFault);
}

TEST(ClockTest, durations_from_nanoseconds) {
    // A negative count gives the zero duration rather than wrapping to a huge unsigned one.
    EXPECT_EQ(duration_from_nanoseconds(-5), Duration{});
    EXPECT_EQ(duration_from_nanoseconds(1'500'000'000), (Duration{1, 500'000'000}));
    EXPECT_EQ(duration_from_nanoseconds(999), (Duration{0, 999}));
    EXPECT_DOUBLE_EQ((Duration{2, 250'000'000}).total_seconds(), 2.25);
}

TEST(ClockTest, laps_add_up_to_the_time_since_the_first_instant) {
    // Started before laps and read after the last lap, so its span encloses all three however late
    // the sleeps wake.
    const Stopwatch whole;
    Stopwatch laps;
    Duration sum;
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Duration lap = laps.lap();
        EXPECT_GE(lap.total_seconds(), 0.005);
        sum = add_durations(sum, lap);
    }
    // Without the restart the laps would overlap and overshoot by > 10 ms.
    EXPECT_LE(sum.total_seconds(), whole.elapsed().total_seconds());
}

TEST(ClockTest, cpu_seconds_read_the_user_and_system_ticks) {
    struct Case {
        const char* what;
        const char* stat;
        double seconds;
    };
    // The ticks are the 12th and 13th fields after the last closing parenthesis, as the command
    // may itself hold blanks and parentheses: (250 + 50) / 100 ticks per second = 3.0. A missing
    // or unreadable field counts as 0, and without a parenthesis the fields count from the start
    // of the text.
    const Case cases[] = {
        {"plain", "1234 (quorvel_tests) R 1 2 3 4 5 6 7 8 9 10 250 50 7 7 20 0 1 0", 3.0},
        {"command with blanks and parentheses", "9 (a) b) (c) S 1 1 1 0 -1 0 0 0 0 0 120 30 0", 1.5},
        {"only the user field", "9 (x) S 1 1 1 0 -1 0 0 0 0 0 40", 0.4},
        {"too short", "9 (x) S 1 1 1 0 -1 0 0 0 0", 0.0},
        {"unreadable user field", "9 (x) S 1 1 1 0 -1 0 0 0 0 0 ab 20", 0.2},
        {"no parenthesis", "S 1 1 1 0 -1 0 0 0 0 0 100 100", 2.0},
        {"empty", "", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(cpu_seconds_from_stat(c.stat, 100.0), c.seconds);
    }
}

double rusage_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST(ClockTest, process_cpu_time_agrees_with_the_resource_usage) {
    // Spin until the process has used a measurable amount of CPU time.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    volatile double sink = 0.0;
    // The time limit keeps a process that gets little CPU time from spinning on; the ASSERT_GE
    // below then fails the test.
    while (rusage_seconds() < 0.3 && std::chrono::steady_clock::now() < give_up)
        for (int i = 0; i < 100000; ++i) sink = sink + std::sqrt(double(i));
    const double from_stat = process_cpu_seconds();
    const double from_rusage = rusage_seconds();
    ASSERT_GE(from_rusage, 0.3);
    // The status record counts whole clock ticks of 10 ms.
    EXPECT_NEAR(from_stat, from_rusage, 0.05);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
