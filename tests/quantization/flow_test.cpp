#include "quantization/flow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quantization/quantizer.hpp"
#include "support/layout_fixtures.hpp"

namespace quorvel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Costs of a layout pulled towards `targets` with the plain search's weights.
struct Problem {
    Layout layout;
    MoveGraph graph;
    std::vector<double> targets, weights;
    std::vector<std::int64_t> lower;

    explicit Problem(Layout l, std::vector<double> t)
        : layout(std::move(l)), graph(build_move_graph(layout_arc_junctions(layout))),
          targets(std::move(t)), lower(targets.size(), 0) {
        for (const double x : targets) weights.push_back(1.0 / (x + 1.0));
    }
    LengthCosts costs() const { return {targets, weights, lower, {}, {}}; }
    double total(std::span<const std::int64_t> lengths) const {
        double sum = 0.0;
        for (std::size_t i = 0; i < lengths.size(); ++i) sum += length_cost(costs(), i, lengths[i]);
        return sum;
    }
};

MoveCheck lowers(const LengthCosts& costs) {
    return [costs](std::span<const std::int64_t> l, std::span<const std::int64_t> d) {
        return move_lowers_cost(costs, l, d);
    };
}

// 2 x 2 grid; arcs: 6 horizontal (bottom row, middle, top), then 6 vertical.
std::vector<double> grid_targets(double w0, double w1, double h0, double h1) {
    return {w0, w1, w0, w1, w0, w1, h0, h1, h0, h1, h0, h1};
}

TEST(FlowTest, length_cost_terms) {
    const std::vector<double> targets{2.0, 2.0};
    const std::vector<double> weights{0.5, 0.5};
    const std::vector<std::int64_t> lower{1, 0};
    const std::vector<double> prices{0.25};
    const std::vector<std::vector<FoldTerm>> folds{{}, {{0.5, 1.0}}};
    const LengthCosts costs{targets, weights, lower, prices, folds};
    EXPECT_EQ(length_cost(costs, 0, -1), kInf);
    EXPECT_DOUBLE_EQ(length_cost(costs, 0, 0), 1e7 + 4.0 * 0.5);         // under the lower bound
    EXPECT_DOUBLE_EQ(length_cost(costs, 0, 3), 1.0 * 0.5 + 3.0 * 0.25);  // plus the price
    // A fold at the middle of an odd length lies half a unit off the grid.
    EXPECT_DOUBLE_EQ(length_cost(costs, 1, 3), (1.0 + 4.0 * 0.25) * 0.5);
    EXPECT_DOUBLE_EQ(length_cost(costs, 1, 2), 0.0);
}

TEST(FlowTest, move_graph_pairs_opposite_sides) {
    const Problem p(fixtures::grid_layout({2, 2}, {2, 2}), grid_targets(2, 2, 2, 2));
    EXPECT_EQ(p.graph.junction_members.size() % 2, 0u);
    EXPECT_EQ(p.graph.row_starts.size(), 4 * p.layout.arcs.size() + 2);
    // Every outline arc leaves one direction to the border.
    EXPECT_EQ(p.graph.border_members.size(), 8u);
    for (std::size_t j = 0; j < p.graph.junction_members.size(); j += 2) {
        EXPECT_EQ(p.graph.junction_members[j].size(), 1u);
        EXPECT_EQ(p.graph.junction_members[j + 1].size(), 1u);
    }
}

