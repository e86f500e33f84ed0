/*
 * Pins down the whole-length helpers on small made-up layouts whose results can be worked out by
 * hand: default settings, quad counts, balance of opposite sides, the spiral score, the deviation
 * at folds and the final summary. The usual path is a fixture layout, one integer length per arc
 * in the fixture's arc order, then the function under test. Balance and summary checks also need a
 * move graph, which has to be built from the arc junctions of the same layout.
 */
#include "quantization/quantizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/layout_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using fixtures::map_lengths;
using fixtures::rounded_lengths;

// The values are compared exactly and the ways are reached by index, so changing a default or
// reordering the ways has to be matched here.
TEST(QuantizerTest, stage_defaults_and_ways) {
    const auto q = make_quantizer();
    EXPECT_EQ(q->scale_rounds, 24u);
    EXPECT_EQ(q->separation_rounds, 200u);
    EXPECT_EQ(q->scan_budget, 1000000000u);
    EXPECT_EQ(q->closing_budget, 16000000000u);
    EXPECT_EQ(q->jitter, 0.01);
    const auto& ways = search_ways();
    EXPECT_EQ(ways[0].offsets, std::vector<double>{0.5});
    EXPECT_EQ(ways[5].offsets, (std::vector<double>{0.2, 0.5, 0.8}));
    EXPECT_EQ(ways[6].most_lean, 0.12);
    EXPECT_EQ(ways[6].longest, 6.0);
    EXPECT_EQ(ways[1].longest, 2.0);
}

TEST(QuantizerTest, quad_count_and_balance) {
    const Layout grid = fixtures::grid_layout({2, 3}, {1, 2});
    const MoveGraph graph = build_move_graph(layout_arc_junctions(grid));
    std::vector<std::int64_t> lengths = rounded_lengths(grid);
    // Widths 2 + 3 and heights 1 + 2 give 5 x 3 = 15 quads.
    EXPECT_EQ(count_quads(grid.patches, lengths), 15u);
    EXPECT_TRUE(sides_balanced(graph, lengths));
    lengths[0] += 1;  // bottom of the first column only
    EXPECT_FALSE(sides_balanced(graph, lengths));

    // Negative lengths count 0 instead of wrapping; huge ones saturate.
    std::vector<std::int64_t> odd = rounded_lengths(grid);
    // The first six arcs run across the patches and alternate between the two columns. The first
    // column gets width -2 and counts nothing; the second gets 3 over heights 1 + 2, hence 9.
    for (std::size_t a = 0; a < 6; ++a) odd[a] = a % 2 ? 3 : -2;
    EXPECT_EQ(count_quads(grid.patches, odd), 3u * 3u);
    std::vector<std::int64_t> huge(grid.arcs.size(), std::int64_t{1} << 40);
    EXPECT_EQ(count_quads(grid.patches, huge), ~std::uint64_t{0});

    // Patches without sides count nothing; no patches balance trivially.
    Layout flat = grid;
    for (Patch& p : flat.patches) p.turns.assign(4, 2);
    EXPECT_EQ(count_quads(flat.patches, lengths), 0u);
    // These lengths still carry the extra unit on arc 0 that broke the balance above, so the
    // result here comes from the patches having no sides, not from the lengths.
    EXPECT_TRUE(sides_balanced(build_move_graph(layout_arc_junctions(flat)), lengths));
}

TEST(QuantizerTest, spiral_score_tells_rings_from_spirals) {
    const Layout ring = fixtures::cylinder_layout(2, 3, 3);
    EXPECT_EQ(score_lengths(ring, rounded_lengths(ring)), 0.0);
    const Layout twisted = fixtures::twisted_cylinder_layout(2, 2, 3, 1);
    const double spiral = score_lengths(twisted, rounded_lengths(twisted));
    EXPECT_GT(spiral, 0.0);
    EXPECT_LE(spiral, 1.0);
    // Lengths that give no lattice are unusable.
    const std::int64_t big = std::int64_t{1} << 33;
    EXPECT_EQ(score_lengths(ring, std::vector<std::int64_t>{big, big, big, big, 3, 3}),
              std::numeric_limits<double>::infinity());
}

