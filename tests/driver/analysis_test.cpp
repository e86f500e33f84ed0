#include "driver/analysis.hpp"

#include <cmath>
#include <limits>

#include <tbb/global_control.h>

#include <gtest/gtest.h>

#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

const Analysis& sphere_analysis() {
    static const Analysis analysis =
        *analyse(test::test_mesh("sphere966.off"), nullptr, default_settings());
    return analysis;
}

const Analysis& cube_analysis() {
    static const Analysis analysis = *analyse(fixtures::cube(), nullptr, default_settings());
    return analysis;
}

double sphere_radius() {
    double r = 0.0;
    for (const Vec3& p : test::test_mesh("sphere966.off").positions) r = std::max(r, p.norm());
    return r;
}

TEST(AnalysisTest, a_flat_plane_gets_the_largest_size_everywhere) {
    const TriMesh plane = fixtures::plane(10);  // area 100
    auto analysis = analyse(plane, nullptr, default_settings());
    ASSERT_TRUE(analysis) << analysis.error().message();
    ASSERT_EQ(analysis->pieces.size(), 1u);
    EXPECT_NEAR(quads_for_range(*analysis, 1.0, 0.5), 100.0, 5.0);
    EXPECT_DOUBLE_EQ(share_below_size(*analysis, 1.0, 0.5), 0.0);
    const auto sizes = vertex_sizes(*analysis, 1.0, 0.5);
    ASSERT_EQ(sizes.size(), plane.positions.size());
    for (const VertexSize& s : sizes) {
        EXPECT_NEAR(s.size, 1.0, 1e-9);
        EXPECT_FALSE(s.below_smallest);
    }
    for (double s : vertex_sizes_for_quads(*analysis, 400.0)) EXPECT_NEAR(s, 0.5, 0.05);
}

// The analysis prepares every piece at one resolution: the size a run would
// be asked for changes no answer, a few quads as little as many.
TEST(AnalysisTest, the_quad_count_asked_for_changes_no_answer) {
    const double r = sphere_radius();
    const Analysis& reference = sphere_analysis();
    for (const std::uint64_t quads : {1ull, 150ull, 100000ull}) {
        SCOPED_TRACE(quads);
        Settings settings = default_settings();
        settings.size_target = SizeTarget::Quads{quads};
        auto analysis = analyse(test::test_mesh("sphere966.off"), nullptr, settings);
        ASSERT_TRUE(analysis) << analysis.error().message();
        ASSERT_EQ(analysis->pieces.size(), 1u);
        EXPECT_EQ(analysis->pieces[0].positions, reference.pieces.at(0).positions);
        EXPECT_EQ(quads_for_range(*analysis, r / 4, r / 8), quads_for_range(reference, r / 4, r / 8));
        EXPECT_EQ(share_below_size(*analysis, r / 4, r / 8),
                  share_below_size(reference, r / 4, r / 8));
        EXPECT_EQ(smallest_for_largest(*analysis, r / 4), smallest_for_largest(reference, r / 4));
        EXPECT_EQ(vertex_sizes_for_quads(*analysis, 500.0), vertex_sizes_for_quads(reference, 500.0));
    }
}

TEST(AnalysisTest, a_piece_that_cannot_be_prepared_is_left_out) {
    TriMesh mesh = test::test_mesh("sphere966.off");
    const auto n = static_cast<std::uint32_t>(mesh.positions.size());
    // A separate triangle without area: nothing to remesh there.
    mesh.positions.insert(mesh.positions.end(), {Vec3(5, 0, 0), Vec3(6, 0, 0), Vec3(7, 0, 0)});
    mesh.triangles.push_back({n, n + 1, n + 2});
    // Weights of the wrong length are ignored rather than refused.
    const std::vector<double> weights(3, 0.5);
    Guides guides;
    guides.weights = std::span<const double>(weights);
    auto analysis = analyse(mesh, &guides, default_settings());
    ASSERT_TRUE(analysis) << analysis.error().message();
    EXPECT_EQ(analysis->pieces.size(), 1u);
    const auto sizes = vertex_sizes(*analysis, 0.2, 0.05);
    for (std::uint32_t v = 0; v < n; ++v) ASSERT_TRUE(std::isfinite(sizes[v].size)) << v;
    for (std::uint32_t v = n; v < n + 3; ++v) {
        EXPECT_TRUE(std::isnan(sizes[v].size));
        EXPECT_FALSE(sizes[v].below_smallest);
    }
}

