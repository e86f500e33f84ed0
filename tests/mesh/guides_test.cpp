/*
 * Checks how guide curves are read from a flag byte and how owning guide lists and the views onto
 * them turn into one another. A view refers to the lists' own storage, while copy_of makes lists
 * that can grow on their own. Optional weights and groups must stay present or absent on the way.
 */
#include "mesh/guides.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TEST(GuidesTest, curve_flags_come_from_the_low_three_bits) {
    struct Case {
        std::uint8_t flags;
        bool closed, sharp, may_let_go;
    };
    // The last three rows set bits above the third, which must change nothing: 0xFD is 11111101,
    // whose low bits 101 give closed and may_let_go, as 5 does.
    const Case cases[] = {
        {0, false, false, false}, {1, true, false, false}, {2, false, true, false},
        {4, false, false, true},  {5, true, false, true},  {7, true, true, true},
        {8, false, false, false}, {0xF8, false, false, false}, {0xFD, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.flags));
        const Curve curve = curve_from_flags({Vec3(0, 0, 0), Vec3(1, 0, 0)}, c.flags);
        EXPECT_EQ(curve.points.size(), 2u);
        EXPECT_EQ(curve.closed, c.closed);
        EXPECT_EQ(curve.sharp, c.sharp);
        EXPECT_EQ(curve.may_let_go, c.may_let_go);
        EXPECT_EQ(curve.is_locked(), !c.may_let_go);
    }
}

TEST(GuidesTest, lists_and_views_round_trip_with_absent_weights_and_groups) {
    GuideLists lists;
    // Flags 6 is sharp and may_let_go without closed. Weights are set below and groups left out,
    // so both states of an optional are covered.
    lists.curves.push_back(curve_from_flags({Vec3(0, 0, 0), Vec3(0, 1, 0)}, 6));
    lists.lines.push_back({Vec3(0, 0, 0), Vec3(1, 1, 1)});
    lists.poles.push_back({Vec3(0.5, 0, 0), 5});
    lists.weights = std::vector<double>{0.5, 1.0, 2.0};

    const Guides view = lists.view();
    EXPECT_EQ(view.curves.data(), lists.curves.data());  // a view, not a copy
    EXPECT_TRUE(view.mirror_lines.empty());
    ASSERT_TRUE(view.weights);
    EXPECT_EQ(view.weights->size(), 3u);
    EXPECT_FALSE(view.groups);

    GuideLists copy = GuideLists::copy_of(view);
    copy.lines.push_back({Vec3(1, 1, 1), Vec3(2, 2, 2)});  // an inner run adds lines to its copy
    EXPECT_EQ(lists.lines.size(), 1u);
    EXPECT_EQ(copy.curves, lists.curves);
    EXPECT_EQ(copy.poles, lists.poles);
    EXPECT_EQ(copy.weights, lists.weights);
    EXPECT_FALSE(copy.groups);

    const Guides empty;
    const GuideLists none = GuideLists::copy_of(empty);
    EXPECT_TRUE(none.curves.empty());
    EXPECT_FALSE(none.weights);
    EXPECT_FALSE(none.groups);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
