/*
 * Checks how numbers and layouts are written as text, how length files are read, and how a call's
 * export files are written. Both directions meet in call_key: it turns a layout into the name an
 * export is stored under and the readers look for, so the last test can feed an export straight
 * back. In the file tests, put places a file in the fixture's directory before a reader runs, and
 * get fetches what an export left. Exported texts are compared byte for byte, so spacing and
 * member order are part of the format.
 */
#include "quantization/experiment_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "quantization/call_export.hpp"
#include "support/layout_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

namespace fs = std::filesystem;

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A fresh directory per test, removed afterwards.
class ExperimentFilesTest : public ::testing::Test {
protected:
    // Process id and test name together keep concurrent runs and tests apart. Removing the path
    // first clears what an earlier process with the same id may have left.
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("quorvel-experiment-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root_ / "locked", fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }
    // The stream is a temporary that closes at the end of its statement, so the text is in the
    // file before a reader opens it. Binary mode keeps carriage returns as given.
    static void put(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // A file that cannot be opened yields empty text rather than an error, so a missing export
    // shows up as a failed comparison.
    static std::string get(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    QuantizeSwitches lengths_from_root() const {
        QuantizeSwitches s;
        s.lengths = root_.string();
        s.aimed = root_.string();
        return s;
    }
    fs::path root_;
};

// The plain form writes out every digit, the debug form marks whole numbers with .0 and turns to
// an exponent at 1e-5 and 1e16, and the JSON form follows the plain one but gives null for NaN and
// the infinities. Negative zero keeps its sign in all three.
TEST(ExperimentNumbersTest, number_forms) {
    struct Case {
        double value;
        const char* plain;
        const char* debug;
        const char* json;
    };
    const Case cases[] = {
        {2.0, "2", "2.0", "2"},
        {-1.0, "-1", "-1.0", "-1"},
        {-0.0, "-0", "-0.0", "-0"},
        {0.25, "0.25", "0.25", "0.25"},
        {0.00001, "0.00001", "1e-5", "0.00001"},
        {1.5e-5, "0.000015", "1.5e-5", "0.000015"},
        {1e16, "10000000000000000", "1e16", "10000000000000000"},
        {123456.5, "123456.5", "123456.5", "123456.5"},
        {kNaN, "NaN", "NaN", "null"},
        {kInf, "inf", "inf", "null"},
        {-kInf, "-inf", "-inf", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(plain_real_text(c.value), c.plain);
        EXPECT_EQ(debug_real_text(c.value), c.debug);
        EXPECT_EQ(json_number(c.value), c.json);
    }
}

// The key holds the number of arcs, the number of patches and the summed arc length in
// thousandths: 6 arcs, 2 patches and 9 units give call-6-2-9000.
TEST(ExperimentNumbersTest, call_key_depends_on_the_layout_alone) {
    EXPECT_EQ(call_key(Layout{}), "call-0-0-0");
    // Six arcs of 1 + 2 + 1 + 2 + 1.5 + 1.5 = 9 map units.
    EXPECT_EQ(call_key(fixtures::cylinder_layout(1.0, 2.0, 1.5)), "call-6-2-9000");
    Layout huge = fixtures::cylinder_layout(1.0, 2.0, 1.5);
    // A sum beyond the 64-bit range is held at the largest value, since converting such a double
    // to an integer is undefined in C++. A NaN length makes the whole sum NaN, which is written as
    // 0.
    huge.arcs[0].length = 1e300;
    EXPECT_EQ(call_key(huge), "call-6-2-" + std::to_string(kI64Max));
    huge.arcs[0].length = kNaN;
    EXPECT_EQ(call_key(huge), "call-6-2-0");
}

// Eleven pieces give nine numbers, as x and 3e do not read as numbers and are skipped. Halves
// round away from zero (2.5 to 3, 12.5 to 13), values beyond 64 bits stop at the nearest limit,
// and nan becomes 0. The file readers below are stricter and refuse a length that is not finite or
// is too large.
TEST(ExperimentNumbersTest, number_lists_round_and_saturate) {
    EXPECT_EQ(parse_number_list(" 2.5\t-2.5\nx 1e30 -1e30 +7 nan INF Infinity 3e 1.25e1 "),
              (std::vector<std::int64_t>{3, -3, kI64Max, std::numeric_limits<std::int64_t>::min(),
                                         7, 0, kI64Max, kI64Max, 13}));
    // Unicode white space separates too (no-break space, U+00A0).
    EXPECT_EQ(parse_number_list("1\xC2\xA0" "2"), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(parse_number_list(""), std::vector<std::int64_t>{});
}

TEST(ExperimentNumbersTest, layout_block) {
    // One rectangle whose side 0 is its right arc (3): the first corner ends
    // the bottom arc. Every outside half-arc lies in no patch.
    Layout layout = fixtures::grid_layout({2.0}, {1.0});
    // A second face that is no rectangle: no stations, null in "patches".
    Patch other;
    other.boundary = {1};
    other.turns = {1};
    layout.patches.push_back(other);
    layout.nodes[0].at = Vec3(0.0, 0.0, 0.0);
    layout.nodes[1].at = Vec3(2.0, 0.0, 0.0);
    layout.nodes[2].at = Vec3(0.0, 1.0, 0.5);
    layout.nodes[3].at = Vec3(2.0, 1.0, 0.5);
    layout.nodes[0].kind = NodeKind::Singularity;
    layout.nodes[0].vertex = 7;
    // A span is written in the debug form and a length is not, so this arc shows 1e-5 and 2.0 in
    // its span but a plain 2 as its length.
    layout.arcs[0].span = {0.00001, 2.0};
    // write_layout_json appends to the text it is given. The caller supplies the opening brace,
    // the comma before the first member and the closing brace.
    std::string text = "{\"x\":1,";
    write_layout_json(text, layout);
    text += '}';
    // Half-arc 2a runs along arc a and 2a + 1 against it, so half 5 is arc 2 taken backwards and
    // starts at node 0. A patch lists pairs of half-arc and side. A station lists the arcs of two
    // opposite sides with signs 1 and -1, so its signed sum of lengths is 0 when the sides match:
    // arc 3 minus arc 2, then arc 1 minus arc 0. The patch number 4294967295, the largest 32-bit
    // value, means no patch, and side -1 goes with it.
    EXPECT_EQ(text,
              "{\"x\":1,"
              "\"stations\":[[[3,1],[2,-1]],[[0,-1],[1,1]]],"
              "\"arcs_at\":[[1,0,0],[1,1,0.5],[0,0.5,0.25],[2,0.5,0.25]],"
              "\"nodes\":["
              "{\"at\":[0,0,0],\"kind\":\"singularity\",\"vertex\":7,\"halves\":[0, 5],\"angle\":2},"
              "{\"at\":[2,0,0],\"kind\":\"corner\",\"vertex\":-1,\"halves\":[1, 6],\"angle\":1},"
              "{\"at\":[0,1,0.5],\"kind\":\"corner\",\"vertex\":-1,\"halves\":[3, 4],\"angle\":1},"
              "{\"at\":[2,1,0.5],\"kind\":\"corner\",\"vertex\":-1,\"halves\":[2, 7],\"angle\":1}],"
              "\"arcs\":["
              "{\"nodes\":[0, 1],\"length\":2,\"patches\":[0, 4294967295],\"border\":true,"
              "\"feature\":true,\"trace\":0,\"span\":[1e-5, 2.0],\"sides\":[3, -1]},"
              "{\"nodes\":[3, 2],\"length\":2,\"patches\":[0, 4294967295],\"border\":true,"
              "\"feature\":true,\"trace\":1,\"span\":[0.0, 2.0],\"sides\":[1, -1]},"
              "{\"nodes\":[2, 0],\"length\":1,\"patches\":[0, 4294967295],\"border\":true,"
              "\"feature\":true,\"trace\":2,\"span\":[0.0, 1.0],\"sides\":[2, -1]},"
              "{\"nodes\":[1, 3],\"length\":1,\"patches\":[0, 4294967295],\"border\":true,"
              "\"feature\":true,\"trace\":3,\"span\":[0.0, 1.0],\"sides\":[0, -1]}],"
              "\"patches\":[[[6,0],[2,1],[4,2],[0,3]],null]}");
}

// The first line gives the scale, and the numbers after it one length for each arc. A bad scale
// loses only the scale, while a wrong count or an impossible length refuses the whole file.
TEST_F(ExperimentFilesTest, call_lengths_files) {
    const Layout layout = fixtures::cylinder_layout(1.0, 2.0, 1.5);  // six arcs
    const std::string name = call_key(layout) + ".txt";
    struct Case {
        const char* what;
        std::string text;
        std::optional<CallLengths> expected;
    };
    // A piece that is no number is dropped before counting, so 1 x 2 1 2 1 1 still holds the six
    // lengths needed. With everything on the first line nothing is left for the lengths. The value
    // 1e30 is refused here, not held at the integer limit as in parse_number_list.
    const std::vector<Case> cases = {
        {"scale and lengths", "2.5\r\n1 2 1 2 1 1\n", CallLengths{2.5, {1, 2, 1, 2, 1, 1}}},
        {"halves round away from zero", "1\n1.5 2.5 0.5 2 1 1", CallLengths{1.0, {2, 3, 1, 2, 1, 1}}},
        {"first line no number: lengths without scale", "scale?\n1 2 1 2 1 1",
         CallLengths{std::nullopt, {1, 2, 1, 2, 1, 1}}},
        {"a scale that is no positive number is none", "-3\n1 2 1 2 1 1",
         CallLengths{std::nullopt, {1, 2, 1, 2, 1, 1}}},
        {"unreadable pieces skipped", "1\n1 x 2 1 2 1 1", CallLengths{1.0, {1, 2, 1, 2, 1, 1}}},
        {"one too many", "1\n1 2 1 2 1 1 1", std::nullopt},
        {"one too few", "1\n1 2 1 2 1", std::nullopt},
        {"everything on the first line", "1 2 1 2 1 1", std::nullopt},
        {"a NaN length", "1\n1 2 nan 2 1 1", std::nullopt},
        {"an infinite length", "1\n1 2 inf 2 1 1", std::nullopt},
        {"a negative length", "1\n1 2 -1 2 1 1", std::nullopt},
        {"a length no lattice holds", "1\n1 2 1e30 2 1 1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(root_ / name, c.text);
        EXPECT_EQ(read_call_lengths(lengths_from_root(), layout), c.expected);
    }
    EXPECT_FALSE(read_call_lengths(QuantizeSwitches{}, layout));
    fs::remove(root_ / name);
    EXPECT_FALSE(read_call_lengths(lengths_from_root(), layout));
}

TEST_F(ExperimentFilesTest, way_and_aimed_files) {
    const Layout layout = fixtures::cylinder_layout(1.0, 2.0, 1.5);
    const fs::path dir = root_ / call_key(layout);
    // Way files lie in a directory named after the call, with the way's number in the file name.
    // They have no scale line, and their numbers may spread over several lines.
    put(dir / "way-3-integer.txt", "1 2\n1 2 1 1\n");
    EXPECT_EQ(read_way_lengths(lengths_from_root(), layout, 3),
              (std::vector<std::int64_t>{1, 2, 1, 2, 1, 1}));
    EXPECT_FALSE(read_way_lengths(lengths_from_root(), layout, 4));
    put(dir / "way-4-integer.txt", "1 2 1 2 1");
    EXPECT_FALSE(read_way_lengths(lengths_from_root(), layout, 4));
    put(dir / "way-4-integer.txt", "1 2 1 2 1 -inf");
    EXPECT_FALSE(read_way_lengths(lengths_from_root(), layout, 4));

    // The first line holds reals, kept unrounded, the second holds turn numbers, and the third is
    // ignored. Bad reals refuse the file, but bad turn numbers are only dropped: 4 -1 x
    // 18446744073709551616 5 leaves 4 and 5, as the long number is 2 to the power 64, one more
    // than an unsigned 64-bit integer holds.
    struct Case {
        const char* what;
        std::string text;
        std::optional<AimedLengths> expected;
    };
    const std::vector<Case> cases = {
        {"reals and turns", "1 2 1 2 1.5 1.5\n0 +3 2\nignored",
         AimedLengths{std::vector<double>{1, 2, 1, 2, 1.5, 1.5}, {0, 3, 2}}},
        {"empty first line: turns alone", "\n4 -1 x 18446744073709551616 5", AimedLengths{std::nullopt, {4, 5}}},
        {"no second line", "1 2 1 2 1.5 1.5", AimedLengths{std::vector<double>{1, 2, 1, 2, 1.5, 1.5}, {}}},
        {"wrong count of reals", "1 2 1\n1", std::nullopt},
        {"a NaN real", "1 2 1 nan 1 1\n1", std::nullopt},
        {"a negative real", "1 2 1 -2 1 1\n1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(dir / "aimed-2.txt", c.text);
        EXPECT_EQ(read_aimed_lengths(lengths_from_root(), layout, 2), c.expected);
    }
    EXPECT_FALSE(read_aimed_lengths(lengths_from_root(), layout, 9));
}

TEST_F(ExperimentFilesTest, readers_take_only_regular_files) {
    const Layout layout = fixtures::cylinder_layout(1.0, 2.0, 1.5);
    const fs::path path = root_ / (call_key(layout) + ".txt");
    // A FIFO with no writer would block a plain open for ever.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(read_call_lengths(lengths_from_root(), layout));
    fs::remove(path);
    // A directory under the same name must be turned down as well. The FIFO has to go first, or
    // the directory could not be created.
    fs::create_directories(path);
    EXPECT_FALSE(read_call_lengths(lengths_from_root(), layout));
}

TEST_F(ExperimentFilesTest, export_files_replace_through_a_rename) {
    const fs::path dir = root_ / "a" / "b";
    write_export_file(dir.string(), "x.json", "first");
    EXPECT_EQ(get(dir / "x.json"), "first");
    // The permissions come to 0755: the owner may write, everyone else may only read and enter.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    write_export_file(dir.string(), "x.json", "second");
    EXPECT_EQ(get(dir / "x.json"), "second");
    // A symlink at the name is replaced, and its target left alone.
    put(root_ / "target", "keep");
    // Opening this name for writing would follow the link and overwrite target. A rename onto the
    // name replaces the link itself, and the checks below tell the two apart.
    fs::create_symlink(root_ / "target", dir / "y.json");
    write_export_file(dir.string(), "y.json", "new");
    EXPECT_FALSE(fs::is_symlink(dir / "y.json"));
    EXPECT_EQ(get(dir / "y.json"), "new");
    EXPECT_EQ(get(root_ / "target"), "keep");
    // No temporary is left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST_F(ExperimentFilesTest, an_unwritable_directory_prints_one_line_per_file) {
    // A regular file stands where a parent directory is needed, so creating the path fails for any
    // user, even for root, whom missing permissions would not stop.
    put(root_ / "plain", "a file, not a directory");
    const std::string dir = (root_ / "plain" / "sub").string();
    ::testing::internal::CaptureStderr();
    write_export_file(dir, "call-1-1-1.json", "{}");
    write_export_file(dir, "call-1-1-1.txt", "1\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "QUORVEL_EXPORT_TURNS: could not write call-1-1-1.json in " + dir +
                  ": Not a directory (os error 20)\n"
                  "QUORVEL_EXPORT_TURNS: could not write call-1-1-1.txt in " + dir +
                  ": Not a directory (os error 20)\n");
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TEST(ExperimentCallFileTest, call_file_bytes) {
    const Layout layout = fixtures::cylinder_layout(1.0, 2.0, 1.5);
    QuantizeRequest request;
    request.quads = 12;
    request.tolerance = 0.25;
    request.switches.fold_guard = false;  // no allowance: null
    LengthCandidate chosen;
    // The quad counts fit the lengths: patch 0 has sides 2 and 1, patch 1 has sides 2 and 2, which
    // makes 2 + 4 = 6. The plain lengths below give 1 + 2 = 3.
    chosen.lengths = {.lengths = {1, 2, 1, 2, 2, 2}, .scale = 1.25, .quads = 6, .lower = {0, 0, 0, 0, 1, 1}};
    chosen.score = 0.0;
    chosen.way = 3;
    chosen.round = 1;
    chosen.held = 2;
    LengthCandidate plain;
    plain.lengths = {.lengths = {1, 2, 1, 2, 1, 1}, .scale = 1.0, .quads = 3, .lower = {0, 0, 0, 0, 0, 0}};
    // The targets are written as "real" and the map lengths as "exact". The single NaN target
    // spreads into the deviations of both candidates, which therefore read NaN.
    const std::vector<double> targets{kNaN, 2.0, 1.0, 2.0, 1.5, 1.5};
    const std::vector<double> exact{1.0, 2.0, 1.0, 2.0, 1.5, 1.5};
    const std::vector<Fold> folds{{.arc = 4, .t = 0.5, .weight = kInf}};
    // The expected text below is a single line cut into pieces, often in mid-word. Neighbouring
    // string literals join without a separator, and the raw form lets quotes stand unescaped, so
    // an edit must keep the joined bytes exact.
    const std::string text = call_file_text({.layout = layout,
                                             .request = request,
                                             .chosen = chosen,
                                             .plain = plain,
                                             .targets = targets,
                                             .map_lengths = exact,
                                             .folds = folds});
    // Not-a-number and infinite values: NaN and inf in reals, null in JSON numbers.
    EXPECT_EQ(text,
        R"({"call":"6-2-9000","scale":1.25,"quads":6,"wanted":12,"allowed":9,"plain_quads":3,"plain_s)"
        R"(cale":1,"plain_deviation":NaN,"deviation":NaN,"most_deviation":null,"off_folds":NaN,"most_)"
        R"(off_folds":null,"spirals":0.6666666666666666,"turns_held":2,"from_selector":false,"way":3,)"
        R"("round":1,"real":[NaN, 2.0, 1.0, 2.0, 1.5, 1.5],"exact":[1.0, 2.0, 1.0, 2.0, 1.5, 1.5],"le)"
        R"(ngths":[1, 2, 1, 2, 2, 2],"plain_lengths":[1, 2, 1, 2, 1, 1],"lower":[0, 0, 0, 0, 1, 1],"p)"
        R"(lain_lower":[0, 0, 0, 0, 0, 0],"folds":[[4,0.5,inf]],"reopen":[],"unexplained":0,"wrong_si)"
        R"(ngularities":0,"stations":[[[5,1],[4,-1]],[[0,-1],[2,1]],[[4,1],[5,-1]],[[1,-1],[3,1]]],"a)"
        R"(rcs_at":[[0.5,0,0],[0.5,0,0],[2.5,0,0],[2.5,0,0],[1,0,0],[2,0,0]],"nodes":[{"at":[0,0,0],")"
        R"(kind":"junction","vertex":-1,"halves":[0, 3, 8],"angle":2},{"at":[1,0,0],"kind":"junction")"
        R"(,"vertex":-1,"halves":[1, 2, 10],"angle":2},{"at":[2,0,0],"kind":"junction","vertex":-1,"h)"
        R"(alves":[5, 6, 9],"angle":2},{"at":[3,0,0],"kind":"junction","vertex":-1,"halves":[4, 7, 11)"
        R"(],"angle":2}],"arcs":[{"nodes":[0, 1],"length":1,"patches":[0, 4294967295],"border":true,")"
        R"(feature":true,"trace":0,"span":[0.0, 1.0],"sides":[3, -1]},{"nodes":[1, 0],"length":2,"pat)"
        R"(ches":[1, 4294967295],"border":true,"feature":true,"trace":1,"span":[0.0, 2.0],"sides":[3,)"
        R"( -1]},{"nodes":[3, 2],"length":1,"patches":[0, 4294967295],"border":true,"feature":true,"t)"
        R"(race":2,"span":[0.0, 1.0],"sides":[1, -1]},{"nodes":[2, 3],"length":2,"patches":[1, 429496)"
        R"(7295],"border":true,"feature":true,"trace":3,"span":[0.0, 2.0],"sides":[1, -1]},{"nodes":[)"
        R"(0, 2],"length":1.5,"patches":[1, 0],"border":false,"feature":false,"trace":4,"span":[0.0, )"
        R"(1.5],"sides":[0, 2]},{"nodes":[1, 3],"length":1.5,"patches":[0, 1],"border":false,"feature)"
        R"(":false,"trace":5,"span":[0.0, 1.5],"sides":[0, 2]}],"patches":[[[10,0],[4,1],[9,2],[0,3]])"
        R"(,[[8,0],[6,1],[11,2],[2,3]]],"strips":[{"shift":[],"around":3,"pitch":-0,"field":-0,"condi)"
        R"(tions":[[[[4,1]],-1],[[],0],[[[5,1]],-1],[[],0]]}]})");
    EXPECT_EQ(lengths_file_text(chosen.lengths), "1.25\n1 2 1 2 2 2\n");
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TEST_F(ExperimentFilesTest, exported_lengths_read_back_as_imposed_lengths) {
    const Layout layout = fixtures::cylinder_layout(1.0, 2.0, 1.5);
    QuantizeRequest request;
    request.quads = 40;
    request.tolerance = 0.02;
    request.switches.export_turns = (root_ / "out").string();
    const auto quantizer = make_quantizer();
    const auto first = quantizer->quantize(layout, request);
    ASSERT_TRUE(first);
    const std::string key = call_key(layout);
    EXPECT_TRUE(get(root_ / "out" / (key + ".json")).starts_with("{\"call\":\"6-2-9000\","));

    // Imposed lengths, here a copy of the exported ones with a different
    // count, are chosen whatever their score; the plain lengths follow.
    put(root_ / "in" / (key + ".txt"), "2\n2 4 2 4 3 3\n");
    // The copy keeps quads and tolerance, so the calls differ only in their switches. With export
    // off, the files in out stay as the first call wrote them; they are needed again below.
    QuantizeRequest imposed = request;
    imposed.switches.export_turns.reset();
    imposed.switches.lengths = (root_ / "in").string();
    const auto second = quantizer->quantize(layout, imposed);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->lengths, (std::vector<std::uint32_t>{2, 4, 2, 4, 3, 3}));
    EXPECT_EQ(second->scale, 2.0);
    EXPECT_EQ(second->turns_held, 1u);
    // The search's own answer stays available behind the imposed one. With the same layout and
    // settings it equals what the first call chose.
    ASSERT_EQ(second->alternatives.size(), 1u);
    EXPECT_EQ(second->alternatives[0].lengths, first->lengths);

    fs::copy_file(root_ / "out" / (key + ".txt"), root_ / "in" / (key + ".txt"),
                  fs::copy_options::overwrite_existing);
    const auto third = quantizer->quantize(layout, imposed);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->lengths, first->lengths);
    // This is exact equality of doubles: the scale must survive being written as text and read
    // back, so the export may not round it.
    EXPECT_EQ(third->scale, first->scale);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