// Pieces are looked at side by side and gathered in their order: every
// located vertex names the piece it lies on, the piece left out locates
// nothing, and one worker gives the same sizes as many.
TEST(AnalysisTest, many_pieces_are_gathered_in_order_for_any_worker_count) {
    TriMesh mesh;
    const auto add = [&](const TriMesh& part, const Vec3& shift) {
        const auto base = static_cast<std::uint32_t>(mesh.positions.size());
        for (const Vec3& p : part.positions) mesh.positions.push_back(p + shift);
        for (const Tri& t : part.triangles) mesh.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    };
    TriMesh flat;
    flat.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    flat.triangles = {{0, 1, 2}};
    add(fixtures::cube(), Vec3(0, 0, 0));
    add(flat, Vec3(0, 5, 0));
    add(fixtures::plane(4), Vec3(0, 10, 0));
    add(fixtures::cube(), Vec3(0, 20, 0));
    std::vector<VertexSize> one_worker;
    {
        const tbb::global_control pool(tbb::global_control::max_allowed_parallelism, 1);
        auto analysis = analyse(mesh, nullptr, default_settings());
        ASSERT_TRUE(analysis) << analysis.error().message();
        one_worker = vertex_sizes(*analysis, 0.5, 0.1);
    }
    auto analysis = analyse(mesh, nullptr, default_settings());
    ASSERT_TRUE(analysis) << analysis.error().message();
    ASSERT_EQ(analysis->pieces.size(), 3u);
    const std::uint32_t cube_vertices = static_cast<std::uint32_t>(fixtures::cube().positions.size());
    for (std::uint32_t v = 0; v < mesh.positions.size(); ++v) {
        const VertexLocation& at = analysis->locations[v];
        const bool flat_vertex = v >= cube_vertices && v < cube_vertices + 3;
        EXPECT_EQ(at.found, flat_vertex ? 0u : 1u) << v;
        if (!at.found) continue;
        // The located corner lies near the vertex on the piece it names.
        const Vec3& corner = analysis->pieces[at.piece].positions[at.vertices[0]];
        EXPECT_LT((corner - mesh.positions[v]).norm(), 1.0) << v;
    }
    const auto sizes = vertex_sizes(*analysis, 0.5, 0.1);
    ASSERT_EQ(sizes.size(), one_worker.size());
    for (std::size_t v = 0; v < sizes.size(); ++v) {
        if (std::isnan(one_worker[v].size)) {
            EXPECT_TRUE(std::isnan(sizes[v].size)) << v;
            continue;
        }
        EXPECT_EQ(sizes[v].size, one_worker[v].size) << v;
        EXPECT_EQ(sizes[v].below_smallest, one_worker[v].below_smallest) << v;
    }
}

TEST(AnalysisTest, shapes_without_surface_are_refused) {
    TriMesh flat;
    flat.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    flat.triangles = {{0, 1, 2}};
    auto answer = analyse(flat, nullptr, default_settings());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), ErrorKind::InvalidMesh);
    EXPECT_EQ(answer.error().message(), "a shape without a surface");
}

TEST(AnalysisTest, smallest_sizes_stay_within_a_sixteenth_of_the_largest) {
    const Analysis& analysis = sphere_analysis();
    const double r = sphere_radius();
    for (const double d : {r / 50, r / 5, 2 * r}) {
        const double s = smallest_for_largest(analysis, d);
        EXPECT_GE(s, d / 16);
        EXPECT_LE(s, d);
    }
    // A sphere is nowhere thinner than a tenth of its radius.
    EXPECT_EQ(thin_share(analysis, r / 10, r / 20), std::make_pair(0.0, 1.0));
}

// At the ends of the doubles the sums of the walk are 0, infinite or NaN
// (squares under- or overflow) and d / 16 can be 0: the walk still ends and
// the answer stays in [d / 16, d].
TEST(AnalysisTest, smallest_sizes_of_extreme_largest_sizes_stay_within_bounds) {
    const double least = std::numeric_limits<double>::denorm_min();
    const double most = std::numeric_limits<double>::max();
    for (const double d : {least, 3 * least, 1e-310, 1e-160, 1e160, 1e300, most}) {
        const double s = smallest_for_largest(cube_analysis(), d);
        EXPECT_GE(s, d / 16) << d;
        EXPECT_LE(s, d) << d;
    }
}

TEST(AnalysisTest, a_proposal_gives_about_the_quads_asked_for) {
    const Analysis& analysis = sphere_analysis();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : {0.5, -3.0, inf, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(propose_for_quads(analysis, bad)) << bad;
    const auto proposal = propose_for_quads(analysis, 2000.0);
    ASSERT_TRUE(proposal);
    const auto [largest, smallest] = *proposal;
    EXPECT_GE(largest, smallest);
    EXPECT_NEAR(quads_for_range(analysis, largest, smallest), 2000.0, 200.0);

    // Counts so large that the sizes' squares underflow still end in a pair.
    for (const double huge : {1e300, std::numeric_limits<double>::max()}) {
        const auto far = propose_for_quads(analysis, huge);
        ASSERT_TRUE(far) << huge;
        EXPECT_GT(far->second, 0.0) << huge;
        EXPECT_LE(far->second, far->first) << huge;
        EXPECT_TRUE(std::isfinite(far->first)) << huge;
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