TEST(FlowTest, limits_of_one_call) {
    struct Case {
        const char* what;
        std::uint64_t budget, cycle_limit;
        std::uint64_t moves;
        bool unchanged;
    };
    const Case cases[] = {
        {"budget 0 ends before the first pass", 0, kNoCycleLimit, 0, true},
        {"cycle limit 0 computes costs only", 1u << 30, 0, 0, true},
        {"cycle limit 1 applies one cycle", 1u << 30, 1, 1, false},
        {"no limit runs to the end", 1u << 30, kNoCycleLimit, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Problem p(fixtures::grid_layout({2, 2}, {2, 2}), grid_targets(3, 2, 2, 3));
        std::vector<std::int64_t> lengths(12, 2);
        FlowWork work{.budget = c.budget};
        cancel_negative_cycles(p.graph, lengths, p.costs(), 1, c.cycle_limit, work, lowers(p.costs()));
        EXPECT_EQ(work.moves, c.moves);
        EXPECT_EQ(work.rejected, 0u);
        EXPECT_EQ(lengths == std::vector<std::int64_t>(12, 2), c.unchanged);
        EXPECT_TRUE(sides_balanced(p.graph, lengths));
        if (c.budget == 0) {
            EXPECT_EQ(work.scanned, 0u);
        }
    }
}

TEST(FlowTest, cancelling_meets_balanced_targets_through_the_border) {
    // The first column and the second row grow: each move runs from the
    // outline through a line of patches back to the outline.
    Problem p(fixtures::grid_layout({2, 2}, {2, 2}), grid_targets(5, 2, 2, 4));
    std::vector<std::int64_t> lengths(12, 2);
    const double before = p.total(lengths);
    FlowWork work{.budget = 1u << 30};
    for (const std::int64_t step : {2, 1})
        cancel_negative_cycles(p.graph, lengths, p.costs(), step, kNoCycleLimit, work, lowers(p.costs()));
    EXPECT_EQ(lengths, (std::vector<std::int64_t>{5, 2, 5, 2, 5, 2, 2, 4, 2, 4, 2, 4}));
    EXPECT_LT(p.total(lengths), before);
    EXPECT_TRUE(sides_balanced(p.graph, lengths));
}

TEST(FlowTest, at_targets_one_pass_and_no_move) {
    Problem p(fixtures::cylinder_layout(2, 3, 4), {2, 3, 2, 3, 4, 4});
    std::vector<std::int64_t> lengths{2, 3, 2, 3, 4, 4};
    FlowWork work{.budget = 1u << 30};
    cancel_negative_cycles(p.graph, lengths, p.costs(), 1, kNoCycleLimit, work, lowers(p.costs()));
    EXPECT_EQ(work.moves, 0u);
    EXPECT_EQ(work.scanned, 4 * 6 + 1u);
}

TEST(FlowTest, no_move_makes_a_length_negative) {
    // A price makes every column want to shrink; the first is at 0 already.
    Problem p(fixtures::grid_layout({2, 2}, {2, 2}), grid_targets(0, 2, 2, 2));
    const std::vector<double> prices{10, 10, 10, 10, 10, 10};
    const LengthCosts costs{p.targets, p.weights, p.lower, prices, {}};
    std::vector<std::int64_t> lengths{0, 2, 0, 2, 0, 2, 2, 2, 2, 2, 2, 2};
    FlowWork work{.budget = 1u << 30};
    cancel_negative_cycles(p.graph, lengths, costs, 1, kNoCycleLimit, work, lowers(costs));
    EXPECT_EQ(lengths, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(work.moves, 2u);
}

TEST(FlowTest, refused_cycles_block_their_costliest_node) {
    Problem p(fixtures::grid_layout({2, 2}, {2, 2}), grid_targets(5, 2, 2, 4));
    std::vector<std::int64_t> lengths(12, 2);
    FlowWork work{.budget = 1u << 30};
    std::uint64_t asked = 0;
    const MoveCheck refuse = [&](std::span<const std::int64_t>, std::span<const std::int64_t>) {
        ++asked;
        return false;
    };
    cancel_negative_cycles(p.graph, lengths, p.costs(), 1, kNoCycleLimit, work, refuse);
    EXPECT_EQ(lengths, std::vector<std::int64_t>(12, 2));
    EXPECT_EQ(work.moves, 0u);
    EXPECT_GE(work.rejected, 1u);
    EXPECT_EQ(work.rejected, asked);

    // The largest cost wins, the later node among equals; the border never.
    const std::vector<double> costs{0, 1.0, 3.0, 3.0, 9.0};
    const std::vector<std::uint32_t> cycle{1, 2, 4, 3};
    EXPECT_EQ(pick_blocked_node(cycle, 1, 4, costs), 3u);
    EXPECT_EQ(pick_blocked_node(std::vector<std::uint32_t>{1, 4}, 1, 4, costs), 1u);
}

}  // namespace
}  // namespace quorvel
