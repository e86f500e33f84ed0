/*
 * Checks the steps of a layout attempt one by one on hand-built data, then runs whole attempts on
 * small meshes. The first part feeds tables of layouts, map reports, lengths and settings to the
 * functions that judge, count, convert or compare them, with rows placed on both sides of a limit.
 * The second part goes through one helper that compares the result's topology, quad count and
 * timing labels with the input. Stage order and stopping are read from a recorder that the attempt
 * reports to. Tests share no mutable state, but environment variables set for a test must stay set
 * until the call that reads them.
 */
#include "methods/layout_attempt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "extract/surface_repair.hpp"
#include "support/log_recorder.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"
#include "support/scoped_env.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using test::LogRecorder;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The seconds part of a saturated duration and the cap of a saturated quad count in the tables
// below.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

using test::ScopedEnv;

// A layout the attempt goes on with: n rectangles, Euler characteristics equal.
Layout sound_layout(std::size_t n) {
    // The three counts must agree with each other and the two Euler numbers must match, or the
    // layout would already be at fault before a test changes it. With n = 0 they still agree, yet
    // such a layout is refused for having nothing to cut.
    Layout layout;
    layout.patches.resize(n, Patch{.kind = 1});
    layout.patch_count = n;
    layout.rectangle_count = n;
    layout.layout_euler = 2;
    layout.mesh_euler = 2;
    return layout;
}

// When a layout has several faults, the first one in a fixed order gives the reason: nothing to
// cut, folds, off the grid, lost traces, not rectangles, too many rectangles. Rows with two faults
// pin this order: turned_over = 2 with off_grid_wall_edges = 5 reports the folds.
TEST(LayoutAttemptTest, layout_failures_come_in_order_and_carry_too_many_rectangles) {
    // Works on a fresh sound layout for each row, so a row differs from a passing one just by its
    // own change.
    const auto with = [](std::size_t n, auto change) {
        Layout layout = sound_layout(n);
        change(layout);
        return layout;
    };
    // The number rows mark the limits. An area mismatch of -2e-6 is refused, so its size counts
    // and not its sign; a side mismatch of exactly 1e-4 is refused too, and so is NaN in either,
    // which a plain "greater than the bound" test would let through. Rectangles are too many at
    // 1001 for 10 quads, but not at 1000 for 10, nor at 1001 for 1001 quads or for NaN quads.
    const struct {
        const char* what;
        Layout layout;
        double quads;
        std::optional<std::string_view> reason;
        // Kept apart from the reason because the flag is carried even when another fault is
        // reported: 2000 rectangles with an overlap for 10 quads fail as a lost trace and still
        // have it set.
        bool too_many;
    } cases[] = {
        {"sound", sound_layout(40), 100.0, std::nullopt, false},
        {"no patch", sound_layout(0), 100.0, kNothingToCut, false},
        {"unreached", with(40, [](Layout& l) { l.unreached_triangles = 3; }), 100.0, kNothingToCut,
         false},
        {"folds over many", with(1001, [](Layout& l) { l.turned_over = 1; }), 10.0, kMapFoldsOver,
         true},
        {"folds over and off the grid", with(40, [](Layout& l) {
             l.turned_over = 2;
             l.off_grid_wall_edges = 5;
         }),
         100.0, kMapFoldsOver, false},
        {"off the grid", with(40, [](Layout& l) { l.off_grid_wall_edges = 1; }), 100.0, kOffGrid,
         false},
        {"lost", with(40, [](Layout& l) { l.traces_without_end = 1; }), 100.0, kTraceLost, false},
        {"overlap", with(40, [](Layout& l) { l.overlaps = 1; }), 100.0, kTraceLost, false},
        {"not all rectangles", with(40, [](Layout& l) { l.rectangle_count = 39; }), 100.0,
         kNotRectangles, false},
        {"euler", with(40, [](Layout& l) { l.layout_euler = 0; }), 100.0, kNotRectangles, false},
        {"area", with(40, [](Layout& l) { l.area_mismatch = -2e-6; }), 100.0, kNotRectangles,
         false},
        {"area nan", with(40, [](Layout& l) { l.area_mismatch = kNaN; }), 100.0, kNotRectangles,
         false},
        {"side nan", with(40, [](Layout& l) { l.side_mismatch = kNaN; }), 100.0, kNotRectangles,
         false},
        {"side at the bound", with(40, [](Layout& l) { l.side_mismatch = 1e-4; }), 100.0,
         kNotRectangles, false},
        {"1001 rectangles for 10 quads", sound_layout(1001), 10.0, kTooManyRectangles, true},
        {"1000 rectangles for 10 quads", sound_layout(1000), 10.0, std::nullopt, false},
        {"1001 rectangles for 1001 quads", sound_layout(1001), 1001.0, std::nullopt, false},
        {"1001 rectangles for nan quads", sound_layout(1001), kNaN, std::nullopt, false},
        {"many lost for few quads", with(2000, [](Layout& l) { l.overlaps = 1; }), 10.0,
         kTraceLost, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<AttemptFailed> failed = judge_layout(c.layout, c.quads);
        // Asked directly as well as through the failure, since a layout that passes has no failure
        // to carry the flag.
        EXPECT_EQ(too_many_rectangles(c.layout, c.quads), c.too_many);
        if (!c.reason) {
            // The streamed reason is evaluated only if the expectation fails, which is just when
            // the optional holds a value, so the dereference is valid.
            EXPECT_FALSE(failed) << failed->reason;
            continue;
        }
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->reason, *c.reason);
        EXPECT_EQ(failed->too_many_rectangles, c.too_many);
        // A surface with holes quantizes a layout whose only fault is its
        // many rectangles, never one that folds or lost a trace; a closed
        // one goes to the last resort as before.
        EXPECT_EQ(quantizes_despite(*failed, true), *c.reason == kTooManyRectangles);
        EXPECT_FALSE(quantizes_despite(*failed, false));
    }
}

