/*
 * Checks the strict test of a segment against a triangle and the count of triangles that pass
 * through others. Hand-placed meshes settle what counts as crossing. Random triangles are then
 * compared with a plain loop over all pairs built on the same segment test, and a last case mixes
 * one huge triangle with tiny ones. Most meshes come from soup, which shares no vertices, because
 * triangles with a common vertex are not counted against each other.
 */
#include "mesh/intersections.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <random>
#include <vector>

#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// Triangle i takes vertices 3i to 3i + 2 of its own, so even equal corners do not make two
// triangles neighbours.
TriMesh soup(const std::vector<std::array<Vec3, 3>>& triangles) {
    TriMesh m;
    for (const auto& t : triangles) {
        const auto base = static_cast<std::uint32_t>(m.positions.size());
        m.positions.insert(m.positions.end(), t.begin(), t.end());
        m.triangles.push_back({base, base + 1, base + 2});
    }
    return m;
}

// Tries the six pairings of an edge of one triangle with the other triangle; one hit is enough.
bool cross(const std::array<Vec3, 3>& a, const std::array<Vec3, 3>& b) {
    for (int k = 0; k < 3; ++k) {
        if (segment_crosses_triangle(a[k], a[(k + 1) % 3], b)) return true;
        if (segment_crosses_triangle(b[k], b[(k + 1) % 3], a)) return true;
    }
    return false;
}

TEST(IntersectionsTest, segment_must_pass_through_the_open_interior) {
    const std::array<Vec3, 3> tri{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
    struct Case {
        const char* what;
        Vec3 p, q;
        bool crosses;
    };
    // The triangle covers x >= 0, y >= 0, x + y <= 1 at z = 0. A hit on its rim, an end resting on
    // it and a segment lying in its plane all count as no crossing.
    const Case cases[] = {
        {"through the interior", {0.25, 0.25, -1}, {0.25, 0.25, 1}, true},
        {"reversed", {0.25, 0.25, 1}, {0.25, 0.25, -1}, true},
        {"through an edge", {0.5, 0, -1}, {0.5, 0, 1}, false},
        {"through a corner", {0, 0, -1}, {0, 0, 1}, false},
        {"ending on the triangle", {0.25, 0.25, 0}, {0.25, 0.25, 1}, false},
        {"stopping short", {0.25, 0.25, 0.5}, {0.25, 0.25, 1}, false},
        {"in the plane", {-1, 0.25, 0}, {2, 0.25, 0}, false},
        {"beside it", {2, 2, -1}, {2, 2, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(segment_crosses_triangle(c.p, c.q, tri), c.crosses);
    }
}

TEST(IntersectionsTest, counts_triangles_passing_through_others) {
    const std::array<Vec3, 3> flat{Vec3(0, 0, 0), Vec3(2, 0, 0), Vec3(1, 2, 0)};
    // Upright in the plane x = 1, linked with `flat` like two chain links.
    const std::array<Vec3, 3> link{Vec3(1, 0.5, -1), Vec3(1, 0.5, 1), Vec3(1, 3, 0)};
    const std::array<Vec3, 3> touching{Vec3(1, 0.5, 0), Vec3(1, 0.5, 1), Vec3(1, 3, 1)};
    const std::array<Vec3, 3> overlapping{Vec3(0.5, 0.2, 0), Vec3(2.5, 0.2, 0), Vec3(1.5, 2.2, 0)};
    const std::array<Vec3, 3> big{Vec3(0, 0, 0), Vec3(10, 0, 0), Vec3(0, 10, 0)};
    // The upright edge pierces z = 0 at (x, y), and the spikes below stand in planes of different
    // y, so they miss one another.
    auto spike = [](double x, double y) {
        return std::array<Vec3, 3>{Vec3(x, y, -1), Vec3(x, y, 1), Vec3(x + 0.5, y, 0.5)};
    };
    TriMesh shared_vertex = soup({flat, link});
    // The upright edge still meets z = 0 at (1, 0.5), inside flat; just the third corner moves, to
    // flat's vertex 0.
    shared_vertex.triangles[1][2] = 0;  // still crossing, but a neighbour now
    struct Case {
        const char* what;
        TriMesh mesh;
        std::uint64_t count;
    };
    // The count is of triangles, not of pairs: two links give 2, and one triangle crossed by three
    // gives 1 + 3 = 4.
    const Case cases[] = {
        {"no triangles", {}, 0},
        {"one triangle", soup({flat}), 0},
        {"chain links", soup({flat, link}), 2},
        {"crossing neighbours", shared_vertex, 0},
        {"coplanar overlap", soup({flat, overlapping}), 0},
        {"corner touching the interior", soup({flat, touching}), 0},
        {"one crossed by three", soup({big, spike(1, 1), spike(2, 5), spike(5, 2)}), 4},
        {"pierced tetrahedron", test::test_mesh("tetra_intersected_by_triangle.off"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(count_intersecting_triangles(c.mesh), c.count);
    }
}

// Triangles of very different sizes land on different grid levels; the
// count must still equal the one from testing every pair, on any number of
// workers.
TEST(IntersectionsTest, agrees_with_testing_every_pair) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto random_point = [&](double scale) -> Vec3 {
        return Vec3(unit(rng), unit(rng), unit(rng)) * scale;
    };
    for (const double spread : {1.0, 4.0, 20.0}) {
        SCOPED_TRACE(spread);
        std::vector<std::array<Vec3, 3>> tris;
        for (int i = 0; i < 400; ++i) {
            // Of the 400 triangles, 8 are drawn at scale 8, 56 at 1.5 and 336 at 0.4.
            const double size = i % 50 == 0 ? 8.0 : (i % 7 == 0 ? 1.5 : 0.4);
            const Vec3 c = random_point(spread);
            tris.push_back({c + random_point(size), c + random_point(size), c + random_point(size)});
        }
        std::vector<char> flagged(tris.size(), 0);
        for (std::size_t a = 0; a < tris.size(); ++a)
            for (std::size_t b = a + 1; b < tris.size(); ++b)
                if (cross(tris[a], tris[b])) flagged[a] = flagged[b] = 1;
        const auto expected = static_cast<std::uint64_t>(std::count(flagged.begin(), flagged.end(), 1));
        EXPECT_GT(expected, 0u);
        for (const int workers : {1, 8}) {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
            EXPECT_EQ(count_intersecting_triangles(soup(tris)), expected) << workers << " workers";
        }
    }
}

TEST(IntersectionsTest, one_huge_triangle_among_tiny_ones) {
    // The mean edge is small next to the big triangle: a grid of mean-edge
    // cells over its box would need billions of cells.
    std::vector<std::array<Vec3, 3>> tris{{Vec3(0, 0, 0), Vec3(1e6, 0, 3e5), Vec3(0, 1e6, 6e5)}};
    for (int i = 0; i < 2000; ++i) {
        // Lays out 40 columns by 50 rows, 10 apart, so x + y stays at 890 or less, well inside the
        // big triangle, and the tiny ones do not meet.
        const double x = 10.0 * (i % 40) + 5, y = 10.0 * (i / 40) + 5;
        const double z = 0.3 * x + 0.6 * y;  // on the big triangle's plane
        // A start 0.5 below the plane and an end 2 above it cross; a start 1 above does not. That
        // makes 500 of the 2000.
        const double low = i % 4 == 0 ? -0.5 : 1.0;  // every fourth one pierces it
        tris.push_back({Vec3(x, y, z + low), Vec3(x, y, z + 2), Vec3(x + 0.1, y, z + 2)});
    }
    EXPECT_EQ(count_intersecting_triangles(soup(tris)), 1u + 500u);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
