#include "singularity/locks.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/angles.hpp"
#include "base/numeric.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr std::uint32_t kRing = 16;  // triangles round the centre, 22.5 degrees each

std::uint32_t inner(std::uint32_t j) { return 1 + j % kRing; }
std::uint32_t outer(std::uint32_t j) { return 1 + kRing + j % kRing; }

// A flat disk: centre 0, an inner ring at radius 1 and an outer ring at
// radius 2, so that the centre and the inner ring are interior vertices.
TriMesh disk() {
    TriMesh m;
    m.positions.push_back(Vec3(0, 0, 0));
    for (const double r : {1.0, 2.0})
        for (std::uint32_t j = 0; j < kRing; ++j) {
            const double a = 2 * kPi * j / kRing;
            m.positions.push_back(Vec3(r * std::cos(a), r * std::sin(a), 0));
        }
    for (std::uint32_t j = 0; j < kRing; ++j) m.triangles.push_back({0, inner(j), inner(j + 1)});
    for (std::uint32_t j = 0; j < kRing; ++j) {
        m.triangles.push_back({inner(j), outer(j), outer(j + 1)});
        m.triangles.push_back({inner(j), outer(j + 1), inner(j + 1)});
    }
    return m;
}

// A corner at the centre between a plain line edge to inner(0) and a second
// hard edge to inner(m), m triangles apart.
WorkSurface corner(std::uint32_t m, bool second_is_line = false, bool first_is_angle = false) {
    const VertexPair e1{0, inner(0)}, e2{0, inner(m)};
    WorkSurface s = build_work_surface(disk(), {e1, e2}, std::nullopt);
    s.curve_segments.push_back({Vec3(1, 0, 0), Vec3(0, 0, 0)});
    s.line_edges.push_back(e1);
    if (second_is_line) s.line_edges.push_back(e2);
    if (first_is_angle) {
        s.line_edges.push_back(e2);
        s.angle_edges = {e1, e2};
    }
    return s;
}

// The cross field whose reference direction in every triangle points along
// `world(t)`, an angle in the plane.
template <class WorldAngle>
CrossField field_along(const WorkSurface& s, WorldAngle world) {
    auto frames = prepare_frames(s);
    QUORVEL_CHECK(static_cast<bool>(frames), "the disk has frames");
    std::vector<double> angles(s.mesh.triangles.size());
    for (std::uint32_t t = 0; t < angles.size(); ++t)
        angles[t] = world(t) - std::atan2(frames->tangent[t].y(), frames->tangent[t].x());
    return build_cross_field(s.mesh, *frames, std::move(angles));
}

// Aligned with x everywhere: it turns a quarter turn across a right corner.
CrossField aligned(const WorkSurface& s) {
    return field_along(s, [](std::uint32_t) { return 0.0; });
}

// Round the centre, the field follows the direction from the centre, so it
// meets every corner edge the same way: no quarter turn across any sector.
CrossField circling(const WorkSurface& s) {
    return field_along(s, [&](std::uint32_t t) {
        Vec3 mid = Vec3::Zero();
        for (const std::uint32_t v : s.mesh.triangles[t]) mid += s.mesh.positions[v] / 3.0;
        return std::atan2(mid.y(), mid.x());
    });
}

int index_sum(const CrossField& f) {
    int sum = 0;
    for (const std::int8_t k : f.index) sum += k;
    return sum;
}

TEST(LocksTest, quarter_turn_rounds_the_direction_against_the_field) {
    const WorkSurface s = corner(4);
    const CrossField f = aligned(s);
    auto frames = prepare_frames(s);
    ASSERT_TRUE(frames);
    const Vec3 c = s.mesh.positions[0];
    // Triangle 0's reference direction is its tangent, along x: quarter
    // turns follow the polar angle of the vertex, rounded.
    EXPECT_EQ(quarter_turn_at(*frames, s, c, f, 0, inner(0)), 0);
    EXPECT_EQ(quarter_turn_at(*frames, s, c, f, 0, inner(1)), 0);
    EXPECT_EQ(quarter_turn_at(*frames, s, c, f, 0, inner(3)), 1);
    EXPECT_EQ(quarter_turn_at(*frames, s, c, f, 0, inner(4)), 1);
    EXPECT_EQ(quarter_turn_at(*frames, s, c, f, 0, inner(12)), -1);
    // In triangle 3 the reduced angle makes the reference point along y.
    EXPECT_EQ(quarter_turn_at(*frames, s, c, f, 3, inner(4)), 0);
    EXPECT_EQ(quarter_turn_at(*frames, s, c, f, 3, inner(0)), -1);
}