// Mode 0 refuses nothing. Modes 1 and 2 look at the curves: one that was let go without may_let_go
// is a refusal, while hard edges and the map flag do not matter, as the loose row with 4 hard
// edges and the flag set shows. Mode 3 and unknown modes refuse on the map flag or on any hard
// edge let go.
TEST(LayoutAttemptTest, the_line_mode_decides_what_may_be_let_go) {
    const std::vector<Curve> curves{
        Curve{.may_let_go = true}, Curve{.may_let_go = false}, Curve{.may_let_go = true}};
    // Index 7 in beyond has no curve, as there are three. It must be skipped without reading past
    // the end, and it does not count as a locked curve, so mode 1 does not refuse it.
    const std::vector<std::uint32_t> loose{0, 2}, locked{1}, beyond{2, 7}, none{};
    const struct {
        const char* what;
        LineMode mode;
        // A reference to one of the vectors above, which therefore have to outlive the table.
        const std::vector<std::uint32_t>& let_go;
        std::uint64_t hard_edges;
        bool map_flag;
        bool refused;
    } cases[] = {
        {"mode 0 allows everything", 0, locked, 4, true, false},
        {"mode 1, loose curves", 1, loose, 4, true, false},
        {"mode 1, a locked curve", 1, locked, 0, false, true},
        {"mode 2, a locked curve", 2, locked, 0, false, true},
        {"mode 1, an index beyond the curves", 1, beyond, 0, true, false},
        {"mode 3, the map flag alone", 3, none, 0, true, true},
        {"mode 3, hard edges alone", 3, none, 2, false, true},
        {"mode 3, nothing let go", 3, loose, 0, false, false},
        {"another mode acts as 3", 9, none, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lines_let_go_refused(c.mode, c.let_go, curves, c.hard_edges, c.map_flag),
                  c.refused);
    }
}

// Let-go lines of the map are matched in either orientation against the
// confirmed edges and the curve imprints.
TEST(LayoutAttemptTest, the_let_go_lines_are_counted_against_confirmed_edges_and_curves) {
    // Hard edges: {2, 1}, {8, 9} and {3, 4} match angle edges, two of them reversed, which makes
    // 3. Curves: {5, 6} and {10, 6} both belong to curve 3 and {3, 4} to curve 2, so the list is
    // {2, 3}, sorted and without the duplicate. {3, 4} counts on both sides, and {20, 21} matches
    // nothing and is dropped.
    WorkSurface surface;
    surface.angle_edges = {{1, 2}, {3, 4}, {9, 8}};
    surface.curve_edges = {{5, 6, 3}, {7, 8, 1}, {6, 10, 3}, {11, 12, 0}, {3, 4, 2}};
    MapReport map;
    map.let_go_lines = {{2, 1}, {5, 6}, {8, 9}, {10, 6}, {3, 4}, {20, 21}};
    map.lines_let_go = true;
    const LetGo let_go = layout_let_go(surface, map);
    EXPECT_EQ(let_go.hard_edges, 3u);
    EXPECT_EQ(let_go.curves, (std::vector<std::uint32_t>{2, 3}));

    // The flag lines_let_go is still true here, so the counts come from the list of lines and not
    // from the flag.
    map.let_go_lines.clear();
    const LetGo nothing = layout_let_go(surface, map);
    EXPECT_EQ(nothing.hard_edges, 0u);
    EXPECT_TRUE(nothing.curves.empty());
}

