/*
 * Checks how environment variables become the thread count, the experiment switches and the
 * diagnostic switches, and how bytes that are not UTF-8 are made printable. The environment is
 * shared by the whole process, so variables are changed under ScopedEnv guards that restore the
 * old state at the end of their scope. Tests of the experiment switches first hold a NoSwitches,
 * which keeps the surrounding environment from leaking in, and then set the variables they are
 * about. Their expected values start from a default ExperimentSwitches.
 */
#include "run/env.hpp"

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// Sets (or, with nullptr, removes) a variable for the scope and puts the
// old state back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value has to be read before the change, and copied, because setenv may
        // invalidate the pointer that getenv returned. An absent variable leaves old_ empty, which
        // the destructor tells apart from a variable set to an empty string.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Each guard puts back what it saw, so nested guards on one name must end in reverse order, as
    // locals in a scope do.
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    // A copy would restore the variable a second time, at some later moment.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A switch missing from this list would keep whatever value the surrounding environment gives it
// and could fail the tests below, so a new switch has to be added here.
constexpr const char* kSwitchNames[] = {
    "QUORVEL_EXPORT_TURNS",     "QUORVEL_LENGTHS",         "QUORVEL_AIMED",
    "QUORVEL_NO_CUT_ROUNDS",    "QUORVEL_NO_AIMED_REPAIR", "QUORVEL_CORRIDORS",
    "QUORVEL_NO_ACTIVE_SET",    "QUORVEL_NO_DEVIATION_CAP", "QUORVEL_NO_DEVIATION_FLOOR",
    "QUORVEL_NO_FOLD_GUARD",    "QUORVEL_JITTER_SEED",     "QUORVEL_EXTRA_DRAWS",
    "QUORVEL_ACTIVE_SET_FLOOR", "QUORVEL_CLOSE_WAYS",
};

// Every experiment switch removed for the scope.
struct NoSwitches {
    // The guards can be neither copied nor moved, so a growing vector can hold them just through
    // pointers. The names differ, so the order in which the guards end doesn't matter.
    std::vector<std::unique_ptr<ScopedEnv>> cleared;
    NoSwitches() {
        for (const char* name : kSwitchNames)
            cleared.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    }
};

TEST(EnvTest, thread_count_takes_a_plain_whole_number) {
    struct Case {
        const char* value;
        std::uint64_t expected;
    };
    // Zero is raised to one thread, a plus sign and leading zeros are accepted, and the largest
    // 64-bit number is still taken as it stands.
    const Case cases[] = {
        {"0", 1}, {"1", 1}, {"+8", 8}, {"8", 8}, {"0012", 12},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv env("QUORVEL_THREADS", c.value);
        EXPECT_EQ(thread_count(), c.expected);
    }
}

TEST(EnvTest, thread_count_falls_back_to_the_processors) {
    const std::uint64_t processors = processor_count();
    ASSERT_GE(processors, 1u);
    // A value that can't be read is no error here and counts as absent. Spaces at the ends are
    // enough for that, unlike in the number switches below. The long number is one above the
    // 64-bit maximum.
    const char* values[] = {nullptr, "", " 8", "8 ", "-2", "word", "+", "++3", "8x",
                            "18446744073709551616", "\xff", "\xef\xbc\x98" /* fullwidth 8 */};
    for (const char* value : values) {
        // A null pointer can't be shown as trace text, so the absent case gets a word of its own.
        SCOPED_TRACE(value ? value : "(absent)");
        ScopedEnv env("QUORVEL_THREADS", value);
        EXPECT_EQ(thread_count(), processors);
    }
}

TEST(EnvTest, switches_default_without_variables) {
    NoSwitches none;
    auto s = read_experiment_switches();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, ExperimentSwitches{});
}

