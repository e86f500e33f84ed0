#include "quantization/plain_search.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/layout_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

struct Search {
    Layout layout;
    MoveGraph graph;
    std::vector<double> reals;

    explicit Search(Layout l)
        : layout(std::move(l)), graph(build_move_graph(layout_arc_junctions(layout))) {
        for (const LayoutArc& a : layout.arcs) reals.push_back(a.length);
    }
    PlainLengths run(const Quantizer& q, const QuantizeRequest& request, QuantizedLengths& work) const {
        return plain_search(q, layout, graph, {}, reals, request, work);
    }
};

QuantizedLengths fresh_header() {
    QuantizedLengths h;
    h.sound = true;
    return h;
}

TEST(PlainSearchTest, scale_brackets_then_bisects) {
    ScaleBracket b;
    EXPECT_DOUBLE_EQ(next_scale(b, 1.0, 10, 40), 2.0);   // below: sqrt(40 / 10)
    EXPECT_DOUBLE_EQ(next_scale(b, 2.0, 90, 40), 1.5);   // above: bracketed, midpoint
    EXPECT_DOUBLE_EQ(next_scale(b, 1.5, 30, 40), 1.75);  // below again: midpoint of 1.5 and 2
    EXPECT_DOUBLE_EQ(next_scale(b, 1.75, 40, 40), 1.625);  // at the count counts as above
    EXPECT_TRUE(b.has_low && b.has_high);

    ScaleBracket from_above;
    EXPECT_DOUBLE_EQ(next_scale(from_above, 3.0, 360, 40), 1.0);
    EXPECT_FALSE(from_above.has_low);
    ScaleBracket empty;
    EXPECT_DOUBLE_EQ(next_scale(empty, 3.0, 0, 40), 6.0);  // no quads: doubling
}

TEST(PlainSearchTest, budget_spent_in_round_one_gives_zero_lengths) {
    const Search s(fixtures::grid_layout({2, 3}, {1, 2}));
    Quantizer q;
    q.scan_budget = 1;
    QuantizedLengths work = fresh_header();
    const PlainLengths p = s.run(q, {.quads = 100, .tolerance = 0.02}, work);
    EXPECT_EQ(p.lengths, std::vector<std::int64_t>(s.layout.arcs.size(), 0));
    EXPECT_EQ(p.scale, 1.0);
    EXPECT_EQ(p.quads, 0u);
    EXPECT_TRUE(work.ran_out);
    EXPECT_FALSE(work.sound);
    EXPECT_GE(work.scanned, 1u);
}

// Both searches, the subtree one and the pass-by-pass one of the pass
// switch; their scans are counted differently, so equal counts on every
// case would mean the switch does not reach the search.
TEST(PlainSearchTest, meets_the_target_with_balanced_sound_lengths) {
    bool scans_differ = false;
    for (const fixtures::TargetCase& c : fixtures::target_cases()) {
        SCOPED_TRACE(c.what);
        const Search s(c.layout);
        Quantizer q;
        std::uint64_t scans[2] = {};
        for (const bool pass : {false, true}) {
            SCOPED_TRACE(pass ? "pass by pass" : "subtree");
            QuantizeRequest request{.quads = c.quads, .tolerance = 0.02};
            request.switches.pass_search = pass;
            QuantizedLengths work = fresh_header();
            const PlainLengths p = s.run(q, request, work);
            EXPECT_LE(std::abs(double(p.quads) - double(c.quads)), 0.02 * double(c.quads));
            EXPECT_EQ(p.quads, count_quads(s.layout.patches, p.lengths));
            EXPECT_TRUE(sides_balanced(s.graph, p.lengths));
            EXPECT_TRUE(work.sound);
            EXPECT_FALSE(work.ran_out);
            EXPECT_GT(work.scanned, 0u);
            scans[pass] = work.scanned;
        }
        scans_differ = scans_differ || scans[0] != scans[1];
    }
    EXPECT_TRUE(scans_differ);
}

TEST(PlainSearchTest, without_a_target_one_round_at_the_start_scale) {
    const Search s(fixtures::grid_layout({2.2, 2.9}, {1.1, 3.0}));
    Quantizer q;
    QuantizedLengths work = fresh_header();
    const PlainLengths p = s.run(q, {}, work);
    EXPECT_EQ(p.scale, 1.0);
    EXPECT_EQ(p.lengths, (std::vector<std::int64_t>{2, 3, 2, 3, 2, 3, 1, 3, 1, 3, 1, 3}));
    EXPECT_EQ(p.lower, std::vector<std::int64_t>(12, 0));
}

TEST(PlainSearchTest, a_count_that_stays_zero_stops_doubling) {
    // Without sides no patch counts: every round gives 0 quads.
    Layout layout = fixtures::grid_layout({1, 1}, {1});
    for (Patch& p : layout.patches) p.turns.assign(4, 2);
    const Search s(layout);
    Quantizer q;
    q.scale_rounds = std::uint64_t{1} << 40;
    q.most_target = 1000.0;
    QuantizedLengths work = fresh_header();
    const PlainLengths p = s.run(q, {.quads = 10, .tolerance = 0.0}, work);
    EXPECT_EQ(p.quads, 0u);
    EXPECT_EQ(p.scale, 1.0);  // the first round's, kept among equals
    EXPECT_FALSE(work.sound);
}

TEST(PlainSearchTest, a_harmless_zero_arc_is_not_held_apart) {
    // The short arc only joins a junction into a corner: the grid stays
    // sound, so no lower bound is set.
    const Search s(fixtures::short_arc_layout(4.0, 4.0, 0.2));
    Quantizer q;
    QuantizedLengths work = fresh_header();
    const PlainLengths p = s.run(q, {.quads = 16, .tolerance = 0.0}, work);
    EXPECT_EQ(p.quads, 16u);
    EXPECT_EQ(p.lengths[2], 0);
    EXPECT_EQ(p.lower, std::vector<std::int64_t>(5, 0));
    EXPECT_TRUE(work.sound);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
