/*
 * Checks the median side and box diagonal of a mesh, and the check that refuses a mesh whose sides
 * are tiny beside its box.
 */
#include "mesh/mesh_extent.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TEST(MeshExtentTest, median_side_and_diagonal) {
    // Sides 1, 1 and sqrt(2) per triangle: the median is 1.
    const MeshExtent extent = mesh_extent(fixtures::plane(10));
    EXPECT_DOUBLE_EQ(extent.median_side, 1.0);
    EXPECT_DOUBLE_EQ(extent.diagonal, std::sqrt(200.0));
}

TEST(MeshExtentTest, refuses_a_speck_beside_its_box_at_any_scale) {
    struct Case {
        const char* what;
        double scale;
        double far_x;  // where vertex 0 goes, before scaling; 0 leaves it
        bool refused;
    };
    // Moving one vertex changes few sides, so the median stays 1 while the diagonal grows to about
    // the distance moved: a ratio near 1e-6 passes and one near 1e-9 is refused. Scaling leaves
    // that ratio alone, so the answer must not depend on it.
    const Case cases[] = {
        {"the plane", 1.0, 0.0, false},
        {"the plane at 1e-30", 1e-30, 0.0, false},
        {"the plane at 1e30", 1e30, 0.0, false},
        {"a corner at -1e6", 1.0, -1e6, false},
        {"a corner at -1e9", 1.0, -1e9, true},
        {"a corner at -1e9, at 1e-20", 1e-20, -1e9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriMesh mesh = fixtures::plane(10);
        if (c.far_x != 0.0) mesh.positions[0].x() = c.far_x;
        for (Vec3& p : mesh.positions) p *= c.scale;
        const Status status = check_mesh_extent(mesh);
        EXPECT_EQ(!status, c.refused);
        if (!status) {
            EXPECT_EQ(status.error().kind(), ErrorKind::InvalidMesh);
            EXPECT_NE(display_error(status.error()).find("(a vertex far off?)"), std::string::npos);
        }
    }
}

TEST(MeshExtentTest, leaves_a_mesh_without_length_to_the_degenerate_checks) {
    TriMesh mesh = fixtures::cube();
    // With all corners at one point, the sides are exactly 0, and this must pass rather than be
    // taken for a speck.
    for (Vec3& p : mesh.positions) p = Vec3(2, 3, 4);
    EXPECT_EQ(mesh_extent(mesh).median_side, 0.0);
    EXPECT_TRUE(check_mesh_extent(mesh));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