TEST(EnvTest, switches_follow_their_variables) {
    using Set = std::function<void(ExperimentSwitches&)>;
    struct Case {
        const char* name;
        const char* value;
        Set expect;
    };
    // On/off switches go by presence, so an empty value or "0" works like any other. Paths keep
    // their spaces and raw bytes, but an empty export path counts as not set. Numbers are trimmed,
    // even of the three-byte em space U+2003; its literal is split so that the following 0 isn't
    // read as part of the hex escape. Lists are separated by commas or white space, drop empty
    // items and keep order and repeats: "3,3\n+2,," gives 3, 3, 2.
    const Case cases[] = {
        {"QUORVEL_NO_FOLD_GUARD", "", [](auto& s) { s.fold_guard = false; }},
        {"QUORVEL_NO_CUT_ROUNDS", "0", [](auto& s) { s.cut_rounds = false; }},
        {"QUORVEL_NO_AIMED_REPAIR", "x", [](auto& s) { s.aimed_repair = false; }},
        {"QUORVEL_CORRIDORS", "", [](auto& s) { s.corridors = true; }},
        {"QUORVEL_NO_ACTIVE_SET", "1", [](auto& s) { s.active_set = false; }},
        {"QUORVEL_NO_DEVIATION_CAP", "", [](auto& s) { s.deviation_cap = false; }},
        {"QUORVEL_NO_DEVIATION_FLOOR", "", [](auto& s) { s.deviation_floor = false; }},
        {"QUORVEL_EXPORT_TURNS", "", [](auto&) {}},
        {"QUORVEL_EXPORT_TURNS", " /tmp/turns ", [](auto& s) { s.export_turns = " /tmp/turns "; }},
        {"QUORVEL_LENGTHS", "/tmp/\xff", [](auto& s) { s.lengths = "/tmp/\xff"; }},
        {"QUORVEL_AIMED", "aimed", [](auto& s) { s.aimed = "aimed"; }},
        {"QUORVEL_JITTER_SEED", " 42\t", [](auto& s) { s.jitter_seed = 42; }},
        {"QUORVEL_JITTER_SEED", "+7", [](auto& s) { s.jitter_seed = 7; }},
        {"QUORVEL_EXTRA_DRAWS", "3 ", [](auto& s) { s.extra_draws = 3; }},
        {"QUORVEL_EXTRA_DRAWS", "\xe2\x80\x83" "0", [](auto& s) { s.extra_draws = 0; }},
        {"QUORVEL_ACTIVE_SET_FLOOR", "0.25", [](auto& s) { s.active_set_floor = 0.25; }},
        {"QUORVEL_ACTIVE_SET_FLOOR", " 1 ", [](auto& s) { s.active_set_floor = 1.0; }},
        {"QUORVEL_ACTIVE_SET_FLOOR", "5e-1", [](auto& s) { s.active_set_floor = 0.5; }},
        {"QUORVEL_CLOSE_WAYS", "0, 3 ,7", [](auto& s) { s.close_ways = {{0, 3, 7}}; }},
        {"QUORVEL_CLOSE_WAYS", "3,3\n+2,,", [](auto& s) { s.close_ways = {{3, 3, 2}}; }},
        {"QUORVEL_CLOSE_WAYS", "", [](auto& s) { s.close_ways = std::vector<std::uint64_t>{}; }},
        {"QUORVEL_CLOSE_WAYS", " , ", [](auto& s) { s.close_ways = std::vector<std::uint64_t>{}; }},
    };
    // Declared outside the loop so that it outlives each round's guard, which then puts its
    // variable back to absent.
    NoSwitches none;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        ScopedEnv env(c.name, c.value);
        ExperimentSwitches expected;
        c.expect(expected);
        auto s = read_experiment_switches();
        ASSERT_TRUE(s) << display_error(s.error());
        // The whole struct is compared, so a variable that also changed some other switch would
        // fail here.
        EXPECT_EQ(*s, expected);
    }
}

TEST(EnvTest, diagnostic_switches_follow_their_variables) {
    {
        // The block ends these guards before the same three variables are set below.
        const ScopedEnv trace("QUORVEL_TRACE", nullptr), index("QUORVEL_DEBUG_INDEX", nullptr),
            patch("QUORVEL_DEBUG_INDEX_PATCH", nullptr);
        EXPECT_EQ(read_diagnostic_switches(), DiagnosticSwitches{});
    }
    // Presence alone counts here too, so "" and "0" both switch on. The patch text is passed on
    // without being parsed.
    const ScopedEnv trace("QUORVEL_TRACE", ""), index("QUORVEL_DEBUG_INDEX", "0"),
        patch("QUORVEL_DEBUG_INDEX_PATCH", "12:3:/tmp/p.txt");
    EXPECT_EQ(read_diagnostic_switches(),
              (DiagnosticSwitches{.trace = true, .debug_index = true,
                                  .debug_index_patch = "12:3:/tmp/p.txt"}));
}

