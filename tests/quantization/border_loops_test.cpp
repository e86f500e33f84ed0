#include "quantization/border_loops.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "quantization/lattice.hpp"
#include "quantization/plain_search.hpp"
#include "support/layout_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using Lengths = std::vector<std::int64_t>;

TEST(BorderLoopsTest, loops_are_the_border_arcs_joined_at_their_nodes) {
    // A rectangle of 2 x 1 cells: one loop of its six outer arcs, the one
    // inner arc left out; a cylinder: one loop per end.
    const Layout grid = fixtures::grid_layout({1.0, 1.0}, {1.0});
    const auto loops = border_loops(grid);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].size(), grid.arcs.size() - 1);
    EXPECT_EQ(border_loops(fixtures::twisted_cylinder_layout(1.0, 1.0, 2.0, 0.4)).size(), 2u);
}

TEST(BorderLoopsTest, short_loops_get_floors_that_make_four) {
    struct Case {
        const char* what;
        std::vector<double> reals;
        Lengths lengths;
        Lengths lower;
        bool raised;
        Lengths floors;
    };
    const Case cases[] = {
        {"two arcs of 1: the longer first, then the other", {1.3, 1.41}, {1, 1}, {0, 0}, true,
         {2, 2}},
        {"one arc of 0 round a hole", {0.5}, {0}, {0}, true, {4}},
        {"the units go by real length per unit", {1.0, 0.6, 0.2}, {1, 0, 0}, {0, 0, 0}, true,
         {3, 1, 0}},
        {"a floor kept above the length", {1.0, 1.0}, {1, 1}, {0, 2}, true, {2, 2}},
        {"four already", {1.0, 1.0, 1.0}, {2, 1, 1}, {0, 0, 0}, false, {0, 0, 0}},
        {"floors already make four: nothing rises", {1.0, 1.0}, {1, 1}, {2, 2}, false, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> loop(c.reals.size());
        std::iota(loop.begin(), loop.end(), 0u);
        const std::vector<std::vector<std::uint32_t>> loops{loop};
        Lengths lower = c.lower;
        EXPECT_EQ(raise_border_floors(loops, c.reals, c.lengths, lower), c.raised);
        EXPECT_EQ(lower, c.floors);
    }
}

// A thin cylinder asked for a handful of quads: its ends come out below
// four lengths round at the asked size, and the search holds them at four,
// with the lattice keeping both borders open.
TEST(BorderLoopsTest, the_plain_search_keeps_thin_tubes_open_at_few_quads) {
    const Layout layout = fixtures::twisted_cylinder_layout(0.5, 0.5, 2.0, 0.2);
    const MoveGraph graph = build_move_graph(layout_arc_junctions(layout));
    std::vector<double> reals;
    for (const LayoutArc& a : layout.arcs) reals.push_back(a.length);
    const Quantizer quantizer;
    QuantizedLengths work;
    work.sound = true;
    const PlainLengths plain = plain_search(quantizer, layout, graph, {}, reals,
                                            {.quads = 2, .tolerance = 0.02}, work);
    for (const auto& loop : border_loops(layout)) {
        std::int64_t sum = 0;
        for (const std::uint32_t a : loop) sum += plain.lengths[a];
        EXPECT_GE(sum, kLeastRoundBorder);
    }
    EXPECT_EQ(lattice_euler_characteristic(build_lattice(layout, plain.lengths)),
              layout.layout_euler);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
