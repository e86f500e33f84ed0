#include "quantization/loop_closing.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/format.hpp"
#include "crossfield/make_solver.hpp"
#include "preprocess/preprocessor.hpp"
#include "quantization/experiment_files.hpp"
#include "support/layout_fixtures.hpp"
#include "support/off_reader.hpp"
#include "support/scoped_env.hpp"
#include "tmesh/layout_stage.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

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

// Its rows spiral, but every turn leans too much to be held.
Layout steep_twist() { return fixtures::twisted_cylinder_layout(1.0, 1.0, 2.0, 0.5); }

// Nothing on it can spiral.
Layout flat_grid() { return fixtures::grid_layout({1.0, 1.5}, {0.7, 1.2}); }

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

// A quantization's result, added to `results`, and the progress texts it sent.
void quantize_recorded(const Layout& layout, const QuantizeRequest& request,
                       std::vector<QuantizedLengths>& results, std::vector<std::vector<std::string>>& texts) {
    Recording progress;
    const auto r = make_quantizer()->quantize_layout(layout, request, progress);
    ASSERT_TRUE(r);
    results.push_back(*r);
    texts.push_back(progress.texts);
}

TEST(LoopClosingTest, same_result_for_any_worker_count) {
    const Layout tubes = two_tubes();
    const QuantizeRequest request{.quads = 800, .tolerance = 0.02};
    std::vector<QuantizedLengths> results;
    std::vector<std::vector<std::string>> texts;
    for (const std::size_t workers : {1, 2, 8}) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
        quantize_recorded(tubes, request, results, texts);
    }
    ASSERT_EQ(results.size(), 3u);
    // Lengths, scores and alternatives alike; only the chunk texts differ.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
    // Two way jobs, then the twelve draws: chunk texts count from 2 + d + 1.
    EXPECT_EQ(texts[0], (std::vector<std::string>{"quantization 1/15", "quantization 2/15",
                                                  "quantization 4/15", "quantization 5/15",
                                                  "quantization 6/15", "quantization 7/15",
                                                  "quantization 8/15", "quantization 9/15",
                                                  "quantization 10/15", "quantization 11/15",
                                                  "quantization 12/15", "quantization 13/15",
                                                  "quantization 14/15", "quantization 15/15"}));
    EXPECT_EQ(texts[1], (std::vector<std::string>{"quantization 1/15", "quantization 4/15",
                                                  "quantization 6/15", "quantization 8/15",
                                                  "quantization 10/15", "quantization 12/15",
                                                  "quantization 14/15"}));
}

// Without closing work the draws start beside the way jobs; with closing
// work too large to cut anything they start after them, as the merge of the
// way jobs has decided how many run. Both give the same lengths and texts.
TEST(LoopClosingTest, draws_begun_beside_the_way_jobs_give_what_draws_after_them_give) {
    const Layout tubes = two_tubes();
    for (const std::size_t workers : {1, 3}) {
        SCOPED_TRACE(workers);
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
        std::vector<QuantizedLengths> results;
        std::vector<std::vector<std::string>> texts;
        const std::optional<std::uint64_t> works[] = {std::nullopt, ~std::uint64_t{0}};
        for (const std::optional<std::uint64_t>& work : works) {
            QuantizeRequest request{.quads = 800, .closing_work = work, .tolerance = 0.02};
            request.switches.extra_draws = 5;
            quantize_recorded(tubes, request, results, texts);
        }
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(texts[0], texts[1]);
        EXPECT_FALSE(results[0].ran_out);
    }
}

