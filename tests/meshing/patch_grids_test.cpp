#include "meshing/patch_grids.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/layout_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

std::vector<std::uint32_t> whole(std::initializer_list<std::uint32_t> l) { return l; }

TEST(PatchGridsTest, grid_lines_follow_the_whole_lengths_of_each_side) {
    // Boundary: bottom, right_low, right_high, top, left; side 0 is the
    // right side (after the first corner), then top, left, bottom.
    const Layout layout = fixtures::short_arc_layout(3.0, 3.0, 0.1);
    const std::optional<PatchGrid> grid = build_patch_grid(layout, whole({3, 3, 0, 3, 3}), 0);
    ASSERT_TRUE(grid);
    // The short arc has whole length 0: no line of its own, but it stays
    // on the side and in its length.
    ASSERT_EQ(grid->lines[0].size(), 4u);
    EXPECT_EQ(grid->lines[0][0], 0.0);
    EXPECT_DOUBLE_EQ(grid->lines[0][1], 2.9 / 3);
    EXPECT_DOUBLE_EQ(grid->lines[0][3], 2.9);
    EXPECT_EQ(grid->arcs[0], (std::vector<SideArc>{{1u << 1, 0.0}, {2u << 1, 2.9}}));
    EXPECT_EQ(grid->lengths, (std::array<double, 4>{3.0, 3.0, 3.0, 3.0}));
    EXPECT_EQ(grid->lines[1], (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(grid->arcs[3], (std::vector<SideArc>{{0u << 1, 0.0}}));
    for (const std::vector<double>& l : grid->lines) EXPECT_TRUE(std::is_sorted(l.begin(), l.end()));
}

TEST(PatchGridsTest, opposite_sides_need_equal_line_counts) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> lengths;  // bottom, right_low, right_high, top, left
        bool has_grid;
        std::size_t side0_lines;
    };
    const Case cases[] = {
        {"equal sums", {2, 1, 1, 2, 2}, true, 3},
        {"sides 0 and 2 differ, map lengths agree", {2, 1, 1, 2, 3}, false, 0},
        {"sides 1 and 3 differ", {2, 1, 1, 1, 2}, false, 0},
        {"zero sides facing zero sides", {0, 0, 0, 0, 0}, true, 1},
        {"a zero side facing a whole one", {2, 0, 0, 2, 1}, false, 0},
    };
    const Layout layout = fixtures::short_arc_layout(3.0, 3.0, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<PatchGrid> grid = build_patch_grid(layout, c.lengths, 0);
        ASSERT_EQ(grid.has_value(), c.has_grid);
        if (grid) {
            EXPECT_EQ(grid->lines[0].size(), c.side0_lines);
        }
    }
    Layout other = layout;
    other.patches[0].kind = 0;
    EXPECT_FALSE(build_patch_grid(other, whole({2, 1, 1, 2, 2}), 0));
}

TEST(PatchGridsTest, a_point_along_a_wall_is_held_to_its_segments) {
    Wall wall;
    EXPECT_FALSE(point_along_wall(wall, 0.0));
    TraceSegment a, b;
    a.start = {0.0, 0.0};
    a.length = 1.0;
    a.owner = 7;
    a.code = 0;
    b.start = {5.0, 5.0};
    b.length = 2.0;
    b.length_before = 1.0;
    b.owner = 8;
    b.code = 3;
    wall.segments = {a, b};
    struct Case {
        double x;
        WallPoint expect;
    };
    const Case cases[] = {
        {-1.0, {{0.0, 0.0}, 7, 0}},
        {0.25, {{0.25, 0.0}, 7, 0}},
        {1.0, {{5.0, 5.0}, 8, 3}},
        {2.5, {{5.0, 3.5}, 8, 3}},
        {10.0, {{5.0, 3.0}, 8, 3}},
        {std::numeric_limits<double>::quiet_NaN(), {{0.0, 0.0}, 7, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(point_along_wall(wall, c.x), c.expect);
    }
}

TEST(PatchGridsTest, side_points_run_along_the_side_and_turn_into_the_patch) {
    // Two unit squares side by side; in the right one (patch 1) side 0 is
    // the right arc (+y), side 1 the top (-x), side 2 the shared arc run
    // backwards (its wall runs +y), side 3 the bottom (+x).
    Layout layout = fixtures::grid_layout({1.0, 1.0}, {1.0});
    fixtures::lay_grid_walls(layout, {1.0, 1.0}, {1.0});
    const std::optional<PatchGrid> grid = build_patch_grid(layout, whole({1, 1, 1, 1, 1, 1, 1}), 1);
    ASSERT_TRUE(grid);
    struct Case {
        const char* what;
        std::size_t side;
        double x;
        MapPoint point;
        std::uint8_t code;
    };
    const Case cases[] = {
        {"side 0 walks in along -u", 0, 0.25, {2.0, 0.25}, 2},
        {"past the end of side 0", 0, 5.0, {2.0, 1.0}, 2},
        {"before the start of side 0", 0, -1.0, {2.0, 0.0}, 2},
        {"top", 1, 0.25, {1.75, 1.0}, 3},
        {"against its arc: end - offset, three quarter turns", 2, 0.25, {1.0, 0.75}, 0},
        {"bottom", 3, 0.25, {1.25, 0.0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<WallPoint> p = side_point(*grid, layout, c.side, c.x);
        ASSERT_TRUE(p);
        EXPECT_DOUBLE_EQ(p->point[0], c.point[0]);
        EXPECT_DOUBLE_EQ(p->point[1], c.point[1]);
        EXPECT_EQ(p->code, c.code);
    }
    Layout bare = fixtures::grid_layout({1.0, 1.0}, {1.0});
    EXPECT_FALSE(side_point(*grid, bare, 0, 0.5));
}

TEST(PatchGridsTest, a_side_point_where_two_arcs_start_together_takes_the_later) {
    // The right side is an arc of map length 0, then one of 3.
    Layout layout = fixtures::short_arc_layout(3.0, 3.0, 3.0);
    for (Wall& w : layout.walls) {
        TraceSegment s;
        s.owner = static_cast<std::uint32_t>(&w - layout.walls.data());
        s.length = 3.0;
        w.segments = {s};
    }
    const std::optional<PatchGrid> grid = build_patch_grid(layout, whole({3, 0, 3, 3, 3}), 0);
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->arcs[0].size(), 2u);
    EXPECT_EQ(grid->arcs[0][0].start, grid->arcs[0][1].start);
    const std::optional<WallPoint> p = side_point(*grid, layout, 0, 0.0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->triangle, 2u);  // the wall of arc 2, the later one
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
