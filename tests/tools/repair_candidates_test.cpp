#include "tools/repair_candidates.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/angles.hpp"
#include "support/mesh_fixtures.hpp"
#include "tools/reflection_faults.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using u32 = std::uint32_t;

PolyMesh polygon(const std::vector<Vec3>& corners) {
    PolyMesh m{corners, {{}}};
    for (u32 i = 0; i < corners.size(); ++i) m.faces[0].push_back(i);
    return m;
}

std::vector<Vec3> regular(int n, double lifted_height = 0.0, int lifted = -1) {
    std::vector<Vec3> p;
    for (int k = 0; k < n; ++k)
        p.push_back(Vec3(std::cos(2 * kPi * k / n), std::sin(2 * kPi * k / n),
                         k == lifted ? lifted_height : 0.0));
    return p;
}

std::vector<ReflectionFault> faults_after(const PolyMesh& m, const std::vector<MoveRecord>& moves) {
    PolyMesh moved = m;
    for (const MoveRecord& r : moves) moved.positions[r.vertex] = r.position;
    const ReflectionContext ctx = build_reflection_context(moved, {}, 0.999);
    std::vector<ReflectionFault> out;
    check_face(ctx, 0, {}, out, kRadiansPerDegree);
    return out;
}

TEST(RepairCandidatesTest, widening_edge_cases) {
    const RepairOptions options;
    const double wide = options.ring_tolerance * 1.1;
    struct Case {
        const char* what;
        PolyMesh mesh;
        bool present;
    };
    // A unit square with a fifth corner close to one of its corners.
    std::vector<Vec3> thin{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0.05, 1, 0),
                           Vec3(0, 1, 0)};
    std::vector<Vec3> arrow{Vec3(0, 0, 0), Vec3(1, -2, 0), Vec3(0.1, 0, 0), Vec3(1, 2, 0)};
    std::vector<Vec3> many = regular(1025);
    const Case cases[] = {
        {"convex square", fixtures::quad_grid(1), true},
        {"thin pentagon", polygon(thin), true},
        {"arrowhead", polygon(arrow), true},
        {"collinear corners: no normal", polygon({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0),
                                                  Vec3(3, 0, 0)}),
         false},
        {"more than 1024 corners", polygon(many), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReflectionContext ctx = build_reflection_context(c.mesh, {}, 0.999);
        const RepairCandidate moves = widen_fan_triangles(ctx, 0, options, wide);
        ASSERT_EQ(moves.has_value(), c.present);
        if (!moves) continue;
        ASSERT_EQ(moves->size(), c.mesh.faces[0].size());
        for (std::size_t j = 0; j < moves->size(); ++j) {
            EXPECT_EQ((*moves)[j].vertex, c.mesh.faces[0][j]);
            EXPECT_NEAR((*moves)[j].position.z(), 0.0, 1e-12);  // stays in the face's plane
        }
        for (const ReflectionFault& f : faults_after(c.mesh, *moves)) {
            EXPECT_NE(f.kind, FaultKind::ThinFan);
            EXPECT_NE(f.kind, FaultKind::FoldedFan);
        }
    }
    // A fine face gets its corners' own positions back at once.
    const PolyMesh square = fixtures::quad_grid(1);
    const ReflectionContext ctx = build_reflection_context(square, {}, 0.999);
    const RepairCandidate same = widen_fan_triangles(ctx, 0, options, wide);
    ASSERT_TRUE(same.has_value());
    for (const MoveRecord& m : *same) EXPECT_EQ(m.position, square.positions[m.vertex]);
}