// The flag decides whether there is a note at all: two listed lines without it give none. With it,
// the listed lines are weighed against the surface's line edges, so 2 of 3 is a part and 3 of 3
// the whole.
TEST(LayoutAttemptTest, a_map_that_let_lines_go_leaves_one_note_whole_or_in_part) {
    WorkSurface surface;
    surface.line_edges = {{1, 2}, {2, 3}, {3, 4}};
    MapReport map;
    map.let_go_lines = {{1, 2}, {2, 3}};
    EXPECT_FALSE(let_go_note(surface, map));
    map.lines_let_go = true;
    EXPECT_EQ(let_go_note(surface, map), kLetGoPart);
    map.let_go_lines.push_back({3, 4});
    EXPECT_EQ(let_go_note(surface, map), kLetGoWhole);
}

// In modes 0 and 3 any turned corner makes the attempt fail, and the let-go count is handed back
// unchanged. In the other rows the attempt goes on, and the count must end up above zero so that
// the loss shows: 0 becomes 1 and the note is left, while a count such as 4 already tells it and
// stays 4 without a note.
TEST(LayoutAttemptTest, a_broken_hard_edge_fails_only_round_held_acute_corners_outside_modes_1_and_2) {
    const struct {
        LineMode mode;
        std::uint64_t turned;
        std::uint64_t let_go;
        bool fails;
        std::optional<std::string_view> note;
        std::uint64_t let_go_after;
    } cases[] = {
        {0, 2, 0, true, kBrokenRoundAcute, 0},
        {3, 1, 5, true, kBrokenRoundAcute, 5},
        {1, 2, 0, false, kHardEdgeBroken, 1},
        {2, 2, 0, false, kHardEdgeBroken, 1},
        {2, 2, 4, false, std::nullopt, 4},
        {0, 0, 0, false, kHardEdgeBroken, 1},
        {3, 0, 3, false, std::nullopt, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " " << c.turned << " " << c.let_go);
        const BrokenEdgeAnswer answer = answer_broken_hard_edge(c.mode, c.turned, c.let_go);
        EXPECT_EQ(answer.fails, c.fails);
        EXPECT_EQ(answer.note, c.note);
        EXPECT_EQ(answer.hard_edges_let_go, c.let_go_after);
    }
}

// Each of the last three rows breaks one condition alone, so dropping any of the three checks
// would turn a row red. Sound lengths that give 0 quads are still of no use.
TEST(LayoutAttemptTest, lengths_need_equal_sides_soundness_and_some_quads) {
    const struct {
        bool sides_equal;
        bool sound;
        std::uint64_t quads;
        bool usable;
    } cases[] = {
        {true, true, 120, true},
        {true, true, 0, false},
        {false, true, 120, false},
        {true, false, 120, false},
    };
    for (const auto& c : cases) {
        QuantizedLengths lengths;
        lengths.sides_equal = c.sides_equal;
        lengths.sound = c.sound;
        lengths.quads = c.quads;
        EXPECT_EQ(lengths_usable(lengths), c.usable) << c.sides_equal << c.sound << c.quads;
    }
}