TEST(EnvTest, malformed_switches_name_variable_value_and_form) {
    struct Case {
        const char* name;
        const char* value;
        const char* text;
    };
    // The message repeats the value with its spaces, and a byte that isn't UTF-8 appears as
    // U+FFFD. Both ends of the share and of the ways are allowed, so the values tried lie just
    // outside, and NaN is refused as well.
    const Case cases[] = {
        {"QUORVEL_EXTRA_DRAWS", "1.5", "QUORVEL_EXTRA_DRAWS=1.5: expected a whole number"},
        {"QUORVEL_EXTRA_DRAWS", "", "QUORVEL_EXTRA_DRAWS=: expected a whole number"},
        {"QUORVEL_JITTER_SEED", " -1 ", "QUORVEL_JITTER_SEED= -1 : expected a whole number"},
        {"QUORVEL_JITTER_SEED", "18446744073709551616",
         "QUORVEL_JITTER_SEED=18446744073709551616: expected a whole number"},
        {"QUORVEL_JITTER_SEED", "4\xff", "QUORVEL_JITTER_SEED=4\xef\xbf\xbd: expected a whole number"},
        {"QUORVEL_ACTIVE_SET_FLOOR", "1.5", "QUORVEL_ACTIVE_SET_FLOOR=1.5: expected a share from 0 to 1"},
        {"QUORVEL_ACTIVE_SET_FLOOR", "-0.1", "QUORVEL_ACTIVE_SET_FLOOR=-0.1: expected a share from 0 to 1"},
        {"QUORVEL_ACTIVE_SET_FLOOR", "nan", "QUORVEL_ACTIVE_SET_FLOOR=nan: expected a share from 0 to 1"},
        {"QUORVEL_ACTIVE_SET_FLOOR", "half", "QUORVEL_ACTIVE_SET_FLOOR=half: expected a share from 0 to 1"},
        {"QUORVEL_CLOSE_WAYS", "0, 8", "QUORVEL_CLOSE_WAYS=0, 8: expected ways from 0 to 7"},
        {"QUORVEL_CLOSE_WAYS", "1;2", "QUORVEL_CLOSE_WAYS=1;2: expected ways from 0 to 7"},
        {"QUORVEL_CLOSE_WAYS", "-1", "QUORVEL_CLOSE_WAYS=-1: expected ways from 0 to 7"},
    };
    NoSwitches none;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScopedEnv env(c.name, c.value);
        auto s = read_experiment_switches();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind(), ErrorKind::InvalidParameters);
        // display_error puts the kind in front of the text; message(), used in the next test,
        // returns the text without it.
        EXPECT_EQ(display_error(s.error()), std::string("invalid parameters: ") + c.text);
    }
}

TEST(EnvTest, first_malformed_switch_in_reading_order_wins_and_changes_apply_at_once) {
    NoSwitches none;
    // Both variables are malformed, and this one is set first. The error still names the seed, so
    // the order of reading decides and not the order of setting.
    ScopedEnv ways("QUORVEL_CLOSE_WAYS", "9");
    ScopedEnv seed("QUORVEL_JITTER_SEED", "x");
    auto first = read_experiment_switches();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "QUORVEL_JITTER_SEED=x: expected a whole number");

    ::setenv("QUORVEL_JITTER_SEED", "5", 1);
    // The changed value shows at once, so the reader can't be keeping an earlier answer. The
    // direct setenv calls need no guards of their own, since ways and seed still restore what they
    // saved.
    auto second = read_experiment_switches();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "QUORVEL_CLOSE_WAYS=9: expected ways from 0 to 7");

    ::setenv("QUORVEL_CLOSE_WAYS", "4", 1);
    auto third = read_experiment_switches();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->jitter_seed, 5u);
    EXPECT_EQ(third->close_ways, (std::vector<std::uint64_t>{4}));
}

TEST(EnvTest, utf8_lossy_replaces_each_maximal_invalid_part) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    const std::string r = "\xef\xbf\xbd";
    // A sequence that breaks off after a valid start becomes one mark, as with f0 9f 98. A second
    // byte that its lead doesn't allow ends the part at once, so e0 80 80 gives three marks, one
    // per byte. Some literals are split because a following "b" or "A" would be read as another
    // hex digit.
    const Case cases[] = {
        {"ascii", "abc", "abc"},
        {"two- to four-byte characters", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"stray continuation", "a\x80" "b", "a" + r + "b"},
        {"truncated sequence then ascii", "\xf0\x9f\x98" "A", r + "A"},
        {"truncated at the end", "\xe2\x82", r},
        {"overlong lead", "\xc0\xaf", r + r},
        {"overlong three-byte", "\xe0\x80\x80", r + r + r},
        {"surrogate", "\xed\xa0\x80", r + r + r},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
        {"0xff", "\xff", r},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8_lossy(c.bytes), c.text);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
