#include "mesh/vertex_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TEST(GeometryTest, flat_square_shares_its_area_by_corners) {
    // Triangles 0-1-2 and 0-2-3: vertices 0 and 2 on the diagonal are in both.
    const TriMesh m{{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {{0, 1, 2}, {0, 2, 3}}};
    const auto areas = vertex_areas(m);
    const double third = 2.0 / 3.0;  // each triangle has area 2
    EXPECT_DOUBLE_EQ(areas[0], 2 * third);
    EXPECT_DOUBLE_EQ(areas[1], third);
    EXPECT_DOUBLE_EQ(areas[2], 2 * third);
    EXPECT_DOUBLE_EQ(areas[3], third);
    for (const Vec3& n : vertex_normals(m)) EXPECT_LT((n - Vec3(0, 0, 1)).norm(), 1e-15);
}

TEST(GeometryTest, degenerate_triangles_and_unused_vertices_add_nothing) {
    // Vertex 4 is unused; triangle 1 has no area (collinear), triangle 2
    // repeats a corner.
    const TriMesh m{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {5, 5, 5}},
                    {{0, 1, 2}, {0, 3, 1}, {3, 3, 2}}};
    const auto areas = vertex_areas(m);
    const auto normals = vertex_normals(m);
    EXPECT_DOUBLE_EQ(areas[0], 0.5 / 3);
    EXPECT_EQ(areas[4], 0.0);
    EXPECT_EQ(normals[4], Vec3::Zero());
    EXPECT_EQ(normals[3], Vec3::Zero());  // only in triangles without area
    EXPECT_LT((normals[0] - Vec3(0, 0, 1)).norm(), 1e-15);
}

TEST(GeometryTest, cube_corners_weigh_faces_by_corner_angle) {
    // Each corner meets three faces at right angles, some split into two
    // triangles at that corner: angle weights make the normal the diagonal.
    const TriMesh cube = fixtures::cube();
    const auto normals = vertex_normals(cube);
    for (std::size_t v = 0; v < cube.positions.size(); ++v) {
        const Vec3 expected = (2.0 * cube.positions[v] - Vec3::Ones()).normalized();
        EXPECT_LT((normals[v] - expected).norm(), 1e-12) << "vertex " << v;
    }
}

TEST(GeometryTest, vertex_areas_sum_to_the_mesh_area) {
    const TriMesh m = test::test_mesh("blobby_3cc.off");
    const double total = total_area(m);
    const auto areas = vertex_areas(m);
    EXPECT_NEAR(std::accumulate(areas.begin(), areas.end(), 0.0), total, 1e-12 * total);
    for (const Vec3& n : vertex_normals(m)) EXPECT_NEAR(n.norm(), 1.0, 1e-12);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
