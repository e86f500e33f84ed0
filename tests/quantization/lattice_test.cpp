#include "quantization/lattice.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/layout_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using fixtures::rounded_lengths;

TEST(LatticeTest, grid_has_the_counts_of_its_lengths) {
    struct Case {
        const char* what;
        Layout layout;
        std::size_t points, quads;
        std::int64_t euler;
    };
    const Case cases[] = {
        // (2 + 3 + 1) x (1 + 2 + 1) points, 5 x 3 quads, a disk
        {"2x2 grid", fixtures::grid_layout({2, 3}, {1, 2}), 24, 15, 1},
        // a ring of 5 x 3 quads: 5 x 4 points, an annulus
        {"cylinder", fixtures::cylinder_layout(2, 3, 3), 20, 15, 0},
        {"twisted cylinder", fixtures::twisted_cylinder_layout(2, 2, 3, 1), 17, 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Lattice lat = build_lattice(c.layout, rounded_lengths(c.layout));
        EXPECT_TRUE(lat.sound);
        EXPECT_EQ(lat.points.size(), c.points);
        EXPECT_EQ(lat.quads.size(), c.quads);
        EXPECT_EQ(lattice_euler_characteristic(lat), c.euler);
        EXPECT_EQ(lattice_euler_characteristic(lat), c.layout.layout_euler);
        EXPECT_TRUE(lat.joins.empty());
        ASSERT_EQ(lat.node_points.size(), c.layout.nodes.size());
        for (std::size_t n = 0; n < lat.node_points.size(); ++n)
            EXPECT_EQ(lat.points[lat.node_points[n]], (PointSource{PointKind::Node, std::uint32_t(n), 0, 0}));
    }
}

TEST(LatticeTest, raw_points_are_nodes_then_arcs_then_patches) {
    const Layout layout = fixtures::grid_layout({2}, {3});
    const std::vector<std::int64_t> lengths = rounded_lengths(layout);
    const Lattice lat = build_lattice(layout, lengths);
    const std::vector<std::uint64_t> base = lattice_arc_bases(layout, lengths);
    std::uint64_t expect = layout.nodes.size();
    for (std::size_t a = 0; a < layout.arcs.size(); ++a) {
        EXPECT_EQ(base[a], expect);
        for (std::int64_t k = 1; k < lengths[a]; ++k)
            EXPECT_EQ(lat.raw_sources[base[a] + k - 1],
                      (PointSource{PointKind::Arc, std::uint32_t(a), std::uint32_t(k), 0}));
        expect += lengths[a] - 1;
    }
    // Side 0 is the right arc: 3 x 2 quads, interior points (1, 1) and (2, 1).
    ASSERT_EQ(lat.raw_sources.size(), expect + 2);
    EXPECT_EQ(lat.raw_sources[expect], (PointSource{PointKind::Patch, 0, 1, 1}));
    EXPECT_EQ(lat.raw_sources[expect + 1], (PointSource{PointKind::Patch, 0, 2, 1}));
    // Walking an arc backwards from its end node meets the same raw points.
    for (std::size_t a = 0; a < layout.arcs.size(); ++a)
        for (std::int64_t k = 0; k <= lengths[a]; ++k)
            EXPECT_EQ(lattice_point_on_arc(lengths, layout, base, std::uint32_t(a << 1), k),
                      lattice_point_on_arc(lengths, layout, base, std::uint32_t(a << 1 | 1), lengths[a] - k));
}

TEST(LatticeTest, zero_length_arc_joins_its_nodes_into_the_smaller) {
    const Layout layout = fixtures::short_arc_layout(2, 2, 0.3);
    // bottom, right low, right high (0), top, left
    const Lattice lat = build_lattice(layout, std::vector<std::int64_t>{2, 2, 0, 2, 2});
    ASSERT_EQ(lat.joins.size(), 1u);
    EXPECT_EQ(lat.joins[0], (LatticeJoin{2, 3, 2, 0.3}));
    EXPECT_EQ(lat.node_points[2], lat.node_points[3]);
    EXPECT_EQ(lat.points[lat.node_points[3]].index, 2u);
    EXPECT_EQ(lat.points.size(), 9u);
    EXPECT_EQ(lat.quads.size(), 4u);
    EXPECT_EQ(lattice_euler_characteristic(lat), 1);
}

TEST(LatticeTest, unequal_sides_get_no_grid) {
    const Layout layout = fixtures::short_arc_layout(2, 2, 0.5);
    const Lattice lat = build_lattice(layout, std::vector<std::int64_t>{2, 2, 1, 2, 2});
    EXPECT_TRUE(lat.quads.empty());
    EXPECT_TRUE(lat.joins.empty());
    // the nodes and one interior point on each arc of length 2
    EXPECT_EQ(lat.points.size(), layout.nodes.size() + 4);
}

TEST(LatticeTest, squeezed_patch_between_walls_is_pinched) {
    // Sides 0 and 2 of the grid's patch are its right and left arcs.
    const Layout layout = fixtures::grid_layout({2}, {0.2});
    const std::vector<std::int64_t> lengths{2, 2, 0, 0};  // bottom, top, left, right
    const Lattice lat = build_lattice(layout, lengths);
    EXPECT_TRUE(lat.quads.empty());
    // The right arc comes first in the side walk; equal lengths keep it.
    EXPECT_EQ(lat.pinched_arcs, std::vector<std::uint64_t>{3});
    // Two zero arcs, then one join per point of the long sides.
    EXPECT_EQ(lat.joins.size(), 2u + 3u);
    EXPECT_EQ(lat.points.size(), 3u);
}

TEST(LatticeTest, too_many_points_make_it_unsound_not_wrapped) {
    const Layout layout = fixtures::grid_layout({2}, {3});
    struct Case {
        const char* what;
        std::vector<std::int64_t> lengths;
    };
    const std::int64_t big = std::int64_t{1} << 32;
    const Case cases[] = {
        {"an arc past 2^32", {big + 2, big + 2, 3, 3}},
        {"a grid past the cap", {1 << 14, 1 << 14, 1 << 14, 1 << 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Lattice lat = build_lattice(layout, c.lengths);
        EXPECT_FALSE(lat.sound);
        EXPECT_TRUE(lat.points.empty());
        EXPECT_TRUE(lat.quads.empty());
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
