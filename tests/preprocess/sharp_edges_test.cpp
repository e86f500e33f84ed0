#include "preprocess/sharp_edges.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <sstream>

#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using u32 = std::uint32_t;

using fixtures::plane;

// A profile polyline in the xz-plane of unit segments turning by the given
// angles (degrees) at its inner points, swept from y = 0 to y = 1.
TriMesh swept_profile(std::vector<double> directions_deg) {
    std::vector<Vec3> profile{Vec3::Zero()};
    for (const double d : directions_deg) {
        const double a = d * std::numbers::pi / 180.0;
        profile.push_back(profile.back() + Vec3(std::cos(a), 0, std::sin(a)));
    }
    const u32 n = u32(profile.size());
    TriMesh m;
    for (u32 j = 0; j < 2; ++j)
        for (const Vec3& p : profile) m.positions.push_back(p + Vec3(0, j, 0));
    for (u32 i = 0; i + 1 < n; ++i) {
        m.triangles.push_back({i, i + 1, n + i + 1});
        m.triangles.push_back({i, n + i + 1, n + i});
    }
    return m;
}

// Two triangles on the edge (0,0,0)-(1,0,0): one in z = 0, the other with
// its free corner at `apex`.
TriMesh hinge(const Vec3& apex) {
    return {{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, apex}, {{0, 1, 2}, {1, 0, 3}}};
}

std::vector<VertexPair> candidate_pairs(const TriMesh& m, const std::vector<std::uint64_t>& hs) {
    std::vector<VertexPair> pairs;
    for (const auto h : hs)
        pairs.emplace_back(half_edge_origin(m, u32(h)), half_edge_target(m, u32(h)));
    return pairs;
}

// kept and left_out split the candidates, each keeping candidate order.
void expect_partition_of_candidates(const TriMesh& m, const Topology& topo,
                                    const SharpEdgeParams& p, const SharpEdges& r) {
    const auto all = candidate_pairs(m, edges_by_dihedral_angle(m, topo, p.angle));
    ASSERT_EQ(r.kept.size() + r.left_out.size(), all.size());
    std::size_t k = 0, l = 0;
    for (const VertexPair& c : all) {
        if (k < r.kept.size() && r.kept[k] == c) ++k;
        else if (l < r.left_out.size() && r.left_out[l] == c) ++l;
        else FAIL() << "candidate " << c.first << "-" << c.second << " out of order or missing";
    }
}

TEST(MetricsSharpTest, sorts_candidates_by_scale_and_extent) {
    const double half_diagonal = std::sqrt(3.0) / 2.0;  // the cube's 12 edges span sqrt(3)
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        TriMesh mesh;
        double length;
        std::size_t kept, left_out;
    };
    const Case cases[] = {
        {"plane", plane(4), 1.0, 0, 0},
        {"cube whose edges span twice the scale", fixtures::cube(), half_diagonal, 12, 0},
        {"cube just short of twice the scale",
         fixtures::cube(), std::nextafter(half_diagonal, 2.0), 0, 12},
        {"cube at a large scale", fixtures::cube(), 10.0, 0, 12},
        {"open cube: border edges are no candidates", fixtures::open_cube(), 0.4, 8, 0},
        {"right-angle hinge shorter than the group extent", hinge({0.5, 0, 1}), 1.0, 0, 1},
        {"right-angle hinge long enough", hinge({0.5, 0, 1}), 0.4, 1, 0},
        {"hinge folded flat has no side direction", hinge({0.5, 1, 0}), 0.4, 0, 1},
        {"zero-area neighbour is no candidate", hinge({2, 0, 0}), 0.4, 0, 0},
        {"length without a scale: NaN", fixtures::cube(), nan, 0, 12},
        {"length without a scale: zero", fixtures::cube(), 0.0, 0, 12},
        {"length without a scale: infinite", fixtures::cube(),
         std::numeric_limits<double>::infinity(), 0, 12},
    };
    const SharpEdgeParams params;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Topology topo = build_topology(c.mesh);
        const SharpEdges r = detect_sharp_edges(params, c.mesh, topo, c.length);
        EXPECT_EQ(r.kept.size(), c.kept);
        EXPECT_EQ(r.left_out.size(), c.left_out);
        expect_partition_of_candidates(c.mesh, topo, params, r);
    }
}

TEST(MetricsSharpTest, cube_edges_are_right_angles_kept_as_half_edges) {
    const TriMesh cube = fixtures::cube();
    const Topology topo = build_topology(cube);
    const SharpEdgeParams params;
    const auto candidates = edges_by_dihedral_angle(cube, topo, params.angle);
    ASSERT_EQ(candidates.size(), 12u);  // face diagonals are flat
    for (const auto h : candidates) {
        EXPECT_LT(h, topo.opposite[h]);
        // A patch over the whole cube still averages the two faces alone:
        // the others face away from both sides of the edge.
        const auto angle = sharp_edge_angle(params, cube, topo, h, 2.0);
        ASSERT_TRUE(angle);
        EXPECT_NEAR(*angle, 90.0, 1e-9);
    }
    const SharpEdges r = detect_sharp_edges(params, cube, topo, 0.8);
    EXPECT_EQ(r.kept, candidate_pairs(cube, candidates));
    const auto passing = group_sharp_edges(params, cube, topo, 0.8);
    ASSERT_EQ(passing.size(), 12u);
    EXPECT_EQ(passing[0].start, r.kept[0].first);
    EXPECT_EQ(passing[0].end, r.kept[0].second);
}

