#include "preprocess/prepared_input.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <optional>

#include "preprocess/preprocessor.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

void expect_same_surface(const WorkSurface& a, const WorkSurface& b) {
    EXPECT_EQ(a.mesh.positions, b.mesh.positions);
    EXPECT_EQ(a.mesh.triangles, b.mesh.triangles);
    EXPECT_EQ(a.hard_edges, b.hard_edges);
    EXPECT_EQ(a.line_edges, b.line_edges);
    EXPECT_EQ(a.angle_edges, b.angle_edges);
    EXPECT_EQ(a.vertex_normals, b.vertex_normals);
}

// The preparations of a run that share one cache give, budget by budget,
// what preparations from the input give: above, below and back at budgets
// that decimate, and one that does not.
TEST(PreparedInputTest, shared_preparations_equal_fresh_ones) {
    const TriMesh input = test::test_mesh("fandisk.off");
    PreprocessRequest request;
    request.reach = 0.02;
    request.edge_angle = 30.0;
    PreparedInput prepared;
    const IsotropicPreprocessor preprocessor;
    for (const std::uint64_t budget : {3000u, 1200u, 2000u, 900u, 2000u}) {
        SCOPED_TRACE(budget);
        request.triangles = budget;
        request.reuse = nullptr;
        const auto fresh = preprocessor.prepare(input, request);
        request.reuse = &prepared;
        const auto shared = preprocessor.prepare(input, request);
        ASSERT_TRUE(fresh && shared);
        expect_same_surface(*shared, *fresh);
    }
}

// The hard edges, their thinning, the normals, the tree and the editable
// mesh's corner flags are made side by side: one worker and several give
// the same surface, at a budget that decimates hard chains.
TEST(PreparedInputTest, one_worker_and_several_prepare_the_same_surface) {
    const TriMesh input = test::test_mesh("fandisk.off");
    PreprocessRequest request;
    request.reach = 0.02;
    request.edge_angle = 30.0;
    request.triangles = 1200;
    std::optional<WorkSurface> surfaces[2];
    for (const std::size_t workers : {1u, 8u}) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
        PreparedInput prepared;
        request.reuse = &prepared;
        auto surface = IsotropicPreprocessor{}.prepare(input, request);
        ASSERT_TRUE(surface);
        surfaces[workers == 1 ? 0 : 1] = std::move(*surface);
    }
    ASSERT_FALSE(surfaces[0]->hard_edges.empty());
    expect_same_surface(*surfaces[0], *surfaces[1]);
}

// The cache starts over for another input or rule, and keeps nothing of an
// input that cleaning refuses.
TEST(PreparedInputTest, another_input_or_rule_starts_over) {
    const TriMesh fandisk = test::test_mesh("fandisk.off");
    const TriMesh sphere = test::test_mesh("sphere966.off");
    const HardEdgeRule sharp{.crease_angle = 30.0};
    const HardEdgeRule borders_only{};
    PreparedInput prepared;
    ASSERT_TRUE(prepared.take(fandisk, sharp, {}));
    const std::size_t sharp_edges = prepared.hard_edges().size();
    EXPECT_GT(sharp_edges, 0u);
    const Bvh* tree = &prepared.bvh();
    ASSERT_TRUE(prepared.take(fandisk, sharp, {}));
    EXPECT_EQ(&prepared.bvh(), tree);  // kept

    ASSERT_TRUE(prepared.take(fandisk, borders_only, {}));
    EXPECT_TRUE(prepared.hard_edges().empty());  // closed, no angle test
    const GuideLine line{fandisk.positions[fandisk.triangles[0][0]],
                         fandisk.positions[fandisk.triangles[0][1]]};
    ASSERT_TRUE(prepared.take(fandisk, borders_only, std::span(&line, 1)));
    EXPECT_EQ(prepared.hard_edges().size(), 1u);

    ASSERT_TRUE(prepared.take(sphere, sharp, {}));
    EXPECT_EQ(prepared.mesh().triangles.size(), sphere.triangles.size());
    EXPECT_EQ(prepared.normals().size(), sphere.triangles.size());
    const DynamicMesh whole = prepared.decimated(sphere.triangles.size());
    EXPECT_EQ(whole.triangle_count, sphere.triangles.size());
    EXPECT_LE(prepared.decimated(500).triangle_count, 500u);

    TriMesh broken = sphere;
    broken.triangles[0][0] = 1u << 30;
    EXPECT_FALSE(prepared.take(broken, sharp, {}));
    ASSERT_TRUE(prepared.take(sphere, sharp, {}));
    EXPECT_EQ(prepared.mesh().triangles.size(), sphere.triangles.size());
}

// The tree of the cleaned triangles stands for the input's own tree only
// when cleaning kept every triangle with its corners.
TEST(PreparedInputTest, tree_of_the_input_only_when_cleaning_kept_its_triangles) {
    const TriMesh fandisk = test::test_mesh("fandisk.off");
    PreparedInput prepared;
    EXPECT_EQ(prepared.tree_of(fandisk), nullptr);  // nothing taken yet
    ASSERT_TRUE(prepared.take(fandisk, HardEdgeRule{}, {}));
    const Bvh* tree = prepared.tree_of(fandisk);
    ASSERT_NE(tree, nullptr);
    const Bvh own = build_bvh_for_mesh(fandisk);
    EXPECT_EQ(tree->order, own.order);
    EXPECT_EQ(tree->leaf_corners, own.leaf_corners);

    // A collapsed triangle is dropped by cleaning: the numbers shift.
    TriMesh with_collapsed = fandisk;
    with_collapsed.triangles.insert(with_collapsed.triangles.begin(), Tri{0, 0, 1});
    ASSERT_TRUE(prepared.take(with_collapsed, HardEdgeRule{}, {}));
    EXPECT_EQ(prepared.tree_of(with_collapsed), nullptr);
    // Another mesh of the same size is not the one taken.
    TriMesh moved = fandisk;
    moved.positions[0].x() += 1.0;
    ASSERT_TRUE(prepared.take(fandisk, HardEdgeRule{}, {}));
    EXPECT_EQ(prepared.tree_of(moved), nullptr);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