TEST(LoopClosingTest, closing_work_bounds_all_searches_of_the_call) {
    const Layout tubes = two_tubes();
    const auto q = make_quantizer();
    QuantizeRequest request{.quads = 800, .tolerance = 0.02};
    request.switches.extra_draws = 0;
    const auto full = q->quantize(tubes, request);
    request.close_loops = false;
    const auto plain = q->quantize(tubes, request);
    ASSERT_TRUE(full && plain);
    ASSERT_FALSE(full->ran_out);
    // The way jobs' own searches are a good share of the call's work.
    ASSERT_GT(4 * (full->scanned - plain->scanned), plain->scanned);

    // A third of what the way jobs want: every search and repair of a job
    // draws on its share, so the whole call stays within the work (give or
    // take one pass of each search) and keeps the best it found.
    request.close_loops = true;
    request.closing_work = plain->scanned + (full->scanned - plain->scanned) / 3;
    const auto cut = q->quantize(tubes, request);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->ran_out);
    const std::uint64_t pass = 4 * tubes.arcs.size() + 1;
    EXPECT_LE(cut->scanned, *request.closing_work + 64 * pass);
    EXPECT_TRUE(cut->sound);
    EXPECT_TRUE(cut->sides_equal);
    // What it chose is the best it found: the plain lengths, or better.
    ASSERT_TRUE(cut->score);
    if (cut->alternatives.empty())
        EXPECT_EQ(cut->turns_held, 0u);
    else
        EXPECT_LE(*cut->score, *cut->alternatives.back().score);

    // Work to spare changes nothing.
    request.closing_work = 4 * full->scanned;
    const auto roomy = q->quantize(tubes, request);
    ASSERT_TRUE(roomy);
    EXPECT_EQ(*roomy, *full);
}

// A progress that raises the run's stop flag at one text and answers Ok.
class StopAt : public QuantizationProgress {
public:
    StopAt(std::string text, std::atomic<bool>& stop) : text_(std::move(text)), stop_(stop) {}
    Status stage(std::string_view text) override {
        if (text == text_) stop_ = true;
        return {};
    }

private:
    std::string text_;
    std::atomic<bool>& stop_;
};

TEST(LoopClosingTest, a_stop_ends_searches_and_draws_at_their_next_check) {
    const Layout tubes = two_tubes();
    const auto q = make_quantizer();
    struct Case {
        const char* what;
        const char* text;  // raises the flag; empty: raised before the call
        std::uint64_t least_stopped;
        // Closing work makes the draws wait for the way jobs; without it they
        // may have ended before their first text.
        std::optional<std::uint64_t> closing_work;
    };
    const Case cases[] = {
        {"before the call", "", 1, std::nullopt},
        {"before the way jobs", "quantization 1/6", 2, std::nullopt},
        {"before the draws", "quantization 4/6", 3, ~std::uint64_t{0}},
    };
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> stop{std::string_view(c.text).empty()};
        QuantizeRequest request{.quads = 800, .closing_work = c.closing_work, .tolerance = 0.02};
        request.switches.extra_draws = 3;
        request.stop = StopToken(stop);
        StopAt progress(c.text, stop);
        const std::uint64_t stopped0 = spared_work().searches_stopped.load();
        const auto r = q->quantize_layout(tubes, request, progress);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::Stopped);
        // Each search running or started once the flag is up ends at its
        // first check: the call's own, the two way jobs', the three draws'.
        EXPECT_GE(spared_work().searches_stopped.load() - stopped0, c.least_stopped);
    }
}

