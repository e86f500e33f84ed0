#include "tools/surface_maps.hpp"

#include <gtest/gtest.h>

#include "base/random.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

SurfaceLocation located(const SurfaceQuery& q, const Vec3& p) {
    const auto loc = locate_on_surface(q, p);
    EXPECT_TRUE(loc.has_value());
    return loc.value_or(SurfaceLocation{});
}

TEST(SurfaceMapsTest, exp_on_a_plane_walks_the_full_length_of_v) {
    const SurfaceQuery q = build_surface_query(fixtures::plane(10));
    const SurfaceLocation from = located(q, {2.25, 2.5, 0});
    struct Case {
        const char* what;
        Vec3 v, end;
    };
    const Case cases[] = {
        {"in the plane", {3, 1.5, 0}, {5.25, 4, 0}},
        {"a part along the normal lengthens the walk", {3, 0, 4}, {7.25, 2.5, 0}},
        {"along the normal stays put", {0, 0, 4}, {2.25, 2.5, 0}},
        {"zero", {0, 0, 0}, {2.25, 2.5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SurfaceLocation end = surface_exp(q, from, c.v);
        EXPECT_NEAR((end.point - c.end).norm(), 0.0, 1e-12);
    }
}

TEST(SurfaceMapsTest, log_on_a_plane_is_the_offset) {
    const SurfaceQuery q = build_surface_query(fixtures::plane(10));
    const SurfaceLocation from = located(q, {2.25, 2.5, 0});
    EXPECT_EQ(surface_log(q, from, from), Vec3::Zero());
    const Vec3 v = surface_log(q, from, located(q, {7.5, 1.25, 0}));
    EXPECT_NEAR((v - Vec3(5.25, -1.25, 0)).norm(), 0.0, 1e-12);
}

TEST(SurfaceMapsTest, log_across_a_cube_edge_inverts_exp) {
    const SurfaceQuery q = build_surface_query(fixtures::cube());
    struct Case {
        const char* what;
        Vec3 from, to;
        Vec3 log;  // the offset in the bottom's plane with the side unfolded onto it
    };
    const Case cases[] = {
        {"bottom to x = 1", {0.3, 0.4, 0}, {1, 0.6, 0.5}, {1.2, 0.2, 0}},
        {"bottom to y = 0", {0.5, 0.7, 0}, {0.2, 0, 0.25}, {-0.3, -0.95, 0}},
        {"bottom to x = 0, steeply", {0.05, 0.5, 0}, {0, 0.45, 0.9}, {-0.95, -0.05, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SurfaceLocation from = located(q, c.from);
        const SurfaceLocation to = located(q, c.to);
        const Vec3 v = surface_log(q, from, to);
        const double straight = (c.to - c.from).norm();
        EXPECT_NEAR(v.z(), 0.0, 1e-15);  // in the bottom's plane
        EXPECT_NEAR((v - c.log).norm(), 0.0, 1e-8);
        const SurfaceLocation end = surface_exp(q, from, v);
        EXPECT_LE((end.point - c.to).norm(), 1e-9 * straight);
        EXPECT_NE(end.triangle / 2, from.triangle / 2);  // on the other face
    }
}

TEST(SurfaceMapsTest, log_past_a_border_keeps_the_closest_guess) {
    // The target lies beyond the plane's border: no walk reaches it, and the
    // answer is a walk that ends on the border nearest to it.
    const SurfaceQuery q = build_surface_query(fixtures::plane(2));
    const SurfaceLocation from = located(q, {0.5, 0.8, 0});
    SurfaceLocation to = located(q, {1.5, 0.8, 0});
    to.point = Vec3(3, 0.8, 0);
    const Vec3 v = surface_log(q, from, to);
    const SurfaceLocation end = surface_exp(q, from, v);
    EXPECT_NEAR((end.point - Vec3(2, 0.8, 0)).norm(), 0.0, 1e-12);
}

TEST(SurfaceMapsTest, log_inverts_exp_on_a_lumpy_sphere) {
    // Random short walks over a few triangles of a curved surface: the
    // shooting finds a vector whose walk ends on the walk's end again, but
    // for the odd pair whose walks pass close by a vertex, where the end
    // jumps as the aim turns and the correction stops improving.
    const SurfaceQuery q = build_surface_query(fixtures::noisy_sphere(32, 16, 0.02, 7));
    SplitMix64 rng{11};
    const auto n_triangles = static_cast<std::uint32_t>(q.mesh.triangles.size());
    int n_converged = 0;
    const int n_pairs = 200;
    for (int i = 0; i < n_pairs; ++i) {
        const auto t = static_cast<std::uint32_t>(next_u64(rng) % n_triangles);
        double a = next_f64(rng), b = next_f64(rng);
        if (a + b > 1.0) a = 1.0 - a, b = 1.0 - b;
        const Tri& tri = q.mesh.triangles[t];
        const Vec3 p = (1.0 - a - b) * q.mesh.positions[tri[0]] + a * q.mesh.positions[tri[1]] +
                       b * q.mesh.positions[tri[2]];
        const SurfaceLocation from = barycentric_on_triangle(q.mesh, t, p);
        const auto [t1, t2] = tangent_frame(q.normals[t]);
        const double angle = 6.283185307179586 * next_f64(rng);
        const double length = 0.05 + 0.25 * next_f64(rng);
        const Vec3 v = length * (std::cos(angle) * t1 + std::sin(angle) * t2);
        const SurfaceLocation to = surface_exp(q, from, v);
        const Vec3 w = surface_log(q, from, to);
        EXPECT_NEAR(w.dot(q.normals[t]), 0.0, 1e-12);
        const SurfaceLocation end = surface_exp(q, from, w);
        const double miss = (end.point - to.point).norm();
        // Never worse than the first aim: the answer is the best guess seen.
        const Vec3 aim = aim_tangent(q, from, to.point, 0.5 * (from.point + to.point));
        EXPECT_LE(miss, (surface_exp(q, from, aim).point - to.point).norm());
        if (miss <= 1e-9 * (to.point - from.point).norm()) ++n_converged;
    }
    EXPECT_GE(n_converged, n_pairs * 95 / 100);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
