#include "mesh/subdivide.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <tbb/global_control.h>

#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TriMesh one_triangle(Vec3 a, Vec3 b, Vec3 c) {
    return {{a, b, c}, {{0, 1, 2}}};
}

double longest_edge(const TriMesh& m) {
    double longest = 0;
    for (const Tri& t : m.triangles)
        for (int k = 0; k < 3; ++k)
            longest = std::max(longest, (m.positions[t[(k + 1) % 3]] - m.positions[t[k]]).norm());
    return longest;
}

// Every directed side once, and every undirected edge on exactly two sides
// running opposite ways: closed, consistently oriented, no T-junction.
void expect_closed_and_oriented(const TriMesh& m) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> sides;
    for (const Tri& t : m.triangles)
        for (int k = 0; k < 3; ++k) ++sides[{t[k], t[(k + 1) % 3]}];
    for (const auto& [side, count] : sides) {
        EXPECT_EQ(count, 1);
        EXPECT_EQ(sides.count({side.second, side.first}), 1u) << side.first << "-" << side.second;
    }
}

Vec3 total_area_vector(const TriMesh& m) {
    Vec3 sum = Vec3::Zero();
    for (std::uint32_t t = 0; t < m.triangles.size(); ++t) sum += triangle_area_vector(m, t);
    return sum;
}

TEST(SubdivideTest, short_edges_come_back_unchanged) {
    const TriMesh m = one_triangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0));
    for (double length : {std::sqrt(2.0), 2.0, double(INFINITY)}) {
        SCOPED_TRACE(length);
        const auto r = subdivide_to_edge_length(m, length);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->positions, m.positions);
        EXPECT_EQ(r->triangles, m.triangles);
    }
}

