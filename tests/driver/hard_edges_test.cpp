/*
 * Tests the search for hard edges, both through the one-shot call on a mesh and through a finder
 * that keeps its preparations between calls. A finder holds an analysis of the mesh and, beside
 * it, memoised size answers that depend on the angles and the painted weights. The tests look into
 * these caches to see what is reused and what is dropped, and compare edge lists to show that
 * neither reuse nor overlapping calls change an answer. Edges are pairs of vertex numbers of the
 * input mesh.
 */
#include "driver/hard_edges.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// An empty crease means no crease test, while the edge angle keeps its default unless a test
// resets it.
Settings with(MethodKind method, std::optional<double> crease) {
    Settings settings = default_settings();
    settings.method = method;
    settings.crease_angle = crease;
    return settings;
}

// Both lists must match, so an edge that moves from kept to left out counts as a difference.
bool same(const FoundHardEdges& a, const FoundHardEdges& b) {
    return a.kept == b.kept && a.left_out == b.left_out;
}

TEST(HardEdgeFinderTest, every_method_finds_the_sharp_edges_of_a_cad_part) {
    const TriMesh fandisk = test::test_mesh("fandisk.off");
    for (const MethodKind method : {MethodKind::InstantMeshes, MethodKind::IntegerGrid,
                                    MethodKind::QuadLayout, MethodKind::Triangles}) {
        auto found = find_hard_edges_in_arrays(with(method, 40.0), fandisk, Guides{});
        ASSERT_TRUE(found) << found.error().message();
        EXPECT_GT(found->kept.size(), 300u) << method_kind_name(method);
        for (const auto& [a, b] : found->kept) {
            ASSERT_LT(a, fandisk.positions.size());
            ASSERT_LT(b, fandisk.positions.size());
        }
    }
    // Without a crease angle the instant-meshes rule has nothing to test.
    auto none = find_hard_edges_in_arrays(with(MethodKind::InstantMeshes, std::nullopt), fandisk,
                                          Guides{});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->kept.empty());
}

TEST(HardEdgeFinderTest, later_finds_reuse_the_preparations) {
    HardEdgeFinder finder(test::test_mesh("fandisk.off"));
    const Settings first = with(MethodKind::QuadLayout, 40.0);
    auto a = find_hard_edges(finder, Guides{}, first);
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(finder.pieces);
    ASSERT_TRUE(finder.pieces->single.analysis);
    const TriMesh* analysed = &finder.pieces->single.analysis->mesh;
    // The address of the position buffer serves as the mark of this analysis: later finds must
    // leave it unchanged, which a rebuilt mesh would not be expected to do.
    const Vec3* positions = analysed->positions.data();
    EXPECT_EQ(finder.pieces->single.size_memos.size(), 1u);

    // Other angles: their own size answer, the same analysis.
    Settings other = with(MethodKind::QuadLayout, 150.0);
    // With the edge angle gone too, only the crease of 150 degrees remains, so fewer edges are
    // kept than at 40.
    other.edge_angle.reset();
    auto b = find_hard_edges(finder, Guides{}, other);
    ASSERT_TRUE(b);
    EXPECT_EQ(finder.pieces->single.size_memos.size(), 2u);
    EXPECT_EQ(finder.pieces->single.analysis->mesh.positions.data(), positions);
    EXPECT_LT(b->kept.size(), a->kept.size());

    // The first settings again: answered from the cache, the same lists.
    auto again = find_hard_edges(finder, Guides{}, first);
    ASSERT_TRUE(again);
    // Still two entries: a find with settings seen before adds none.
    EXPECT_EQ(finder.pieces->single.size_memos.size(), 2u);
    EXPECT_TRUE(same(*a, *again));

    // New weights forget the size answers and keep the analysis.
    const std::vector<double> weights(finder.mesh.positions.size(), 0.25);
    Guides painted;
    // The span does not own its numbers, so the vector has to outlive the finds that use these
    // guides.
    painted.weights = std::span<const double>(weights);
    ASSERT_TRUE(find_hard_edges(finder, painted, first));
    // Both earlier answers are gone and only the one for the new weights remains.
    EXPECT_EQ(finder.pieces->single.size_memos.size(), 1u);
    EXPECT_EQ(finder.pieces->single.analysis->mesh.positions.data(), positions);
}

TEST(HardEdgeFinderTest, weights_must_match_the_vertices) {
    HardEdgeFinder finder(fixtures::tetrahedron());
    // A tetrahedron has four vertices, so three weights are refused with an error rather than
    // ignored or padded.
    const std::vector<double> weights(3, 0.5);
    Guides painted;
    painted.weights = std::span<const double>(weights);
    auto found = find_hard_edges(finder, painted, with(MethodKind::QuadLayout, 40.0));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), "3 weights painted for 4 vertices");
}

TEST(HardEdgeFinderTest, pieces_answer_in_input_vertex_numbers) {
    const TriMesh blobs = test::test_mesh("blobby_3cc.off");
    const Settings settings = with(MethodKind::QuadLayout, 30.0);
    HardEdgeFinder finder(blobs);
    auto found = find_hard_edges(finder, Guides{}, settings);
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_TRUE(finder.pieces);
    EXPECT_EQ(finder.pieces->pieces.size(), 3u);
    for (const auto& [a, b] : found->kept) {
        ASSERT_LT(a, blobs.positions.size());
        ASSERT_LT(b, blobs.positions.size());
    }
    auto one_shot = find_hard_edges_in_arrays(settings, blobs, Guides{});
    ASSERT_TRUE(one_shot);
    // The finder and the one-shot call must agree on every edge, also when the mesh falls into
    // several pieces.
    EXPECT_TRUE(same(*found, *one_shot));
}

TEST(HardEdgeFinderTest, overlapping_finds_on_one_finder_agree_with_one_at_a_time) {
    const TriMesh fandisk = test::test_mesh("fandisk.off");
    const Settings a = with(MethodKind::QuadLayout, 40.0);
    const Settings b = with(MethodKind::Triangles, 60.0);
    // The expected lists come from separate one-shot calls, so they owe nothing to the caches of
    // the finder shared below.
    const auto expected_a = find_hard_edges_in_arrays(a, fandisk, Guides{});
    const auto expected_b = find_hard_edges_in_arrays(b, fandisk, Guides{});
    ASSERT_TRUE(expected_a && expected_b);
    HardEdgeFinder finder(fandisk);
    // A Result needs a value from the start; beginning with an error means a find that never
    // stored its answer fails the assertion after the block.
    Result<FoundHardEdges> got_a = Error::stopped();
    Result<FoundHardEdges> got_b = Error::stopped();
    {
        // Each thread writes only its own result, and a jthread joins when it is destroyed, so
        // both results are complete once the block ends.
        std::jthread first([&] { got_a = find_hard_edges(finder, Guides{}, a); });
        std::jthread second([&] { got_b = find_hard_edges(finder, Guides{}, b); });
    }
    ASSERT_TRUE(got_a && got_b);
    EXPECT_TRUE(same(*got_a, *expected_a));
    EXPECT_TRUE(same(*got_b, *expected_b));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