TEST(LoopClosingTest, draws_afford_what_the_closing_work_leaves) {
    struct Case {
        const char* what;
        std::optional<std::uint64_t> closing_work;
        std::uint64_t budget, used, affordable;
    };
    const Case cases[] = {
        {"the budget over the work so far", std::nullopt, 1000, 100, 9},
        {"rounded down", std::nullopt, 1000, 300, 2},
        {"nothing scanned yet counts as one", std::nullopt, 1000, 0, 1000},
        {"a smaller closing work bounds it", 500, 1000, 100, 4},
        {"a larger closing work does not", 5000, 1000, 100, 9},
        {"closing work spent already", 100, 1000, 100, 0},
        {"closing work overspent", 50, 1000, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(affordable_draws(c.closing_work, c.budget, c.used), c.affordable);
    }

    const double nan = std::nan("");
    EXPECT_EQ(draw_cap(0.5, std::nullopt), 0.5);
    EXPECT_EQ(draw_cap(0.5, 0.3), 0.3);
    EXPECT_EQ(draw_cap(0.5, 0.7), 0.5);
    EXPECT_EQ(draw_cap(0.5, nan), 0.5);
    EXPECT_EQ(draw_cap(nan, 0.3), 0.3);
    EXPECT_EQ(draw_cap(kInf, 0.3), 0.3);
}

TEST(LoopClosingTest, a_draw_is_a_quantization_under_the_next_seed_without_its_own_extras) {
    QuantizeRequest request{.quads = 800, .closing_work = 123456, .tolerance = 0.02, .merge_singularities = true};
    request.switches.jitter_seed = std::numeric_limits<std::uint64_t>::max();
    request.switches.extra_draws = 5;
    request.switches.export_turns = "/nowhere";
    request.switches.close_ways = std::vector<std::uint64_t>{1, 2};
    request.slow = SlowBudget{.work_limit = 3.0, .engine = std::make_shared<NoSlowEngine>()};
    const QuantizeRequest drawn = draw_request(request, 3);
    EXPECT_FALSE(drawn.slow);
    EXPECT_EQ(drawn.switches.jitter_seed, 2u);  // wraps
    EXPECT_EQ(drawn.switches.extra_draws, std::optional<std::uint64_t>(0));
    EXPECT_FALSE(drawn.switches.export_turns);
    // Everything else is the caller's.
    QuantizeRequest rest = drawn;
    rest.switches.jitter_seed = request.switches.jitter_seed;
    rest.switches.extra_draws = request.switches.extra_draws;
    rest.switches.export_turns = request.switches.export_turns;
    EXPECT_EQ(rest.quads, request.quads);
    EXPECT_EQ(rest.closing_work, request.closing_work);
    EXPECT_EQ(rest.tolerance, request.tolerance);
    EXPECT_EQ(rest.close_loops, request.close_loops);
    EXPECT_EQ(rest.merge_singularities, request.merge_singularities);
    EXPECT_EQ(rest.switches, request.switches);

    const auto q = make_quantizer();
    const std::vector<std::int64_t> lower = {7, 7};
    // The tubes' draws hold turns; the lengths are those of the whole
    // quantization under the next seed, the lower bounds the caller's.
    const Layout tubes = two_tubes();
    const QuantizeRequest base{.quads = 800, .tolerance = 0.02};
    std::uint64_t n_results = 0;
    for (std::uint64_t d = 1; d <= 8; ++d) {
        SCOPED_TRACE(d);
        const auto draw = run_extra_draw(*q, tubes, base, lower, d);
        const auto direct = q->quantize(tubes, draw_request(base, d));
        ASSERT_TRUE(direct);
        ASSERT_EQ(draw.has_value(), direct->turns_held > 0);
        if (!draw) continue;
        ++n_results;
        EXPECT_EQ(draw->lengths, std::vector<std::int64_t>(direct->lengths.begin(), direct->lengths.end()));
        EXPECT_EQ(draw->scale, direct->scale);
        EXPECT_EQ(draw->quads, direct->quads);
        EXPECT_EQ(draw->held, direct->turns_held);
        EXPECT_EQ(draw->lower, lower);
    }
    EXPECT_GT(n_results, 0u);

    // Every turn of the steep twist leans too much: the draw's best is its
    // own plain lengths, which is no draw result.
    const Layout steep = steep_twist();
    EXPECT_FALSE(run_extra_draw(*q, steep, {.quads = 200, .tolerance = 0.02}, lower, 1));
    // Nor is a quantization that fails.
    EXPECT_FALSE(run_extra_draw(*q, steep, {.quads = 0}, lower, 1));
}

TEST(LoopClosingTest, draws_run_only_where_they_can_help_and_the_work_allows) {
    const Layout steep = steep_twist(), grid = flat_grid();
    struct Case {
        const char* what;
        const Layout* layout;
        std::uint64_t draws;
        std::optional<std::uint64_t> closing_work;
        std::vector<std::string> texts;
        bool ran_out;
    };
    const Case cases[] = {
        {"three draws", &steep, 3, std::nullopt, {"quantization 1/4", "quantization 2/4", "quantization 4/4"}, false},
        {"no draw asked for, no work left", &steep, 0, 1, {"quantization 1/1"}, false},
        {"draws asked for, no work left", &steep, 3, 1, {"quantization 1/4"}, true},
        {"nothing spirals, no work left", &grid, 3, 1, {"quantization 1/4"}, false},
        {"nothing spirals", &grid, 3, std::nullopt, {"quantization 1/4"}, false},
    };
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuantizeRequest request{.quads = 200, .closing_work = c.closing_work, .tolerance = 0.02};
        request.switches.extra_draws = c.draws;
        Recording progress;
        const auto r = make_quantizer()->quantize_layout(*c.layout, request, progress);
        ASSERT_TRUE(r);
        EXPECT_EQ(progress.texts, c.texts);
        EXPECT_EQ(r->ran_out, c.ran_out);
    }
}

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LoopClosingTest, draws_keep_new_lengths_only_and_log_what_came_first) {
    const std::string log = testing::TempDir() + "draws_slow_log.txt";
    std::remove(log.c_str());
    const test::ScopedEnv env("QUORVEL_SLOW_LOG", log.c_str());
    const std::string pid = std::to_string(::getpid());

    // The tubes' draws find the way jobs' lengths again under other seeds:
    // no candidate comes back twice.
    const Layout tubes = two_tubes();
    const auto r = make_quantizer()->quantize(tubes, {.quads = 800, .tolerance = 0.02});
    ASSERT_TRUE(r);
    std::vector<std::vector<std::uint32_t>> seen = {r->lengths};
    for (const QuantizedLengths& a : r->alternatives) {
        EXPECT_EQ(std::ranges::count(seen, a.lengths), 0);
        seen.push_back(a.lengths);
    }
    std::vector<std::string> lines = read_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    const std::regex tubes_line(pid + " draws " + call_key(tubes) +
                                ": [0-9]+ kept, first (draw|engine) at [0-9]\\.[0-9]{5} "
                                "\\(engine [0-9]\\.[0-9]{5}\\), [0-9]+\\.[0-9] s");
    EXPECT_TRUE(std::regex_match(lines[0], tubes_line)) << lines[0];

    // Nothing kept: "engine", at the plain score.
    std::remove(log.c_str());
    const Layout steep = steep_twist();
    QuantizeRequest request{.quads = 200, .tolerance = 0.02};
    request.switches.extra_draws = 2;
    const auto s = make_quantizer()->quantize(steep, request);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->score);
    lines = read_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    const std::string plain = fixed_text(*s->score, 5);
    EXPECT_EQ(lines[0].substr(0, lines[0].rfind(", ")),
              pid + " draws " + call_key(steep) + ": 0 kept, first engine at " + plain + " (engine " + plain + ")");

    // No draw, no line.
    std::remove(log.c_str());
    request.switches.extra_draws = 0;
    ASSERT_TRUE(make_quantizer()->quantize(steep, request));
    EXPECT_TRUE(read_lines(log).empty());
}

