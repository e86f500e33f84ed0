/*
 * Checks the triangle mesh helpers on tiny hand-built meshes whose answers can be worked out on
 * paper. The tests share no state beyond the one_triangle builder, so they run in any order. Exact
 * comparison is used where the inputs give exactly representable results, and a tolerance where
 * rounding may enter.
 */
#include "mesh/tri_mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TriMesh one_triangle(Vec3 a, Vec3 b, Vec3 c) { return {{a, b, c}, {{0, 1, 2}}}; }

TEST(TriMeshTest, validation_reports_the_first_fault_in_order) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The bad vertex is there on purpose: an empty triangle list must be reported before it.
    TriMesh no_triangles{{Vec3(nan, 0, 0)}, {}};
    // No triangle uses vertex 3, so the message proves that all vertices are checked, and before
    // index 9 is looked at.
    TriMesh nan_and_bad_index{{Vec3::Zero(), Vec3::Zero(), Vec3::Zero(), Vec3(0, nan, 0)},
                              {{0, 1, 9}}};
    // Index 3 is one past the last of three vertices, the smallest index that must fail.
    TriMesh bad_index{{Vec3::Zero(), Vec3::Zero(), Vec3::Zero()}, {{0, 1, 2}, {0, 1, 3}}};
    TriMesh no_vertices{{}, {{0, 0, 0}}};
    TriMesh infinite{{Vec3(0, 0, std::numeric_limits<double>::infinity())}, {{0, 0, 0}}};
    struct Case {
        const TriMesh* mesh;
        const char* text;
    };
    const Case cases[] = {
        {&no_triangles, "invalid mesh: mesh has no triangles"},
        {&nan_and_bad_index, "invalid mesh: vertex 3 is not finite"},
        {&bad_index, "invalid mesh: triangle 1 references a missing vertex"},
        {&no_vertices, "invalid mesh: triangle 0 references a missing vertex"},
        {&infinite, "invalid mesh: vertex 0 is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Status s = validate_mesh(*c.mesh);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind(), ErrorKind::InvalidMesh);
        EXPECT_EQ(display_error(s.error()), c.text);
    }
    // Repeated corners and unused vertices are the cleaning step's business.
    EXPECT_TRUE(validate_mesh({{Vec3::Zero(), Vec3::Zero()}, {{0, 0, 0}}}));
}

TEST(TriMeshTest, area_vector_and_normal_follow_the_corner_order) {
    const TriMesh m = one_triangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0));
    // Half the cross product of the sides from corner 0: (1, 0, 0) x (0, 1, 0) = (0, 0, 1),
    // halved.
    EXPECT_EQ(triangle_area_vector(m, 0), Vec3(0, 0, 0.5));
    EXPECT_EQ(triangle_normals(m, 0, 1).at(0), Vec3(0, 0, 1));
    const TriMesh flipped{m.positions, {{0, 2, 1}}};
    EXPECT_EQ(triangle_normals(flipped, 0, 1).at(0), Vec3(0, 0, -1));
    EXPECT_THROW(triangle_area_vector(m, 1), InternalFault);
}

TEST(TriMeshTest, degenerate_triangles_give_zero_normals_and_right_angles) {
    const Vec3 p(1, 2, 3);
    const TriMesh point = one_triangle(p, p, p);
    EXPECT_EQ(triangle_normals(point, 0, 1).at(0), Vec3::Zero());
    // A real triangle's smallest angle is at most 60 degrees, so 90 can only mean a degenerate
    // one.
    EXPECT_DOUBLE_EQ(smallest_angle(p, p, p), 90.0);
    // The plain cross product would be 1e600, beyond double, and normalizing infinity gives NaN.
    // Only finiteness is required here, not a direction.
    const TriMesh huge = one_triangle(Vec3(0, 0, 0), Vec3(1e300, 0, 0), Vec3(0, 1e300, 0));
    EXPECT_TRUE(triangle_normals(huge, 0, 1).at(0).allFinite());
}