// Three 40-degree bends one unit apart: at a small scale the middle bend is
// an edge of 40 degrees; once the patch takes in its neighbours the surface
// turns by 80 degrees around it while the edge itself holds only half of
// that, so it is a rounded ramp rather than a sharp edge; taking chamfers
// for bends, it is one rounded bend once the neighbours lie within half the
// patch.
TEST(MetricsSharpTest, averaged_angle_tells_a_bend_from_a_ramp) {
    const TriMesh m = swept_profile({60, 20, -20, -60});
    const Topology topo = build_topology(m);
    const auto candidates = edges_by_dihedral_angle(m, topo, 30.0);
    ASSERT_EQ(candidates.size(), 3u);
    // The middle bend runs along y at the end of the second segment.
    const double middle_x = std::cos(std::numbers::pi / 3) + std::cos(std::numbers::pi / 9);
    std::optional<std::uint64_t> middle;
    for (const auto h : candidates)
        if (std::abs(m.positions[half_edge_origin(m, u32(h))].x() - middle_x) < 1e-9) middle = h;
    ASSERT_TRUE(middle);

    struct Case {
        const char* what;
        double length;
        double near_ratio;
        bool chamfers;
        std::optional<double> angle;
    };
    const Case cases[] = {
        {"patch of the two sides only", 1.0, 0.6, false, 40.0},
        {"patch over the neighbouring bends", 4.0, 0.6, false, std::nullopt},
        {"ramp accepted by a lenient near ratio", 4.0, 0.4, false, 80.0},
        {"chamfers: neighbouring bends beyond half the patch", 3.0, 0.6, true, std::nullopt},
        {"chamfers: neighbouring bends within half the patch", 4.0, 0.6, true, 80.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto angle = sharp_edge_angle(
            {.near_ratio = c.near_ratio, .chamfers_as_bends = c.chamfers}, m, topo, *middle, c.length);
        ASSERT_EQ(angle.has_value(), c.angle.has_value());
        if (angle) {
            EXPECT_NEAR(*angle, *c.angle, 1e-9);
        }
    }
}

// A right-angled edge of two faces 4 units wide, cut by a 45-degree chamfer
// half a unit wide, swept along y: each chamfer edge bends by 45 degrees.
// Where the patch takes in both, each edge holds half the turn and fails the
// near share. Taken for a bend, the chamfer is one while it lies within half
// the patch; two edges while each is alone in the patch; in between neither.
TEST(MetricsSharpTest, chamfer_within_half_the_patch_is_one_bend_when_asked) {
    const double c = 0.5 / std::numbers::sqrt2;
    const std::vector<Vec3> profile{{0, 0, 0}, {4, 0, 0}, {4 + c, 0, -c}, {4 + c, 0, -4 - c}};
    TriMesh m;
    for (u32 j = 0; j < 2; ++j)
        for (const Vec3& p : profile) m.positions.push_back(p + Vec3(0, j, 0));
    for (u32 i = 0; i < 3; ++i) {
        m.triangles.push_back({i, i + 1, 4 + i + 1});
        m.triangles.push_back({i, 4 + i + 1, 4 + i});
    }
    const Topology topo = build_topology(m);
    const auto candidates = edges_by_dihedral_angle(m, topo, 30.0);
    ASSERT_EQ(candidates.size(), 2u);
    struct Case {
        const char* what;
        double length;
        bool kept;             // taking chamfers for bends
        bool kept_by_default;  // by the near share alone
    };
    const Case cases[] = {
        {"each chamfer edge alone in the patch", 0.8, true, true},
        {"chamfer beyond half the patch", 1.6, false, false},
        {"chamfer within half the patch", 3.0, true, false},
        {"chamfer within the near patch", 6.0, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (const auto h : candidates) {
            EXPECT_EQ(sharp_edge_angle({.chamfers_as_bends = true}, m, topo, h, k.length).has_value(),
                      k.kept);
            EXPECT_EQ(sharp_edge_angle({}, m, topo, h, k.length).has_value(), k.kept_by_default);
        }
    }
}

TEST(MetricsSharpTest, cad_part_keeps_long_creases_and_smooth_sphere_has_none) {
    const TriMesh fandisk = test::test_mesh("fandisk.off");
    const Topology topo = build_topology(fandisk);
    const double edge = edge_length_stats(fandisk).mean;
    const SharpEdgeParams params;

    const SharpEdges r = detect_sharp_edges(params, fandisk, topo, 2 * edge);
    expect_partition_of_candidates(fandisk, topo, params, r);
    EXPECT_GT(r.kept.size(), 100u);
    const auto passing = group_sharp_edges(params, fandisk, topo, 2 * edge);
    ASSERT_EQ(passing.size(), r.kept.size());
    for (const PassingEdge& e : passing) EXPECT_GT(e.angle, params.angle);

    const TriMesh sphere = test::test_mesh("sphere966.off");
    ASSERT_EQ(sphere.triangles.size(), 1848u);
    const SharpEdges none =
        detect_sharp_edges(params, sphere, build_topology(sphere), edge_length_stats(sphere).mean);
    EXPECT_TRUE(none.kept.empty());
    EXPECT_TRUE(none.left_out.empty());
}

TEST(MetricsSharpTest, same_result_with_one_and_eight_workers) {
    const TriMesh fandisk = test::test_mesh("fandisk.off");
    const Topology topo = build_topology(fandisk);
    const double length = 2 * edge_length_stats(fandisk).mean;
    auto run = [&](int workers) {
        tbb::task_arena arena(workers);
        return arena.execute([&] { return detect_sharp_edges({}, fandisk, topo, length); });
    };
    const SharpEdges one = run(1), eight = run(8);
    EXPECT_EQ(one.kept, eight.kept);
    EXPECT_EQ(one.left_out, eight.left_out);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
