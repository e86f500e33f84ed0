#include "methods/instant_meshes_attempt.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/poly_mesh.hpp"
#include "mesh/topology.hpp"
#include "methods/instant_meshes_spacing.hpp"
#include "spatial/bvh.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// A dumbbell whose neck (girth 1.26) asks for a spacing finer than a
// lattice of 0.8, the rest for none: with the rest coarser, the neck keeps
// the spacing it had, the far ends take the coarser lattice, the rise
// between them keeps the girths' slope, and the count foreseen falls with
// the rest but never below what the neck costs.
TEST(InstantMeshesAttemptTest, a_coarser_rest_keeps_the_finer_spacing_and_its_slope) {
    const TriMesh clean = triangulate_faces(fixtures::dumbbell(0.2, 32, 120));
    const Topology topology = build_topology(clean);
    const InstantMeshesParams params;
    const Bvh surface =
        build_bvh(triangle_corners(clean, 0, static_cast<std::uint32_t>(clean.triangles.size())));
    const Bvh no_borders = build_bvh(std::vector<CornerTriple>{});
    const std::vector<HoleMark> no_holes;
    const AttemptInputs inputs{clean, topology, params, surface, no_borders, no_holes};
    const double k = 0.4;
    const double scale = field_scale(k);
    const std::vector<double> girths = local_girths(clean, 4.0 * scale);
    auto rest = CoarserRest::sample(inputs, girths, k, {});
    ASSERT_TRUE(rest) << rest.error().message();
    EXPECT_EQ(rest->scale(), scale);

    const Vec3 neck(0.2, 0.0, 2.5), far_end(0.0, 0.0, -0.01);
    const double at_neck = rest->spacing_near(neck, 0.0, 1.0);
    EXPECT_LT(at_neck, 0.8 * scale);
    for (const double coarser : {1.2, kMostCoarser}) {
        SCOPED_TRACE(coarser);
        EXPECT_DOUBLE_EQ(rest->spacing_near(neck, 0.0, coarser), at_neck);
        EXPECT_DOUBLE_EQ(rest->spacing_near(far_end, 0.0, coarser), coarser * scale);
        // Along the axis from the neck out, never faster than the slope
        // (a band's width finer at most where it starts).
        const double slope = GirthSpacingParams{}.slope;
        double previous = rest->spacing_near(Vec3(0.0, 0.2, 2.5), 0.0, coarser);
        for (int step = 1; step <= 50; ++step) {
            const Vec3 p(0.0, 0.2, 2.5 - 0.05 * step);
            const double here = rest->spacing_near(p, 0.0, coarser);
            EXPECT_LE(here - previous, slope * 0.05 + 0.1 * previous) << p.z();
            EXPECT_GE(here, rest->spacing_near(p, 0.0, 1.0)) << p.z();
            previous = here;
        }
    }
    EXPECT_DOUBLE_EQ(rest->spacing_near(far_end, 0.0, 1.0), scale);

    EXPECT_NEAR(rest->share_at(1.0), 1.0, 1e-12);
    const double some = rest->share_at(1.2), most = rest->share_at(kMostCoarser);
    EXPECT_LT(some, 1.0);
    EXPECT_LT(most, some);
    EXPECT_GT(most, 1.0 / (kMostCoarser * kMostCoarser));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