// Pieces quantize on their own threads while the draws of each nest way
// jobs in the same pool: nothing waits for ever and each piece gets what it
// gets alone.
TEST(LoopClosingTest, draws_of_concurrent_pieces_share_the_pool) {
    const Layout tubes = two_tubes();
    const QuantizeRequest request{.quads = 800, .tolerance = 0.02};
    const auto alone = make_quantizer()->quantize(tubes, request);
    ASSERT_TRUE(alone);
    std::vector<std::optional<QuantizedLengths>> together(3);
    {
        std::vector<std::jthread> pieces;
        for (auto& out : together)
            pieces.emplace_back([&] {
                if (auto r = make_quantizer()->quantize(tubes, request)) out = *r;
            });
    }
    for (const auto& out : together) {
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, *alone);
    }
}

// A slow engine that never declines and answers every problem with the
// same lengths (or none), noting the best score it was asked about.
class FixedEngine final : public SlowEngine {
public:
    explicit FixedEngine(std::optional<std::vector<std::int64_t>> answer) : answer_(std::move(answer)) {}
    std::string name() const override { return "fixed"; }
    bool declines(double best) const override {
        asked_best = best;
        return false;
    }
    std::optional<SlowProposal> propose(const RingProblem&) const override {
        ++proposals;
        if (!answer_) return std::nullopt;
        return SlowProposal{*answer_};
    }
    mutable std::optional<double> asked_best;
    mutable std::uint64_t proposals = 0;

private:
    std::optional<std::vector<std::int64_t>> answer_;
};