TEST(LocksTest, unchanged_without_curves_or_hard_edges_or_a_plain_line_corner) {
    struct Case {
        const char* what;
        WorkSurface surface;
    };
    WorkSurface no_curves = corner(4);
    no_curves.curve_segments.clear();
    WorkSurface no_hard = corner(4);
    no_hard.hard_edges.clear();
    Case cases[] = {
        {"no curve segments", std::move(no_curves)},
        {"no hard edges", std::move(no_hard)},
        {"two plain line edges", corner(4, true)},
        {"two angle edges", corner(4, false, true)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CrossField f = circling(c.surface);
        auto locked = lock_acute_corners(c.surface, f, 0.05);
        ASSERT_TRUE(locked);
        EXPECT_EQ(locked->without_turn, 0u);
        EXPECT_EQ(locked->given_turn, 0u);
        EXPECT_EQ(locked->field.angle, f.angle);
        EXPECT_EQ(locked->field.matching, f.matching);
        EXPECT_EQ(locked->field.index, f.index);
    }
}

TEST(LocksTest, a_right_corner_the_field_turns_across_is_left_alone) {
    const WorkSurface s = corner(4);
    const CrossField f = aligned(s);
    auto locked = lock_acute_corners(s, f, 0.05);
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->without_turn, 0u);
    EXPECT_EQ(locked->field.index, f.index);
}

TEST(LocksTest, sector_without_turn_gets_one_on_its_middle_edge) {
    // m triangles in the sector -> the inner-ring vertex of the edge that
    // takes the turn: keys |2k + 2 - m| pick the middle, ties the lower k.
    struct Case {
        std::uint32_t m;
        std::uint32_t turned;  // 0 when no interior edge exists
    };
    const Case cases[] = {{4, inner(2)}, {3, inner(1)}, {2, inner(1)}, {1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m);
        const WorkSurface s = corner(c.m);
        const CrossField f = circling(s);
        auto locked = lock_acute_corners(s, f, 0.05);
        ASSERT_TRUE(locked);
        // The other sector, wider than a half turn, is never counted.
        EXPECT_EQ(locked->without_turn, 1u);
        EXPECT_EQ(locked->given_turn, c.turned == 0 ? 0u : 1u);
        const CrossField& out = locked->field;
        EXPECT_EQ(index_sum(out), index_sum(f));
        for (std::uint32_t v = 0; v < f.index.size(); ++v) {
            int moved = 0;
            if (c.turned != 0 && v == 0) moved = -1;
            if (c.turned != 0 && v == c.turned) moved = +1;
            EXPECT_EQ(out.index[v] - f.index[v], moved) << v;
        }
        if (c.turned == 0) {
            EXPECT_EQ(out.angle, f.angle);
        }
    }
}

TEST(LocksTest, sector_whose_inner_vertices_touch_hard_edges_is_only_counted) {
    WorkSurface s = corner(4);
    for (std::uint32_t j = 1; j < 4; ++j) s.hard_edges.push_back({inner(j), outer(j)});
    const CrossField f = circling(s);
    auto locked = lock_acute_corners(s, f, 0.05);
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->without_turn, 1u);
    EXPECT_EQ(locked->given_turn, 0u);
    EXPECT_EQ(locked->field.index, f.index);
}

TEST(LocksTest, frame_errors_are_passed_on) {
    WorkSurface s = corner(4);
    s.mesh.triangles.push_back(s.mesh.triangles[0]);  // a repeated triangle: non-manifold
    const CrossField f{std::vector<double>(s.mesh.triangles.size(), 0.0),
                       std::vector<std::int32_t>(3 * s.mesh.triangles.size(), 0),
                       std::vector<std::int8_t>(s.mesh.positions.size(), 0)};
    auto locked = lock_acute_corners(s, f, 0.05);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind(), ErrorKind::InvalidMesh);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
