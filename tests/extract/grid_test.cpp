#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/error.hpp"
#include "extract/grid.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void expect_symmetric_and_ascending(const QuadGraph& g) {
    for (std::uint32_t v = 0; v < g.neighbours.size(); ++v) {
        const auto& list = g.neighbours[v];
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
        for (const std::uint32_t u : list) {
            EXPECT_NE(u, v);
            EXPECT_TRUE(graph_has_edge(g, u, v)) << u << " does not list " << v;
        }
    }
}

TEST(GridTest, refinement_rounds_follow_the_longest_map_edge) {
    struct Case { double longest; int rounds; };
    const Case cases[] = {
        {0.0, 0}, {0.3, 0}, {0.4, 0}, {0.41, 1}, {1.0, 2}, {3.0, 3},
        {3.3, 4}, {1e12, 4}, {kInf, 4}, {kNan, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.longest);
        EXPECT_EQ(grid_refinement_rounds(c.longest), c.rounds);
    }
}

// A tilted plane z = 0.5 x + 0.25 y over [-0.3, 3.7]^2, cut into 7 x 7 squares,
// mapped by (x, y): lattice points 0 .. 4 on both axes, the row and column
// at 4 lying outside the mesh.
struct Plane {
    TriMesh mesh;
    std::vector<Vec3> normals;
    std::vector<MapPoint> map;
};

Plane tilted_plane() {
    Plane p;
    const int n = 7;
    const double lo = -0.3, step = 4.0 / n;
    const Vec3 normal = Vec3(-0.5, -0.25, 1).normalized();
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            const double px = lo + step * x, py = lo + step * y;
            p.mesh.positions.emplace_back(px, py, 0.5 * px + 0.25 * py);
            p.normals.push_back(normal);
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const std::uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            p.mesh.triangles.push_back({a, b, d});
            p.mesh.triangles.push_back({a, d, c});
        }
    for (const Tri& t : p.mesh.triangles)
        for (const std::uint32_t v : t) p.map.push_back({p.mesh.positions[v].x(), p.mesh.positions[v].y()});
    return p;
}

TEST(GridTest, plane_gives_the_lattice_with_exact_inner_points) {
    const Plane p = tilted_plane();
    const QuadGraph g = extract_grid_graph(p.mesh, p.normals, p.map);
    ASSERT_EQ(g.positions.size(), 25u);
    expect_symmetric_and_ascending(g);
    std::uint64_t samples = 0, edges = 0, exact = 0;
    for (std::uint32_t v = 0; v < g.positions.size(); ++v) {
        samples += g.samples[v];
        edges += g.neighbours[v].size();
        EXPECT_NEAR(g.normals[v].dot(p.normals[0]), 1.0, 1e-12);
        const Vec3& q = g.positions[v];
        const double i = std::round(q.x()), j = std::round(q.y());
        // Every vertex lies on the plane, and in the cell of its lattice point.
        EXPECT_NEAR(q.z(), 0.5 * q.x() + 0.25 * q.y(), 1e-12);
        EXPECT_LE(std::abs(q.x() - i), 0.5);
        EXPECT_LE(std::abs(q.y() - j), 0.5);
        if (i <= 3 && j <= 3) {
            EXPECT_NEAR(q.x(), i, 1e-12);
            EXPECT_NEAR(q.y(), j, 1e-12);
            ++exact;
        }
        for (const std::uint32_t u : g.neighbours[v]) {
            const double step = std::abs(std::round(g.positions[u].x()) - i) +
                                std::abs(std::round(g.positions[u].y()) - j);
            EXPECT_EQ(step, 1.0);
        }
    }
    EXPECT_EQ(exact, 16u);
    EXPECT_EQ(edges, 2u * 40u);  // the 5 x 5 lattice's 40 edges, listed at both ends
    // Two rounds of refinement: (7 * 4 + 1)^2 refined vertices, all counted once.
    EXPECT_EQ(samples, 29u * 29u);
}