TEST(LoopClosingTest, the_default_engine_never_poses_the_slow_search) {
    const Layout steep = steep_twist(), grid = flat_grid();
    struct Case {
        const char* what;
        const Layout* layout;
        bool slow;
        std::string line;  // the start of the "not posed" line, or empty for none
    };
    const Case cases[] = {
        {"spiralling, declined", &steep, true, "slow quality: not posed, the engine's lengths spiral 0."},
        {"nothing spirals", &grid, true, "slow quality: not posed, the engine's lengths spiral 0.0000, sound true\n"},
        {"no slow quality", &steep, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuantizeRequest request{.quads = 200, .tolerance = 0.02};
        request.switches.extra_draws = 0;
        request.switches.debug_work = true;
        if (c.slow) request.slow = SlowBudget{.engine = std::make_shared<NoSlowEngine>()};
        testing::internal::CaptureStderr();
        const auto r = make_quantizer()->quantize(*c.layout, request);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->from_selector);
        const std::size_t at = err.find("slow quality: ");
        if (c.line.empty()) {
            EXPECT_EQ(at, std::string::npos) << err;
        } else {
            ASSERT_NE(at, std::string::npos) << err;
            EXPECT_EQ(err.substr(at, c.line.size()), c.line);
            EXPECT_NE(err.find(", sound true\n", at), std::string::npos) << err;
        }
    }
}

// The way jobs' best lengths for the tubes, to be proposed by an engine
// when no way job runs.
std::vector<std::int64_t> closed_tubes_lengths() {
    const auto r = make_quantizer()->quantize(two_tubes(), {.quads = 800, .tolerance = 0.02});
    if (!r || r->turns_held == 0) return {};
    return {r->lengths.begin(), r->lengths.end()};
}

// What the slow quality leaves with an engine that answers `answer` over
// the tubes, no way job and no draw: the result, the plain score and the
// slow log's "round" and "piece" lines and the work line on stderr.
struct SlowRun {
    QuantizedLengths result;
    double plain_score = 0.0;
    std::vector<std::string> rounds, pieces;
    std::string err;
    std::shared_ptr<FixedEngine> engine;
};

SlowRun run_slow(const Layout& layout, std::optional<std::vector<std::int64_t>> answer) {
    const std::string log = testing::TempDir() + "slow_rounds_log.txt";
    std::remove(log.c_str());
    const test::ScopedEnv env("QUORVEL_SLOW_LOG", log.c_str());
    SlowRun run;
    run.engine = std::make_shared<FixedEngine>(std::move(answer));
    QuantizeRequest request{.quads = 800, .tolerance = 0.02};
    request.switches.close_ways = std::vector<std::uint64_t>{};
    request.switches.extra_draws = 0;
    request.switches.debug_work = true;
    request.slow = SlowBudget{.engine = run.engine};
    testing::internal::CaptureStderr();
    const auto r = make_quantizer()->quantize(layout, request);
    run.err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r);
    if (!r || !r->score) return run;
    run.result = *r;
    const QuantizedLengths& plain = r->alternatives.empty() ? *r : r->alternatives.back();
    run.plain_score = plain.score.value_or(std::nan(""));
    const std::string pid = std::to_string(::getpid());
    for (const std::string& line : read_lines(log)) {
        if (line.starts_with(pid + " round ")) run.rounds.push_back(line.substr(pid.size() + 1));
        if (line.starts_with(pid + " piece ")) run.pieces.push_back(line.substr(pid.size() + 1));
    }
    return run;
}

// The three round lines name the call, the round, the best and plain
// scores (equal without a way job) and whether the lengths are the start's.
void expect_round_lines(const SlowRun& run, const std::string& key, bool same_as_start) {
    ASSERT_EQ(run.rounds.size(), 3u);
    const std::string plain = fixed_text(run.plain_score, 5);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(run.rounds[i]);
        EXPECT_TRUE(run.rounds[i].starts_with("round " + key + " " + std::to_string(i) + ": spirals "));
        EXPECT_NE(run.rounds[i].find(" (engine " + plain + ", plain " + plain + "), "), std::string::npos);
        EXPECT_TRUE(run.rounds[i].ends_with(same_as_start ? "same as start true" : "same as start false"));
    }
}

