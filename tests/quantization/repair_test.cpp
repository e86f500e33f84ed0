/*
 * Checks the repair that lowers the shifts of turns by changing whole arc lengths along walks. The
 * tests go from the inside out: the tracker that keeps total shifts for two sets of lengths, the
 * judges that take or refuse one walk, the quad guard, lattice and corridor rules, and then
 * repair_lengths with its repair and aimed phases. Many cases share one twisted cylinder of eight
 * arcs, the lengths kRaisedTwo and the walk kLower, so the same numbers return from test to test.
 * Spared-work counters and captured stderr show which path was taken where the lengths alone would
 * not.
 */
#include "quantization/repair.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "quantization/lattice.hpp"
#include "quantization/lattice_check.hpp"
#include "quantization/patch_frames.hpp"
#include "quantization/plain_search.hpp"
#include "support/layout_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Arcs of twisted_cylinder_layout, in the order the fixture makes them: the
// seam e6 meets the first patch raised by the border arc e5, and the second
// patch's side 1 is e6 followed by e7. Balanced lengths have e5 = e7; the
// walk e5 - 1, e6 + 1, e7 - 1 (through the outer border) lowers the raise.
enum Arc : std::uint64_t { e0, e1, e2, e3, e4, e5, e6, e7 };

// Fills in just what these tests vary. The side is fixed at 1, and along stays empty unless a case
// needs the change of loop length for the parity shortcut.
Turn turn_of(LengthForm shift, LengthForm along = {}, std::uint64_t patch = 0) {
    Turn t;
    t.shift = std::move(shift);
    t.along = std::move(along);
    t.patch = patch;
    t.side = 1;
    return t;
}

// Sides 5, height 10, raise 2: every arc at its whole length.
const std::vector<std::int64_t> kRaisedTwo = {5, 5, 10, 5, 5, 2, 8, 2};
// The walk that lowers the raise by one.
const std::vector<std::int64_t> kLower = {0, 0, 0, 0, 0, -1, 1, -1};

// These counters keep adding up across calls, so the tests read them before and after a call and
// compare the difference. Counts left by earlier tests then do not matter.
std::uint64_t spared_meshes() { return spared_work().quad_meshes_built.load(); }
std::uint64_t spared_aimed() { return spared_work().aimed_walks_judged.load(); }
std::uint64_t spared_turns() { return spared_work().turns_aimed_at.load(); }

// Plain costs of weight 1 around the given targets.
struct UnitCosts {
    // Must stay declared before weights and lower: members are initialized in this order, and the
    // other two take their size from targets after the argument has been moved into it.
    std::vector<double> targets;
    std::vector<double> weights;
    std::vector<std::int64_t> lower;

    explicit UnitCosts(std::vector<double> t)
        : targets(std::move(t)), weights(targets.size(), 1.0), lower(targets.size(), 0) {}
    LengthCosts view() const { return {.targets = targets, .weights = weights, .lower = lower}; }
};

// The braces make a vector with the total as its one element, which is why callers take [0].
std::vector<double> sum_abs(const std::vector<double>& shifts) {
    double total = 0.0;
    for (const double s : shifts) total += std::abs(s);
    return {total};
}

// Compares the tracker's running totals with a full evaluation of all turns over 200 random walks.
// The lengths are neither balanced nor kept above 0 here, since a shift is just a linear form and
// has a value at any lengths.
TEST(LengthRepairTest, tracker_totals_follow_walks_and_a_taken_walk_is_not_evaluated_again) {
    // The fixed seed keeps the turns and walks the same from run to run with a given standard
    // library.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> coef(-2, 2), arc(0, 7), step(-1, 1);
    std::vector<Turn> turns;
    for (int k = 0; k < 6; ++k) {
        LengthForm f;
        // The three draws can name the same arc more than once, and a coefficient can be 0, so the
        // form goes through normalize_form before the tracker sees it. Coefficients are multiples
        // of 0.5, which doubles hold exactly.
        for (int j = 0; j < 3; ++j) f.push_back({std::uint64_t(arc(rng)), 0.5 * coef(rng)});
        turns.push_back(turn_of(normalize_form(f)));
    }
    turns.push_back(turn_of({}));  // names no arc: never recomputed, always 0
    ShiftTracker tracker = make_shift_tracker(turns, 8);
    std::vector<std::int64_t> lengths = kRaisedTwo;
    for (int walk = 0; walk < 200; ++walk) {
        std::vector<std::int64_t> next = lengths;
        // Every third walk is multiplied by 0 and changes nothing, which covers asking about new
        // lengths equal to the old ones. The random step is still drawn, so the sequence does not
        // depend on this choice.
        for (std::int64_t& l : next) l += step(rng) * (walk % 3 == 0 ? 0 : 1);
        const double expected = sum_abs(turn_shifts(turns, next))[0];
        EXPECT_DOUBLE_EQ(total_shift_after(tracker, lengths, next), expected);
        // The answer for the new lengths is held in slot B until the next question shows whether
        // the walk was taken.
        EXPECT_EQ(tracker.b.key, next);
        // No turn may stay marked between questions.
        EXPECT_EQ(std::count(tracker.marks.begin(), tracker.marks.end(), 1), 0);
        if (walk % 2 == 0) {
            // Taken: the next question about the new lengths swaps slot B in.
            const std::vector<double> shifts = tracker.b.shifts;
            EXPECT_DOUBLE_EQ(total_shift(tracker, next), expected);
            EXPECT_EQ(tracker.a.key, next);
            EXPECT_EQ(tracker.a.shifts, shifts);
            EXPECT_EQ(tracker.b.key, lengths);
            lengths = next;
        }
        // After an odd walk the lengths are unchanged, so this shows that asking about a refused
        // walk did not spoil the totals for the current lengths. After an even walk it asks again
        // about the lengths just swapped in.
        EXPECT_DOUBLE_EQ(total_shift(tracker, lengths), sum_abs(turn_shifts(turns, lengths))[0]);
    }
}