// A fine plane whose map needs no refinement, and beside it in the map one
// lone triangle with edges over 5 units: the lone triangle is refined the
// four rounds its edges need and the plane only once, as the size allowed
// over the least refinement lets (a whole-map rule would refine the plane
// 256-fold for it), and every lattice point under the lone triangle is
// still found.
TEST(GridTest, one_long_triangle_is_refined_alone) {
    Plane p;
    const int n = 40;
    const double lo = -0.3, step = 4.0 / n;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) p.mesh.positions.emplace_back(lo + step * x, lo + step * y, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const std::uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            p.mesh.triangles.push_back({a, b, d});
            p.mesh.triangles.push_back({a, d, c});
        }
    const auto lone = static_cast<std::uint32_t>(p.mesh.positions.size());
    p.mesh.positions.insert(p.mesh.positions.end(), {Vec3(10, 0, 0), Vec3(15.2, 0, 0), Vec3(10, 5.2, 0)});
    p.mesh.triangles.push_back({lone, lone + 1, lone + 2});
    p.normals.assign(p.mesh.positions.size(), Vec3(0, 0, 1));
    for (const Tri& t : p.mesh.triangles)
        for (const std::uint32_t v : t) p.map.push_back({p.mesh.positions[v].x(), p.mesh.positions[v].y()});

    const QuadGraph g = extract_grid_graph(p.mesh, p.normals, p.map);
    expect_symmetric_and_ascending(g);
    std::uint64_t samples = 0;
    for (const std::uint64_t s : g.samples) samples += s;
    // The plane's 81 x 81 vertices after one round, and the lone triangle
    // cut into 16 along each side: 17 * 18 / 2 vertices.
    EXPECT_EQ(samples, 81u * 81u + 17u * 18u / 2u);
    std::uint64_t under_lone = 0;
    for (const Vec3& q : g.positions) {
        const double i = std::round(q.x()), j = std::round(q.y());
        if (i >= 10 && j >= 0 && (i - 10) + j <= 5.2) ++under_lone;
    }
    EXPECT_EQ(under_lone, 21u);  // (i, j) with i >= 10, j >= 0, i - 10 + j <= 5, once each
}

TEST(GridTest, small_triangles_merge_link_and_place_their_vertices) {
    // Map edges below 0.4: no refinement, so each case reads one triangle.
    const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {7, 7, 7}}, {{0, 1, 2}}};
    const std::vector<Vec3> up(4, Vec3::UnitZ());
    {
        SCOPED_TRACE("all corners round to (0, 0), which lies inside: exact position");
        const std::vector<MapPoint> map{{-0.1, -0.1}, {0.15, -0.1}, {-0.1, 0.15}};
        const QuadGraph g = extract_grid_graph(mesh, up, map);
        ASSERT_EQ(g.positions.size(), 2u);  // the triangle, and the unused vertex 3
        EXPECT_EQ(g.samples[0], 3u);
        EXPECT_NEAR((g.positions[0] - Vec3(0.4, 0.4, 0)).norm(), 0, 1e-12);
        EXPECT_EQ(g.positions[1], Vec3::Zero());
        EXPECT_TRUE(g.neighbours[0].empty() && g.neighbours[1].empty());
    }
    {
        SCOPED_TRACE("(0, 0) outside the triangle: the exp(-9 d^2)-weighted mean");
        const std::vector<MapPoint> map{{0.1, 0.1}, {0.3, 0.1}, {0.1, 0.3}};
        const QuadGraph g = extract_grid_graph(mesh, up, map);
        const double w0 = std::exp(-9 * 0.02), w1 = std::exp(-9 * 0.1), w2 = w1;
        const Vec3 mean = (w1 * mesh.positions[1] + w2 * mesh.positions[2]) / (w0 + w1 + w2);
        EXPECT_NEAR((g.positions[0] - mean).norm(), 0, 1e-12);
    }
    {
        SCOPED_TRACE("corners a diagonal step apart are not linked");
        const std::vector<MapPoint> map{{0.45, 0.45}, {0.55, 0.55}, {0.45, 0.55}};
        const QuadGraph g = extract_grid_graph(mesh, up, map);
        ASSERT_EQ(g.positions.size(), 4u);  // (0,0), (1,1), (0,1), unused
        EXPECT_EQ(g.neighbours[0], (std::vector<std::uint32_t>{2}));
        EXPECT_EQ(g.neighbours[1], (std::vector<std::uint32_t>{2}));
        EXPECT_EQ(g.neighbours[2], (std::vector<std::uint32_t>{0, 1}));
    }
}

