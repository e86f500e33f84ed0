#include "quantization/patch_frames.hpp"

#include <gtest/gtest.h>

#include "support/layout_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TEST(PatchFramesTest, frame_runs_from_the_corner_after_side_three) {
    const Layout layout = fixtures::short_arc_layout(3, 4, 1);
    std::vector<double> lengths;
    for (const LayoutArc& a : layout.arcs) lengths.push_back(a.length);
    const auto frames = patch_frames(layout, lengths);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0]);
    const PatchFrame& f = *frames[0];
    // Arcs: bottom 0, right low 1, right high 2, top 3, left 4; side 0 is the right.
    ASSERT_EQ(f.elements.size(), 5u);
    EXPECT_EQ(f.elements[0], (FrameElement{1 << 1, 0}));
    EXPECT_EQ(f.elements[1], (FrameElement{2 << 1, 0}));
    EXPECT_EQ(f.elements[4], (FrameElement{0 << 1, 3}));
    EXPECT_EQ(f.side_start, (std::array<std::uint64_t, 4>{0, 2, 3, 4}));
    EXPECT_EQ(f.positions[2], (std::array<double, 2>{4.0, 0.0}));
    EXPECT_EQ(f.positions[4], (std::array<double, 2>{0.0, 3.0}));
    EXPECT_EQ(f.corners[3], (FormPoint{{{1, 1.0}, {2, 1.0}}, {{3, 1.0}}}));
    // Back at the start: opposite sides cancel term by term only when equal
    // arcs face each other; here the form keeps both sides' arcs.
    EXPECT_EQ(f.corners[4].x, (LengthForm{{1, 1.0}, {2, 1.0}, {4, -1.0}}));
}

TEST(PatchFramesTest, grid_sizes_and_side_arcs) {
    const Layout layout = fixtures::twisted_cylinder_layout(2, 2, 3, 1);
    // e0 .. e7: bottoms 2, 2; seam 3; tops 2, 2; the raised piece 1, the seam 2, the rest 1.
    const std::vector<std::uint32_t> lengths{2, 2, 3, 2, 2, 1, 2, 1};
    const auto sizes = patch_grid_sizes(lengths, layout);
    EXPECT_EQ(sizes, (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 2}, {3, 2}}));
    const auto arcs = patch_side_arcs(layout);
    EXPECT_EQ(arcs[0][0], std::vector<std::uint64_t>{2});
    EXPECT_EQ(arcs[0][1], std::vector<std::uint64_t>{3});
    EXPECT_EQ(arcs[1][0], (std::vector<std::uint64_t>{6, 7}));
    EXPECT_EQ(arcs[1][1], std::vector<std::uint64_t>{4});

    // Patches without sides give (0, 0) and no arcs; sums saturate.
    Layout flat = layout;
    flat.patches[1].turns.assign(5, 2);
    const std::vector<std::uint32_t> huge{2, 2, 0xffffffffu, 2, 2, 1, 2, 1};
    const auto flat_sizes = patch_grid_sizes(huge, flat);
    EXPECT_EQ(flat_sizes[0].first, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(flat_sizes[1], (std::pair<std::int32_t, std::int32_t>{0, 0}));
    EXPECT_TRUE(patch_side_arcs(flat)[1][0].empty());
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
