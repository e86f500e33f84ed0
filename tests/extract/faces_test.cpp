/*
 * Builds small graphs, traces them into faces and checks the number, size and direction of the
 * faces, the count of long loops and, for the lattices and the cylinder, the border edges. Most
 * graphs are laid out by hand in the plane z = 0 through one helper that enters the edges and
 * sorts the neighbour lists; the last is extracted from a grid map on a cylinder and sorted in the
 * test itself. Sorting has to come before tracing, as the turn taken at a vertex depends on the
 * order of its list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/error.hpp"
#include "extract/faces.hpp"
#include "extract/graph.hpp"
#include "extract/grid.hpp"
#include "mesh/poly_mesh.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using Edges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// A graph over the given points with normals +z, one sample each, lists put
// into rotational order as the extracting methods do before tracing.
QuadGraph graph_of(std::vector<Vec3> points, const Edges& edges) {
    QuadGraph g;
    // Read before the move below, which leaves points empty.
    const std::size_t n = points.size();
    g.positions = std::move(points);
    g.normals.assign(n, Vec3::UnitZ());
    g.samples.assign(n, 1);
    g.neighbours.resize(n);
    // Each edge goes into both end lists, so a caller names it once; naming it again as (b, a)
    // would repeat the neighbour.
    for (const auto& [a, b] : edges) {
        g.neighbours[a].push_back(b);
        g.neighbours[b].push_back(a);
    }
    sort_neighbours_by_angle(g);
    return g;
}

// A regular n-gon on the unit circle, numbered counter-clockwise, with the modulo joining the last
// corner to 0. It needs n of at least 3: at 2 the edge between 0 and 1 would be entered twice.
QuadGraph cycle(std::uint32_t n) {
    std::vector<Vec3> points;
    Edges edges;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        points.emplace_back(std::cos(a), std::sin(a), 0);
        edges.emplace_back(i, (i + 1) % n);
    }
    return graph_of(points, edges);
}

// Point (x, y) has index y * n + x and adds only its edges to the right and upwards, so no edge is
// named twice. For n = 3, vertex 4 adds 4-5 and 4-7, while 3-4 and 1-4 come from vertices 3 and 1.
QuadGraph lattice(std::uint32_t n) {
    std::vector<Vec3> points;
    Edges edges;
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) {
            points.emplace_back(x, y, 0);
            if (x + 1 < n) edges.emplace_back(y * n + x, y * n + x + 1);
            if (y + 1 < n) edges.emplace_back(y * n + x, (y + 1) * n + x);
        }
    return graph_of(points, edges);
}

// Shoelace sum over the corners, positive when they run counter-clockwise seen from +z; z is
// ignored. For cycle(4) each side adds 0.5, which gives 2.
double signed_area_z(const PolyMesh& m, const std::vector<std::uint32_t>& f) {
    double area = 0;
    for (std::size_t k = 0; k < f.size(); ++k) {
        const Vec3& a = m.positions[f[k]];
        const Vec3& b = m.positions[f[(k + 1) % f.size()]];
        area += 0.5 * (a.x() * b.y() - b.x() * a.y());
    }
    return area;
}

TEST(FacesTest, a_lone_cycle_gives_one_face_per_direction) {
    // Both sides of a lone loop are walks of the same length: the pair comes
    // out back to back, which is why the clean-up runs after tracing.
    TracedFaces traced = trace_graph_faces(cycle(4), 8);
    ASSERT_EQ(traced.mesh.faces.size(), 2u);
    EXPECT_EQ(traced.n_long_loops, 0u);
    const double a0 = signed_area_z(traced.mesh, traced.mesh.faces[0]);
    const double a1 = signed_area_z(traced.mesh, traced.mesh.faces[1]);
    EXPECT_NEAR(a0, 2.0, 1e-12);  // the unit-circle square, counter-clockwise first
    EXPECT_NEAR(a1, -2.0, 1e-12);
    // One pair is counted, but both of its faces go, so the mesh ends up empty.
    EXPECT_EQ(remove_back_to_back_faces(traced.mesh), 1u);
    EXPECT_TRUE(traced.mesh.faces.empty());
}

TEST(FacesTest, loops_longer_than_the_limit_are_counted_not_kept) {
    struct Case { std::uint32_t corners; std::uint64_t limit; std::size_t faces; std::uint64_t long_loops; };
    // The limit itself is still allowed: 8 corners pass at 8 and 9 do not. Both directions share
    // one length, so the faces are kept or counted two at a time.
    const Case cases[] = {
        {6, 8, 2, 0},
        {8, 8, 2, 0},
        {9, 8, 0, 2},
        {5, 4, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.corners << " corners, limit " << c.limit);
        const TracedFaces traced = trace_graph_faces(cycle(c.corners), c.limit);
        EXPECT_EQ(traced.mesh.faces.size(), c.faces);
        EXPECT_EQ(traced.n_long_loops, c.long_loops);
        for (const auto& f : traced.mesh.faces) EXPECT_EQ(f.size(), c.corners);
    }
}

TEST(FacesTest, lattice_faces_run_counter_clockwise_and_small_borders_are_capped) {
    // The border walk of a 3 x 3 lattice has 8 corners and caps the patch;
    // that of a 4 x 4 lattice has 12 and is counted.
    struct Case { std::uint32_t n; std::size_t caps; std::uint64_t long_loops; };
    for (const Case c : {Case{3, 1, 0}, Case{4, 0, 1}, Case{6, 0, 1}}) {
        SCOPED_TRACE(c.n);
        const TracedFaces traced = trace_graph_faces(lattice(c.n), 8);
        const std::size_t quads = (c.n - 1) * (c.n - 1);
        ASSERT_EQ(traced.mesh.faces.size(), quads + c.caps);
        EXPECT_EQ(traced.n_long_loops, c.long_loops);
        std::size_t ccw_quads = 0, cw_caps = 0;
        for (const auto& f : traced.mesh.faces) {
            const double area = signed_area_z(traced.mesh, f);
            // Inner cells are unit squares with area +1. The border walk runs the other way round,
            // so its area is negative: -4 for n = 3.
            if (f.size() == 4 && std::abs(area - 1.0) < 1e-12) ++ccw_quads;
            if (f.size() == 4 * (c.n - 1) && area < 0) ++cw_caps;
        }
        EXPECT_EQ(ccw_quads, quads);
        EXPECT_EQ(cw_caps, c.caps);
        const PolyMeshStats stats = poly_mesh_stats(traced.mesh);
        EXPECT_EQ(stats.non_manifold_edges, 0u);
        // A cap uses each border edge a second time, which closes the patch and leaves no border.
        // Without it the outline stays open, with 12 edges for n = 4.
        EXPECT_EQ(stats.border_edges, c.caps ? 0u : 4u * (c.n - 1));
    }
}

TEST(FacesTest, walks_that_pass_a_vertex_twice_are_cut_there) {
    {
        SCOPED_TRACE("two triangles touching at vertex 0");
        // The outer walk has 6 corners, within the limit of 8, so only the cut at vertex 0 keeps
        // it from coming out as one six-sided face.
        const QuadGraph g = graph_of({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}},
                                     {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {3, 4}, {4, 0}});
        const TracedFaces traced = trace_graph_faces(g, 8);
        EXPECT_EQ(traced.n_long_loops, 0u);
        ASSERT_EQ(traced.mesh.faces.size(), 4u);  // two inner sides, two cut from the outer walk
        for (const auto& f : traced.mesh.faces) EXPECT_EQ(f.size(), 3u);
    }
    {
        SCOPED_TRACE("a dangling edge inside a square, and a lone vertex");
        // The walk inside the square goes out to 4 and back, passing 0 twice. Cutting there leaves
        // the square and the loop 0, 4; the walk outside gives the second square.
        const QuadGraph g = graph_of({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 0}, {5, 5, 0}},
                                     {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}});
        const TracedFaces traced = trace_graph_faces(g, 8);
        EXPECT_EQ(traced.n_long_loops, 0u);
        ASSERT_EQ(traced.mesh.faces.size(), 2u);  // the two-vertex loop 0, 4 is dropped
        for (const auto& f : traced.mesh.faces) EXPECT_EQ(f.size(), 4u);
        EXPECT_EQ(traced.mesh.positions.size(), 4u);  // the tip and the lone vertex are gone
        for (const Vec3& p : traced.mesh.positions) EXPECT_NE(p, Vec3(1, 1, 0));
    }
}

TEST(FacesTest, broken_graphs_are_internal_faults) {
    QuadGraph asymmetric = cycle(4);
    // Written straight into the list, because graph_of enters both directions and cannot make a
    // one-sided edge.
    asymmetric.neighbours[0].push_back(2);  // 2 does not list 0
    EXPECT_THROW(trace_graph_faces(asymmetric, 8), InternalFault);

    QuadGraph repeated = cycle(4);
    // The repeat is made at both ends, so the graph stays symmetric and the repeated neighbour is
    // its only fault. Appending leaves neighbours[0][0] unchanged, so both lines mean the same
    // edge.
    repeated.neighbours[0].push_back(repeated.neighbours[0][0]);
    repeated.neighbours[repeated.neighbours[0][0]].push_back(0);
    EXPECT_THROW(trace_graph_faces(repeated, 8), InternalFault);
}

// A cylinder of circumference 12 and height 3, mapped by (arc length, height):
// the corners at the seam carry u = 12 on one side and u = 0 on the other.
TEST(FacesTest, grid_map_of_a_cylinder_traces_into_a_closed_ring_of_quads) {
    // Neither count fits the grid: columns are 12/29 apart and rows 3/8, so apart from the seam
    // and the two rims no mesh line lies on a grid line.
    const std::uint32_t around = 29, rows = 8;
    const double radius = 12.0 / (2 * std::numbers::pi), height = 3.0;
    TriMesh mesh;
    std::vector<Vec3> normals;
    for (std::uint32_t r = 0; r <= rows; ++r)
        for (std::uint32_t a = 0; a < around; ++a) {
            const double t = 2 * std::numbers::pi * a / around;
            mesh.positions.emplace_back(radius * std::cos(t), radius * std::sin(t), height * r / rows);
            normals.emplace_back(std::cos(t), std::sin(t), 0);
        }
    // Three entries per triangle, in the order of its corners, so one vertex can have different
    // map values in different triangles.
    std::vector<MapPoint> map;
    const auto uv = [&](std::uint32_t a, std::uint32_t r) {
        return MapPoint{12.0 * a / around, height * r / rows};
    };
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t a = 0; a < around; ++a) {
            // Only the vertex index wraps. The map call gets a + 1 unwrapped, so the last column
            // ends at u = 12 although its vertices are those of column 0.
            const std::uint32_t a1 = (a + 1) % around;
            const std::uint32_t v00 = r * around + a, v10 = r * around + a1;
            const std::uint32_t v01 = v00 + around, v11 = v10 + around;
            // Both triangles run counter-clockwise seen from outside, in agreement with the
            // outward normals.
            mesh.triangles.push_back({v00, v10, v11});
            map.insert(map.end(), {uv(a, r), uv(a + 1, r), uv(a + 1, r + 1)});
            mesh.triangles.push_back({v00, v11, v01});
            map.insert(map.end(), {uv(a, r), uv(a + 1, r + 1), uv(a, r + 1)});
        }
    QuadGraph graph = extract_grid_graph(mesh, normals, map);
    // Columns u = 0 to 11 on the levels v = 0 to 3; u = 12 must join u = 0, or there would be 13
    // columns.
    ASSERT_EQ(graph.positions.size(), 12u * 4u);
    sort_neighbours_by_angle(graph);
    const TracedFaces traced = trace_graph_faces(graph, 8);
    EXPECT_EQ(traced.n_long_loops, 2u);  // the two rims of 12
    ASSERT_EQ(traced.mesh.faces.size(), 12u * 3u);
    const PolyMeshStats stats = poly_mesh_stats(traced.mesh);
    EXPECT_EQ(stats.quads, 36u);
    EXPECT_EQ(stats.border_edges, 24u);
    EXPECT_EQ(stats.non_manifold_edges, 0u);
    // Faces face outwards, like the surface normals.
    for (const auto& f : traced.mesh.faces) {
        // The cross products add up to twice the area vector, wherever the origin is. The corner
        // sum is not divided by the count, since only the sign of the dot product matters.
        Vec3 area = Vec3::Zero(), centre = Vec3::Zero();
        for (std::size_t k = 0; k < f.size(); ++k) {
            area += traced.mesh.positions[f[k]].cross(traced.mesh.positions[f[(k + 1) % f.size()]]);
            centre += traced.mesh.positions[f[k]];
        }
        // Without its height the sum points straight away from the axis, which is the outward
        // direction at this face.
        centre.z() = 0;
        EXPECT_GT(area.dot(centre), 0.0);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
