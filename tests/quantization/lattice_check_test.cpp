#include "quantization/lattice_check.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/layout_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using fixtures::rounded_lengths;

TEST(LatticeCheckTest, proper_grids_are_clean) {
    const Layout layouts[] = {fixtures::grid_layout({2, 3}, {1, 2}), fixtures::cylinder_layout(2, 3, 3),
                              fixtures::twisted_cylinder_layout(2, 2, 3, 1),
                              fixtures::short_arc_layout(3, 3, 1)};
    for (const Layout& layout : layouts) {
        const Lattice lat = build_lattice(layout, rounded_lengths(layout));
        const LatticeCheck check = check_lattice(lat, layout, false);
        EXPECT_EQ(check, LatticeCheck{});
        EXPECT_TRUE(lattice_is_sound(lat, layout, check));
    }
}

// A 2 x 2 grid whose middle node is singular with the given index and valence.
Layout singular_middle(std::int8_t index, std::size_t halves) {
    Layout layout = fixtures::grid_layout({2, 2}, {2, 2});
    LayoutNode& middle = layout.nodes[4];
    middle.kind = NodeKind::Singularity;
    middle.index = index;
    middle.halves.resize(halves, 0);
    return layout;
}

TEST(LatticeCheckTest, valence_against_the_singular_node) {
    struct Case {
        const char* what;
        std::int8_t index;
        std::size_t halves;
        LatticeCheck expect;
    };
    const Case cases[] = {
        {"index 0 wants four quads", 0, 4, {}},
        {"index 1 with four halves is a wrong singularity", 1, 4, {.wrong_singularities = 1}},
        {"index -1 with four halves too", -1, 4, {.wrong_singularities = 1}},
        // Four quads round a node of five halves: nothing to blame.
        {"index 1 with five halves is reported", 1, 5, {.unexplained = 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Layout layout = singular_middle(c.index, c.halves);
        EXPECT_EQ(check_lattice(build_lattice(layout, rounded_lengths(layout)), layout, false), c.expect);
    }
}

// A 3 x 2 grid whose middle column gets width 0, so its two interior nodes
// meet; both singular, of indices 1 and -1.
Layout meeting_singularities() {
    Layout layout = fixtures::grid_layout({2, 0.3, 2}, {2, 2});
    for (const auto& [node, index] : {std::pair{5, 1}, std::pair{6, -1}}) {
        layout.nodes[node].kind = NodeKind::Singularity;
        layout.nodes[node].index = static_cast<std::int8_t>(index);
    }
    return layout;
}

TEST(LatticeCheckTest, meeting_singularities_blame_an_arc_unless_merged) {
    const Layout layout = meeting_singularities();
    std::vector<std::int64_t> lengths = rounded_lengths(layout);
    const std::uint64_t middle_row_arc = 1 * 3 + 1;  // horizontal arc (1, 1)
    for (std::size_t a = 0; a < 9; ++a) lengths[a] = a % 3 == 1 ? 0 : 2;
    const Lattice lat = build_lattice(layout, lengths);
    EXPECT_EQ(lat.node_points[5], lat.node_points[6]);

    // The zero arc between the two nodes is the path the search finds first.
    const LatticeCheck apart = check_lattice(lat, layout, false);
    EXPECT_EQ(apart.reopen, std::vector<std::uint64_t>{middle_row_arc});
    EXPECT_EQ(apart.unexplained, 0u);

    // Merged, 4 - (1 - 1) = 4 quads round the point is what they want.
    const LatticeCheck merged = check_lattice(lat, layout, true);
    EXPECT_EQ(merged, LatticeCheck{});
    EXPECT_TRUE(lattice_is_sound(lat, layout, merged));
}

TEST(LatticeCheckTest, a_singularity_pushed_onto_a_held_line_blames_the_way_there) {
    // The column collapses onto the line i = 2, which the map holds.
    Layout layout = meeting_singularities();
    layout.nodes[6].kind = NodeKind::Junction;
    layout.nodes[5].index = 0;
    for (std::size_t j = 0; j < 2; ++j) layout.arcs[9 + 2 * 2 + j].held = 1;
    std::vector<std::int64_t> lengths = rounded_lengths(layout);
    for (std::size_t a = 0; a < 9; ++a) lengths[a] = a % 3 == 1 ? 0 : 2;
    const Lattice lat = build_lattice(layout, lengths);
    EXPECT_EQ(check_lattice(lat, layout, false).reopen, std::vector<std::uint64_t>{4});
    // On the line it may lie where it likes.
    layout.nodes[5].kind = NodeKind::Junction;
    layout.nodes[6].kind = NodeKind::Singularity;
    layout.nodes[6].index = 0;
    EXPECT_EQ(check_lattice(lat, layout, false), LatticeCheck{});
}

TEST(LatticeCheckTest, pinched_arcs_are_named) {
    const Layout layout = fixtures::grid_layout({2}, {0.2});
    const Lattice lat = build_lattice(layout, std::vector<std::int64_t>{2, 2, 0, 0});
    const LatticeCheck check = check_lattice(lat, layout, false);
    // The pinched right arc, and the left one: the points left without
    // quads blame the smaller of the equally heavy arcs joined into them.
    EXPECT_EQ(check.reopen, (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(check.unexplained, 0u);
    EXPECT_FALSE(lattice_is_sound(lat, layout, check));
}

TEST(LatticeCheckTest, folds_and_degenerate_quads_report_each_point_once) {
    const Layout layout = fixtures::grid_layout({1}, {1});
    Lattice lat = build_lattice(layout, std::vector<std::int64_t>{1, 1, 1, 1});
    ASSERT_EQ(lat.quads.size(), 1u);
    Lattice folded = lat;
    folded.quads.push_back(lat.quads[0]);
    // Every directed edge is used twice: all four points, once each.
    EXPECT_EQ(check_lattice(folded, layout, false), (LatticeCheck{.unexplained = 4}));

    Lattice degenerate = lat;
    degenerate.quads[0][1] = degenerate.quads[0][0];
    const LatticeCheck check = check_lattice(degenerate, layout, false);
    // The doubled corner, and the corner the quad no longer has.
    EXPECT_EQ(check, (LatticeCheck{.unexplained = 2}));
}

TEST(LatticeCheckTest, points_outside_every_quad) {
    // Unequal sides: no grid, every point is in no quad and has no join.
    const Layout layout = fixtures::short_arc_layout(2, 2, 0.5);
    const Lattice lat = build_lattice(layout, std::vector<std::int64_t>{2, 2, 1, 2, 2});
    EXPECT_EQ(check_lattice(lat, layout, false), (LatticeCheck{.unexplained = lat.points.size()}));

    // A zero arc on the long side: its joined point names it.
    const Lattice joined = build_lattice(layout, std::vector<std::int64_t>{2, 3, 0, 2, 2});
    const LatticeCheck check = check_lattice(joined, layout, false);
    EXPECT_EQ(check.reopen, std::vector<std::uint64_t>{2});
    EXPECT_EQ(check.unexplained, joined.points.size() - 1);
}

TEST(LatticeCheckTest, an_unsound_lattice_is_one_unexplained_problem) {
    const Layout layout = fixtures::grid_layout({2}, {3});
    const std::int64_t big = std::int64_t{1} << 33;
    const Lattice lat = build_lattice(layout, std::vector<std::int64_t>{big, big, 3, 3});
    const LatticeCheck check = check_lattice(lat, layout, false);
    EXPECT_EQ(check, (LatticeCheck{.unexplained = 1}));
    EXPECT_FALSE(lattice_is_sound(lat, layout, check));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
