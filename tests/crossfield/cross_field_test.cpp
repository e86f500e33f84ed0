#include "crossfield/cross_field.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/angles.hpp"
#include "base/numeric.hpp"
#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

Frames frames_of(const TriMesh& mesh) {
    auto frames = build_work_frames(mesh);
    QUORVEL_CHECK(static_cast<bool>(frames), "the fixture has frames");
    return std::move(*frames);
}

TEST(CrossFieldTest, angles_are_reduced_by_whole_quarter_turns) {
    const TriMesh mesh = fixtures::plane(1);  // two triangles
    const Frames frames = frames_of(mesh);
    struct Case {
        double angle;
        double reduced;
    };
    const Case cases[] = {
        {kQuarterPi, -kQuarterPi},  // pi/4 rounds away from zero
        {-kQuarterPi, kQuarterPi},
        {0.3, 0.3},
        {3.0, 3.0 - 2.0 * kHalfPi},
        {-7.0, -7.0 + 4.0 * kHalfPi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        const CrossField f = build_cross_field(mesh, frames, {c.angle, 0.0});
        EXPECT_NEAR(f.angle[0], c.reduced, 1e-15);
    }
}

TEST(CrossFieldTest, given_jumps_decide_the_matching) {
    const TriMesh mesh = fixtures::plane(1);
    const Frames frames = frames_of(mesh);
    // Triangles 0 and 1 share half-edge 2 of triangle 0 and 0 of triangle 1.
    ASSERT_EQ(frames.neighbour[2], 1u);
    ASSERT_EQ(frames.neighbour[3], 0u);
    struct Case {
        std::int32_t v;
        std::int32_t matching;
    };
    const Case cases[] = {{3, -1}, {4, 0}, {-2, 2}, {-3, 1}, {1, 1}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        // Angle 3 in triangle 0 is reduced by 2 quarter turns, which the
        // matching makes up for; transport plays no part.
        std::vector<std::int32_t> jumps(6, 0);
        jumps[2] = c.v - 2;
        jumps[3] = -jumps[2];
        const CrossField f = build_cross_field(mesh, frames, {3.0, 0.0}, jumps);
        EXPECT_EQ(f.matching[2], c.matching);
        EXPECT_EQ(f.matching[0], 0);  // border
    }
}

TEST(CrossFieldTest, planar_field_has_no_singularity_and_borders_none) {
    // A constant world direction in every triangle, plus whole quarter turns
    // that differ per triangle: every interior vertex is regular.
    const TriMesh mesh = fixtures::plane(5);
    const Frames frames = frames_of(mesh);
    const Vec3 d = Vec3(0.6, 0.8, 0.0);
    std::vector<double> angles(mesh.triangles.size());
    for (std::uint32_t t = 0; t < angles.size(); ++t)
        angles[t] = std::atan2(d.dot(frames.bitangent[t]), d.dot(frames.tangent[t])) +
                    kHalfPi * double(int(t % 5) - 2);
    const CrossField f = build_cross_field(mesh, frames, angles);
    for (const std::int8_t i : f.index) EXPECT_EQ(i, 0);
    for (std::uint32_t h = 0; h < f.matching.size(); ++h) {
        EXPECT_GE(f.matching[h], -1);
        EXPECT_LE(f.matching[h], 2);
        const std::uint32_t g = frames.neighbour[h];
        if (g == kNone) continue;
        // The cross across is the transported one turned by the matching.
        const double r = f.angle[g] - f.angle[h / 3] - frames.transport[h] - f.matching[h] * kHalfPi;
        EXPECT_NEAR(std::remainder(r, 4.0 * kHalfPi), 0.0, 1e-9);
    }
}

TEST(CrossFieldTest, a_turn_round_a_vertex_makes_it_singular) {
    // A fan round vertex 0 of a flat hexagon; the field turns a quarter
    // turn once round the centre in one of the jumps: the centre gets
    // index +1 or -1, the border vertices 0.
    TriMesh mesh;
    mesh.positions.push_back(Vec3::Zero());
    for (int k = 0; k < 6; ++k)
        mesh.positions.push_back(Vec3(std::cos(k * std::numbers::pi / 3), std::sin(k * std::numbers::pi / 3), 0));
    for (std::uint32_t k = 0; k < 6; ++k) mesh.triangles.push_back({0, 1 + k, 1 + (k + 1) % 6});
    const Frames frames = frames_of(mesh);
    const Vec3 d = Vec3::UnitX();
    std::vector<double> angles(6);
    for (std::uint32_t t = 0; t < 6; ++t)
        angles[t] = std::atan2(d.dot(frames.bitangent[t]), d.dot(frames.tangent[t]));
    // Jumps that follow the constant field, except one edge with an extra
    // quarter turn.
    std::vector<std::int32_t> jumps(18, 0);
    for (std::uint32_t h = 0; h < 18; ++h) {
        const std::uint32_t g = frames.neighbour[h];
        if (g == kNone) continue;
        jumps[h] = round_to_i32((angles[g] - angles[h / 3] - frames.transport[h]) / kHalfPi);
    }
    const CrossField regular = build_cross_field(mesh, frames, angles, jumps);
    EXPECT_EQ(regular.index[0], 0);
    const std::uint32_t h = 0;  // triangle 0, from the centre to vertex 1
    ASSERT_NE(frames.neighbour[h], kNone);
    const std::uint32_t o = frames.topology.opposite[h];
    jumps[h] += 1;
    jumps[o] -= 1;
    const CrossField turned = build_cross_field(mesh, frames, angles, jumps);
    EXPECT_EQ(turned.index[0], 1);
    for (std::uint32_t v = 1; v < 7; ++v) EXPECT_EQ(turned.index[v], 0);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