// The fraction is rounded to whole nanoseconds and may carry: 2.9999999999 s has 999999999.9 ns,
// which rounds to a full second and gives {3, 0}, not an invalid nanosecond part. Values from 2^64
// seconds up, infinity included, stop at the largest duration, because converting them to an
// integer would be undefined. Zero, negative numbers and NaN give zero.
TEST(LayoutAttemptTest, the_slow_budget_saturates_its_time) {
    const struct {
        double seconds;
        Duration duration;
    } cases[] = {
        {300.0, {300, 0}},
        {1.5, {1, 500'000'000}},
        {2.9999999999, {3, 0}},
        {1e-9, {0, 1}},
        {1e300, {kMaxU64, 999'999'999}},
        {18446744073709551616.0, {kMaxU64, 999'999'999}},
        {kInf, {kMaxU64, 999'999'999}},
        {0.0, {0, 0}},
        {-4.0, {0, 0}},
        {kNaN, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(saturating_duration(c.seconds), c.duration);
    }

    Settings settings = default_settings();
    settings.slow_time_limit = 1e300;
    settings.slow_work_limit = 15.0;
    SlowBudget budget = slow_budget(settings);
    EXPECT_EQ(budget.time_limit, (Duration{kMaxU64, 999'999'999}));
    EXPECT_EQ(budget.work_limit, 15.0);
    EXPECT_EQ(budget.engine, settings.slow_engine);
    // A work limit of 0 means no limit, so the optional must be empty and not hold 0, which would
    // read as a budget already spent.
    settings.slow_work_limit = 0.0;
    EXPECT_FALSE(slow_budget(settings).work_limit);
}

// The count is rounded with halves going up, then held between 1 and the largest 64-bit number:
// 2.5 gives 3, 0.2 rounds to 0 and is raised to 1, and 1e30 is cut to the maximum. Negative and
// NaN counts also become 1, so a request always asks for at least one quad.
TEST(LayoutAttemptTest, the_quantize_request_takes_the_settings_and_a_saturated_count) {
    const QuadLayoutConstants method;
    Settings settings = default_settings();
    const struct {
        double quads;
        std::uint64_t asked;
    } counts[] = {{1234.4, 1234}, {2.5, 3}, {0.2, 1}, {-7.0, 1}, {kNaN, 1}, {1e30, kMaxU64}};
    for (const auto& c : counts) {
        SCOPED_TRACE(c.quads);
        EXPECT_EQ(quantize_request(method, settings, c.quads, {}).quads, c.asked);
    }

    // The defaults, checked before the settings are changed below. The same settings object is
    // reused from here on, so the order of these blocks matters.
    QuantizeRequest plain = quantize_request(method, settings, 100.0, {});
    EXPECT_FALSE(plain.closing_work);
    EXPECT_EQ(plain.tolerance, 0.02);
    EXPECT_TRUE(plain.close_loops);
    EXPECT_FALSE(plain.merge_singularities);
    EXPECT_FALSE(plain.slow);  // only the slow quality poses the slow search

    settings.closing_work = 5000;
    settings.close_loops = false;
    settings.merge_singularities = true;
    QuantizeSwitches switches;
    switches.jitter_seed = 9;
    const QuantizeRequest set = quantize_request(method, settings, 100.0, switches);
    EXPECT_EQ(set.closing_work, 5000u);
    EXPECT_FALSE(set.close_loops);
    EXPECT_TRUE(set.merge_singularities);
    EXPECT_EQ(set.switches, switches);

    // The slow limits reach the request only under this quality, and they pass through the same
    // conversion as the slow budget: 2.5 s becomes 2 seconds and 500000000 nanoseconds.
    settings.quality = Quality::Slow;
    settings.slow_time_limit = 2.5;
    settings.slow_work_limit = 7.0;
    const QuantizeRequest slow = quantize_request(method, settings, 100.0, {});
    ASSERT_TRUE(slow.slow);
    EXPECT_EQ(slow.slow->engine, settings.slow_engine);  // shared, not copied
    EXPECT_EQ(slow.slow->work_limit, 7.0);
    EXPECT_EQ(slow.slow->time_limit.seconds, 2u);
    EXPECT_EQ(slow.slow->time_limit.nanoseconds, 500'000'000u);
}

TEST(LayoutAttemptTest, the_quantizer_switches_carry_every_experiment_switch_and_the_debug_ones) {
    ExperimentSwitches experiment;
    experiment.export_turns = "/tmp/e";
    experiment.lengths = "/tmp/l";
    experiment.aimed = "/tmp/a";
    experiment.cut_rounds = false;
    experiment.aimed_repair = false;
    experiment.corridors = true;
    experiment.active_set = false;
    experiment.deviation_cap = false;
    experiment.deviation_floor = false;
    experiment.fold_guard = false;
    experiment.jitter_seed = 77;
    experiment.extra_draws = 3;
    experiment.active_set_floor = 0.25;
    experiment.close_ways = std::vector<std::uint64_t>{4, 1};
    // The debug switches depend on whether a variable is set, not on what it says:
    // QUORVEL_DEBUG_TURNS holds "0" and debug_turns still comes out true, while the ones given
    // nullptr come out false. The guards need names, since an unnamed temporary would be destroyed
    // before quantize_switches reads the environment.
    const ScopedEnv tubes("QUORVEL_DEBUG_TUBES", ""), work("QUORVEL_DEBUG_WORK", nullptr),
        turns("QUORVEL_DEBUG_TURNS", "0"), corridors("QUORVEL_DEBUG_CORRIDORS", nullptr),
        repair("QUORVEL_DEBUG_REPAIR", ""), pass("QUORVEL_PASS_SEARCH", "");
    // Spelled out field by field, so that a switch lost or crossed with another on the way shows
    // as a difference. pass_search comes from the environment, like the debug flags, and not from
    // the experiment values set above.
    const QuantizeSwitches expected{.export_turns = "/tmp/e",
                                    .lengths = "/tmp/l",
                                    .aimed = "/tmp/a",
                                    .cut_rounds = false,
                                    .aimed_repair = false,
                                    .corridors = true,
                                    .active_set = false,
                                    .deviation_cap = false,
                                    .deviation_floor = false,
                                    .fold_guard = false,
                                    .jitter_seed = 77,
                                    .extra_draws = 3,
                                    .active_set_floor = 0.25,
                                    .close_ways = std::vector<std::uint64_t>{4, 1},
                                    .pass_search = true,
                                    .debug_tubes = true,
                                    .debug_work = false,
                                    .debug_turns = true,
                                    .debug_corridors = false,
                                    .debug_repair = true};
    EXPECT_EQ(quantize_switches(experiment), expected);
}

// Folds are compared first and the score only breaks ties: 4 folds at 0.9 beat 5 at 0.1. An equal
// score does not replace the best, so among equals the earlier lengths stay. An infinite best
// score yields to any finite one at the same folds, but not to another infinity.
TEST(LayoutAttemptTest, other_lengths_win_on_fewer_folds_then_on_a_lower_score) {
    const struct {
        FoldScore best;
        FoldScore candidate;
        bool wins;
    } cases[] = {
        {{5, 0.1}, {4, 0.9}, true},
        {{5, 0.5}, {5, 0.4}, true},
        {{5, 0.5}, {5, 0.5}, false},
        {{5, 0.4}, {5, 0.5}, false},
        {{5, 0.1}, {6, 0.0}, false},
        {{5, kInf}, {5, 0.7}, true},
        {{5, kInf}, {5, kInf}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replaces_best(c.best, c.candidate), c.wins)
            << c.best.folds << " " << c.best.score << " " << c.candidate.folds << " "
            << c.candidate.score;
}

// ---- Whole attempts on small meshes.

Settings quads_target(std::uint64_t quads) {
    Settings settings = default_settings();
    settings.size_target = SizeTarget::Quads{quads};
    return settings;
}

std::vector<std::string> timing_labels(const RemeshOutput& output) {
    std::vector<std::string> labels;
    for (const Timing& t : output.timings) labels.push_back(t.label);
    return labels;
}

// The quad target travels inside the settings, while the budget is an argument of its own; the
// tests here pass ten times the target. No guides are given, so a test that needs a curve has to
// call run_layout_attempt itself.
Result<AttemptOutcome> attempt(const TriMesh& mesh, std::uint64_t quads, std::uint64_t budget,
                               Recorder& recorder, LineMode line_mode = 0) {
    return run_layout_attempt(QuadLayoutConstants{}, mesh, Guides{}, quads_target(quads), budget,
                              true, AcuteMode::Held, line_mode, recorder);
}

// Used for failure messages. The last return stands for AttemptDone, the one alternative left
// after the two checks.
std::string describe(const AttemptOutcome& outcome) {
    if (const auto* failed = std::get_if<AttemptFailed>(&outcome))
        return "failed: " + std::string(failed->reason);
    if (std::holds_alternative<AttemptLinesLetGo>(outcome)) return "lines let go";
    return "done";
}

// The input comes back as a surface of quads only, of the input's kind
// (closed stays closed, borders keep their loops), with the stages and
// timings in the attempt's order.
void expect_quads_like(const TriMesh& input, const AttemptOutcome& outcome, std::uint64_t quads) {
    const auto* done = std::get_if<AttemptDone>(&outcome);
    // A failed ASSERT returns from this helper alone and the calling test goes on, which is why
    // callers that read the outcome afterwards check it again.
    ASSERT_TRUE(done) << describe(outcome);
    const RemeshOutput& output = done->output;
    const SurfaceTopology before = surface_topology(input);
    const SurfaceTopology after = surface_topology(output.mesh);
    // Only whether there is a border is compared, not its number of edges, as remeshing divides
    // the border anew. The loops, parts and Euler number do have to match exactly.
    EXPECT_EQ(after.border_edges == 0, before.border_edges == 0);
    EXPECT_EQ(after.border_loops, before.border_loops);
    EXPECT_EQ(after.non_manifold_edges, 0u);
    EXPECT_EQ(after.misoriented_edges, 0u);
    EXPECT_EQ(after.euler, before.euler);
    EXPECT_EQ(after.parts, before.parts);
    EXPECT_EQ(output.stats, poly_mesh_stats(output.mesh));
    EXPECT_GT(output.stats.faces, 0u);
    EXPECT_EQ(output.stats.quads, output.stats.faces);
    // Both bounds are strict and wide, as the attempt aims at the count without hitting it: for a
    // target of 150, anything from 76 to 299 quads passes.
    EXPECT_GT(output.stats.quads, quads / 2);
    EXPECT_LT(output.stats.quads, quads * 2);
    std::vector<std::string> labels = timing_labels(output);
    // Lengths that held turns are compared with the others for folds last.
    if (!labels.empty() && labels.back() == "folds") labels.pop_back();
    const std::vector<std::string> tail{"layout", "quantization", "meshing", "relaxation"};
    // Guards the iterator arithmetic below, which needs four labels, plus one for the preprocess
    // label in front. What lies between the front and the tail is left open.
    ASSERT_GE(labels.size(), tail.size() + 1);
    EXPECT_EQ(labels.front(), "preprocess");
    EXPECT_EQ(std::vector<std::string>(labels.end() - 4, labels.end()), tail);
}

TEST(LayoutAttemptTest, a_cube_comes_back_as_closed_quads_with_its_edges_hard) {
    LogRecorder recorder;
    recorder.wants = true;
    const TriMesh cube = fixtures::cube();
    auto outcome = attempt(cube, 150, 1500, recorder);
    ASSERT_TRUE(outcome) << display_error(outcome.error());
    expect_quads_like(cube, *outcome, 150);
    const auto* done = std::get_if<AttemptDone>(&*outcome);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->hard_edges_let_go, 0u);
    // The cube has twelve edges of length 1, so hard edges that cover each of them once add up to
    // 12. A gap or an edge counted twice would move the sum.
    double length = 0.0;
    for (const auto& [a, b] : done->output.hard_edges)
        length += (done->output.mesh.positions[a] - done->output.mesh.positions[b]).norm();
    EXPECT_NEAR(length, 12.0, 1e-3);

    // The quantizer reports its own steps with names such as "quantization 1/13". The trailing
    // space in the prefix drops those and keeps the plain "quantization" stage, so the list does
    // not depend on how many steps it took.
    std::vector<std::string> stages;
    for (const std::string& s : recorder.stages)
        if (!s.starts_with("quantization ")) stages.push_back(s);
    EXPECT_EQ(stages, (std::vector<std::string>{"preprocessing", "sizing", "cross field",
                                                "singularities",
                                                "layout", "quantization", "meshing",
                                                "relaxation", "fitting"}));
    EXPECT_NE(std::find(recorder.names.begin(), recorder.names.end(), "meshing/quads"),
              recorder.names.end());
}

TEST(LayoutAttemptTest, a_sphere_comes_back_as_closed_quads) {
    NullRecorder recorder;
    const TriMesh sphere = test::test_mesh("sphere966.off");
    auto outcome = attempt(sphere, 300, 3000, recorder);
    ASSERT_TRUE(outcome) << display_error(outcome.error());
    expect_quads_like(sphere, *outcome, 300);
}

// Both inputs have a border, so here the helper's checks of border loops matter, and a result that
// closed the hole would fail.
TEST(LayoutAttemptTest, open_meshes_come_back_as_quads_with_their_borders) {
    const struct {
        const char* what;
        TriMesh mesh;
    } cases[] = {{"square", fixtures::plane(6)}, {"open cube", fixtures::open_cube()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NullRecorder recorder;
        auto outcome = attempt(c.mesh, 120, 1200, recorder);
        ASSERT_TRUE(outcome) << display_error(outcome.error());
        expect_quads_like(c.mesh, *outcome, 120);
    }
}

// A drawn curve across the cube's top comes out as result edges along it
// and is not counted as let go; the fold repair and the fold count run on
// its segments.
TEST(LayoutAttemptTest, a_drawn_curve_comes_out_as_edges_along_it) {
    GuideLists guides;
    // Runs straight across the top at x = 0.5 and z = 1, with a length of 1. Those are the
    // coordinates the edge checks below hold the result to.
    guides.curves.push_back(Curve{{Vec3(0.5, 0, 1), Vec3(0.5, 0.5, 1), Vec3(0.5, 1, 1)}});
    const TriMesh cube = fixtures::cube();
    // Mode 0 would accept a lost line, while mode 3 refuses lost hard edges. The curve has to
    // survive in both, so its presence is not owed to the stricter mode.
    for (const LineMode mode : {LineMode{0}, LineMode{3}}) {
        SCOPED_TRACE(int(mode));
        NullRecorder recorder;
        auto outcome = run_layout_attempt(QuadLayoutConstants{}, cube, guides.view(),
                                          quads_target(150), 1500, true, AcuteMode::Held, mode,
                                          recorder);
        ASSERT_TRUE(outcome) << display_error(outcome.error());
        expect_quads_like(cube, *outcome, 150);
        const auto* done = std::get_if<AttemptDone>(&*outcome);
        ASSERT_TRUE(done);
        EXPECT_TRUE(done->output.curves_let_go.empty());
        // Without this an empty list would pass through the loop below with no check made.
        ASSERT_FALSE(done->output.curve_edges.empty());
        double length = 0.0;
        for (const CurveEdge& e : done->output.curve_edges) {
            const Vec3& a = done->output.mesh.positions[e.a];
            const Vec3& b = done->output.mesh.positions[e.b];
            EXPECT_EQ(e.curve, 0u);
            EXPECT_NEAR(a.x(), 0.5, 1e-3);
            EXPECT_NEAR(b.x(), 0.5, 1e-3);
            EXPECT_NEAR(a.z(), 1.0, 1e-3);
            EXPECT_NEAR(b.z(), 1.0, 1e-3);
            length += (a - b).norm();
        }
        // Odd counts across the top leave the line's ends bent off the curve.
        EXPECT_GT(length, 0.5);
    }
}

// Every stage of the attempt, the quantizer's own among them, is a point
// where the caller can stop it.
TEST(LayoutAttemptTest, a_stop_ends_the_attempt_at_the_stage_asked) {
    for (const char* stage : {"layout", "quantization", "quantization 1/13", "meshing",
                              "relaxation"}) {
        SCOPED_TRACE(stage);
        LogRecorder recorder;
        recorder.stop_at = stage;
        auto outcome = attempt(fixtures::cube(), 100, 1000, recorder);
        ASSERT_FALSE(outcome) << describe(*outcome);
        EXPECT_EQ(outcome.error().kind(), ErrorKind::Stopped);
        // The stage that was stopped is itself recorded, and being the last one shows that no
        // later stage began.
        EXPECT_EQ(recorder.stages.back(), stage);
    }
}

TEST(LayoutAttemptTest, a_malformed_experiment_switch_ends_the_attempt_with_its_error) {
    // "many" is not a number, so reading the seed fails. The last stage seen is "quantization",
    // which shows that the switches are read only once that stage has begun, and that a bad value
    // is reported as an error and not replaced by a default.
    const ScopedEnv seed("QUORVEL_JITTER_SEED", "many");
    LogRecorder recorder;
    auto outcome = attempt(fixtures::cube(), 100, 1000, recorder);
    ASSERT_FALSE(outcome) << describe(*outcome);
    EXPECT_EQ(outcome.error().kind(), ErrorKind::InvalidParameters);
    EXPECT_EQ(recorder.stages.back(), "quantization");
}

// The largest run here: for a target of 2000 the helper accepts 1001 to 3999 quads.
TEST(LayoutAttemptTest, slow_fandisk_comes_back_as_closed_quads) {
    NullRecorder recorder;
    const TriMesh fandisk = test::test_mesh("fandisk.off");
    auto outcome = attempt(fandisk, 2000, 20000, recorder);
    ASSERT_TRUE(outcome) << display_error(outcome.error());
    expect_quads_like(fandisk, *outcome, 2000);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