TEST(QuantizerTest, folds_of_sharp_turns_inside_arcs) {
    Layout layout = fixtures::grid_layout({4}, {2});
    layout.arcs[0].span = {1.0, 5.0};
    layout.walls[0].sharp_turns = {{1.0, 90.0}, {2.0, 50.0}, {3.0, 20.0}, {5.0, 90.0}};
    layout.arcs[1].span = {2.0, 2.0};  // no extent
    layout.walls[1].sharp_turns = {{2.0, 90.0}};
    const std::vector<Fold> folds = collect_folds(layout);
    ASSERT_EQ(folds.size(), 2u);  // the ends are not inside
    // The place is a fraction of the span: (2 - 1) / (5 - 1) = 0.25 and (3 - 1) / (5 - 1) = 0.5.
    // The turn of 50 weighs 0.5 and the turn of 20 weighs 0.
    EXPECT_EQ(folds[0], (Fold{0, 0.25, 0.5}));
    EXPECT_EQ(folds[1], (Fold{0, 0.5, 0.0}));
    const std::vector<std::int64_t> lengths{6, 6, 2, 2};
    // 6 x 0.25 = 1.5 lies half a unit off, at weight 0.5.
    EXPECT_EQ(integer_deviation(folds, lengths), 0.25);
    // With no folds the result must carry a set sign bit. Comparing with 0.0 could not show this,
    // since -0.0 equals 0.0.
    EXPECT_TRUE(std::signbit(integer_deviation({}, lengths)));
}

TEST(QuantizerTest, summary_counts_and_soundness) {
    const Layout layout = fixtures::short_arc_layout(2, 2, 0.3);
    const MoveGraph graph = build_move_graph(layout_arc_junctions(layout));
    const std::vector<double> real = map_lengths(layout);
    QuantizedLengths header;
    header.sound = true;
    header.arcs = layout.arcs.size();
    header.moves = 7;
    // Five quads are asked for and the call below is given 4, so the error is |4 - 5| / 5 = 0.2.
    const QuantizeRequest request{.quads = 5};
    const std::vector<std::int64_t> lengths{2, 2, 0, 2, 2};
    // Arc 1 sits on its bound of 2 and is counted. Arc 4 has length 2 over a bound of 1 and is
    // not.
    const std::vector<std::int64_t> lower{0, 2, 0, 0, 1};
    const QuantizedLengths s =
        summarize_quantization(layout, graph, real, request, 1.0, lengths, 4, lower, header);
    EXPECT_EQ(s.quad_error, 0.2);
    EXPECT_TRUE(s.sides_equal);
    EXPECT_TRUE(s.sound);
    EXPECT_EQ(s.zero_arcs, 1u);
    EXPECT_EQ(s.arcs_at_lower, 1u);  // the right low arc; a bound of 0 never counts
    EXPECT_EQ(s.flat_patches, 0u);
    EXPECT_NEAR(s.mean_deviation, (0.3 + 0.3) / 5.0, 1e-12);
    EXPECT_NEAR(s.largest_deviation, 0.3, 1e-12);
    EXPECT_EQ(s.moves, 7u);
    EXPECT_EQ(s.lengths, (std::vector<std::uint32_t>{2, 2, 0, 2, 2}));
    EXPECT_FALSE(s.score);
    EXPECT_TRUE(s.alternatives.empty());

    // The header's verdict carries over.
    QuantizedLengths unsound = header;
    // These lengths passed above, so only the header can make this summary unsound.
    unsound.sound = false;
    EXPECT_FALSE(summarize_quantization(layout, graph, real, request, 1.0, lengths, 4, lower, unsound).sound);
}

TEST(QuantizerTest, lengths_outside_u32_are_never_sound) {
    // The lattice takes a negative length as 0, which here is a sound grid;
    // the u32 lengths handed on would not be the checked ones.
    QuantizedLengths header;
    header.sound = true;
    struct Case {
        const char* what;
        Layout layout;
        std::vector<std::int64_t> lengths;
    };
    // One more than the largest u32; cut down to 32 bits it would become 0.
    const std::int64_t big = std::int64_t{1} << 32;
    const Case cases[] = {
        {"negative", fixtures::short_arc_layout(2, 2, 0.3), {2, 2, -1, 2, 2}},
        {"2^32", fixtures::grid_layout({1}, {1}), {big, big, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MoveGraph graph = build_move_graph(layout_arc_junctions(c.layout));
        const QuantizedLengths s = summarize_quantization(c.layout, graph, map_lengths(c.layout), {},
                                                          1.0, c.lengths, 0, {}, header);
        EXPECT_FALSE(s.sound);
    }
    // The same layout with 0 in place of -1 is sound under the same header, so the negative case
    // above fails for its range alone.
    const Layout layout = fixtures::short_arc_layout(2, 2, 0.3);
    const MoveGraph graph = build_move_graph(layout_arc_junctions(layout));
    EXPECT_TRUE(summarize_quantization(layout, graph, map_lengths(layout), {}, 1.0,
                                       std::vector<std::int64_t>{2, 2, 0, 2, 2}, 0, {}, header)
                    .sound);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
