/*
 * Exercises the cancelling of negative cycles that moves whole arc lengths towards real targets. A
 * layout becomes a move graph with four nodes for each arc and one border node; a cycle in it
 * changes lengths by a step and keeps opposite sides equal. The search proposes a cycle, a
 * MoveCheck accepts or refuses it, and FlowWork carries budget, stop flag and counters from one
 * call to the next, often through falling steps. The default search is held to a slow reference
 * written out here, and the subtree search to the default one's final lengths.
 */
#include "quantization/flow.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "quantization/quantizer.hpp"
#include "support/layout_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Costs of a layout pulled towards `targets` with the plain search's weights.
struct Problem {
    // Members are initialised in the order of declaration: graph reads layout, and lower takes its
    // size from targets, so this order must stay.
    Layout layout;
    MoveGraph graph;
    std::vector<double> targets, weights;
    std::vector<std::int64_t> lower;

    explicit Problem(Layout l, std::vector<double> t)
        : layout(std::move(l)), graph(build_move_graph(layout_arc_junctions(layout))),
          targets(std::move(t)), lower(targets.size(), 0) {
        // A miss counts more on a short arc: target 1 weighs 0.5 and target 4 weighs 0.2. The
        // added 1 keeps the weight of a zero target finite.
        for (const double x : targets) weights.push_back(1.0 / (x + 1.0));
    }
    LengthCosts costs() const { return {targets, weights, lower, {}, {}}; }
    double total(std::span<const std::int64_t> lengths) const {
        double sum = 0.0;
        for (std::size_t i = 0; i < lengths.size(); ++i) sum += length_cost(costs(), i, lengths[i]);
        return sum;
    }
};

// The lambda holds its own copy of costs, so the temporary from costs() can be passed in. It
// ignores the list of changed arcs and calls the form of the test that does without it.
MoveCheck lowers(const LengthCosts& costs) {
    return [costs](std::span<const std::int64_t> l, std::span<const std::int64_t> d,
                   std::span<const std::uint32_t>) { return move_lowers_cost(costs, l, d); };
}

// 2 x 2 grid; arcs: 6 horizontal (bottom row, middle, top), then 6 vertical.
std::vector<double> grid_targets(double w0, double w1, double h0, double h1) {
    // Each target is repeated for the three parallel arcs, so opposite sides agree. Arcs 0, 2 and
    // 4 span the first column, arcs 7, 9 and 11 the second row.
    return {w0, w1, w0, w1, w0, w1, h0, h1, h0, h1, h0, h1};
}

