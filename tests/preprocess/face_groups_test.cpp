#include "preprocess/face_groups.hpp"

#include <gtest/gtest.h>

#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TEST(FaceGroupsTest, borders_between_groups_become_sorted_lines) {
    // A 2 x 1 strip of squares: left square group 0, right square group 1.
    const TriMesh strip = [] {
        TriMesh m = fixtures::plane(2);
        m.triangles.resize(4);  // the bottom row: squares (0,0) and (1,0)
        return m;
    }();
    const std::vector<std::uint32_t> groups{0, 0, 1, 1};
    const auto lines = group_border_lines(strip, groups);
    // Vertices 1 (1,0) and 4 (1,1) form the shared side.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].start, Vec3(1, 0, 0));
    EXPECT_EQ(lines[0].end, Vec3(1, 1, 0));

    EXPECT_TRUE(group_border_lines(strip, std::vector<std::uint32_t>{5, 5, 5, 5}).empty());
    // Triangles past the groups do not count: the side has one use left.
    EXPECT_TRUE(group_border_lines(strip, std::vector<std::uint32_t>{0, 0}).empty());
}

TEST(FaceGroupsTest, edges_of_more_than_two_triangles_are_no_border) {
    // Three triangles on one edge (0, 1), each its own group.
    TriMesh fan;
    fan.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    fan.triangles = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    EXPECT_TRUE(group_border_lines(fan, std::vector<std::uint32_t>{0, 1, 2}).empty());
    const auto two = group_border_lines(fan, std::vector<std::uint32_t>{0, 1});
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].start, Vec3(0, 0, 0));
    EXPECT_EQ(two[0].end, Vec3(1, 0, 0));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
