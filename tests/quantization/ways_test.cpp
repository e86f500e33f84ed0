#include "quantization/ways.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "quantization/experiment_files.hpp"
#include "support/layout_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

Turn turn_with(LengthForm shift, std::vector<LengthForm> above = {},
               std::vector<LengthForm> below = {}) {
    Turn t;
    t.shift = std::move(shift);
    t.above = std::move(above);
    t.below = std::move(below);
    return t;
}

TEST(WaysTest, corridor_room_takes_the_first_least_forms) {
    // Lengths per arc: 0 -> 1, 1 -> 2, 2 -> 3.
    const std::vector<double> x = {1.0, 2.0, 3.0};
    const LengthForm a0 = {{0, 1.0}};          // 1
    const LengthForm a1 = {{1, 1.0}};          // 2
    const LengthForm a01 = {{0, 2.0}};         // 2, equal to a1
    const LengthForm neg = {{2, -1.0}};        // -3
    const LengthForm mixed = {{0, 1.0}, {2, 1.0}};  // 4
    struct Case {
        const char* what;
        std::vector<LengthForm> above, below;
        double room;
        std::uint64_t i, j;
    };
    const Case cases[] = {
        {"one form each", {a1}, {a0}, 2.0, 0, 0},
        {"least of several", {mixed, a0, a1}, {a1, neg}, -3.0, 1, 1},
        {"first of equal values", {a1, a01}, {a01, a1}, 3.0, 0, 0},
        {"least below first", {a0}, {a0, mixed}, 1.0, 0, 0},
        {"room -1 below zero", {a0}, {neg}, -3.0, 0, 0},
        {"empty above", {}, {neg}, kInf, 0, 0},
        {"empty below", {neg}, {}, kInf, 0, 0},
        {"both empty", {}, {}, kInf, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Turn t = turn_with({}, c.above, c.below);
        const CorridorRoom r = corridor_room(t, x);
        EXPECT_EQ(r.room, c.room);
        EXPECT_EQ(r.above, c.i);
        EXPECT_EQ(r.below, c.j);
        // The view of the same corridor answers the same.
        const CorridorRoom v = corridor_room(corridor_of(t), x);
        EXPECT_EQ(v.room, r.room);
    }
}

TEST(WaysTest, a_nan_corridor_value_leaves_no_room) {
    const std::vector<double> x = {1.0, kNaN};
    const Turn t = turn_with({}, {{{0, 5.0}}, {{1, 1.0}}}, {{{0, 5.0}}});
    EXPECT_FALSE(corridor_room(t, x).room >= 0.0);
    const std::vector<StripCorridor> corridors = {corridor_of(t)};
    EXPECT_EQ(corridors_without_room(corridors, x), std::vector<std::uint64_t>{0});
}

TEST(WaysTest, corridors_are_picked_by_their_room_in_order) {
    const std::vector<double> x = {1.0, 2.0};
    // Rooms at x: 2, -1, 0 (exactly enough), +inf.
    const std::vector<Turn> kept = {
        turn_with({{0, 1.0}}, {{{1, 1.0}}}, {{{0, 1.0}}}),
        turn_with({{1, 1.0}}, {{{0, 1.0}}}, {{{0, -1.0}}}),
        turn_with({{0, 2.0}}, {{{0, 1.0}}}, {{{0, 0.0}}}),
        turn_with({{0, 3.0}}, {}, {{{1, -5.0}}}),
    };
    EXPECT_TRUE(corridors_with_room(kept, x, false).empty());
    const std::vector<StripCorridor> with = corridors_with_room(kept, x, true);
    ASSERT_EQ(with.size(), 3u);
    EXPECT_EQ(with[0].above.data(), kept[0].above.data());
    EXPECT_EQ(with[1].above.data(), kept[2].above.data());
    EXPECT_EQ(with[2].below.data(), kept[3].below.data());

    std::vector<StripCorridor> all;
    for (const Turn& t : kept) all.push_back(corridor_of(t));
    EXPECT_EQ(corridors_without_room(all, x), std::vector<std::uint64_t>{1});
    // At other lengths the first one loses its room too: indices ascend.
    EXPECT_EQ(corridors_without_room(all, std::vector<double>{1.0, -1.0}),
              (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(count_turns_with_room(kept, std::vector<std::int64_t>{1, 2}), 3u);
}

TEST(WaysTest, still_shifted_starts_at_one_half) {
    const std::vector<Turn> turns = {
        turn_with({{0, 1.0}, {1, -1.0}}),   // 0 at (3, 3)
        turn_with({{0, 0.5}}),              // 1.5
        turn_with({{1, -0.5}, {2, 0.5}}),   // -0.5: still shifted
        turn_with({{2, 0.1}}),              // 0.1
        turn_with({}),                      // -0
    };
    const std::vector<std::int64_t> L = {3, 3, 2};
    EXPECT_EQ(count_still_shifted(turns, L), 2u);
    const std::vector<double> r = shift_residuals(turns, std::vector<double>{3.0, 3.0, 2.0});
    EXPECT_EQ(r, (std::vector<double>{0.0, 1.5, 0.5, std::abs(0.1 * 2.0), 0.0}));
    EXPECT_FALSE(std::signbit(r.back()));
}

TEST(WaysTest, turn_key_fixes_the_sign_and_rounds) {
    using Key = std::vector<std::pair<std::uint64_t, std::int64_t>>;
    struct Case {
        const char* what;
        LengthForm shift;
        Key key;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"positive first", {{1, 1.0}, {4, -2.0}}, {{1, 1}, {4, -2}}},
        {"negative first flips all", {{1, -1.0}, {4, 2.0}}, {{1, 1}, {4, -2}}},
        {"half away from zero", {{0, 2.5}, {2, -2.5}, {3, 0.49}}, {{0, 3}, {2, -3}, {3, 0}}},
        {"flipped halves", {{0, -0.5}, {2, 1.5}}, {{0, 1}, {2, -2}}},
        {"saturates", {{0, 1e30}, {1, -1e30}}, {{0, kMax}, {1, kMin}}},
        {"nan later", {{0, -3.0}, {1, kNaN}}, {{0, 3}, {1, 0}}},
        {"nan first", {{0, kNaN}, {1, 7.0}}, {{0, 0}, {1, 0}}},
        {"infinite", {{0, -kInf}}, {{0, kMax}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(turn_key(c.shift).terms, c.key);
    }
}

TEST(WaysTest, a_strip_and_its_reverse_share_a_key) {
    const std::vector<Turn> turns = {
        turn_with({{0, 1.0}, {3, -1.0}}),
        turn_with({{0, -1.0}, {3, 1.0}}),   // the reverse
        turn_with({{0, 1.0}, {3, -1.2}}),   // rounds to the first
        turn_with({{0, 1.0}, {2, -1.0}}),   // another arc
        turn_with({{0, 2.0}, {3, -2.0}}),   // twice round
    };
    TurnKeySet keys;
    insert_turn_keys(turns, keys);
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_TRUE(keys.contains(turn_key({{0, -1.0}, {3, 1.4}})));
    EXPECT_FALSE(keys.contains(turn_key({{0, 1.0}})));
}

TEST(WaysTest, crossing_texts_name_patch_element_patch_offset) {
    Turn t;
    t.crossings = {
        {.from_patch = 0, .to_patch = 1, .element = 5, .offset = 0.5},
        {.from_patch = 1, .to_patch = 0, .element = 4294967295u, .offset = 2.0},
        {.from_patch = 12, .to_patch = 3, .element = 0, .offset = -0.0},
        {.from_patch = 2, .to_patch = 2, .element = 7, .offset = 0.1},
    };
    EXPECT_EQ(crossing_texts(t), (std::vector<std::string>{
                                     "[0,5,1,0.5]",
                                     "[1,4294967295,0,2]",
                                     "[12,0,3,-0]",
                                     "[2,7,2,0.1]",
                                 }));
    EXPECT_TRUE(crossing_texts(Turn{}).empty());
}

// A ring of two rectangles whose seams both meet shifted: across the first
// the row rises by `rise`, across the second it drops by `drop`, so it comes
// back shifted by rise - drop. Unlike the twisted cylinder, whose shift is a
// border arc that the lattice keeps at length 1 or more, this one closes at
// positive lengths (rise = drop). Bottom and top are borders; the small
// border arcs stand where the seams do not meet.
inline Layout two_seam_ring(double rise, double drop, NodeKind kind = NodeKind::Junction) {
    fixtures::LayoutBuilder B;
    const double seam_a = 2.0, seam_b = 2.0 + rise - drop, step = 0.2;
    const std::uint32_t bl0 = B.node(kind), br0 = B.node(kind), x = B.node(kind), tr0 = B.node(kind);
    const std::uint32_t tl0 = B.node(kind), y = B.node(kind), bl1 = B.node(kind), br1 = B.node(kind);
    const std::uint32_t bottom0 = B.arc(bl0, br0, 1.0, true);
    const std::uint32_t sa = B.arc(br0, x, seam_a);
    const std::uint32_t a1 = B.arc(x, tr0, step + seam_b - seam_a, true);
    const std::uint32_t top0 = B.arc(tr0, tl0, 1.0, true);
    const std::uint32_t b2 = B.arc(tl0, y, step, true);
    const std::uint32_t sb = B.arc(bl0, y, seam_b);
    const std::uint32_t bottom1 = B.arc(bl1, br1, 1.0, true);
    const std::uint32_t b1 = B.arc(br1, bl0, drop, true);
    const std::uint32_t top1 = B.arc(y, x, 1.0, true);
    const std::uint32_t a2 = B.arc(br0, bl1, rise, true);
    B.patch({{bottom0, false}, {sa, false}, {a1, false}, {top0, false}, {b2, false}, {sb, true}},
            {1, 2, 1, 1, 2, 1});
    B.patch({{bottom1, false}, {b1, false}, {sb, false}, {top1, false}, {sa, true}, {a2, false}},
            {1, 2, 1, 1, 2, 1});
    return B.finish();
}

// The context of a way job on a layout, and its plain lengths and turns.
struct WayJob {
    Layout layout;
    Quantizer quantizer;
    QuantizeRequest request;
    MoveGraph graph;
    std::vector<std::vector<FoldTerm>> folds;
    std::vector<double> targets;
    std::optional<LengthProjector> projector;
    std::vector<std::uint8_t> sphere_flags;
    PlainLengths plain;
    std::vector<Turn> turns;

    explicit WayJob(Layout l) : layout(std::move(l)) {
        request.quads = 800;
        request.tolerance = 0.02;
        graph = build_move_graph(layout_arc_junctions(layout));
        folds.resize(layout.arcs.size());
        for (const Fold& f : collect_folds(layout)) folds[f.arc].push_back({f.t, f.weight});
        targets = jittered_targets(layout, 0, quantizer.jitter);
        std::vector<double> weights;
        for (const double t : targets) weights.push_back(1.0 / (t + 1.0));
        projector = build_balance_projector(layout.patches, targets, weights, 0.0);
        sphere_flags.assign(layout.patches.size(), 0);
        QuantizedLengths work;
        plain = plain_search(quantizer, layout, graph, folds, targets, request, work);
        // The rows round the ring as the turn search finds them: at the
        // map lengths, from the middle of every side.
        turns = walk_strips(layout, targets, scaled_offset_stations({0.5}), 1e9, false, false);
    }

    WayJobContext context() const {
        return {.quantizer = &quantizer,
                .layout = &layout,
                .move_graph = &graph,
                .folds = folds,
                .targets = targets,
                .request = &request,
                .wanted = 800,
                .allowed = 16,
                .projector = projector ? &*projector : nullptr,
                .sphere_flags = sphere_flags};
    }

    WayTurns holding_first_turn() const {
        WayTurns way;
        way.found = turns;
        if (!turns.empty()) way.held = {turns.front()};
        way.offsets = {0.5};
        return way;
    }
};

double shift_at(const Turn& turn, std::span<const std::int64_t> lengths) {
    return std::abs(form_value(turn.shift, lengths));
}

TEST(WaysTest, a_way_job_closes_the_held_turn_of_a_two_seam_ring) {
    WayJob job(two_seam_ring(0.5, 0.2));
    ASSERT_TRUE(job.projector);
    ASSERT_FALSE(job.turns.empty());
    const Turn& ring = job.turns.front();
    ASSERT_GE(shift_at(ring, job.plain.lengths), 0.5) << "the plain lengths spiral";

    const WayTurns way = job.holding_first_turn();
    job.request.switches.debug_tubes = true;
    testing::internal::CaptureStderr();
    const WayOutcome outcome = quantize_way(job.context(), way);
    const std::string text = testing::internal::GetCapturedStderr();
    job.request.switches.debug_tubes = false;
    EXPECT_EQ(text.rfind("  projected 1 times, 1 turns kept, ", 0), 0u) << text;
    EXPECT_NE(text.find("after the integer search: 0 of 1 kept turns, 0 of 1 held"), std::string::npos)
        << text;

    ASSERT_FALSE(outcome.candidates.empty());
    const WayCandidate& first = outcome.candidates.front();
    EXPECT_LT(shift_at(ring, first.lengths), 0.5);
    EXPECT_EQ(first.held, 1u);
    EXPECT_EQ(first.quads, count_quads(job.layout.patches, first.lengths));
    EXPECT_EQ(first.score, score_lengths(job.layout, first.lengths));
    EXPECT_LT(first.score, score_lengths(job.layout, job.plain.lengths));
    EXPECT_GT(outcome.scanned, 0u);
    // A job reads only its context: the same job gives the same outcome.
    EXPECT_EQ(quantize_way(job.context(), way), outcome);
}

// A way job's later search takes the conditions of the turns it holds
// first, and the leading rows of its first Schur factor, from the search
// before it: they are those it would make afresh, whether the turns held
// first are the same, fewer or others, and so is what it finds.
TEST(WaysTest, a_search_after_another_makes_what_it_would_make_afresh) {
    WayJob job(two_seam_ring(0.5, 0.2));
    ASSERT_GE(job.turns.size(), 2u);
    // The two turns round the ring, one the other's reverse.
    const std::vector<Turn> first{job.turns[0]}, second{job.turns[1]};
    const std::vector<Turn> both{job.turns[0], job.turns[1]};
    ASSERT_NE(first.front().shift, second.front().shift);
    struct Case {
        const char* what;
        std::span<const Turn> before, after;
    };
    const Case cases[] = {{"the same turns", both, both},
                          {"one more turn", first, both},
                          {"another turn first", second, both}};
    const WayJobContext context = job.context();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldConditions reuse;
        QuantizedLengths work_before;
        search_way(context, 0, job.turns, c.before, true, &job.plain, false, work_before, &reuse);
        QuantizedLengths fresh_work, reused_work;
        const PlainLengths fresh =
            search_way(context, 0, job.turns, c.after, true, &job.plain, false, fresh_work);
        const PlainLengths reused = search_way(context, 0, job.turns, c.after, true, &job.plain,
                                               false, reused_work, &reuse);
        EXPECT_EQ(reused, fresh);
        EXPECT_EQ(reused_work.scanned, fresh_work.scanned);

        ConditionSet afresh{.projector = &*job.projector};
        std::vector<std::uint64_t> rows;
        for (const Turn& t : c.after) rows.push_back(add_projector_condition(afresh, t.shift));
        ASSERT_TRUE(reuse.set);
        ASSERT_EQ(reuse.set->conditions.size(), afresh.conditions.size());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            EXPECT_EQ(reuse.set->conditions[k].form, afresh.conditions[k].form);
            EXPECT_EQ(reuse.set->conditions[k].solved, afresh.conditions[k].solved);
        }
        EXPECT_EQ(reuse.set->schur_rows, afresh.schur_rows);
        DenseFactor factor;
        const std::vector<double> zeros(rows.size(), 0.0);
        ASSERT_TRUE(project_lengths(afresh, rows, zeros, false, &factor));
        EXPECT_EQ(reuse.first_factor.l, factor.l);
    }
}

TEST(WaysTest, the_twisted_cylinder_comes_down_to_its_floor) {
    // The shift of the twisted cylinder is one border arc, which the plain
    // search holds at length 1 or more: the way job takes the spiral down
    // to that one row but cannot close it.
    const WayJob job(fixtures::twisted_cylinder_layout(1.0, 1.0, 2.0, 0.4));
    ASSERT_FALSE(job.turns.empty());
    const Turn& ring = job.turns.front();
    ASSERT_EQ(ring.shift.size(), 1u);
    const std::uint64_t arc = ring.shift.front().arc;
    ASSERT_GT(shift_at(ring, job.plain.lengths), 1.5);
    const WayOutcome outcome = quantize_way(job.context(), job.holding_first_turn());
    const WayCandidate& first = outcome.candidates.front();
    EXPECT_EQ(first.lower[arc], 1);
    EXPECT_EQ(shift_at(ring, first.lengths), 1.0);
}

TEST(WaysTest, cut_rounds_hold_the_strips_that_still_spiral) {
    // Given no held turn the first search is the plain one; its cut round
    // finds the spiralling ring at those lengths and closes it. The shift is
    // kept small enough against the way round for a cut round to hold it.
    const WayJob job(two_seam_ring(0.35, 0.2));
    WayTurns way;
    way.offsets = {0.5};
    const WayOutcome outcome = quantize_way(job.context(), way);
    ASSERT_GE(outcome.candidates.size(), 2u);
    EXPECT_LE(outcome.candidates.size(), 4u);
    EXPECT_EQ(outcome.candidates[0].held, 0u);
    EXPECT_EQ(outcome.candidates[0].lengths, job.plain.lengths);
    const WayCandidate& cut = outcome.candidates[1];
    EXPECT_GE(cut.held, 1u);
    ASSERT_FALSE(job.turns.empty());
    ASSERT_GE(shift_at(job.turns.front(), job.plain.lengths), 0.5);
    EXPECT_LT(shift_at(job.turns.front(), cut.lengths), 0.5);
}

TEST(WaysTest, cut_rounds_wait_for_a_first_search_within_bounds) {
    WayJob job(two_seam_ring(0.35, 0.2));
    const WayTurns way;
    struct Case {
        const char* what;
        bool cut_rounds;
        std::uint64_t wanted;
        double deviation_cap;
    };
    const Case cases[] = {
        {"switch off", false, 800, kInf},
        {"quads missed", true, 700, kInf},
        {"deviation over the cap", true, 800, 0.0},
        {"deviation NaN cap", true, 800, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        job.request.switches.cut_rounds = c.cut_rounds;
        WayJobContext context = job.context();
        context.wanted = c.wanted;
        context.deviation_cap = c.deviation_cap;
        EXPECT_EQ(quantize_way(context, way).candidates.size(), 1u);
    }
}

TEST(WaysTest, strips_held_on_their_floor_are_counted) {
    // At a tenth of the way round the twisted cylinder's ring is held by the
    // cut round, but its shift is one border arc held at length 1 or more.
    const WayJob job(fixtures::twisted_cylinder_layout(1.0, 1.0, 2.0, 0.2));
    const std::uint64_t before = spared_work().strips_held_never_closed.load();
    const WayOutcome outcome = quantize_way(job.context(), WayTurns{});
    const std::uint64_t counted = spared_work().strips_held_never_closed.load() - before;
    ASSERT_EQ(outcome.candidates.size(), 2u);
    EXPECT_GE(counted, 1u);
    EXPECT_EQ(counted, outcome.candidates[1].held);
}

TEST(WaysTest, a_way_without_held_turns_is_the_plain_search) {
    // No held turn: no projection, no corridors, nothing aimed; the repair
    // has no shifted found turn to work on, so the lengths stay plain.
    WayJob job(fixtures::twisted_cylinder_layout(1.0, 1.0, 2.0, 0.4));
    job.request.switches.cut_rounds = false;
    WayTurns way;
    const WayOutcome outcome = quantize_way(job.context(), way);
    ASSERT_EQ(outcome.candidates.size(), 1u);
    const WayCandidate& c = outcome.candidates.front();
    EXPECT_EQ(c.lengths, job.plain.lengths);
    EXPECT_EQ(c.scale, job.plain.scale);
    EXPECT_EQ(c.lower, job.plain.lower);
    EXPECT_EQ(c.held, 0u);
    EXPECT_EQ(c.with_room, 0u);
}

TEST(WaysTest, debug_lines_follow_their_switches) {
    WayJob job(fixtures::twisted_cylinder_layout(1.0, 1.0, 2.0, 0.4));
    job.request.switches.cut_rounds = false;
    const WayTurns way;
    testing::internal::CaptureStderr();
    quantize_way(job.context(), way);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    job.request.switches.debug_tubes = true;
    job.request.switches.debug_corridors = true;
    testing::internal::CaptureStderr();
    quantize_way(job.context(), way);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.rfind("  projected 0 times, 0 turns kept, ", 0), 0u) << text;
    EXPECT_NE(text.find("\n  searched in "), std::string::npos) << text;
    EXPECT_NE(text.find("\ncorridors round: 0 kept, 0 with room before, 0 after\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n  after the integer search: 0 of 0 kept turns, 0 of 0 held, 0 of 0 found "
                        "still shifted\n"),
              std::string::npos)
        << text;
}

TEST(WaysTest, corridors_on_keep_the_closed_ring_in_its_corridor) {
    // With corner nodes the ring has corridor forms on both sides; the
    // closing lengths leave it room.
    WayJob job(two_seam_ring(0.5, 0.2, NodeKind::Corner));
    ASSERT_FALSE(job.turns.empty());
    const Turn& ring = job.turns.front();
    ASSERT_FALSE(ring.above.empty());
    ASSERT_FALSE(ring.below.empty());
    job.request.switches.corridors = true;
    job.request.switches.debug_corridors = true;
    testing::internal::CaptureStderr();
    const WayOutcome outcome = quantize_way(job.context(), job.holding_first_turn());
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("corridors round: 1 kept, 1 with room before, 1 after\n"), std::string::npos)
        << text;
    const WayCandidate& first = outcome.candidates.front();
    EXPECT_LT(shift_at(ring, first.lengths), 0.5);
    EXPECT_EQ(first.with_room, 1u);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WaysTest, experiment_files_of_a_way) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("quorvel-ways-" + std::to_string(::getpid()));
    fs::remove_all(root);
    WayJob job(two_seam_ring(0.5, 0.2));
    const WayTurns way = job.holding_first_turn();
    const std::string key = call_key(job.layout);

    // Exported: the way file with its turns, and the helices at the result.
    job.request.switches.export_turns = (root / "out").string();
    const WayOutcome exported = quantize_way(job.context(), way);
    job.request.switches.export_turns.reset();
    const std::string way_file = file_text(root / "out" / key / "way-0.json");
    EXPECT_TRUE(way_file.starts_with("{\"call\":\"" + key.substr(5) + "\",\"way\":0,\"offsets\":[")) << way_file;
    EXPECT_NE(way_file.find("\"held\":true,\"held_index\":0,\"kept\":true,"), std::string::npos);
    EXPECT_TRUE(way_file.ends_with("]}"));
    const std::string helices = file_text(root / "out" / key / "way-0-helices.json");
    EXPECT_TRUE(helices.starts_with("[{\"shift\":")) << helices;
    // Writing files changes nothing of the outcome.
    EXPECT_EQ(exported, quantize_way(job.context(), way));

    // Imposed whole lengths replace the search's, and no cut round runs.
    std::string lengths;
    for (const std::int64_t l : job.plain.lengths) lengths += std::to_string(l) + " ";
    fs::create_directories(root / "in" / key);
    std::ofstream(root / "in" / key / "way-0-integer.txt") << lengths;
    job.request.switches.lengths = (root / "in").string();
    const WayOutcome imposed = quantize_way(job.context(), way);
    ASSERT_EQ(imposed.candidates.size(), 1u);
    EXPECT_EQ(imposed.candidates[0].lengths, job.plain.lengths);
    job.request.switches.lengths.reset();

    // An aimed file whose turn line is empty keeps no turn: nothing is projected.
    std::ofstream(root / "in" / key / "aimed-0.txt") << "\n\n";
    job.request.switches.aimed = (root / "in").string();
    job.request.switches.debug_tubes = true;
    testing::internal::CaptureStderr();
    quantize_way(job.context(), way);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.rfind("  projected 0 times, 0 turns kept, ", 0), 0u) << text;
    fs::remove_all(root);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
