#include "methods/instant_meshes_spacing.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "base/angles.hpp"
#include "mesh/poly_mesh.hpp"
#include "spatial/bvh.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// A 5 x 5 x 1 plate of unit voxels with the middle one left out: a square
// bore 1 across through bars 2 wide and 1 thick.
TriMesh bored_plate() {
    std::vector<std::array<int, 3>> cells;
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 5; ++y)
            if (!(x == 2 && y == 2)) cells.push_back({x, y, 0});
    return triangulate_faces(fixtures::voxel_surface(cells, 4));
}

TEST(InstantMeshesSpacingTest, girths_are_those_of_round_cross_sections_of_solid_and_hole) {
    // The dumbbell's neck, radius 0.2, reads its solid girth; the bore reads
    // the girth of the hole, the inside-out solid; the plate's faces, a
    // cross-section far wider than deep, read none.
    const TriMesh dumbbell = triangulate_faces(fixtures::dumbbell(0.2, 32, 120));
    const std::vector<double> neck = local_girths(dumbbell, 4.0);
    std::size_t n_neck = 0;
    for (std::size_t v = 0; v < neck.size(); ++v) {
        const Vec3& p = dumbbell.positions[v];
        if (p.z() < 2.2 || p.z() > 2.8) continue;
        ++n_neck;
        EXPECT_NEAR(neck[v], kTwoPi * 0.2, 0.2 * kTwoPi * 0.2) << p.transpose();
    }
    EXPECT_GT(n_neck, 0u);

    const TriMesh plate = bored_plate();
    const std::vector<double> girths = local_girths(plate, 3.0);
    std::size_t n_bore = 0, n_face = 0;
    for (std::size_t v = 0; v < girths.size(); ++v) {
        const Vec3& p = plate.positions[v];
        const bool mid_height = std::abs(p.z() - 0.5) < 0.3;
        const bool on_bore_wall = mid_height && p.x() >= 2.0 && p.x() <= 3.0 && p.y() >= 2.0 &&
                                  p.y() <= 3.0 && (p.x() > 2.1 && p.x() < 2.9) != (p.y() > 2.1 && p.y() < 2.9);
        if (on_bore_wall) {
            ++n_bore;
            EXPECT_NEAR(girths[v], kPi, 0.3 * kPi) << p.transpose();
        }
        // Top and bottom faces half way between the bore and the rim.
        const bool on_face = (p.z() == 0.0 || p.z() == 1.0) && std::abs(p.x() - 1.0) < 0.3 &&
                             std::abs(p.y() - 2.5) < 0.3;
        if (on_face) {
            ++n_face;
            EXPECT_TRUE(std::isinf(girths[v])) << p.transpose() << " reads " << girths[v];
        }
    }
    EXPECT_GT(n_bore, 0u);
    EXPECT_GT(n_face, 0u);
}

// A fin 0.1 thick, far thinner than its 2 x 2 sides: its sides read no
// girth, its rims that of a bar as thin (depth and width both across the
// rim's diagonal). Reading the rims as no girth as well left the field
// nothing finer to keep a fin thinner than a lattice step: it joined the
// fin's sides across and cost half as many faces again.
TEST(InstantMeshesSpacingTest, a_sheets_rims_read_the_girth_of_a_bar_as_thin_and_its_sides_none) {
    const TriMesh fin = triangulate_faces(fixtures::box_quads({0, 0, 0}, {0.1, 2, 2}, {1, 8, 8}));
    const std::vector<double> girths = local_girths(fin, 3.0);
    std::size_t n_rim = 0, n_side = 0;
    for (std::size_t v = 0; v < girths.size(); ++v) {
        const Vec3& p = fin.positions[v];
        const bool on_rim = p.y() == 0.0 || p.y() == 2.0 || p.z() == 0.0 || p.z() == 2.0;
        if (on_rim) {
            ++n_rim;
            // (0.1 sqrt 2 + 0.1 sqrt 2) pi / 2, a little less at the corners.
            EXPECT_NEAR(girths[v], 0.44, 0.05) << p.transpose();
        } else {
            ++n_side;
            EXPECT_TRUE(std::isinf(girths[v])) << p.transpose() << " reads " << girths[v];
        }
    }
    EXPECT_GT(n_rim, 0u);
    EXPECT_GT(n_side, 0u);
}