TEST(GridTest, cancelling_normals_and_bad_map_points_give_finite_results) {
    const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {2, 0, 1}}, {{0, 1, 2}}};
    const std::vector<Vec3> normals{Vec3::UnitZ(), -Vec3::UnitZ(), Vec3::UnitZ()};
    {
        SCOPED_TRACE("vertices 0 and 1 merge with opposite normals");
        const std::vector<MapPoint> map{{0.3, 0}, {0.45, 0}, {0.55, 0}};  // degenerate in the map
        const QuadGraph g = extract_grid_graph(mesh, normals, map);
        ASSERT_EQ(g.positions.size(), 2u);
        EXPECT_EQ(g.normals[0], Vec3::Zero());
        EXPECT_EQ(g.normals[1], Vec3::UnitZ());
        EXPECT_EQ(g.neighbours[0], (std::vector<std::uint32_t>{1}));
        const double w0 = std::exp(-9 * 0.09), w1 = std::exp(-9 * 0.2025);
        EXPECT_NEAR((g.positions[0] - (w1 * mesh.positions[1]) / (w0 + w1)).norm(), 0, 1e-12);
        EXPECT_NEAR((g.positions[1] - mesh.positions[2]).norm(), 0, 1e-12);
    }
    {
        SCOPED_TRACE("a not-a-number map point adds no weight to its vertex");
        const std::vector<MapPoint> map{{kNan, 0.1}, {0.1, 0.1}, {0.2, 0.3}};
        const QuadGraph g = extract_grid_graph(mesh, normals, map);
        ASSERT_EQ(g.positions.size(), 1u);  // not-a-number rounds to 0
        const double w1 = std::exp(-9 * 0.02), w2 = std::exp(-9 * 0.13);
        const Vec3 mean = (w1 * mesh.positions[1] + w2 * mesh.positions[2]) / (w1 + w2);
        EXPECT_NEAR((g.positions[0] - mean).norm(), 0, 1e-12);
    }
    {
        SCOPED_TRACE("coordinates beyond the 64-bit range saturate without overflow");
        // Rounded u of corners 0 and 1 differ by 2^64 - 1, which must not
        // wrap to a unit step.
        const std::vector<MapPoint> map{{kInf, 0}, {-kInf, 0}, {kInf, 0.3}};
        const QuadGraph g = extract_grid_graph(mesh, normals, map);
        ASSERT_EQ(g.positions.size(), 2u);
        for (const auto& list : g.neighbours) EXPECT_TRUE(list.empty());
    }
}

TEST(GridTest, empty_mesh_and_mismatched_inputs) {
    EXPECT_TRUE(extract_grid_graph(TriMesh{}, {}, {}).positions.empty());
    const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    const std::vector<Vec3> up(3, Vec3::UnitZ());
    const std::vector<MapPoint> short_map{{0, 0}, {0, 0}};
    EXPECT_THROW(extract_grid_graph(mesh, up, short_map), InternalFault);
    const TriMesh missing{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}};
    EXPECT_THROW(extract_grid_graph(missing, up, std::vector<MapPoint>(3)), InternalFault);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