// The third turn names no arc: it appears in no arc's list but still has its own mark, hence three
// marks. Neither slot is filled before the first question, so there is nothing to reuse at that
// point.
TEST(LengthRepairTest, tracker_lists_each_turn_once_per_arc_it_names) {
    const std::vector<Turn> turns = {turn_of({{e2, 1.0}, {e6, -1.0}}), turn_of({{e6, 2.0}}),
                                     turn_of({})};
    const ShiftTracker tracker = make_shift_tracker(turns, 8);
    EXPECT_EQ(tracker.arc_turns[e2], (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(tracker.arc_turns[e6], (std::vector<std::uint64_t>{0, 1}));
    EXPECT_TRUE(tracker.arc_turns[e0].empty());
    EXPECT_EQ(tracker.marks.size(), 3u);
    EXPECT_FALSE(tracker.a.filled);
    EXPECT_FALSE(tracker.b.filled);
}

// One case for judge_walk. The walk is the same in each: e5 goes 2 -> 1, e6 goes 8 -> 9 and e7
// goes 2 -> 1, so the forms and targets alone decide the result.
struct JudgeCase {
    const char* what;
    LengthForm shift;       // the one found turn; empty: no turn found
    std::vector<double> targets;
    std::vector<LengthForm> above;  // one corridor when not empty
    std::vector<LengthForm> below;
    bool taken;
};

// The cases sit on both sides of each limit: the total shift must fall by more than 0.5, and the
// cost must stay below twice that fall. With targets 2, 8.5 and 2, e5 and e7 each add 1 and e6
// adds nothing, as 8 and 9 are equally far from 8.5. That is cost 2 against a drop of 1, which is
// refused; moving the last target to 1.9 brings the cost to 1.8, which is taken.
std::vector<JudgeCase> judge_cases() {
    // Targets of e5 1.5, e6 8.5, e7 1.5 make the walk cost nothing.
    const std::vector<double> free = {5, 5, 10, 5, 5, 1.5, 8.5, 1.5};
    return {
        {"a drop of 1 at no cost", {{e5, 1.0}}, free, {}, {}, true},
        {"a drop of exactly 0.5", {{e5, 0.5}}, free, {}, {}, false},
        {"a drop of just over 0.5", {{e5, 0.5000001}}, free, {}, {}, true},
        {"cost twice the drop", {{e5, 1.0}}, {5, 5, 10, 5, 5, 2, 8.5, 2}, {}, {}, false},
        {"cost just under twice the drop", {{e5, 1.0}}, {5, 5, 10, 5, 5, 2, 8.5, 1.9}, {}, {}, true},
        {"no turn found", {}, free, {}, {}, false},
        {"a shift that rises", {{e5, -1.0}, {e0, 0.8}}, free, {}, {}, false},
        // Room 4 - 2.5 - 1 = 0.5 before, 2 - 2.5 - 1 = -1.5 after.
        {"a corridor loses its room", {{e5, 1.0}}, free, {{{e5, 2.0}}}, {{{e0, -0.5}}}, false},
        // Room -0.5 before: a corridor already without room stops nothing.
        {"a corridor already without room", {{e5, 1.0}}, free, {{{e5, 2.0}}}, {{{e0, -0.7}}}, true},
    };
}

// Runs each case with and without the debug switch. The verdict must be the same both times; only
// the work spared and the text printed may differ.
TEST(LengthRepairTest, judge_walk_takes_a_walk_only_for_a_real_drop_worth_its_cost_and_sound) {
    const Layout layout = fixtures::twisted_cylinder_layout(5, 5, 10, 2);
    const std::vector<PatchSideArcs> sides = patch_side_arcs(layout);
    for (const bool debug : {false, true}) {
        for (const JudgeCase& c : judge_cases()) {
            SCOPED_TRACE(std::string(c.what) + (debug ? " (debug)" : ""));
            std::vector<Turn> found;
            if (!c.shift.empty()) found.push_back(turn_of(c.shift));
            ShiftTracker tracker = make_shift_tracker(found, layout.arcs.size());
            const UnitCosts costs(c.targets);
            std::vector<StripCorridor> corridors;
            // A case without forms above means no corridor at all, not a corridor with empty
            // sides.
            if (!c.above.empty()) corridors.push_back({c.above, c.below});
            JudgeContext judge{.tracker = tracker,
                               .costs = costs.view(),
                               .patch_sides = sides,
                               .corridors = corridors,
                               .layout = layout,
                               .debug_repair = debug};
            const std::uint64_t spared = spared_meshes();
            // Only one stderr capture can be open at a time, so it has to be closed again before
            // any later capture starts.
            testing::internal::CaptureStderr();
            EXPECT_EQ(judge_walk(judge, kRaisedTwo, kLower), c.taken);
            const std::string err = testing::internal::GetCapturedStderr();
            // The refused corridor case passes the drop and cost tests and fails later, so it does
            // not count as spared. Any new refusal that comes after those two tests has to be left
            // out here as well.
            const bool cheap_refusal = !c.taken && c.above.empty();
            // Only the walks the cheap tests turn down spare a lattice, and
            // under the debug switch none is spared.
            EXPECT_EQ(spared_meshes() - spared, cheap_refusal && !debug ? 1u : 0u);
            if (debug)
                EXPECT_EQ(err.rfind("    walk of 3 arcs: shift ", 0), 0u) << err;
            else
                EXPECT_EQ(err, "");
        }
    }
}

// One case for judge_aimed_walk, again with the walk kLower. The two verdicts differ only where
// the parity shortcut refuses the walk, since the debug switch has every walk judged in full.
struct AimedCase {
    const char* what;
    LengthForm aimed;  // the aimed turn, found first
    LengthForm other;  // a second found turn; empty: none
    LengthForm along;
    std::vector<double> targets;
    bool sphere;
    bool taken;
    bool taken_under_debug;
    bool parity_spared;  // turned down by the parity shortcut
};

// The aimed turn has to come down by more than 0.5 and the total may stay level but not rise. With
// the total level, the cost limit is twice the aimed drop, so 1.8 passes and 2 does not. In the
// case where the total rises, the other turn goes from -16 + 16 = 0 to -16 + 18 = 2, which takes
// the total from 2 to 3.
std::vector<AimedCase> aimed_cases() {
    const std::vector<double> free = {5, 5, 10, 5, 5, 1.5, 8.5, 1.5};
    const std::vector<double> cost_two = {5, 5, 10, 5, 5, 2, 8.5, 2};
    const std::vector<double> cost_under_two = {5, 5, 10, 5, 5, 2, 8.5, 1.9};
    // The other turn goes 0 -> 1 while the aimed one goes 2 -> 1: the total
    // stays 2.
    const LengthForm rising = {{e0, -1.6}, {e6, 1.0}};
    // e0 and e1 are not on the walk, so the loop length stays 10 and its change is 0.
    const LengthForm around = {{e0, 1.0}, {e1, 1.0}};  // the walk leaves it: even change
    // e6 goes 8 -> 9.
    const LengthForm odd = {{e6, 1.0}};                // the walk adds 1: odd change
    // At the start lengths -2 + 1 = -1 exactly, then 0.
    const LengthForm minus_one = {{e0, 0.2}, {e5, -1.0}};
    return {
        {"aimed drop 1, total unchanged, cost 0", {{e5, 1.0}}, rising, {}, free, false, true, true, false},
        {"total unchanged, cost just under 2", {{e5, 1.0}}, rising, {}, cost_under_two, false, true, true, false},
        {"total unchanged, cost 2", {{e5, 1.0}}, rising, {}, cost_two, false, false, false, false},
        {"total drops by 1: cost 2 is too much", {{e5, 1.0}}, {}, {}, cost_two, false, false, false, false},
        {"the total rises", {{e5, 1.0}}, {{e0, -3.2}, {e6, 2.0}}, {}, free, false, false, false, false},
        {"aimed drop of only 0.5", {{e5, 0.5}}, {}, {}, free, false, false, false, false},
        {"sphere, shift -1, even along change", minus_one, {}, around, free, true, false, true, true},
        {"sphere, shift -1, odd along change", minus_one, {}, odd, free, true, true, true, false},
        {"no sphere, shift -1, even along change", minus_one, {}, around, free, false, true, true, false},
        {"sphere, shift -2: no shortcut", {{e5, 1.0}}, {}, around, free, true, true, true, false},
    };
}

// Shows that the aimed judge accepts a walk that merely moves shift from the aimed turn to
// another, which judge_walk would refuse for want of a drop in the total. No corridors or quad
// guard are set, so they play no part here.
TEST(LengthRepairTest, judge_aimed_walk_wants_the_aimed_shift_down_without_raising_the_total) {
    const Layout layout = fixtures::twisted_cylinder_layout(5, 5, 10, 2);
    const std::vector<PatchSideArcs> sides = patch_side_arcs(layout);
    for (const bool debug : {false, true}) {
        for (const AimedCase& c : aimed_cases()) {
            SCOPED_TRACE(std::string(c.what) + (debug ? " (debug)" : ""));
            // The aimed turn is also the first found turn, so its own shift is part of the total
            // the tracker keeps.
            std::vector<Turn> found = {turn_of(c.aimed, c.along)};
            if (!c.other.empty()) found.push_back(turn_of(c.other));
            ShiftTracker tracker = make_shift_tracker(found, layout.arcs.size());
            const UnitCosts costs(c.targets);
            AimedJudgeContext aimed{.sphere = c.sphere,
                                    .turn = found[0],
                                    .judge = {.tracker = tracker,
                                              .costs = costs.view(),
                                              .patch_sides = sides,
                                              .layout = layout,
                                              .debug_repair = debug}};
            const std::uint64_t spared = spared_aimed();
            testing::internal::CaptureStderr();
            EXPECT_EQ(judge_aimed_walk(aimed, kRaisedTwo, kLower), debug ? c.taken_under_debug : c.taken);
            const std::string err = testing::internal::GetCapturedStderr();
            // The shortcut needs three things at once: the sphere flag, a shift of size 1 and an
            // even change along the loop. The neighbouring cases each take away one of them and
            // are judged in full.
            EXPECT_EQ(spared_aimed() - spared, c.parity_spared && !debug ? 1u : 0u);
            if (debug)
                EXPECT_EQ(err.rfind("    aimed walk: turn ", 0), 0u) << err;
            else
                EXPECT_EQ(err, "");
        }
    }
}

// Fixes the exact debug lines, spaces and digits included, so a change of format has to be made
// here too.
TEST(LengthRepairTest, judges_print_each_walk_under_the_debug_switch) {
    const Layout layout = fixtures::twisted_cylinder_layout(5, 5, 10, 2);
    const std::vector<PatchSideArcs> sides = patch_side_arcs(layout);
    // The aimed shift is -1 and the walk leaves its loop length alone: on a
    // sphere it would be turned down unjudged without the switch.
    const std::vector<Turn> found = {turn_of({{e0, 0.2}, {e5, -1.0}}, {{e0, 1.0}})};
    ShiftTracker tracker = make_shift_tracker(found, layout.arcs.size());
    // The cost of 1.80 is 1 for e5, nothing for e6 and 0.8 for e7, whose distance from 1.9 grows
    // from 0.1 to 0.9.
    const UnitCosts costs({5, 5, 10, 5, 5, 2, 8.5, 1.9});
    JudgeContext judge{.tracker = tracker, .costs = costs.view(), .patch_sides = sides,
                       .layout = layout, .debug_repair = true};
    testing::internal::CaptureStderr();
    EXPECT_TRUE(judge_walk(judge, kRaisedTwo, kLower));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "    walk of 3 arcs: shift 1.0 -> 0.0, cost 1.80, sound true\n");
    // Both judges use the same tracker, which has already been asked about this walk. The aimed
    // line prints the turn's signed shift, 0.2 x 5 - 2 = -1, while the total is a sum of sizes and
    // prints as 1.
    AimedJudgeContext aimed{.sphere = true, .turn = found[0], .judge = judge};
    testing::internal::CaptureStderr();
    EXPECT_TRUE(judge_aimed_walk(aimed, kRaisedTwo, kLower));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "    aimed walk: turn -1 -> 0, all 1 -> 0, cost 1.80, sound true\n");
}