TEST(InstantMeshesSpacingTest, spacing_follows_the_girth_and_rises_at_its_slope) {
    const TriMesh dumbbell = triangulate_faces(fixtures::dumbbell(0.2, 32, 120));
    const std::vector<double> girths = local_girths(dumbbell, 4.0);
    const double scale = 1.0;
    const GirthSpacingParams params;
    const GirthSpacing spacing = GirthSpacing::build(dumbbell, girths, scale, params);
    ASSERT_TRUE(spacing.refines());
    // At the neck: its girth over the steps round it, a band's width finer
    // at most.
    const double asked = kTwoPi * 0.2 / params.steps_round;
    const double at_neck = spacing.factor_near(Vec3(0.2, 0.0, 2.5));
    EXPECT_LE(at_neck, 1.2 * asked);
    EXPECT_GE(at_neck, 0.7 * asked);
    // Far from the neck (the spheres' far poles): the scale.
    EXPECT_EQ(spacing.factor_near(Vec3(0.0, 0.0, -0.01)), 1.0);
    EXPECT_EQ(spacing.factor_near(Vec3(0.0, 0.0, 5.01)), 1.0);
    // Along the axis the spacing never rises faster than the slope.
    double previous = spacing.factor_near(Vec3(0.0, 0.2, 2.5));
    for (int step = 1; step <= 40; ++step) {
        const double z = 2.5 - 0.05 * step;
        const double here = spacing.factor_near(Vec3(0.0, 0.2, z));
        EXPECT_LE(here - previous, params.slope * 0.05 / scale + 1e-12) << z;
        previous = here;
    }
    // Nothing thin: nothing finer.
    const std::vector<double> none(dumbbell.positions.size(), INFINITY);
    const GirthSpacing plain = GirthSpacing::build(dumbbell, none, scale);
    EXPECT_FALSE(plain.refines());
    EXPECT_EQ(plain.factor_near(Vec3(0.2, 0.0, 2.5)), 1.0);
}

// Near what was lost, a thin vertex takes its girth, then asks for more
// steps round it a round at a time, up to the most; a vertex far from the
// lost points, or too thick to ask for anything, keeps what it has.
TEST(InstantMeshesSpacingTest, girths_near_lost_points_ask_for_more_steps_round_up_to_the_most) {
    TriMesh points;
    points.positions = {Vec3(0, 0, 0), Vec3(0.5, 0, 0), Vec3(5, 0, 0), Vec3(0, 0.5, 0)};
    const double scale = 1.0;
    const double thin = 0.5 * GirthSpacingParams{}.steps_round * scale;
    const std::vector<double> measured = {thin, thin, thin, 3.0 * GirthSpacingParams{}.steps_round};
    const Vec3 lost_at(0, 0, 0);
    const Bvh lost = build_bvh(std::vector<CornerTriple>{{lost_at, lost_at, lost_at}});
    std::vector<double> girths(points.positions.size(), INFINITY);

    ASSERT_TRUE(refine_girths_near(points, measured, lost, scale, girths));
    EXPECT_EQ(girths[0], thin);
    EXPECT_EQ(girths[1], thin);
    EXPECT_TRUE(std::isinf(girths[2]));  // farther than the scale
    EXPECT_TRUE(std::isinf(girths[3]));  // asks for nothing finer

    ASSERT_TRUE(refine_girths_near(points, measured, lost, scale, girths));
    EXPECT_DOUBLE_EQ(girths[0], thin / kStepsRaise);
    int rounds = 2;
    while (refine_girths_near(points, measured, lost, scale, girths)) ASSERT_LT(++rounds, 20);
    EXPECT_DOUBLE_EQ(girths[0], thin / kMostSteps);
    EXPECT_DOUBLE_EQ(girths[1], thin / kMostSteps);
    EXPECT_TRUE(std::isinf(girths[2]));
    EXPECT_TRUE(std::isinf(girths[3]));
    // The rounds it takes: raises of kStepsRaise until the most is reached.
    EXPECT_EQ(rounds, 1 + int(std::ceil(std::log(kMostSteps) / std::log(kStepsRaise))));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
