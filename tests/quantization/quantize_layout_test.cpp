/*
 * Runs the quantizer end to end and checks what a caller can observe: refusals, jittered targets,
 * closeness to the wanted quad count, loop closing and independence from the worker count. Layouts
 * come from the shared fixtures, and each test makes its own quantizer, so no state passes between
 * tests. Most checks go through quantize; the loop-closing test calls quantize_layout, because it
 * needs a progress object to see the stages and to stop the run.
 */
#include "quantization/quantizer.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/layout_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

class Recording : public QuantizationProgress {
public:
    std::vector<std::string> texts;
    bool stop = false;
    // The text is copied because a string_view need not outlive the call. It is stored before the
    // stop check, so a refused stage is recorded too.
    Status stage(std::string_view text) override {
        texts.emplace_back(text);
        if (stop) return Error::stopped();
        return {};
    }
};

TEST(QuantizeLayoutTest, refuses_layouts_and_requests) {
    const auto q = make_quantizer();
    Layout odd = fixtures::grid_layout({1, 1}, {1});
    // One patch of kind 0 is enough to refuse the layout. The request below is invalid as well, so
    // the message shows which check ran first.
    odd.patches[1].kind = 0;
    // The patch check comes first, whatever the request.
    const auto bad = q->quantize(odd, {.quads = 0});
    ASSERT_FALSE(bad);
    EXPECT_EQ(display_error(bad.error()), "invalid mesh: the T-mesh is not a partition into rectangles");

    const Layout grid = fixtures::grid_layout({1, 1}, {1});
    const double inf = std::numeric_limits<double>::infinity();
    // NaN compares false with everything and infinity is positive, so a bare "below zero" test
    // would let both through.
    for (const QuantizeRequest& r : {QuantizeRequest{.quads = 0},
                                     QuantizeRequest{.quads = 4, .tolerance = -1.0},
                                     QuantizeRequest{.quads = 4, .tolerance = inf},
                                     QuantizeRequest{.quads = 4, .tolerance = std::nan("")}}) {
        const auto result = q->quantize(grid, r);
        ASSERT_FALSE(result);
        EXPECT_EQ(display_error(result.error()),
                  "invalid parameters: quantization needs a positive number of quads and tolerance");
    }
    // Zero is the inclusive lower end of the tolerance, and -0.0 equals it, so a test of the sign
    // bit would refuse too much. Only acceptance is checked here, not the count reached.
    EXPECT_TRUE(q->quantize(grid, {.quads = 4, .tolerance = 0.0}));
    EXPECT_TRUE(q->quantize(grid, {.quads = 4, .tolerance = -0.0}));
}

TEST(QuantizeLayoutTest, targets_depend_on_the_seed_and_arc_only) {
    const Layout grid = fixtures::grid_layout({1, 2, 3}, {1, 2});
    const auto a = jittered_targets(grid, 0, 0.01);
    EXPECT_EQ(a, jittered_targets(grid, 0, 0.01));
    const auto b = jittered_targets(grid, 7, 0.01);
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_NE(a[i], b[i]);
        // The 0.01 is the full width of the jitter, half to each side: an arc of length 2 stays
        // within 1.99 and 2.01.
        EXPECT_LE(std::abs(a[i] / grid.arcs[i].length - 1.0), 0.005);
    }
    // The seed 0 still jitters.
    EXPECT_NE(a[0], grid.arcs[0].length);
}

TEST(QuantizeLayoutTest, plain_lengths_meet_the_target_on_every_layout) {
    const auto q = make_quantizer();
    for (const fixtures::TargetCase& c : fixtures::target_cases()) {
        for (const bool close : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (close ? ", closing loops" : ""));
            const auto r = q->quantize(c.layout, {.quads = c.quads, .tolerance = 0.02, .close_loops = close});
            ASSERT_TRUE(r);
            EXPECT_TRUE(r->sides_equal);
            EXPECT_TRUE(r->sound);
            ASSERT_TRUE(r->quad_error);
            EXPECT_LE(*r->quad_error, 0.02);
            EXPECT_EQ(r->arcs, c.layout.arcs.size());
            EXPECT_EQ(r->lengths.size(), c.layout.arcs.size());
            EXPECT_EQ(r->turns_held, 0u);
            EXPECT_TRUE(r->alternatives.empty());
            EXPECT_EQ(r->score.has_value(), close);
        }
    }
}

