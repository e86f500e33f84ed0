#include "quantization/loop_closing.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/layout_fixtures.hpp"

namespace quorvel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

class Recording : public QuantizationProgress {
public:
    std::vector<std::string> texts;
    Status stage(std::string_view text) override {
        texts.emplace_back(text);
        return {};
    }
};

// Two rectangles glued along all four sides: a closed surface of Euler
// characteristic 2. With `border` one of its arcs is marked a border.
Layout pillow_layout(bool border = false) {
    fixtures::LayoutBuilder b;
    const std::uint32_t n0 = b.node(), n1 = b.node(), n2 = b.node(), n3 = b.node();
    const std::uint32_t a0 = b.arc(n0, n1, 2.0, border), a1 = b.arc(n1, n2, 1.0);
    const std::uint32_t a2 = b.arc(n2, n3, 2.0), a3 = b.arc(n3, n0, 1.0);
    b.patch({{a0, false}, {a1, false}, {a2, false}, {a3, false}}, {1, 1, 1, 1});
    b.patch({{a3, true}, {a2, true}, {a1, true}, {a0, true}}, {1, 1, 1, 1});
    return b.finish();
}

// One rectangle whose opposite sides are glued: a torus, Euler characteristic 0.
Layout torus_layout() {
    fixtures::LayoutBuilder b;
    const std::uint32_t n = b.node();
    const std::uint32_t u = b.arc(n, n, 2.0), v = b.arc(n, n, 1.0);
    b.patch({{u, false}, {v, false}, {u, true}, {v, true}}, {1, 1, 1, 1});
    return b.finish();
}

// The two layouts side by side as one, the second's indices shifted.
Layout joined(Layout a, const Layout& b) {
    const auto nodes = static_cast<std::uint32_t>(a.nodes.size());
    const auto arcs = static_cast<std::uint32_t>(a.arcs.size());
    const auto patches = static_cast<std::uint32_t>(a.patches.size());
    for (LayoutNode n : b.nodes) {
        for (std::uint32_t& h : n.halves) h += arcs << 1;
        a.nodes.push_back(std::move(n));
    }
    for (LayoutArc arc : b.arcs) {
        for (std::uint32_t& n : arc.nodes) n += nodes;
        for (std::uint32_t& p : arc.patches)
            if (p != kNone) p += patches;
        arc.trace += arcs;
        a.arcs.push_back(arc);
    }
    for (Patch p : b.patches) {
        for (std::uint32_t& h : p.boundary) h += arcs << 1;
        a.patches.push_back(std::move(p));
    }
    a.walls.insert(a.walls.end(), b.walls.begin(), b.walls.end());
    a.layout_euler += b.layout_euler;
    return a;
}

