#include "tools/surface_query.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// Barycentric weights within the triangle, up to rounding.
bool inside(const SurfaceLocation& loc) {
    const double w0 = 1.0 - loc.weight1 - loc.weight2;
    return loc.weight1 > -1e-12 && loc.weight2 > -1e-12 && w0 > -1e-12;
}

// The point the location's weights give, to check they match its point.
Vec3 from_weights(const TriMesh& m, const SurfaceLocation& loc) {
    const Tri& t = m.triangles[loc.triangle];
    return (1.0 - loc.weight1 - loc.weight2) * m.positions[t[0]] +
           loc.weight1 * m.positions[t[1]] + loc.weight2 * m.positions[t[2]];
}

SurfaceLocation located(const SurfaceQuery& q, const Vec3& p) {
    const auto loc = locate_on_surface(q, p);
    EXPECT_TRUE(loc.has_value());
    return loc.value_or(SurfaceLocation{});
}

// A unit square in z = 0 and one in x = 1 rising from its edge x = 1: a
// 90-degree fold along the segment (1, 0, 0) - (1, 1, 0).
TriMesh folded_squares() {
    TriMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 1}};
    m.triangles = {{0, 1, 2}, {0, 2, 3}, {2, 1, 4}, {2, 4, 5}};
    return m;
}

