/*
 * Pins the text format of the level settings: what parses, what each key stores and how a bad
 * entry is reported. Accepted texts run through one table, with a getter per row that reads back
 * the field the entry should have set. Refused texts are compared with the full message, so the
 * wording is part of the contract. Limits differ by key: some values are capped, some saturate and
 * some are refused.
 */
#include "tools/level_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr std::uint64_t kU64Max = 18446744073709551615u;

TEST(LevelSettingsParse, BlankAndCommentTextsGiveTheDefaults) {
    const LevelSettings d;
    // Newlines and semicolons both separate entries, and empty entries are skipped. A # runs to
    // the end of its line, so the last semicolon here is comment text.
    for (const char* text : {"", " \n\t", ";;\n;", "# only a comment", "\r\n# a\n ; # b ;\n"}) {
        SCOPED_TRACE(text);
        const Result<LevelSettings> s = parse_level_settings(text);
        ASSERT_TRUE(s) << display_error(s.error());
        EXPECT_EQ(s->reach, d.reach);
        EXPECT_EQ(s->samples, d.samples);
        EXPECT_EQ(s->stuck, d.stuck);
    }
    // The loop only compares parsed fields with a default object; these literals fix the defaults
    // themselves, so changing one must be deliberate.
    const LevelSettings& def = d;
    EXPECT_EQ(def.reach, 1.0);
    EXPECT_EQ(def.far, 8.0);
    EXPECT_EQ(def.stretch, 4.0);
    EXPECT_EQ(def.hug, 0.5);
    EXPECT_EQ(def.tilt, 180.0);
    EXPECT_EQ(def.crease_angle, 30.0);
    EXPECT_EQ(def.samples, 60000u);
    EXPECT_EQ(def.seed, 1u);
    EXPECT_EQ(def.target, 0.05);
    EXPECT_EQ(def.stall, 0.25);
    EXPECT_EQ(def.stuck, 0.25);
}

// One accepted text and the field it must leave, read back by a getter.
struct Stored {
    const char* text;
    // Returning double lets whole-number fields share the table. It is exact for the values used
    // there, but the largest seed would round up to 2^64, so saturation is tested apart on the
    // integer.
    double (*field)(const LevelSettings&);
    double expected;
};

double reach(const LevelSettings& s) { return s.reach; }
double far(const LevelSettings& s) { return s.far; }
double stretch(const LevelSettings& s) { return s.stretch; }
double hug(const LevelSettings& s) { return s.hug; }
double tilt(const LevelSettings& s) { return s.tilt; }
double crease(const LevelSettings& s) { return s.crease_angle; }
double samples(const LevelSettings& s) { return static_cast<double>(s.samples); }
double seed(const LevelSettings& s) { return static_cast<double>(s.seed); }
double target(const LevelSettings& s) { return s.target; }
double stall(const LevelSettings& s) { return s.stall; }
double stuck(const LevelSettings& s) { return s.stuck; }

TEST(LevelSettingsParse, StoresEachKeyWithItsBound) {
    // Angles above 180 and shares above 1 are capped, and a fractional sample count is cut, not
    // rounded: 2.9 gives 2. A number too small for a double, such as 1e-400, is accepted as 0. The
    // largest sample count accepted is 16777216; one more is refused, not capped.
    const Stored cases[] = {
        {"reach = 2.5", reach, 2.5},
        {"reach = -0", reach, 0.0},
        {"reach = +1e-400", reach, 0.0},
        {"reach = .5", reach, 0.5},
        {"far=3", far, 3.0},
        {"stretch = 1E1", stretch, 10.0},
        {"hug = 0", hug, 0.0},
        {"tilt = 200", tilt, 180.0},
        {"tilt = 45.5", tilt, 45.5},
        {"crease_angle = 1e300", crease, 180.0},
        {"samples = 2.9", samples, 2.0},
        {"samples = 0", samples, 0.0},
        {"samples = 16777216", samples, 16777216.0},
        {"seed = 0", seed, 0.0},
        {"target = 0.1", target, 0.1},
        {"stall = 3", stall, 1.0},
        {"stuck = 0.75", stuck, 0.75},
        // Later entries win; the separators and comments of the format.
        {"reach = 2\nreach = 3", reach, 3.0},
        {"reach = 2; reach = 4", reach, 4.0},
        {"reach = 2 # comment; reach = 5", reach, 5.0},
        {"# reach = 9\nreach = 6\r\n", reach, 6.0},
        {"  far\t=\t7  ", far, 7.0},
    };
    for (const Stored& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<LevelSettings> s = parse_level_settings(c.text);
        ASSERT_TRUE(s) << display_error(s.error());
        EXPECT_EQ(c.field(*s), c.expected);
        // Negative zero equals 0.0, so the comparison above would let the sign of "-0" through.
        EXPECT_FALSE(std::signbit(c.field(*s)));
    }
}

TEST(LevelSettingsParse, SeedSaturatesAtTheLargestWholeNumber) {
    // The second text is 2^64, one past the largest value. Converting a double that large straight
    // to a 64-bit integer is undefined in C++, so the limit has to apply before the conversion.
    for (const char* text : {"seed = 1e30", "seed = 18446744073709551616"}) {
        const Result<LevelSettings> s = parse_level_settings(text);
        ASSERT_TRUE(s) << display_error(s.error());
        EXPECT_EQ(s->seed, kU64Max);
    }
}

TEST(LevelSettingsParse, RefusesBadEntriesWithTheirText) {
    struct Refused {
        const char* text;
        const char* message;
    };
    // The message quotes the trimmed value, which is why "reach =" reports ''. Overflow is
    // refused, unlike underflow. An entry without = fails on its form, while "= 2" has the form
    // and fails on its empty key. Keys are case-sensitive.
    const Refused cases[] = {
        {"reach = -1", "invalid parameters: reach wants a number not below 0, not '-1'"},
        {"far = inf", "invalid parameters: far wants a number not below 0, not 'inf'"},
        {"far = nan", "invalid parameters: far wants a number not below 0, not 'nan'"},
        {"far = 1e400", "invalid parameters: far wants a number not below 0, not '1e400'"},
        {"reach =", "invalid parameters: reach wants a number not below 0, not ''"},
        {"reach = 2x", "invalid parameters: reach wants a number not below 0, not '2x'"},
        {"reach = 1e", "invalid parameters: reach wants a number not below 0, not '1e'"},
        {"reach = .", "invalid parameters: reach wants a number not below 0, not '.'"},
        {"reach = 0x10", "invalid parameters: reach wants a number not below 0, not '0x10'"},
        {"reach = --1", "invalid parameters: reach wants a number not below 0, not '--1'"},
        {"samples = -3", "invalid parameters: samples wants a number not below 0, not '-3'"},
        {"reach 2", "invalid parameters: 'reach 2' is not 'key = value'"},
        {"Reach = 2", "invalid parameters: unknown setting 'Reach'"},
        {"= 2", "invalid parameters: unknown setting ''"},
        // A sample count that would run the measure for ages.
        {"samples = 16777217",
         "invalid parameters: samples wants a number not above 16777216, not '16777217'"},
        {"samples = 1e30",
         "invalid parameters: samples wants a number not above 16777216, not '1e30'"},
        // The first bad entry ends the parse, whatever follows.
        {"reach = 2; tilt = -1; Far = 3", "invalid parameters: tilt wants a number not below 0, not '-1'"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<LevelSettings> s = parse_level_settings(c.text);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind(), ErrorKind::InvalidParameters);
        EXPECT_EQ(display_error(s.error()), c.message);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