TEST(FlowTest, length_cost_terms) {
    const std::vector<double> targets{2.0, 2.0};
    const std::vector<double> weights{0.5, 0.5};
    const std::vector<std::int64_t> lower{1, 0};
    const std::vector<double> prices{0.25};
    // Only arc 1 has a fold term, at its middle with weight 1. At length 3 the fold sits at 1.5,
    // off by 0.5; the square 0.25 times 4 adds 1 to the squared miss of 1, and the arc's weight
    // 0.5 brings the cost to 1.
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
    // Each arc has four nodes and the border is one more; a table of row starts needs a closing
    // entry beyond that. Twelve arcs give 48 + 1 + 1 = 50.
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
        // A limit may end the run early but not in the middle of a cycle, so opposite sides still
        // match in every case.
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
    // Step 2 takes the column from 2 to 4 and the row from 2 to its target 4. Going from 4 to 6
    // would gain the column nothing, as both miss 5 by 1, so step 1 closes the last unit. The same
    // work is passed on, so budget and counters run across both steps.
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
    // With every length at its target, any step raises the cost. The first pass looks at each node
    // once, four for each of six arcs plus the border, and as nothing improves no second pass
    // follows.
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
    // The second column drops from 2 to 1 to 0, each step saving 10 on each of its three arcs for
    // a small miss. The first stays put, as length -1 costs infinity. That makes the two moves
    // counted below.
    EXPECT_EQ(lengths, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(work.moves, 2u);
}

TEST(FlowTest, refused_cycles_block_their_costliest_node) {
    Problem p(fixtures::grid_layout({2, 2}, {2, 2}), grid_targets(5, 2, 2, 4));
    std::vector<std::int64_t> lengths(12, 2);
    FlowWork work{.budget = 1u << 30};
    std::uint64_t asked = 0;
    // Refuses everything and counts the questions. Each refusal blocks one more node, so the
    // search runs out of cycles and ends instead of proposing the same one again.
    const MoveCheck refuse = [&](std::span<const std::int64_t>, std::span<const std::int64_t>,
                                 std::span<const std::uint32_t>) {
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
    // Nodes 2 and 3 tie at cost 3, and 3 comes later in the cycle. Node 4 has the largest cost, 9,
    // but is the border and so is passed over.
    EXPECT_EQ(pick_blocked_node(cycle, 1, 4, costs), 3u);
    EXPECT_EQ(pick_blocked_node(std::vector<std::uint32_t>{1, 4}, 1, 4, costs), 1u);
}

// The cancelling as the plain description goes: every search from all
// nodes at distance 0, every pass over its whole queue, every move summed
// over all arcs. The fast one must propose the same cycles in the same order.
void reference_cancelling(const MoveGraph& graph, std::span<std::int64_t> lengths,
                          const LengthCosts& costs, std::int64_t step, FlowWork& work,
                          const MoveCheck& check) {
    // Nodes 4i to 4i + 3 belong to arc i, the first two shrinking it and the other two growing it.
    // The last node is the border, whose cost stays 0 because set_costs does not touch it.
    const std::size_t n = lengths.size(), V = 4 * n + 1;
    const auto border = static_cast<std::uint32_t>(4 * n);
    std::vector<double> cost(V, 0.0);
    std::vector<char> blocked(V, 0), queued(V, 0);
    // Entering a node costs what one step in its direction adds to the arc's cost, so a gain is
    // negative. This depends on the current length and must be computed again for an arc after
    // each move. A blocked node stays at infinity through such a refresh.
    const auto set_costs = [&](std::size_t i) {
        const double u = length_cost(costs, i, lengths[i]);
        const double down = length_cost(costs, i, lengths[i] - step) - u;
        const double up = length_cost(costs, i, lengths[i] + step) - u;
        for (int k = 0; k < 4; ++k) cost[4 * i + k] = blocked[4 * i + k] ? kInf : (k < 2 ? down : up);
    };
    for (std::size_t i = 0; i < n; ++i) set_costs(i);
    std::vector<double> dist(V);
    std::vector<std::uint32_t> parent(V), queue, next, cycle, changed;
    // The counter is not reset between searches, so old stamps stay below the first number of a
    // new pass and need no clearing.
    std::vector<std::uint64_t> stamp(V, 0);
    std::uint64_t counter = 0;
    std::vector<std::int64_t> delta(n, 0);
    for (;;) {
        // Distance 0 everywhere acts like a source joined to every node, so a negative cycle can
        // be found wherever it lies.
        std::fill(dist.begin(), dist.end(), 0.0);
        std::fill(parent.begin(), parent.end(), 0xffffffffu);
        queue.resize(V);
        std::iota(queue.begin(), queue.end(), 0u);
        std::optional<std::uint32_t> found;
        for (std::uint64_t pass = 0;; ++pass) {
            // Tested before a pass, so the last pass may carry scanned past the budget. Moves
            // already applied stay, and each of them was a whole cycle.
            if (work.scanned >= work.budget) return;
            work.scanned += queue.size();
            next.clear();
            for (const std::uint32_t u : queue)
                for (std::uint32_t e = graph.row_starts[u]; e < graph.row_starts[u + 1]; ++e) {
                    const std::uint32_t v = graph.next_nodes[e];
                    // The margin keeps rounding differences from passing as gains and sending the
                    // search round cycles of zero cost.
                    if (dist[u] + cost[v] < dist[v] - 1e-9) {
                        dist[v] = dist[u] + cost[v];
                        parent[v] = u;
                        // A node improved several times in one pass enters the next queue once, at
                        // the place of its first improvement. This order influences which cycle is
                        // found, so the fast search has to reproduce its effect.
                        if (!queued[v]) next.push_back(v);
                        queued[v] = 1;
                    }
                }
            for (const std::uint32_t v : next) queued[v] = 0;
            // No distance improved, so no negative cycle beyond the rounding margin is left and
            // this step is finished.
            if (next.empty()) return;
            const std::uint64_t first = counter + 1;
            for (const std::uint32_t x : next) {
                const std::uint64_t mine = ++counter;
                // Walks back along the parents and stamps each node. Meeting its own number means
                // the walk has closed a cycle. A number from another walk of this pass means the
                // rest was already followed without finding one, so the walk stops, which keeps
                // the check linear in the number of nodes.
                for (std::uint32_t y = x; y != 0xffffffffu && !found; y = parent[y]) {
                    if (stamp[y] >= first) {
                        if (stamp[y] == mine) found = y;
                        break;
                    }
                    stamp[y] = mine;
                }
                if (found) break;
            }
            if (found) break;
            std::swap(queue, next);
            if (pass == V) return;
        }
        cycle.clear();
        for (std::uint32_t y = *found; cycle.empty() || y != *found; y = parent[y]) cycle.push_back(y);
        std::optional<std::uint32_t> inner;
        for (const std::uint32_t node : cycle)
            if (node != border) {
                if (!inner) inner = node;
                // Bit 1 of the node number gives the direction and node / 4 the arc: node 14 grows
                // arc 3, node 13 shrinks it. An arc met twice adds up both steps, which may cancel
                // to 0.
                delta[node / 4] += ((node >> 1) & 1) ? step : -step;
            }
        changed.clear();
        for (std::uint32_t i = 0; i < n; ++i)
            if (delta[i] != 0) changed.push_back(i);
        if (check(lengths, delta, changed)) {
            for (const std::uint32_t i : changed) {
                lengths[i] += delta[i];
                set_costs(i);
            }
            ++work.moves;
        } else {
            ++work.rejected;
            if (!inner) return;
            const std::uint32_t b = pick_blocked_node(cycle, *inner, border, cost);
            // Both settings are needed: the infinite cost keeps later searches out of this node,
            // and the flag makes set_costs restore it when the arc's length changes. Blocks last
            // until this call returns, so the next step begins without them.
            blocked[b] = 1;
            cost[b] = kInf;
        }
        // Needed after a refusal too, or the next proposal would still contain this one's steps.
        std::fill(delta.begin(), delta.end(), 0);
    }
}

TEST(FlowTest, fast_search_proposes_the_cycles_of_the_plain_description) {
    // Grids of several sizes from lengths far off their targets; the check
    // takes cost-lowering moves but refuses every third one, so blocks
    // count too (and the fast search winds back after them). Both must see
    // the same proposals and end alike, also where the scan budget runs out
    // part way.
    for (const std::size_t side : {2u, 5u, 9u}) {
        SCOPED_TRACE(side);
        std::vector<double> widths(side), heights(side);
        for (std::size_t i = 0; i < side; ++i) {
            widths[i] = 1.0 + double((i * 7) % 5);
            heights[i] = 1.0 + double((i * 3) % 4);
        }
        const Layout layout = fixtures::grid_layout(widths, heights);
        const MoveGraph graph = build_move_graph(layout_arc_junctions(layout));
        const std::size_t n = layout.arcs.size();
        std::vector<double> targets(n), weights(n);
        std::vector<std::int64_t> start(n), lower(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            targets[i] = 3.5 * layout.arcs[i].length;
            weights[i] = 1.0 / (targets[i] + 1.0);
            // These starts are not balanced: on the 2 x 2 grid arc 0 has 0 and the opposite arc 2
            // has 3. Moves preserve such a difference, so the test compares two runs and does not
            // ask for balance.
            start[i] = static_cast<std::int64_t>((i * 5) % 7);
        }
        const LengthCosts costs{targets, weights, lower, {}, {}};
        struct Run {
            std::vector<std::int64_t> lengths;
            FlowWork work;
            std::vector<std::vector<std::uint32_t>> proposals;
        };
        const auto run = [&](bool fast, std::uint64_t budget) {
            Run r{.lengths = start, .work = {.budget = budget}};
            std::uint64_t asked = 0;
            const MoveCheck check = [&](std::span<const std::int64_t> l, std::span<const std::int64_t> d,
                                        std::span<const std::uint32_t> changed) {
                r.proposals.emplace_back(changed.begin(), changed.end());
                // The count runs on across all steps of one run. A move passes only if both forms
                // of move_lowers_cost, with and without the list of changed arcs, call it a gain.
                return ++asked % 3 != 0 && move_lowers_cost(costs, l, d, changed) &&
                       move_lowers_cost(costs, l, d);
            };
            for (const std::int64_t step : {4, 2, 1}) {
                if (fast)
                    cancel_negative_cycles(graph, r.lengths, costs, step, kNoCycleLimit, r.work, check);
                else
                    reference_cancelling(graph, r.lengths, costs, step, r.work, check);
            }
            return r;
        };
        // The plain run's full count of scanned nodes. The fractions of it below cut a run part
        // way, and whole + 1 lets it finish.
        const std::uint64_t whole = run(false, std::uint64_t{1} << 40).work.scanned;
        for (const std::uint64_t budget : {whole / 3, whole / 2 + 1, whole - whole / 5, whole + 1}) {
            SCOPED_TRACE(budget);
            const Run fast = run(true, budget), plain = run(false, budget);
            EXPECT_GT(plain.work.moves, 0u);
            EXPECT_GT(plain.work.rejected, 0u);
            EXPECT_EQ(fast.proposals, plain.proposals);
            EXPECT_EQ(fast.lengths, plain.lengths);
            EXPECT_EQ(fast.work.moves, plain.work.moves);
            EXPECT_EQ(fast.work.rejected, plain.work.rejected);
            // The fast search must count nodes as the plain one does, or the same budget would cut
            // the two at different places.
            EXPECT_EQ(fast.work.scanned, plain.work.scanned);
        }
    }
}

// Grids of several sizes with balanced lengths far off their targets, the
// plain search's kind of problem.
struct GridProblem {
    Layout layout;
    MoveGraph graph;
    std::vector<double> targets, weights;
    std::vector<std::int64_t> start, lower;

    explicit GridProblem(std::size_t side) {
        std::vector<double> widths(side), heights(side);
        for (std::size_t i = 0; i < side; ++i) {
            widths[i] = 1.0 + double((i * 7) % 5);
            heights[i] = 1.0 + double((i * 3) % 4);
        }
        layout = fixtures::grid_layout(widths, heights);
        graph = build_move_graph(layout_arc_junctions(layout));
        const std::size_t n = layout.arcs.size();
        for (std::size_t i = 0; i < n; ++i) {
            targets.push_back(3.5 * layout.arcs[i].length + 0.01 * double(i % 3));
            weights.push_back(1.0 / (targets[i] + 1.0));
        }
        start.assign(n, 1);
        lower.assign(n, 0);
    }
    LengthCosts costs() const { return {targets, weights, lower, {}, {}}; }
};

TEST(FlowTest, subtree_search_ends_where_no_cycle_lowers_the_cost) {
    for (const std::size_t side : {2u, 5u, 9u}) {
        SCOPED_TRACE(side);
        const GridProblem p(side);
        const LengthCosts costs = p.costs();
        std::vector<std::int64_t> fast = p.start, plain = p.start;
        FlowWork fast_work{.budget = std::uint64_t{1} << 40, .subtree_search = true};
        FlowWork plain_work{.budget = std::uint64_t{1} << 40};
        for (const std::int64_t step : {4, 2, 1}) {
            cancel_negative_cycles(p.graph, fast, costs, step, kNoCycleLimit, fast_work, lowers(costs));
            cancel_negative_cycles(p.graph, plain, costs, step, kNoCycleLimit, plain_work, lowers(costs));
        }
        EXPECT_GT(fast_work.moves, 0u);
        EXPECT_TRUE(sides_balanced(p.graph, fast));
        // The two searches may take different cycles on the way; what must agree is where they
        // end.
        EXPECT_EQ(fast, plain);
        // Nothing is left for the other search to find.
        FlowWork after{.budget = std::uint64_t{1} << 40};
        std::vector<std::int64_t> again = fast;
        cancel_negative_cycles(p.graph, again, costs, 1, kNoCycleLimit, after, lowers(costs));
        EXPECT_EQ(after.moves, 0u);
        EXPECT_EQ(again, fast);
    }
}

TEST(FlowTest, subtree_search_keeps_its_tree_through_refused_cycles_and_limits) {
    // Every third proposal is refused, so blocked nodes and the labels set
    // back after them are exercised; budgets cut the search part way.
    const GridProblem p(9);
    const LengthCosts costs = p.costs();
    const auto run = [&](std::uint64_t budget, bool stop) {
        std::vector<std::int64_t> lengths = p.start;
        std::atomic<bool> raised{stop};
        FlowWork work{.budget = budget, .stop = {.run = StopToken(raised)}, .subtree_search = true};
        std::uint64_t asked = 0;
        const MoveCheck check = [&](std::span<const std::int64_t> l, std::span<const std::int64_t> d,
                                    std::span<const std::uint32_t> changed) {
            return ++asked % 3 != 0 && move_lowers_cost(costs, l, d, changed);
        };
        for (const std::int64_t step : {4, 2, 1})
            cancel_negative_cycles(p.graph, lengths, costs, step, kNoCycleLimit, work, check);
        // Holds also when the budget or the flag cut the run short, since lengths change only by
        // whole cycles.
        EXPECT_TRUE(sides_balanced(p.graph, lengths));
        return std::pair{lengths, work};
    };
    const auto [whole_lengths, whole] = run(std::uint64_t{1} << 40, false);
    EXPECT_GT(whole.moves, 0u);
    EXPECT_GT(whole.rejected, 0u);
    EXPECT_EQ(run(std::uint64_t{1} << 40, false).first, whole_lengths);  // the same every time
    for (const std::uint64_t budget : {std::uint64_t{0}, whole.scanned / 3, whole.scanned / 2}) {
        SCOPED_TRACE(budget);
        const auto [lengths, work] = run(budget, false);
        EXPECT_LT(work.moves, whole.moves);
        if (budget == 0) {
            EXPECT_EQ(work.scanned, 0u);
            EXPECT_EQ(lengths, p.start);
        }
    }
    // The flag is up from the start while the budget is the one the full run had, so only the flag
    // can have ended this run.
    const auto [stopped_lengths, stopped] = run(std::uint64_t{1} << 40, true);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_LT(stopped.moves, whole.moves);
}

TEST(FlowTest, a_raised_stop_flag_ends_the_search_before_its_next_pass) {
    Problem p(fixtures::grid_layout({2, 2}, {2, 2}), grid_targets(5, 2, 2, 4));
    std::vector<std::int64_t> lengths(12, 2);
    std::atomic<bool> stop{true};
    FlowWork work{.budget = 1u << 30, .stop = {.run = StopToken(stop)}};
    cancel_negative_cycles(p.graph, lengths, p.costs(), 1, kNoCycleLimit, work, lowers(p.costs()));
    EXPECT_TRUE(work.stopped);
    EXPECT_EQ(work.scanned, 0u);
    EXPECT_EQ(lengths, std::vector<std::int64_t>(12, 2));
    // The token watches the flag and does not keep the value it had at construction, so lowering
    // the flag lets the same work object go on.
    stop = false;
    cancel_negative_cycles(p.graph, lengths, p.costs(), 1, kNoCycleLimit, work, lowers(p.costs()));
    EXPECT_GT(work.moves, 0u);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
