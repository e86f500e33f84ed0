/*
 * Checks two judgements on a finished grid map: which triangles are turned over, read from the uv
 * corners alone, and which listed mesh edges run off the grid directions, which also needs the
 * surface's triangles to find each edge's sides. Small hand-written maps go in, three uv entries
 * per triangle, and whole result lists are compared, so order and repeats count.
 */
#include "parametrization/map_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

GridMap map_of(std::vector<MapPoint> uv) {
    GridMap map;
    map.uv = std::move(uv);
    return map;
}

// Sizes the vertex list from the highest index used, so {{0, 1, 2}, {1, 0, 3}} gets four
// positions. All lie at the origin, so a verdict on direction can only come from the uv values.
WorkSurface surface_of(std::vector<Tri> triangles) {
    WorkSurface surface;
    std::uint32_t vertices = 0;
    for (const Tri& t : triangles)
        for (const std::uint32_t v : t) vertices = std::max(vertices, v + 1);
    surface.mesh.positions.assign(vertices, Vec3(0, 0, 0));
    surface.mesh.triangles = std::move(triangles);
    return surface;
}

TEST(MapChecksTest, turned_over_triangles_count_beyond_the_relative_tolerance) {
    struct Case {
        const char* what;
        std::vector<MapPoint> uv;
        std::vector<std::uint64_t> turned;
    };
    const Case cases[] = {
        {"fewer than three corners", {{0, 0}, {1, 0}}, {}},
        {"all of zero area", {{0, 0}, {1, 0}, {2, 0}, {0, 0}, {0, 0}, {0, 0}}, {}},
        {"one turned over", {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {0, 1}, {1, 0}}, {1}},
        // |A| = 1e-12 against a mean of about 0.25: under the tolerance.
        {"turned over by a hair", {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {0, 2e-12}, {1, 0}}, {}},
        {"a trailing partial triangle is ignored",
         {{0, 0}, {0, 1}, {1, 0}, {5, 5}},
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(turned_over_triangles(map_of(c.uv)), c.turned);
    }
}

TEST(MapChecksTest, lines_off_grid_judge_direction_per_side) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        MapPoint a, b;  // uv of vertices 0 and 1
        bool off;
    };
    // The step from a to b decides: (1, 0.0005) passes, while (1, 0.002) is off.
    const Case cases[] = {
        {"along u", {0, 0}, {1, 0}, false},
        {"collapsed", {2, 2}, {2, 2}, false},
        {"within a thousandth", {0, 0}, {1, 0.0005}, false},
        {"beyond a thousandth", {0, 0}, {1, 0.002}, true},
        {"diagonal", {0, 0}, {1, 1}, true},
        {"a NaN extent leaves the other to decide", {0, 0}, {nan, 0.5}, true},
    };
    const WorkSurface surface = surface_of({{0, 1, 2}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GridMap map = map_of({c.a, c.b, {0, 1}});
        // Listed against the triangle's own 0 to 1 order, so the match must ignore direction yet
        // return the pair as given.
        const std::vector<VertexPair> edges = {{1, 0}};
        const auto off = lines_off_grid(map, surface, edges);
        EXPECT_EQ(off, c.off ? edges : std::vector<VertexPair>{});
    }
}

TEST(MapChecksTest, lines_off_grid_keep_the_given_pairs_and_repeats) {
    // Triangle 0 lays (0, 1) along u; triangle 1, across a cut, lays it
    // diagonally: one side off the grid is enough.
    const WorkSurface surface = surface_of({{0, 1, 2}, {1, 0, 3}});
    // Corners 3 to 5 belong to vertices 1, 0 and 3, so triangle 1 lays the shared edge from (5, 5)
    // to (4, 4).
    const GridMap map = map_of({{0, 0}, {1, 0}, {0, 1}, {5, 5}, {4, 4}, {5, 4}});
    // {0, 2} runs along v and {7, 8} is in no triangle, so neither is reported.
    const std::vector<VertexPair> edges = {{1, 0}, {0, 2}, {0, 1}, {1, 0}, {7, 8}};
    const std::vector<VertexPair> expected = {{1, 0}, {0, 1}, {1, 0}};
    EXPECT_EQ(lines_off_grid(map, surface, edges), expected);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