TEST(SubdivideTest, triangles_split_by_their_long_sides) {
    const Vec3 o(0, 0, 0), x(1, 0, 0), y(0, 1, 0);
    struct Case {
        const char* what;
        TriMesh mesh;
        double length;
        std::vector<Tri> triangles;
    };
    const Case cases[] = {
        // Side 1 -> 2 (length sqrt 2) is the only long one; midpoint 3.
        {"one long side", one_triangle(o, x, y), 1.2, {{1, 3, 0}, {3, 2, 0}}},
        // Sides 1 -> 2 and 2 -> 0 long, 0 -> 1 short: midpoints 3 (of 1-2) and
        // 4 (of 2-0), the corner triangle at 2 first, then the quad 0 1 3 4
        // cut along its shorter diagonal.
        {"two long sides, cut along 0-3", one_triangle(o, x, Vec3(0.2, 2, 0)), 1.5, {{4, 3, 2}, {0, 1, 3}, {0, 3, 4}}},
        {"two long sides, cut along 1-4", one_triangle(o, x, Vec3(0.8, 2, 0)), 1.5, {{4, 3, 2}, {0, 1, 4}, {1, 3, 4}}},
        {"three long sides", one_triangle(o, 2 * x, 2 * y), 1.5, {{0, 3, 5}, {3, 1, 4}, {5, 4, 2}, {3, 4, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = subdivide_to_edge_length(c.mesh, c.length);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->triangles, c.triangles);
        EXPECT_TRUE(total_area_vector(*r).isApprox(total_area_vector(c.mesh), 1e-12));
        for (std::uint32_t t = 0; t < r->triangles.size(); ++t) EXPECT_GT(triangle_area_vector(*r, t).z(), 0.0);
    }
}

TEST(SubdivideTest, an_edge_of_exactly_the_length_is_not_split) {
    const TriMesh m = one_triangle(Vec3(0, 0, 0), Vec3(2, 0, 0), Vec3(0, 1, 0));
    const auto r = subdivide_to_edge_length(m, 2.0);
    ASSERT_TRUE(r);
    // Only the hypotenuse (sqrt 5) splits; the side of length 2 stays whole.
    EXPECT_EQ(r->triangles, (std::vector<Tri>{{1, 3, 0}, {3, 2, 0}}));
}

TEST(SubdivideTest, shared_edges_share_one_midpoint) {
    // Two triangles on the long diagonal 1-2 of a unit square.
    const TriMesh m{{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(1, 1, 0)}, {{0, 1, 2}, {2, 1, 3}}};
    const auto r = subdivide_to_edge_length(m, 1.2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->positions.size(), 5u);
    EXPECT_EQ(r->positions[4], Vec3(0.5, 0.5, 0));
    EXPECT_EQ(r->triangles, (std::vector<Tri>{{1, 4, 0}, {4, 2, 0}, {2, 4, 3}, {4, 1, 3}}));
}

TEST(SubdivideTest, refines_a_closed_mesh_to_the_length) {
    const TriMesh cube = test::test_mesh("cube_quad.off");
    for (double length : {1.5, 0.7, 0.2}) {
        SCOPED_TRACE(length);
        const auto r = subdivide_to_edge_length(cube, length);
        ASSERT_TRUE(r);
        EXPECT_LE(longest_edge(*r), length);
        EXPECT_TRUE(std::equal(cube.positions.begin(), cube.positions.end(), r->positions.begin()));
        expect_closed_and_oriented(*r);
        EXPECT_TRUE(total_area_vector(*r).isZero(1e-9));
        EXPECT_NEAR(total_area(*r), 24.0, 1e-9);
    }
}

TEST(SubdivideTest, local_lengths_refine_only_where_they_ask) {
    // The cube refined to a quarter of its edge, and to a sixteenth within
    // 0.3 of one corner: edges near the corner are short, the others no
    // longer than the plain refinement's, the surface closed and whole, and
    // an empty or never-finer local length is the plain refinement.
    const TriMesh cube = test::test_mesh("cube_quad.off");
    const double side = longest_edge(cube) / std::sqrt(2.0);
    const double length = 0.25 * side, fine = length / 4.0;
    const Vec3 corner = cube.positions[0];
    const auto near_corner = [&](const Vec3& a, const Vec3& b) {
        const double d = std::min((a - corner).norm(), (b - corner).norm());
        return d < 0.3 * side ? fine : double(INFINITY);
    };
    const auto plain = subdivide_to_edge_length(cube, length);
    const auto local = subdivide_to_local_edge_length(cube, length, near_corner);
    ASSERT_TRUE(plain && local);
    expect_closed_and_oriented(*local);
    const auto area = [](const TriMesh& m) {
        double sum = 0.0;
        for (std::uint32_t t = 0; t < m.triangles.size(); ++t) sum += triangle_area_vector(m, t).norm();
        return sum;
    };
    EXPECT_NEAR(area(*local), area(cube), 1e-9 * area(cube));
    EXPECT_GT(local->triangles.size(), plain->triangles.size());
    EXPECT_LT(local->triangles.size(), 4 * plain->triangles.size());
    for (const Tri& t : local->triangles)
        for (int k = 0; k < 3; ++k) {
            const Vec3& a = local->positions[t[k]];
            const Vec3& b = local->positions[t[(k + 1) % 3]];
            EXPECT_LE((a - b).norm(), std::isinf(near_corner(a, b)) ? length : fine);
        }
    for (const LocalEdgeLength& never_finer :
         {LocalEdgeLength{}, LocalEdgeLength{[](const Vec3&, const Vec3&) { return INFINITY; }},
          LocalEdgeLength{[](const Vec3&, const Vec3&) { return std::nan(""); }}}) {
        const auto same = subdivide_to_local_edge_length(cube, length, never_finer);
        ASSERT_TRUE(same);
        EXPECT_EQ(same->positions, plain->positions);
        EXPECT_EQ(same->triangles, plain->triangles);
    }
}

TEST(SubdivideTest, same_result_on_one_worker) {
    const TriMesh cube = test::test_mesh("cube_quad.off");
    const auto many = subdivide_to_edge_length(cube, 0.05);
    ASSERT_TRUE(many);
    ASSERT_GT(many->triangles.size(), 10000u);
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    const auto single = subdivide_to_edge_length(cube, 0.05);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->triangles, many->triangles);
    EXPECT_EQ(single->positions, many->positions);
}

TEST(SubdivideTest, refuses_bad_lengths_and_oversized_results) {
    const TriMesh m = one_triangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0));
    struct Case {
        const char* what;
        double length;
        std::uint64_t max_triangles;
        const char* message;
    };
    const Case cases[] = {
        {"zero", 0.0, kSubdivisionTriangleLimit, "edge length 0 is not positive"},
        {"negative", -0.5, kSubdivisionTriangleLimit, "edge length -0.5 is not positive"},
        {"not a number", NAN, kSubdivisionTriangleLimit, "edge length NaN is not positive"},
        // Three rounds of four-way splits give 64 triangles.
        {"past a small bound", 0.2, 63, "subdividing to edge length 0.2 would make more than 63 triangles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = subdivide_to_edge_length(m, c.length, c.max_triangles);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidParameters);
        EXPECT_EQ(r.error().message(), c.message);
    }
    const auto at_bound = subdivide_to_edge_length(m, 0.2, 64);
    ASSERT_TRUE(at_bound);
    EXPECT_EQ(at_bound->triangles.size(), 64u);
}