TEST(SurfaceQueryTest, tangent_frame_is_orthonormal_and_right_handed) {
    struct Case {
        const char* what;
        Vec3 n, t1, t2;
    };
    const Case exact[] = {
        {"+z", {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
        {"-z", {0, 0, -1}, {0, -1, 0}, {-1, 0, 0}},
    };
    for (const Case& c : exact) {
        SCOPED_TRACE(c.what);
        const auto [t1, t2] = tangent_frame(c.n);
        EXPECT_EQ(t1, c.t1);
        EXPECT_EQ(t2, c.t2);
    }
    for (const Vec3& raw : {Vec3(1, 2, 3), Vec3(-1, 0.5, -0.2), Vec3(0.3, -0.9, 1e-9),
                            Vec3(0, 1, -1e-12), Vec3(1, 0, 0)}) {
        const Vec3 n = raw.normalized();
        const auto [t1, t2] = tangent_frame(n);
        EXPECT_NEAR(t1.norm(), 1.0, 1e-12);
        EXPECT_NEAR(t2.norm(), 1.0, 1e-12);
        EXPECT_NEAR(t1.dot(n), 0.0, 1e-12);
        EXPECT_NEAR(t1.dot(t2), 0.0, 1e-12);
        EXPECT_NEAR((t1.cross(t2) - n).norm(), 0.0, 1e-12);
    }
}

TEST(SurfaceQueryTest, build_keeps_the_mesh_and_its_border) {
    const SurfaceQuery q = build_surface_query(fixtures::open_cube());
    ASSERT_EQ(q.opposite.size(), 30u);
    ASSERT_EQ(q.normals.size(), 10u);
    int borders = 0;
    for (std::uint32_t h = 0; h < q.opposite.size(); ++h) {
        if (q.opposite[h] == kNone) {
            ++borders;
            continue;
        }
        EXPECT_EQ(q.opposite[q.opposite[h]], h);
    }
    EXPECT_EQ(borders, 4);
    EXPECT_EQ(q.normals[0], Vec3(0, 0, -1));
}

TEST(SurfaceQueryTest, locate_gives_the_closest_surface_point) {
    const SurfaceQuery q = build_surface_query(fixtures::cube());
    struct Case {
        const char* what;
        Vec3 query, closest;
    };
    const Case cases[] = {
        {"on the bottom face", {0.3, 0.6, 0}, {0.3, 0.6, 0}},
        {"above the top face", {0.25, 0.5, 3}, {0.25, 0.5, 1}},
        {"outside an edge", {2, 0.4, 2}, {1, 0.4, 1}},
        {"inside near a side", {0.9, 0.5, 0.5}, {1, 0.5, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SurfaceLocation loc = located(q, c.query);
        EXPECT_NEAR((loc.point - c.closest).norm(), 0.0, 1e-12);
        EXPECT_TRUE(inside(loc));
        EXPECT_NEAR((from_weights(q.mesh, loc) - loc.point).norm(), 0.0, 1e-12);
    }
    EXPECT_FALSE(locate_on_surface(q, Vec3(std::nan(""), 0, 0)).has_value());
}

TEST(SurfaceQueryTest, aim_tangent_heads_for_the_target_along_the_surface) {
    const SurfaceQuery plane = build_surface_query(fixtures::plane(4));
    const SurfaceLocation from = located(plane, {1.5, 1.5, 0});
    // In the plane: the offset itself. Slightly above: the projected
    // direction, stretched to the straight distance.
    EXPECT_NEAR((aim_tangent(plane, from, {3.5, 2.5, 0}, {2.5, 2, 0}) - Vec3(2, 1, 0)).norm(), 0.0,
                1e-12);
    const Vec3 above = aim_tangent(plane, from, {3.5, 1.5, 1}, {2.5, 1.5, 0.5});
    EXPECT_NEAR((above - Vec3(std::sqrt(5.0), 0, 0)).norm(), 0.0, 1e-12);
    // Straight above on the cube's bottom: the way runs over the surface point
    // nearest the midpoint, here on the side x = 1.
    const SurfaceQuery cube = build_surface_query(fixtures::cube());
    const SurfaceLocation bottom = located(cube, {0.8, 0.5, 0});
    const Vec3 steep = aim_tangent(cube, bottom, {0.8, 0.5, 0.8}, {0.95, 0.5, 0.4});
    const double through = (Vec3(1, 0.5, 0.4) - bottom.point).norm() +
                           (Vec3(0.8, 0.5, 0.8) - Vec3(1, 0.5, 0.4)).norm();
    EXPECT_NEAR((steep - Vec3(through, 0, 0)).norm(), 0.0, 1e-12);
}

TEST(SurfaceQueryTest, walk_on_a_flat_grid_goes_straight_and_lists_each_edge) {
    const SurfaceQuery q = build_surface_query(fixtures::plane(6));
    const SurfaceLocation from = located(q, {0.3, 0.4, 0});
    const Vec3 d = Vec3(2, 1, 0).normalized();
    const double length = 4.0 * std::sqrt(5.0) / 2.0;  // to (4.3, 2.4)
    const WalkResult w = walk_straightest(q, from, d, Vec3(1, 0, 0), length);
    EXPECT_FALSE(w.torn);
    EXPECT_NEAR((w.end.point - Vec3(4.3, 2.4, 0)).norm(), 0.0, 1e-12);
    EXPECT_TRUE(inside(w.end));
    // x = 1..4, y = 1, 2 and the diagonals x - y = 0, 1.
    ASSERT_EQ(w.crossings.size(), 8u);
    double last_x = from.point.x();
    for (const SurfaceLocation& c : w.crossings) {
        EXPECT_GT(c.point.x(), last_x);
        last_x = c.point.x();
        EXPECT_TRUE(inside(c));
        EXPECT_NEAR((c.point - from.point).cross(d).norm(), 0.0, 1e-12);
    }
    EXPECT_EQ(w.end.triangle, w.crossings.back().triangle);
    // The frame rides along unturned on a plane.
    EXPECT_NEAR((w.frame_axis - Vec3(1, 0, 0)).norm(), 0.0, 1e-12);
    EXPECT_NEAR((w.second_axis - Vec3(0, 1, 0)).norm(), 0.0, 1e-12);
}

// Scaled by a power of two the walk crosses the same edges and ends at the
// scaled point: its steps are judged tiny against the model, not against a
// fixed length (each step here is about 1e-18 at the small scale).
TEST(SurfaceQueryTest, walk_scales_with_the_model) {
    const TriMesh grid = fixtures::plane(100);
    const Vec3 d = Vec3(1, 0.5, 0).normalized();
    const auto walk = [&](double s) {
        TriMesh m = grid;
        for (Vec3& p : m.positions) p *= s;
        const SurfaceQuery q = build_surface_query(m);
        return walk_straightest(q, located(q, s * Vec3(0.3, 0.4, 0)), d, Vec3(1, 0, 0),
                                s * 90.0);
    };
    const WalkResult one = walk(1.0);
    ASSERT_FALSE(one.torn);
    // More crossings than the 64 tiny steps in a row a walk may take.
    ASSERT_GT(one.crossings.size(), 64u);
    for (const int e : {-60, 60}) {
        SCOPED_TRACE(e);
        const double s = std::ldexp(1.0, e);
        const WalkResult out = walk(s);
        EXPECT_FALSE(out.torn);
        EXPECT_EQ(out.crossings.size(), one.crossings.size());
        EXPECT_EQ(out.end.triangle, one.end.triangle);
        EXPECT_NEAR((out.end.point / s - one.end.point).norm(), 0.0, 1e-9);
    }
}

TEST(SurfaceQueryTest, walk_over_a_fold_keeps_its_angle_to_the_edge) {
    const SurfaceQuery q = build_surface_query(folded_squares());
    const SurfaceLocation from = located(q, {0.2, 0.3, 0});
    const Vec3 d = Vec3(2, 1, 0).normalized();
    const double to_edge = 0.8 * std::sqrt(5.0) / 2.0;  // meets x = 1 at y = 0.7
    const double beyond = 0.3;
    const WalkResult w = walk_straightest(q, from, d, d, to_edge + beyond);
    EXPECT_FALSE(w.torn);
    // On the wall the part across the edge turns from +x to +z.
    const Vec3 expected = Vec3(1, 0.7, 0) + beyond * Vec3(0, 1, 2).normalized();
    EXPECT_NEAR((w.end.point - expected).norm(), 0.0, 1e-12);
    EXPECT_GE(w.end.triangle, 2u);
    EXPECT_NEAR((w.frame_axis - Vec3(0, 1, 2).normalized()).norm(), 0.0, 1e-12);
    // The plate's diagonal, the fold, the wall's diagonal.
    ASSERT_EQ(w.crossings.size(), 3u);
    EXPECT_NEAR((w.crossings[1].point - Vec3(1, 0.7, 0)).norm(), 0.0, 1e-12);
}

TEST(SurfaceQueryTest, walk_that_stops_short_is_torn) {
    // Into the border of a plane: stops on the border.
    const SurfaceQuery plane = build_surface_query(fixtures::plane(2));
    const WalkResult border =
        walk_straightest(plane, located(plane, {0.5, 0.3, 0}), {1, 0, 0}, {0, 1, 0}, 5.0);
    EXPECT_TRUE(border.torn);
    EXPECT_NEAR((border.end.point - Vec3(2, 0.3, 0)).norm(), 0.0, 1e-12);
    // Round and round a closed cube until the visit cap: stuck, so torn too.
    const SurfaceQuery cube = build_surface_query(fixtures::cube());
    const WalkResult capped =
        walk_straightest(cube, located(cube, {0.3, 0.6, 0}), {1, 0.1, 0}, {0, 1, 0}, 1e9);
    EXPECT_TRUE(capped.torn);
    EXPECT_EQ(capped.crossings.size(), kWalkVisitCap);
    EXPECT_TRUE(inside(capped.end));
    // The same walk with length to spare is not torn.
    const WalkResult short_walk =
        walk_straightest(cube, located(cube, {0.3, 0.6, 0}), {1, 0.1, 0}, {0, 1, 0}, 10.0);
    EXPECT_FALSE(short_walk.torn);
}

TEST(SurfaceQueryTest, walk_without_length_or_direction_stays_put) {
    const SurfaceQuery q = build_surface_query(fixtures::plane(2));
    const SurfaceLocation from = located(q, {0.5, 0.3, 0});
    struct Case {
        const char* what;
        Vec3 direction;
        double length;
    };
    const Case cases[] = {
        {"length 0", {1, 0, 0}, 0.0},
        {"negative length", {1, 0, 0}, -1.0},
        {"along the normal", {0, 0, 2}, 1.0},
        {"zero direction", {0, 0, 0}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WalkResult w = walk_straightest(q, from, c.direction, {1, 0, 0}, c.length);
        EXPECT_FALSE(w.torn);
        EXPECT_TRUE(w.crossings.empty());
        EXPECT_EQ(w.end.point, from.point);
        EXPECT_EQ(w.end.triangle, from.triangle);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