TEST(LoopClosingTest, sphere_flags_mark_closed_components_of_euler_two) {
    struct Case {
        const char* what;
        Layout layout;
        std::vector<std::uint8_t> flags;
    };
    const Case cases[] = {
        {"grid with a border", fixtures::grid_layout({1, 2}, {1}), {0, 0}},
        {"cylinder", fixtures::cylinder_layout(1.0, 2.0, 1.0), {0, 0}},
        {"pillow", pillow_layout(), {1, 1}},
        {"pillow with an arc marked border", pillow_layout(true), {0, 0}},
        {"torus", torus_layout(), {0}},
        {"pillow beside a grid", joined(pillow_layout(), fixtures::grid_layout({1}, {1})), {1, 1, 0}},
        {"grid beside a pillow", joined(fixtures::grid_layout({1}, {1}), pillow_layout()), {0, 1, 1}},
        {"torus beside a pillow", joined(torus_layout(), pillow_layout()), {0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sphere_flags(c.layout), c.flags);
    }
}

TEST(LoopClosingTest, acceptance_test_takes_its_steps_in_order) {
    // One 2 x 3 rectangle: arcs bottom, top, left, right; a fold half way
    // along the bottom.
    const Layout layout = fixtures::grid_layout({2}, {3});
    const MoveGraph graph = build_move_graph(layout_arc_junctions(layout));
    const std::vector<double> targets = fixtures::map_lengths(layout);
    const std::vector<Fold> folds = {{.arc = 0, .t = 0.5, .weight = 1.0}};
    const ClosingJudge judge{.layout = &layout,
                             .graph = &graph,
                             .targets = targets,
                             .folds = folds,
                             .plain_score = 0.5,
                             .wanted = 6,
                             .allowed = 1,
                             .deviation_cap = 0.6,
                             .fold_allowance = 0.25};
    using L = std::vector<std::int64_t>;
    const L good = {2, 2, 3, 3};
    struct Case {
        const char* what;
        L lengths;
        double scale;
        std::uint64_t quads;
        double score;
        bool soundness;
        bool kept_before;
        ClosingVerdict verdict;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"better in every way", good, 1.0, 6, 0.2, true, false, ClosingVerdict::Kept},
        {"the quad count just inside", good, 1.0, 7, 0.2, false, false, ClosingVerdict::Kept},
        {"not better by more than 1e-9", good, 1.0, 6, 0.5 - 1e-10, false, false, ClosingVerdict::NotBetter},
        {"unusable", good, 1.0, 6, kInf, false, false, ClosingVerdict::NotBetter},
        {"a NaN score", good, 1.0, 6, nan, false, false, ClosingVerdict::NotBetter},
        {"unbalanced, checked", {2, 3, 3, 3}, 1.0, 6, 0.2, true, false, ClosingVerdict::Unsound},
        {"unbalanced, not checked", {2, 3, 3, 3}, 1.0, 6, 0.2, false, false, ClosingVerdict::Kept},
        {"too many quads", good, 1.0, 8, 0.2, false, false, ClosingVerdict::QuadsOff},
        {"too few quads and too far", {9, 9, 9, 9}, 1.0, 4, 0.2, false, false, ClosingVerdict::QuadsOff},
        {"too far from the targets", {4, 4, 3, 3}, 1.0, 6, 0.2, false, false, ClosingVerdict::TooDeviated},
        {"a NaN scale", good, nan, 6, 0.2, false, false, ClosingVerdict::TooDeviated},
        {"the fold off its grid line", {3, 3, 3, 3}, 1.0, 6, 0.2, false, false, ClosingVerdict::OffFolds},
        {"kept already", good, 1.0, 6, 0.2, false, true, ClosingVerdict::AlreadyKept},
        {"kept already, but off its folds", {3, 3, 3, 3}, 1.0, 6, 0.2, false, true, ClosingVerdict::OffFolds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const JudgedLengths judged{.lengths = c.lengths, .scale = c.scale, .quads = c.quads, .score = c.score};
        std::vector<LengthCandidate> kept(2);
        kept[0].lengths.lengths = {1, 1, 3, 3};
        if (c.kept_before) kept[1].lengths.lengths = c.lengths;
        EXPECT_EQ(judge_closing_result(judge, judged, c.soundness, kept), c.verdict);
    }
}

TEST(LoopClosingTest, deviation_cap_and_fold_allowance_follow_their_switches) {
    struct CapCase {
        const char* what;
        bool cap, floor;
        double deviation, expected;
    };
    const CapCase caps[] = {
        {"floor above 1.5 x", true, true, 0.1, 0.1 + 0.2},
        {"1.5 x above the floor", true, true, 1.0, 1.5},
        {"without the floor", true, false, 0.1, 0.1 * 1.5},
        {"cap off", false, true, 0.1, kInf},
    };
    for (const CapCase& c : caps) {
        SCOPED_TRACE(c.what);
        QuantizeSwitches sw;
        sw.deviation_cap = c.cap;
        sw.deviation_floor = c.floor;
        EXPECT_DOUBLE_EQ(deviation_cap(c.deviation, sw), c.expected);
    }
    // A NaN deviation makes a NaN cap, which no result passes.
    EXPECT_TRUE(std::isnan(deviation_cap(std::nan(""), QuantizeSwitches{})));

    const std::vector<Fold> folds = {{.arc = 0, .t = 0.25, .weight = 0.6}, {.arc = 1, .t = 0.5, .weight = 0.8}};
    const std::vector<std::int64_t> lengths = {3, 1};  // 0.25 and 0.5 off their grid lines
    QuantizeSwitches sw;
    EXPECT_DOUBLE_EQ(fold_allowance(folds, lengths, sw), 0.5 * 1.0 + (0.25 * 0.6 + 0.5 * 0.8) + 1e-9);
    EXPECT_EQ(fold_allowance({}, lengths, sw), 1e-9);
    sw.fold_guard = false;
    EXPECT_EQ(fold_allowance(folds, lengths, sw), kInf);
}

TEST(LoopClosingTest, allowed_quads_is_the_tolerance_or_the_plain_miss) {
    EXPECT_EQ(allowed_quads(1000, 0.02, 1000), 20u);
    EXPECT_EQ(allowed_quads(1000, 0.02, 1050), 50u);
    EXPECT_EQ(allowed_quads(1000, 0.02, 940), 60u);
    EXPECT_EQ(allowed_quads(999, 0.02, 999), 19u);  // the share is rounded down
    EXPECT_EQ(allowed_quads(10, 0.0, 10), 0u);
}

LengthCandidate scored(std::optional<double> score, std::int64_t tag) {
    LengthCandidate c;
    c.score = score;
    c.lengths.lengths = {tag};
    return c;
}

TEST(LoopClosingTest, candidates_sort_stably_and_keep_the_best_three_then_plain) {
    std::vector<LengthCandidate> kept = {scored(0.3, 1), scored(0.1, 2), scored(0.3, 3),
                                         scored(0.2, 4), scored(0.05, 5)};
    sort_candidates(kept);
    std::vector<std::int64_t> order;
    for (const LengthCandidate& c : kept) order.push_back(c.lengths.lengths[0]);
    EXPECT_EQ(order, (std::vector<std::int64_t>{5, 2, 4, 1, 3}));  // equal scores keep their order

    const std::vector<LengthCandidate> list = keep_best(kept, scored(0.4, 9));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[2].lengths.lengths[0], 4);
    EXPECT_EQ(list[3].lengths.lengths[0], 9);  // the plain lengths last, even when worse

    std::vector<LengthCandidate> with_absent = {scored(0.0, 1), scored(std::nullopt, 2)};
    sort_candidates(with_absent);
    EXPECT_EQ(with_absent[0].lengths.lengths[0], 2);
    EXPECT_EQ(keep_best({}, scored(0.4, 9)).size(), 1u);
}