TEST(RepairCandidatesTest, plane_candidates_of_a_lifted_pentagon) {
    const RepairOptions options;
    const PolyMesh m = polygon(regular(5, 0.1, 2));
    const ReflectionContext ctx = build_reflection_context(m, {}, 0.999);
    const std::vector<RepairCandidate> candidates = plane_candidates(ctx, 0, options);
    // The flattening, then the corner candidate of corner 2, the only corner
    // whose four others are flat.
    ASSERT_EQ(candidates.size(), 2u);
    ASSERT_TRUE(candidates[0].has_value());
    EXPECT_EQ(candidates[0]->size(), 5u);
    EXPECT_TRUE(faults_after(m, *candidates[0]).empty());
    ASSERT_TRUE(candidates[1].has_value());
    ASSERT_EQ(candidates[1]->size(), 1u);
    EXPECT_EQ((*candidates[1])[0].vertex, 2u);
    EXPECT_NEAR((*candidates[1])[0].position.z(), 0.0, 1e-12);

    // Without a usable Newell vector there is no candidate at all.
    const PolyMesh line = polygon({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0),
                                   Vec3(4, 0, 0)});
    const ReflectionContext lctx = build_reflection_context(line, {}, 0.999);
    EXPECT_TRUE(plane_candidates(lctx, 0, options).empty());
}

TEST(RepairCandidatesTest, faces_past_the_cap_get_their_flattening_only) {
    // One corner lifted: the flattening, and below the cap the one-corner
    // candidate of that corner, the only one whose others are flat.
    struct Case {
        int corners;
        std::size_t candidates;
    };
    const Case cases[] = {{5, 2}, {int(kMostPlaneCandidateCorners), 2},
                          {int(kMostPlaneCandidateCorners) + 1, 1}, {3000, 1}};
    const RepairOptions options;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corners);
        const PolyMesh m = polygon(regular(c.corners, 0.1, 2));
        const ReflectionContext ctx = build_reflection_context(m, {}, 0.999);
        const std::vector<RepairCandidate> candidates = plane_candidates(ctx, 0, options);
        ASSERT_EQ(candidates.size(), c.candidates);
        ASSERT_TRUE(candidates[0].has_value());
        EXPECT_EQ(candidates[0]->size(), std::size_t(c.corners));
        if (c.candidates == 2) {
            ASSERT_TRUE(candidates[1].has_value());
            EXPECT_EQ((*candidates[1])[0].vertex, 2u);
        }
    }
}

TEST(RepairCandidatesTest, moving_onto_a_plane_keeps_to_the_free_directions) {
    const RepairOptions options;
    // A flat hexagon in z = 0 holds its corner 0 in that plane.
    PolyMesh m = polygon(regular(6));
    const ReflectionContext ctx = build_reflection_context(m, {}, 0.999);
    const Vec3 p = m.positions[0];
    EXPECT_EQ(move_vertex_to_plane(ctx, 0, kNone, p, Vec3::UnitX(), options), p);  // on the plane
    // A plane parallel to the hexagon is out of reach.
    EXPECT_FALSE(move_vertex_to_plane(ctx, 0, kNone, Vec3(0, 0, 1), Vec3::UnitZ(), options));
    // Within reach when the hexagon does not count, or the plane is upright.
    const auto free = move_vertex_to_plane(ctx, 0, 0, Vec3(0, 0, 1), Vec3::UnitZ(), options);
    ASSERT_TRUE(free.has_value());
    EXPECT_EQ(*free, Vec3(p.x(), p.y(), 1));
    const auto upright = move_vertex_to_plane(ctx, 0, kNone, Vec3(0.5, 0, 0), Vec3::UnitX(), options);
    ASSERT_TRUE(upright.has_value());
    EXPECT_NEAR(upright->x(), 0.5, 1e-12);
    EXPECT_EQ(upright->z(), 0.0);
    // A tenth of the normal within reach is enough, a little less is not.
    const auto reach = [&](double share) {
        const Vec3 n(0, share, std::sqrt(1 - share * share));
        return move_vertex_to_plane(ctx, 0, kNone, Vec3(0, 0, 1), n, options).has_value();
    };
    EXPECT_TRUE(reach(0.1000001));
    EXPECT_FALSE(reach(0.0999999));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
