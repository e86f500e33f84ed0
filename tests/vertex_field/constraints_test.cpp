#include "vertex_field/constraints.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "base/error.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

Vec3 in_plane(double deg) {
    const double a = deg * std::numbers::pi / 180.0;
    return {std::cos(a), std::sin(a), 0.0};
}

TEST(ConstraintsTest, closest_rosy_pair_picks_the_most_parallel_representatives) {
    const Vec3 z = Vec3::UnitZ();
    const Vec3 x = Vec3::UnitX();
    struct Case {
        const char* what;
        Vec3 qa, qb;
        int ka, kb;
        double sign;
    };
    const Case cases[] = {
        {"equal", x, x, 0, 0, 1.0},
        {"opposite", x, -x, 0, 0, -1.0},
        {"quarter turn: rb = -qa", x, z.cross(x), 0, 1, -1.0},
        // 60 degrees: |cos 150| of (qa, rb) beats |cos 60| of (qa, qb); the
        // tie with (ra, qb) goes to the earlier pair.
        {"sixty degrees", x, in_plane(60), 0, 1, -1.0},
        // inf * 0 makes the first value NaN; it counts as minus infinity.
        {"NaN first pair loses", Vec3(INFINITY, 0, 0), Vec3::UnitY(), 0, 1, -1.0},
        {"all NaN keeps the first pair", Vec3(NAN, 0, 0), x, 0, 0, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RosyPair p = closest_rosy_pair(c.qa, z, c.qb, z);
        EXPECT_EQ(p.ka, c.ka);
        EXPECT_EQ(p.kb, c.kb);
        if (std::isnan(c.sign)) {
            EXPECT_TRUE(std::isnan(p.sign));
        } else {
            EXPECT_EQ(p.sign, c.sign);
            EXPECT_EQ(p.a, c.ka ? Vec3(z.cross(c.qa)) : c.qa);
            EXPECT_EQ(p.b, c.kb ? Vec3(z.cross(c.qb)) : c.qb);
        }
    }
}

// A feature polyline in the plane z = 0:
//   0 - 1 - 2 - 3   straight, then a right angle at 3,
//               |
//               4 - 5 - 6 (5 also branches to 7)
//                   |
//                   7
// and vertex 8 on no feature edge.
TEST(ConstraintsTest, lines_get_directions_and_corners_only_positions) {
    const std::vector<Vec3> p{{0, 0, 0}, {1, 0, 0}, {2, 0.1, 0}, {3, 0, 0}, {3, -1, 0},
                              {4, -1, 0}, {5, -1, 0}, {4, -2, 0}, {9, 9, 0}};
    const std::vector<Vec3> n(p.size(), Vec3::UnitZ());
    const std::vector<VertexPair> edges{{0, 1}, {2, 1}, {2, 3}, {3, 4},
                                        {4, 5}, {5, 6}, {7, 5}};
    const FieldConstraints c = build_field_constraints(p, n, edges);
    ASSERT_EQ(c.size(), p.size());
    // vertex: is it constrained, does it carry a direction.
    const struct {
        bool position, direction;
    } expected[] = {{true, false}, {true, true},  {true, true},  {true, false}, {true, false},
                    {true, false}, {true, false}, {true, false}, {false, false}};
    for (std::uint32_t v = 0; v < p.size(); ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(c.position_weights[v], expected[v].position ? 1.0 : 0.0);
        EXPECT_EQ(c.position_targets[v], expected[v].position ? p[v] : Vec3::Zero());
        EXPECT_EQ(c.direction_weights[v], expected[v].direction ? 1.0 : 0.0);
    }
    // Along the chord of the two feature neighbours, in the tangent plane.
    EXPECT_NEAR((c.direction_targets[1] - (p[2] - p[0]).normalized()).norm(), 0, 1e-15);
    EXPECT_NEAR(c.direction_targets[2].norm(), 1.0, 1e-15);
    EXPECT_EQ(c.direction_targets[8], Vec3::Zero());

    const FieldConstraints none = build_field_constraints(p, n, {});
    for (std::uint32_t v = 0; v < p.size(); ++v)
        EXPECT_TRUE(none.position_weights[v] == 0 && none.direction_weights[v] == 0);
}

TEST(ConstraintsTest, restriction_combines_children) {
    const Vec3 z = Vec3::UnitZ();
    // Fine vertices: 0 and 1 line vertices at right angles; 2 a corner; 3 free;
    // 4 a line vertex alone.
    FieldConstraints fine = new_field_constraints(5);
    fine.direction_targets[0] = Vec3::UnitX();
    fine.direction_targets[1] = Vec3::UnitY();
    fine.direction_targets[4] = Vec3::UnitY();
    for (const std::uint32_t v : {0u, 1u, 4u}) fine.direction_weights[v] = 1.0;
    fine.position_targets = {{0, 0, 0}, {2, 0, 0}, {5, 5, 1}, {7, 7, 7}, {1, 1, 1}};
    for (const std::uint32_t v : {0u, 1u, 2u, 4u}) fine.position_weights[v] = 1.0;
    const std::vector<Vec3> fine_normals(5, z);
    const std::vector<std::array<std::uint32_t, 2>> children{{0, 1}, {3, 2}, {4, kNone}};
    const std::vector<Vec3> coarse_positions{{0, 0, 0.5}, {0, 0, 0}, {1, 1, 0}};
    const std::vector<Vec3> coarse_normals(3, z);
    const FieldConstraints c =
        restrict_field_constraints(fine, children, fine_normals, coarse_positions, coarse_normals);

    // Perpendicular lines are one 4-fold direction: y turned by a quarter is
    // paired with x, so the targets add instead of cancelling.
    EXPECT_EQ(c.direction_weights[0], 1.0);
    EXPECT_EQ(c.direction_targets[0], Vec3::UnitX());
    // Weighted mean of the two targets, moved onto the coarse tangent plane.
    EXPECT_EQ(c.position_targets[0], Vec3(1, 0, 0.5));
    EXPECT_EQ(c.position_weights[0], 1.0);
    // A corner with a free vertex keeps the corner's target at full weight.
    EXPECT_EQ(c.direction_weights[1], 0.0);
    EXPECT_EQ(c.position_weights[1], 1.0);
    EXPECT_EQ(c.position_targets[1], Vec3(5, 5, 0));
    // A single child passes its wishes on.
    EXPECT_EQ(c.direction_targets[2], Vec3::UnitY());
    EXPECT_EQ(c.direction_weights[2], 1.0);
    EXPECT_EQ(c.position_targets[2], Vec3(1, 1, 0));
}

TEST(ConstraintsTest, feature_edges_outside_the_mesh_are_internal_faults) {
    const std::vector<Vec3> p{{0, 0, 0}, {1, 0, 0}};
    const std::vector<Vec3> n(2, Vec3::UnitZ());
    const std::vector<VertexPair> edges{{0, 5}};
    EXPECT_THROW(build_field_constraints(p, n, edges), InternalFault);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