// Rows round the twisted cylinder come back s higher after a + b = 2: they
// lean s / 2. At 0.08 every way holds them, at 0.15 only the ways of the
// larger lean, at 0.5 none.
TEST(LoopClosingTest, turn_search_runs_each_distinct_set_of_held_turns_once) {
    struct Case {
        const char* what;
        double s;
        std::vector<std::uint64_t> ways;
    };
    const Case cases[] = {
        {"every way holds the same turn", 0.08, {0}},
        {"only the larger lean holds it", 0.15, {2}},
        {"every turn leans too much", 0.5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Layout layout = fixtures::twisted_cylinder_layout(1.0, 1.0, 2.0, c.s);
        std::uint64_t most_found = 0;
        const auto found = search_turns(layout, fixtures::map_lengths(layout), QuantizeSwitches{}, most_found);
        std::vector<std::uint64_t> ways;
        for (const WayTurns& w : found) {
            ways.push_back(w.way);
            EXPECT_FALSE(w.held.empty());
            EXPECT_LE(w.held.size(), w.found.size());
            EXPECT_EQ(w.offsets, search_ways()[w.way].offsets);
            for (const Turn& t : w.held) EXPECT_GT(std::abs(form_value(t.shift, fixtures::map_lengths(layout))), 0.05);
        }
        EXPECT_EQ(ways, c.ways);
        EXPECT_EQ(most_found > 0, !c.ways.empty());
    }
}

TEST(LoopClosingTest, a_way_whose_turns_all_lean_too_much_reports_none) {
    const Layout layout = fixtures::twisted_cylinder_layout(1.0, 1.0, 2.0, 0.5);
    QuantizeSwitches sw;
    sw.debug_tubes = true;
    sw.close_ways = std::vector<std::uint64_t>{0};
    std::uint64_t most_found = 0;
    testing::internal::CaptureStderr();
    const auto found = search_turns(layout, fixtures::map_lengths(layout), sw, most_found);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(most_found, 0u);
    EXPECT_NE(err.find("turns from [0.5] leaning up to 0.05, 2 long: 0 found, 0 held, "), std::string::npos)
        << err;
}

// Two twisted cylinders, leaning 0.04 and 0.075: the ways of the smaller
// lean hold the first one's turn, those of the larger lean both, so two way
// jobs run.
Layout two_tubes() {
    return joined(fixtures::twisted_cylinder_layout(1.0, 1.0, 2.0, 0.08),
                  fixtures::twisted_cylinder_layout(1.0, 1.0, 2.0, 0.15));
}

TEST(LoopClosingTest, progress_counts_way_jobs_and_draws) {
    const Layout tubes = two_tubes();
    const auto q = make_quantizer();
    struct Case {
        const char* what;
        std::optional<std::vector<std::uint64_t>> close_ways;
        std::optional<std::uint64_t> closing_work;
        std::string first_text;
        bool ran_out;
    };
    const Case cases[] = {
        {"two distinct ways", std::nullopt, std::nullopt, "quantization 1/6", false},
        {"no way asked for", std::vector<std::uint64_t>{}, std::nullopt, "quantization 1/4", false},
        {"one way asked for", std::vector<std::uint64_t>{6}, std::nullopt, "quantization 1/5", false},
        {"closing work spent by the plain search", std::nullopt, 1, "quantization 1/4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuantizeRequest request{.quads = 800, .closing_work = c.closing_work, .tolerance = 0.02};
        request.switches.extra_draws = 3;
        request.switches.close_ways = c.close_ways;
        Recording progress;
        const auto r = q->quantize_layout(tubes, request, progress);
        ASSERT_TRUE(r);
        ASSERT_FALSE(progress.texts.empty());
        EXPECT_EQ(progress.texts.front(), c.first_text);
        EXPECT_EQ(r->ran_out, c.ran_out);
        ASSERT_TRUE(r->score);
        // Without a way job only the plain lengths come back.
        const bool jobs = c.first_text != "quantization 1/4";
        if (!jobs) {
            EXPECT_TRUE(r->alternatives.empty());
            EXPECT_EQ(r->turns_held, 0u);
        }
        EXPECT_EQ(r->most_found > 0, !(c.close_ways && c.close_ways->empty()));
        if (!r->alternatives.empty()) {
            EXPECT_LE(r->alternatives.size(), 3u);
            // The plain lengths are last and no better than the chosen ones.
            ASSERT_TRUE(r->alternatives.back().score);
            EXPECT_LE(*r->score, *r->alternatives.back().score);
            EXPECT_EQ(r->alternatives.back().turns_held, 0u);
        }
    }
}

TEST(LoopClosingTest, way_jobs_close_the_twisted_rows) {
    const Layout tubes = two_tubes();
    const auto r = make_quantizer()->quantize(tubes, {.quads = 800, .tolerance = 0.02});
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->score);
    ASSERT_FALSE(r->alternatives.empty());
    ASSERT_TRUE(r->alternatives.back().score);
    EXPECT_GT(*r->alternatives.back().score, 0.0);  // the plain rows spiral
    EXPECT_LT(*r->score, *r->alternatives.back().score - 1e-9);
    EXPECT_GT(r->turns_held, 0u);
    EXPECT_TRUE(r->sides_equal);
    EXPECT_TRUE(r->sound);
}

TEST(LoopClosingTest, same_result_for_any_worker_count) {
    const Layout tubes = two_tubes();
    const QuantizeRequest request{.quads = 800, .tolerance = 0.02};
    std::vector<QuantizedLengths> results;
    std::vector<std::vector<std::string>> texts;
    for (const std::size_t workers : {1, 2, 8}) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
        Recording progress;
        const auto r = make_quantizer()->quantize_layout(tubes, request, progress);
        ASSERT_TRUE(r);
        results.push_back(*r);
        texts.push_back(progress.texts);
    }
    // Lengths, scores and alternatives alike; only the chunk texts differ.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
    EXPECT_EQ(texts[0], (std::vector<std::string>{"quantization 1/15", "quantization 2/15"}));
    EXPECT_EQ(texts[1], (std::vector<std::string>{"quantization 1/15"}));
}

}  // namespace
}  // namespace quorvel