// The quad guard lets a walk end within the allowed distance of the wanted count, or no farther
// from it than the walk began. From 95, which is 5 away from 100, 105 is allowed but 94 and 106
// are 6 away. From 99 the limit is the allowed 2, so 102 passes and 103 does not.
TEST(LengthRepairTest, walk_stays_sound_within_the_quad_guard_and_on_a_sound_lattice) {
    // One rectangle: bottom, top, left, right; quads = width x height.
    const Layout layout = fixtures::grid_layout({1.0}, {1.0});
    const std::vector<PatchSideArcs> sides = patch_side_arcs(layout);
    // Opposite sides are equal by construction, so in the guard cases only the quad count can
    // decide. The unbalanced case has to write out its four lengths by hand.
    const auto rect = [](std::int64_t w, std::int64_t h) { return std::vector<std::int64_t>{w, w, h, h}; };
    const struct {
        const char* what;
        std::optional<QuadGuard> guard;
        std::vector<std::int64_t> from, to;
        bool sound;
    } cases[] = {
        {"no guard", std::nullopt, rect(5, 19), rect(5, 21), true},
        {"95 -> 105 for 100 +- 2: no farther than before", QuadGuard{100, 2}, rect(5, 19), rect(5, 21), true},
        {"95 -> 94 for 100 +- 2: farther", QuadGuard{100, 2}, rect(5, 19), rect(2, 47), false},
        {"95 -> 106 for 100 +- 2: farther", QuadGuard{100, 2}, rect(5, 19), rect(2, 53), false},
        {"99 -> 102 for 100 +- 2: within allowed", QuadGuard{100, 2}, rect(9, 11), rect(6, 17), true},
        {"99 -> 103 for 100 +- 2", QuadGuard{100, 2}, rect(9, 11), rect(1, 103), false},
        {"unbalanced: no sound lattice", std::nullopt, rect(5, 19), {5, 6, 19, 19}, false},
        {"a side of length 0", std::nullopt, rect(5, 19), rect(0, 19), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(walk_stays_sound(c.guard, sides, c.from, c.to, {}, layout, false), c.sound);
    }
}

// Arc 0 falls from 3 to 1 and arc 1 stays at 1. A room of exactly 0 is still room, and only a
// change from room to none refuses the walk.
TEST(LengthRepairTest, corridors_kept_unless_one_with_room_loses_it) {
    // Room of a corridor: least value above + least value below - 1.
    const std::vector<std::int64_t> from = {3, 1}, to = {1, 1};
    using Forms = std::vector<LengthForm>;
    const Forms arc0 = {{{0, 1.0}}}, arc1 = {{{1, 1.0}}}, none;
    const Forms minus_arc1 = {{{1, -1.0}}}, zero = {{{1, 0.0}}};
    // Taking the least form gives 3 - 1 - 1 = 1 before and 1 - 1 - 1 = -1 after. The first form
    // alone would give 5 - 1 - 1 = 3 both times and hide the loss.
    const Forms two_above = {{{1, 5.0}}, {{0, 1.0}}};  // 5 and 3, then 5 and 1
    const Forms half = {{{1, 0.5}}}, fifth = {{{1, 0.2}}};
    // The value is NaN before the walk as well as after it. The walk is still refused, so a NaN
    // before does not pass for a corridor that had no room to begin with.
    const Forms nan_form = {{{0, kNaN}}};
    const struct {
        const char* what;
        std::vector<std::pair<Forms, Forms>> corridors;  // above, below
        bool kept;
    } cases[] = {
        {"no corridors", {}, true},
        {"room 3 -> 1", {{arc0, arc1}}, true},
        {"room 2 -> 0: still room", {{arc0, zero}}, true},
        {"room 1 -> -1: lost", {{arc0, minus_arc1}}, false},
        {"lost by the second corridor", {{arc1, arc1}, {arc0, minus_arc1}}, false},
        {"the least form above decides", {{two_above, minus_arc1}}, false},
        {"room -0.3 -> -0.3: had none", {{half, fifth}}, true},
        {"nothing below: always room", {{arc0, none}}, true},
        {"a NaN room after counts as none", {{nan_form, arc1}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<StripCorridor> corridors;
        for (const auto& [above, below] : c.corridors) corridors.push_back({above, below});
        EXPECT_EQ(corridors_kept(corridors, from, to), c.kept);
    }
}

// The twisted cylinder with sides 5, height 10 and a raise of `raise`, its
// move graph, and the found turn whose shift is the whole raise e5.
struct Cylinder {
    // Must stay the first member: the graph and the real lengths are computed from it in the
    // constructor's initializer list, which runs in declaration order.
    Layout layout;
    MoveGraph graph;
    std::vector<double> real;
    QuantizeRequest request;

    // The raise is that of the real lengths and may be a fraction. It sets what the repair steers
    // towards, while the whole lengths it starts from are given to repair() and are raised by 2
    // unless a test says otherwise.
    explicit Cylinder(double raise)
        : layout(fixtures::twisted_cylinder_layout(5, 5, 10, raise)),
          graph(build_move_graph(layout_arc_junctions(layout))),
          real(fixtures::map_lengths(layout)) {}

    // Works on its own copy of the start lengths and returns the result, so one Cylinder can serve
    // several runs. The counts of the run are left in work. The context has no quad guard,
    // corridors or sphere flags.
    std::vector<std::int64_t> repair(std::span<const Turn> found, std::span<const Turn> aimed,
                                     std::vector<std::int64_t> lower, QuantizedLengths& work,
                                     std::vector<std::int64_t> lengths = kRaisedTwo) const {
        const RepairContext context{.layout = layout,
                                    .move_graph = graph,
                                    .found = found,
                                    .aimed = aimed,
                                    .request = request};
        repair_lengths(lengths, real, lower, 1.0, context, work);
        return lengths;
    }
};

const std::vector<std::int64_t> kNoLower(8, 0);

// Builds a fresh lattice from the final lengths and checks it, so the result does not rest on the
// verdict the repair reached on the way.
bool sound_lengths(const Layout& layout, std::span<const std::int64_t> lengths) {
    const LatticeCheck check = check_lattice(build_lattice(layout, lengths), layout, false);
    return check.reopen.empty() && check.unexplained == 0;
}

TEST(LengthRepairTest, repair_walks_lower_a_shift_the_price_makes_worth_it) {
    // Targets e5 = e7 = 1.5: going from 2 to 1 costs nothing, so the repair
    // price of 0.5 makes the walk a negative cycle; going on to 0 costs more.
    const Cylinder c(1.5);
    const std::vector<Turn> found = {turn_of({{e5, 1.0}})};
    QuantizedLengths work;
    // Starting from counts other than 0 shows that the repair adds to them: one walk takes moves
    // from 4 to 5.
    work.moves = 4;
    work.scanned = 10;
    const std::vector<std::int64_t> l = c.repair(found, {}, kNoLower, work);
    // Through e6 or through e2: either walk lowers e5 and e7 by one.
    EXPECT_EQ(form_value(found[0].shift, l), 1.0);
    EXPECT_EQ(l[e7], 1);
    EXPECT_TRUE(sides_balanced(c.graph, l));
    EXPECT_TRUE(sound_lengths(c.layout, l));
    EXPECT_EQ(work.moves, 5u);
    EXPECT_GT(work.scanned, 10u);

    // The same walk, nothing found to lower: the lengths stay.
    QuantizedLengths none;
    // The cost of the walk is still 0 here, but without a turn there is no shift to gain from it.
    EXPECT_EQ(c.repair({}, {}, kNoLower, none), kRaisedTwo);
    EXPECT_EQ(none.moves, 0u);
}

TEST(LengthRepairTest, aimed_walks_lower_the_aimed_shift_where_the_repair_price_is_too_weak) {
    // Targets at the lengths: the walk costs 0.78, more than the repair
    // price gives back, and less than the aimed price and twice the drop.
    const Cylinder c(2.0);
    const std::vector<Turn> found = {turn_of({{e5, 1.0}})};
    QuantizedLengths work;
    // The same found turn without an aimed one gives no move, so the move further down can only
    // come from the aimed phase.
    EXPECT_EQ(c.repair(found, {}, kNoLower, work), kRaisedTwo);
    EXPECT_EQ(work.moves, 0u);
    QuantizedLengths aimed_work;
    const std::vector<std::int64_t> l = c.repair(found, found, kNoLower, aimed_work);
    EXPECT_EQ(form_value(found[0].shift, l), 1.0);
    EXPECT_TRUE(sides_balanced(c.graph, l));
    EXPECT_TRUE(sound_lengths(c.layout, l));
    EXPECT_EQ(aimed_work.moves, 1u);
}

// When the coefficients allow it, the lower bounds give the least shift a turn can reach. If the
// turn is already there, no walk can lower it and the search for it is spared. With e5 at 2 and a
// bound of 2 the least shift is 2, so the turn is skipped; with a bound of 1 it can still drop to
// 1.
TEST(LengthRepairTest, aimed_turn_whose_shift_sits_on_its_lower_bounds_is_skipped) {
    const Cylinder c(2.0);
    const std::vector<Turn> found = {turn_of({{e5, 1.0}})};
    const struct {
        const char* what;
        std::int64_t floor;  // lower bound of e5
        std::vector<Turn> aimed;
        std::int64_t e5_after;
        std::uint64_t skipped;
    } cases[] = {
        {"bounds give the shift", 2, found, 2, 1},
        {"bounds give less", 1, found, 1, 0},
        {"both signs: no bound test", 2, {turn_of({{e5, 1.0}, {e6, -0.0001}})}, 2, 0},
        {"closed already: not counted", 2, {turn_of({{e5, 0.2}})}, 2, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::int64_t> lower = kNoLower;
        lower[e5] = k.floor;
        const std::uint64_t before = spared_turns();
        QuantizedLengths work;
        EXPECT_EQ(c.repair(found, k.aimed, lower, work)[e5], k.e5_after);
        EXPECT_EQ(spared_turns() - before, k.skipped);
    }
}

// The NaN or infinity lies in the coefficient, so the shift stays that way at e5 = 2.
TEST(LengthRepairTest, aimed_turn_with_a_shift_that_is_not_finite_starts_no_search) {
    const Cylinder c(2.0);
    const std::vector<Turn> found = {turn_of({{e5, 1.0}})};
    // A run without aimed turns gives the scanning done by the repair phase alone. An equal count
    // later on means that the aimed phase scanned nothing.
    QuantizedLengths plain;
    c.repair(found, {}, kNoLower, plain);
    for (const double bad : {kNaN, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        const std::vector<Turn> aimed = {turn_of({{e5, bad}})};
        QuantizedLengths work;
        EXPECT_EQ(c.repair(found, aimed, kNoLower, work), kRaisedTwo);
        EXPECT_EQ(work.scanned, plain.scanned);
    }
}

TEST(LengthRepairTest, parity_shortcut_on_a_sphere_only_from_sound_lengths) {
    // The aimed shift 0.2 e0 - e5 is exactly 1 at the start and 0 after the
    // walk e5 + 1, e6 - 1, e7 + 1, which leaves the length round the loop
    // (e0 + e1) alone: an even change. The walk costs between the repair and
    // the aimed price, so only the aimed phase proposes it. The cylinder is
    // flagged a sphere, where the shortcut's parity rule does not hold.
    const struct {
        const char* what;
        std::vector<std::int64_t> start;
        std::vector<double> real;
        bool start_sound;
        LengthForm aimed;
    } cases[] = {
        {"sound start: turned down unjudged", {5, 5, 10, 5, 5, 1, 9, 1}, {5, 5, 10, 5, 5, 1, 9, 1},
         true, {{e0, 0.4}, {e5, -1.0}}},
        // e5 of length 0 joins its two end nodes, made singular here.
        {"unsound start: judged in full", {5, 5, 10, 5, 5, 0, 10, 0},
         {5, 5, 10, 5, 5, 0.3, 9.7, 0.3}, false, {{e0, 0.2}, {e5, -1.0}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Cylinder c(1.0);
        c.real = k.real;
        // Both end nodes of e5 are made singular. At length 1 they stay apart and the start is
        // sound; at length 0 they fall together and it is not.
        for (const std::uint32_t node : c.layout.arcs[e5].nodes) {
            c.layout.nodes[node].kind = NodeKind::Singularity;
            c.layout.nodes[node].index = 1;
        }
        const std::vector<PatchSideArcs> sides = patch_side_arcs(c.layout);
        // Judging the start against itself leaves only its own lattice to decide, which confirms
        // that each case begins in the state its name claims.
        ASSERT_EQ(walk_stays_sound(std::nullopt, sides, k.start, k.start, {}, c.layout, false),
                  k.start_sound);
        // At the sound start the shift is 0.4 x 5 - 1 = 1, at the unsound one 0.2 x 5 - 0 = 1.
        // Adding one to e5 brings either to 0.
        const std::vector<Turn> found = {turn_of(k.aimed, {{e0, 1.0}, {e1, 1.0}})};
        const std::vector<std::uint8_t> sphere = {1, 1};
        // Sets the switch on the shared request before building the context, so each run is
        // governed by its own argument and not by the run before it.
        const auto run = [&](bool debug) {
            c.request.switches.debug_repair = debug;
            const RepairContext context{.layout = c.layout,
                                        .move_graph = c.graph,
                                        .found = found,
                                        .aimed = found,
                                        .sphere_flags = sphere,
                                        .request = c.request};
            std::vector<std::int64_t> lengths = k.start;
            QuantizedLengths work;
            testing::internal::CaptureStderr();
            repair_lengths(lengths, c.real, kNoLower, 1.0, context, work);
            // The capture only keeps debug output out of the test log; the text is not checked
            // here.
            testing::internal::GetCapturedStderr();
            return lengths;
        };
        const std::uint64_t spared = spared_aimed();
        const std::vector<std::int64_t> quiet = run(false);
        // Tests for some increase and not for an exact count, since the search may propose the
        // walk more than once.
        EXPECT_EQ(spared_aimed() > spared, k.start_sound);
        const std::vector<std::int64_t> loud = run(true);
        // The full judgement takes the walk from either start. That makes the shortcut visible in
        // the lengths: the quiet run from the sound start is the one that stays put.
        EXPECT_EQ(loud[e5], k.start[e5] + 1);
        EXPECT_EQ(quiet[e5], k.start_sound ? k.start[e5] : k.start[e5] + 1);
    }
}

// The debug switch has walks judged in full that would otherwise be refused early, so this guards
// against that extra work changing which walks are taken.
TEST(LengthRepairTest, debug_switch_changes_no_lengths_and_prints_the_phases) {
    const std::vector<Turn> raise = {turn_of({{e5, 1.0}})};
    const std::vector<Turn> two = {turn_of({{e5, 1.0}}), turn_of({{e0, -1.6}, {e6, 1.0}})};
    const struct {
        const char* what;
        double raise;
        std::vector<Turn> found;
        bool aimed;
        std::vector<std::int64_t> start;
    } cases[] = {
        {"repair walk", 1.5, raise, false, kRaisedTwo},
        {"aimed walk", 2.0, raise, true, kRaisedTwo},
        {"two turns, aimed", 2.0, two, true, kRaisedTwo},
        {"raise 3, aimed", 2.0, raise, true, {5, 5, 10, 5, 5, 3, 7, 3}},
        {"nothing found", 2.0, {}, true, kRaisedTwo},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Cylinder c(k.raise);
        // A view of the case's own found turns, which live as long as the loop. Without the aimed
        // flag it is empty and leaves the aimed phase nothing to do.
        const std::span<const Turn> aimed = k.aimed ? std::span<const Turn>(k.found) : std::span<const Turn>();
        QuantizedLengths quiet_work;
        const std::vector<std::int64_t> quiet = c.repair(k.found, aimed, kNoLower, quiet_work, k.start);
        c.request.switches.debug_repair = true;
        c.request.switches.debug_tubes = true;
        QuantizedLengths loud_work;
        testing::internal::CaptureStderr();
        const std::vector<std::int64_t> loud = c.repair(k.found, aimed, kNoLower, loud_work, k.start);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loud, quiet);
        EXPECT_EQ(loud_work.moves, quiet_work.moves);
        // Even the amount scanned must agree, so the search has to follow the same course and not
        // merely end at the same lengths.
        EXPECT_EQ(loud_work.scanned, quiet_work.scanned);
        EXPECT_NE(err.find("  repaired in "), std::string::npos) << err;
        // Both phase lines are expected in each case, including those with no aimed turns or
        // nothing found.
        EXPECT_NE(err.find("  aimed in "), std::string::npos) << err;
        EXPECT_NE(err.find(" quads\n"), std::string::npos) << err;
    }
}

// Repeats the comparison from starting lengths that plain_search finds for each fixture, together
// with its lower bounds and scale, in place of hand-picked ones.
TEST(LengthRepairTest, debug_switch_changes_no_lengths_on_the_plain_lengths_of_the_fixtures) {
    for (const fixtures::TargetCase& c : fixtures::target_cases()) {
        SCOPED_TRACE(c.what);
        const MoveGraph graph = build_move_graph(layout_arc_junctions(c.layout));
        const std::vector<double> real = fixtures::map_lengths(c.layout);
        QuantizeRequest request{.quads = c.quads, .tolerance = 0.02};
        QuantizedLengths header;
        const PlainLengths plain = plain_search(Quantizer(), c.layout, graph, {}, real, request, header);
        // Shifts made up over the first arcs: the judges only read their values.
        const std::vector<Turn> found = {turn_of({{0, 1.0}, {1, -1.0}}), turn_of({{1, 0.5}, {2, 0.5}})};
        const auto run = [&](bool debug) {
            request.switches.debug_repair = debug;
            const RepairContext context{.layout = c.layout,
                                        .move_graph = graph,
                                        .found = found,
                                        .aimed = found,
                                        .quad_guard = QuadGuard{c.quads, c.quads / 50},
                                        .request = request};
            std::vector<std::int64_t> lengths = plain.lengths;
            QuantizedLengths work;
            testing::internal::CaptureStderr();
            repair_lengths(lengths, real, plain.lower, plain.scale, context, work);
            testing::internal::GetCapturedStderr();
            return std::pair(lengths, work.moves);
        };
        // The two calls may be evaluated in either order. That does no harm, because run sets the
        // switch itself and starts from its own copy of the plain lengths.
        EXPECT_EQ(run(true), run(false));
    }
}

// The turns come from the strips walked at the lengths.
TEST(LengthRepairTest, repair_lowers_the_shift_of_the_strips_walked_at_the_lengths) {
    const struct {
        const char* what;
        double raise;  // of the real lengths; the whole lengths start raised by 2
        bool aimed;
    } cases[] = {
        {"repair walks", 1.5, false},
        {"aimed walks", 2.0, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const Cylinder c(k.raise);
        // The strips are walked at the whole lengths the repair starts from, converted to double,
        // and not at the real lengths of the layout.
        const std::vector<double> start(kRaisedTwo.begin(), kRaisedTwo.end());
        const std::vector<Turn> found =
            walk_strips(c.layout, start, cell_middle_stations(), 100.0, false, true);
        // Without this check the loops over the found turns would pass on an empty list and prove
        // nothing.
        ASSERT_FALSE(found.empty());
        // Each turn picks up the whole raise of 2. The sign may be either way, so only the size is
        // compared.
        for (const Turn& t : found) EXPECT_EQ(std::abs(form_value(t.shift, kRaisedTwo)), 2.0);
        QuantizedLengths work;
        const std::vector<std::int64_t> l =
            c.repair(found, k.aimed ? std::span<const Turn>(found) : std::span<const Turn>(), kNoLower, work);
        // The turns keep their forms, which are evaluated again at the new lengths. Each one has
        // to come down, not just their sum.
        for (const Turn& t : found) EXPECT_LT(std::abs(form_value(t.shift, l)), 2.0);
        EXPECT_TRUE(sides_balanced(c.graph, l));
        EXPECT_TRUE(sound_lengths(c.layout, l));
        // A lower limit only, since several turns are found here and more than one walk may be
        // taken.
        EXPECT_GE(work.moves, 1u);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