TEST(LoopClosingTest, the_slow_rounds_without_an_answer_keep_nothing) {
    const Layout tubes = two_tubes();
    const SlowRun run = run_slow(tubes, std::nullopt);
    // Asked with the plain score, since no way job kept anything.
    EXPECT_EQ(run.engine->asked_best, run.plain_score);
    EXPECT_FALSE(run.result.from_selector);
    EXPECT_EQ(run.result.turns_held, 0u);
    EXPECT_TRUE(run.result.alternatives.empty());
    expect_round_lines(run, call_key(tubes), true);
    ASSERT_EQ(run.pieces.size(), 1u);
    EXPECT_TRUE(run.pieces[0].starts_with("piece " + call_key(tubes) + ": 0 kept, first engine at " +
                                          fixed_text(run.plain_score, 5) + ", "))
        << run.pieces[0];
    EXPECT_NE(run.err.find("slow quality: 3 rounds by fixed, 0 lengths kept, "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; the first is the engine's\n"), std::string::npos) << run.err;
}

TEST(LoopClosingTest, the_slow_rounds_that_beat_the_plain_lengths_are_kept_once) {
    const Layout tubes = two_tubes();
    const std::vector<std::int64_t> closed = closed_tubes_lengths();
    ASSERT_FALSE(closed.empty());
    const SlowRun run = run_slow(tubes, closed);
    EXPECT_GT(run.engine->proposals, 0u);
    const QuantizedLengths& r = run.result;
    EXPECT_TRUE(r.from_selector);
    EXPECT_EQ(std::vector<std::int64_t>(r.lengths.begin(), r.lengths.end()), closed);
    ASSERT_TRUE(r.score);
    EXPECT_LT(*r.score, run.plain_score - 1e-9);
    EXPECT_GE(r.turns_held, 1u);
    EXPECT_EQ(r.alternatives.size(), 1u);  // the three rounds agree: kept once, then the plain lengths
    expect_round_lines(run, call_key(tubes), false);
    ASSERT_EQ(run.pieces.size(), 1u);
    EXPECT_TRUE(run.pieces[0].starts_with("piece " + call_key(tubes) + ": 1 kept, first selector at " +
                                          fixed_text(*r.score, 5) + ", "))
        << run.pieces[0];
    EXPECT_NE(run.err.find("slow quality: 3 rounds by fixed, 1 lengths kept, "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; the first is the selector's\n"), std::string::npos) << run.err;
}

// The bunny's layout at 2000 quads, laid out as the quad-layout attempt does.
std::optional<Layout> bunny_layout() {
    const auto surface = make_preprocessor(PreprocessKind::IsotropicRemesh)
                             ->prepare(test::test_mesh("bunny00.off"), {.edge_angle = 30.0, .triangles = 20000});
    if (!surface) return std::nullopt;
    const auto field = make_cross_field_solver(CrossFieldSolverKind::Power)->solve(*surface, {});
    if (!field) return std::nullopt;
    const double h = std::sqrt(total_area(surface->mesh) / 2000.0);
    auto built = build_layout(LayoutStage{.max_rounds = 40, .trace_factor = 20.0}, *surface, field->field, h);
    if (!built) return std::nullopt;
    return std::move(built->layout);
}

// On a real layout the draws' line names the best of the way jobs as the
// engine's score and "draw" exactly when the draws beat it.
TEST(LoopClosingTest, slow_draws_on_a_real_layout_log_what_they_beat) {
    const std::optional<Layout> layout = bunny_layout();
    ASSERT_TRUE(layout);
    const std::string log = testing::TempDir() + "real_draws_log.txt";
    std::remove(log.c_str());
    const test::ScopedEnv env("QUORVEL_SLOW_LOG", log.c_str());
    QuantizeRequest request{.quads = 2000, .tolerance = 0.02};
    request.switches.extra_draws = 0;
    const auto ways_only = make_quantizer()->quantize(*layout, request);
    ASSERT_TRUE(ways_only);
    ASSERT_TRUE(ways_only->score);
    EXPECT_TRUE(read_lines(log).empty());

    request.switches.extra_draws.reset();
    const auto with_draws = make_quantizer()->quantize(*layout, request);
    ASSERT_TRUE(with_draws);
    ASSERT_TRUE(with_draws->score);
    EXPECT_LE(*with_draws->score, *ways_only->score);
    EXPECT_TRUE(with_draws->sound);
    EXPECT_TRUE(with_draws->sides_equal);
    const std::vector<std::string> lines = read_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    const bool drawn_ahead = *with_draws->score < *ways_only->score;
    const std::string engine = " (engine " + fixed_text(*ways_only->score, 5) + "), ";
    EXPECT_NE(lines[0].find(engine), std::string::npos) << lines[0];
    if (ways_only->turns_held > 0) {
        const std::string first = std::string(drawn_ahead ? "first draw at " : "first engine at ") +
                                  fixed_text(*with_draws->score, 5) + engine;
        EXPECT_NE(lines[0].find(first), std::string::npos) << lines[0];
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