// The fewest triangles are never more than the rounds make, and not far
// below them where the rounds finish: the area bound carries fine meshes,
// the side pieces carry slivers.
TEST(SubdivideTest, the_fewest_triangles_bound_the_result_from_below) {
    const Vec3 o(0, 0, 0), x(1, 0, 0), y(0, 1, 0);
    const TriMesh cube = test::test_mesh("cube_quad.off");
    const struct {
        const char* what;
        TriMesh mesh;
        double length;
    } cases[] = {
        {"short edges", one_triangle(o, x, y), 2.0},
        {"one long side", one_triangle(o, x, y), 1.2},
        {"two long sides", one_triangle(o, x, Vec3(0.2, 2, 0)), 1.5},
        {"three long sides", one_triangle(o, 2 * x, 2 * y), 1.5},
        {"fine triangle", one_triangle(o, x, y), 0.01},
        {"sliver", one_triangle(o, 100 * x, Vec3(50, 1e-3, 0)), 0.5},
        {"cube", cube, 0.7},
        {"fine cube", cube, 0.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = subdivide_to_edge_length(c.mesh, c.length);
        ASSERT_TRUE(r);
        const double actual = static_cast<double>(r->triangles.size());
        const double fewest = fewest_subdivision_triangles(c.mesh, c.length);
        EXPECT_LE(fewest, actual);
        EXPECT_GE(fewest, actual / 4);
    }
    for (const double bad : {0.0, -1.0, double(NAN)})
        EXPECT_EQ(fewest_subdivision_triangles(cube, bad), 0.0) << bad;
}

// A mesh whose result would pass the bound is refused before the first
// round, whatever makes it large: a fine length, a subnormal one, or one
// corner so far out that its sides need every one of the 32 rounds.
TEST(SubdivideTest, the_default_bound_refuses_a_runaway_subdivision_at_once) {
    const TriMesh m = one_triangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0));
    TriMesh far = test::test_mesh("cube_quad.off");
    far.positions[0] = Vec3(2e34, 2e34, 2e34);
    const struct {
        const char* what;
        TriMesh mesh;
        double length;
        const char* message;
    } cases[] = {
        {"fine length", m, 1e-6,
         "subdividing to edge length 0.000001 would make more than 67108864 triangles"},
        {"subnormal length", m, 5e-324, nullptr},
        {"far corner", far, 1e16,
         "subdividing to edge length 10000000000000000 would make more than 67108864 triangles"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_GT(fewest_subdivision_triangles(c.mesh, c.length),
                  static_cast<double>(kSubdivisionTriangleLimit));
        const auto r = subdivide_to_edge_length(c.mesh, c.length);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidParameters);
        if (c.message) {
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
    // A length whose square overflows splits nothing.
    const auto huge = subdivide_to_edge_length(m, std::numeric_limits<double>::max());
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->triangles, m.triangles);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
