#include "methods/instant_meshes.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "mesh/poly_mesh.hpp"
#include "preprocess/work_surface.hpp"
#include "spatial/bvh.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {

InstantMeshesParams asking(std::uint64_t quads) {
    InstantMeshesParams params;
    params.size_target = SizeTarget::Quads{quads};
    return params;
}

TEST(InstantMeshesTest, bad_targets_and_empty_meshes_are_refused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        SizeTarget target;
        const char* message;
    } cases[] = {
        {SizeTarget::Quads{0}, "target quad count is zero"},
        {SizeTarget::EdgeLength{0.0}, "edge length 0 is not positive"},
        {SizeTarget::EdgeLength{-2.0}, "edge length -2 is not positive"},
        {SizeTarget::EdgeLength{nan}, "edge length NaN is not positive"},
    };
    for (const auto& c : cases) {
        InstantMeshesParams params;
        params.size_target = c.target;
        auto output = run_instant_meshes(fixtures::cube(), params);
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().message(), c.message);
    }
    TriMesh flat;
    flat.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    flat.triangles = {{0, 1, 2}, {0, 0, 1}};
    auto output = run_instant_meshes(flat, asking(100));
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().message(), "mesh has no non-degenerate triangle");
}

struct MeshCase {
    const char* file;
    std::uint64_t quads;
};

TEST(InstantMeshesTest, real_meshes_come_out_as_manifold_quads_near_the_surface) {
    for (const MeshCase& c : {MeshCase{"sphere966.off", 1000}, MeshCase{"fandisk.off", 2000},
                              MeshCase{"elephant-with-holes.off", 1500},
                              MeshCase{"blobby_3cc.off", 800}}) {
        const TriMesh input = test::test_mesh(c.file);
        auto output = run_instant_meshes(input, asking(c.quads));
        ASSERT_TRUE(output) << c.file << ": " << output.error().message();
        const PolyMesh& mesh = output->mesh;
        EXPECT_EQ(output->stats.quads, output->stats.faces) << c.file;
        const double faces = static_cast<double>(mesh.faces.size());
        EXPECT_GT(faces, 0.7 * c.quads) << c.file;
        EXPECT_LT(faces, 1.4 * c.quads) << c.file;
        for (const auto& [edge, uses] : edge_use_counts(mesh)) ASSERT_LE(uses, 2u) << c.file;
        const Bvh bvh = build_bvh_for_mesh(input);
        const double diagonal = bounding_box_diagonal(input);
        double farthest = 0.0;
        for (const Vec3& p : mesh.positions) {
            ASSERT_TRUE(p.allFinite()) << c.file;
            farthest = std::max(farthest, std::sqrt(nearest_point(bvh, p).squared_distance));
        }
        EXPECT_LT(farthest / diagonal, 0.02) << c.file;
        std::vector<std::string> labels;
        for (const Timing& t : output->timings) labels.push_back(t.label);
        EXPECT_EQ(labels, (std::vector<std::string>{"preprocess", "hierarchy", "orientation field",
                                                    "position field", "extraction", "relaxation"}));
    }
}

TEST(InstantMeshesTest, the_seed_alone_decides_the_result) {
    const TriMesh input = test::test_mesh("fandisk.off");
    const auto run_with = [&](std::size_t workers, std::uint64_t seed) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
        InstantMeshesParams params = asking(1500);
        params.seed = seed;
        params.crease_angle = 40.0;
        return run_instant_meshes(input, params)->mesh;
    };
    const PolyMesh one = run_with(1, 7);
    const PolyMesh many = run_with(8, 7);
    EXPECT_EQ(one.faces, many.faces);
    EXPECT_EQ(one.positions, many.positions);
    EXPECT_NE(run_with(8, 8).positions, one.positions);
}

}  // namespace
}  // namespace quorvel