TEST(QuantizeLayoutTest, loop_closing_reports_and_scores_the_plain_lengths) {
    const Layout twisted = fixtures::twisted_cylinder_layout(1.0, 1.0, 2.0, 0.5);
    const auto q = make_quantizer();
    struct Case {
        const char* what;
        std::optional<std::uint64_t> draws;
        bool close_loops;
        std::vector<std::string> texts;
    };
    // The total is the extra draws plus one, and each text carries the number of the first job in
    // its chunk. With three draws, job 1 runs alone, then 2 and 3 together, then 4, giving 1/4,
    // 2/4, 4/4.
    const Case cases[] = {
        // No way job; the draws run in chunks of the two workers.
        {"the usual draws", std::nullopt, true,
         {"quantization 1/13", "quantization 2/13", "quantization 4/13", "quantization 6/13",
          "quantization 8/13", "quantization 10/13", "quantization 12/13"}},
        {"three draws", 3, true, {"quantization 1/4", "quantization 2/4", "quantization 4/4"}},
        {"no loop closing", std::nullopt, false, {}},
    };
    // The expected texts hold only for chunks of two, so this limit must outlive every run in the
    // loop.
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recording progress;
        QuantizeRequest request{.quads = 200, .tolerance = 0.02, .close_loops = c.close_loops};
        request.switches.extra_draws = c.draws;
        const auto r = q->quantize_layout(twisted, request, progress);
        ASSERT_TRUE(r);
        EXPECT_EQ(progress.texts, c.texts);
        if (c.close_loops) {
            ASSERT_TRUE(r->score);
            // The result holds 32-bit lengths while the scoring takes 64-bit ones. Scoring the
            // same lengths again must give exactly the same double.
            std::vector<std::int64_t> wide(r->lengths.begin(), r->lengths.end());
            EXPECT_EQ(*r->score, score_lengths(twisted, wide));
            EXPECT_GT(*r->score, 0.0);  // the twist makes the rows spiral
        }
        EXPECT_EQ(r->most_found, 0u);
    }

    // Stopping relies on a stage being reported. The last case above reports none without loop
    // closing, so this request leaves close_loops at its default.
    Recording stopping;
    stopping.stop = true;
    const auto stopped = q->quantize_layout(twisted, {.quads = 200, .tolerance = 0.02}, stopping);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Stopped);
}

TEST(QuantizeLayoutTest, without_a_target_there_is_no_quad_error) {
    const auto r = make_quantizer()->quantize(fixtures::grid_layout({3, 4}, {2}), {.close_loops = false});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->quad_error);
    EXPECT_FALSE(r->score);
    EXPECT_EQ(r->lengths, (std::vector<std::uint32_t>{3, 4, 3, 4, 2, 2, 2}));
}

TEST(QuantizeLayoutTest, same_result_for_any_worker_count) {
    const Layout grid = fixtures::grid_layout({1.0, 1.5, 0.6}, {0.7, 1.2, 2.0});
    const QuantizeRequest request{.quads = 3000, .tolerance = 0.02};
    std::vector<QuantizedLengths> results;
    for (const std::size_t workers : {1, 2, 8}) {
        // Scoped to one pass of the loop: TBB applies the smallest active limit, so one left alive
        // would also hold back the later, larger counts.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
        const auto r = make_quantizer()->quantize(grid, request);
        ASSERT_TRUE(r);
        results.push_back(*r);
    }
    // Whole results are compared, not just the lengths.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