TEST(TriMeshTest, poor_and_degenerate_counts) {
    // A lone collapsed triangle: the mean edge is 0, and 0 is not below 0.
    const Vec3 p(1, 1, 1);
    EXPECT_EQ(count_poor_triangles(one_triangle(p, p, p)), std::make_pair(0ul, 0ul));
    // Beside a good triangle it is degenerate and poor; a sliver is only poor.
    TriMesh m{{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(2, 0.05, 0)},
              {{0, 1, 2}, {0, 0, 0}, {0, 3, 1}}};
    // The pair is (poor, degenerate): the collapsed triangle counts in both, the sliver, with
    // angles of about 1.4 degrees, only in the first.
    EXPECT_EQ(count_poor_triangles(m), std::make_pair(2ul, 1ul));
    EXPECT_EQ(count_poor_triangles(TriMesh{}), std::make_pair(0ul, 0ul));
}

TEST(TriMeshTest, edge_length_stats_count_every_side) {
    const TriMesh m = one_triangle(Vec3(0, 0, 0), Vec3(3, 0, 0), Vec3(0, 4, 0));
    const EdgeLengthStats s = edge_length_stats(m);
    EXPECT_DOUBLE_EQ(s.min, 3.0);
    EXPECT_DOUBLE_EQ(s.max, 5.0);
    // (3 + 4 + 5) / 3.
    EXPECT_DOUBLE_EQ(s.mean, 4.0);
    const EdgeLengthStats empty = edge_length_stats(TriMesh{});
    // With no edges the minimum stays at infinity, while the mean is 0 rather than 0 / 0.
    EXPECT_EQ(empty.min, std::numeric_limits<double>::infinity());
    EXPECT_EQ(empty.mean, 0.0);
    EXPECT_EQ(empty.max, 0.0);
}

TEST(TriMeshTest, barycentric_weights_of_the_projection) {
    const TriMesh m = one_triangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0));
    const SurfaceLocation at_c2 = barycentric_on_triangle(m, 0, Vec3(0, 1, 0));
    EXPECT_DOUBLE_EQ(at_c2.weight1, 0.0);
    EXPECT_DOUBLE_EQ(at_c2.weight2, 1.0);
    const SurfaceLocation above_c1 = barycentric_on_triangle(m, 0, Vec3(1, 0, 1));
    EXPECT_DOUBLE_EQ(above_c1.weight1, 1.0);
    EXPECT_DOUBLE_EQ(above_c1.weight2, 0.0);
    EXPECT_EQ(above_c1.point, Vec3(1, 0, 1));  // the point itself, not projected
    EXPECT_EQ(above_c1.triangle, 0u);
    // Weights are not clamped outside the triangle; corner 0 takes the rest, 1 - (-1) - 0 = 2.
    const SurfaceLocation outside = barycentric_on_triangle(m, 0, Vec3(-1, 0, 0));
    EXPECT_DOUBLE_EQ(outside.weight1, -1.0);
    // Collinear corners have no area to divide by, so both weights are 0 and corner 0 carries
    // everything.
    const TriMesh line = one_triangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0));
    const SurfaceLocation flat = barycentric_on_triangle(line, 0, Vec3(5, 5, 5));
    EXPECT_EQ(flat.weight1, 0.0);
    EXPECT_EQ(flat.weight2, 0.0);
}

TEST(TriMeshTest, centroid_direction_stays_in_the_plane) {
    const TriMesh m = one_triangle(Vec3(2, 0, 5), Vec3(4, 0, 5), Vec3(3, 0, 8));
    // The centroid is (3, 0, 6); dropping its part along the normal leaves (3, 0, 0), which is
    // normalized.
    const auto d = centroid_direction_in_plane(m, Vec3::Zero(), Vec3(0, 0, 1), 0);
    ASSERT_TRUE(d);
    EXPECT_NEAR((*d - Vec3(1, 0, 0)).norm(), 0.0, 1e-15);
    // From here the centroid lies straight along the normal, so no in-plane direction remains.
    EXPECT_FALSE(centroid_direction_in_plane(m, Vec3(3, 0, 0), Vec3(0, 0, 1), 0));
}

TEST(TriMeshTest, corner_triples_in_triangle_order) {
    const TriMesh m{{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(1, 1, 0)},
                    {{0, 1, 2}, {1, 3, 2}}};
    // The range is half open: only triangle 1 is returned, at index 0, and its corner 1 is vertex
    // 3.
    const auto corners = triangle_corners(m, 1, 2);
    ASSERT_EQ(corners.size(), 1u);
    EXPECT_EQ(corners[0][1], Vec3(1, 1, 0));
    EXPECT_TRUE(triangle_corners(m, 2, 2).empty());
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
