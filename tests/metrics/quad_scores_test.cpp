/*
 * Checks how quad meshes are turned into corner-based connectivity, how edge loops are traced over
 * it, and how one quality score follows from the coiled ones. Small builders make meshes whose
 * loops can be counted by hand; quad_mesh_connectivity indexes their corners, and trace_edge_loops
 * and quad_mesh_quality read that index together with the same mesh. A corner also stands for the
 * directed side from its vertex to the next one in its face, so the expected values name corners,
 * counted face after face in mesh order.
 */
#include "metrics/quad_scores.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "base/error.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using Faces = std::vector<std::vector<std::uint32_t>>;

// The points merely lie apart on a line, so faces built here are degenerate in space; the tests
// using them check connectivity and loops, not shape.
PolyMesh with_points(std::size_t n, Faces faces) {
    PolyMesh m{std::vector<Vec3>(n, Vec3::Zero()), std::move(faces)};
    for (std::size_t i = 0; i < n; ++i) m.positions[i] = Vec3(double(i), 0, 0);
    return m;
}

// w x h quads on an open sheet.
PolyMesh grid(std::uint32_t w, std::uint32_t h) {
    PolyMesh m;
    for (std::uint32_t i = 0; i <= h; ++i)
        for (std::uint32_t j = 0; j <= w; ++j) m.positions.push_back(Vec3(j, i, 0));
    // Row stride: there is one more vertex than quads in a row, so vertex (j, i) has index i * c +
    // j. For grid(3, 3) c is 4 and the first face is 0, 1, 5, 4.
    const std::uint32_t c = w + 1;
    for (std::uint32_t i = 0; i < h; ++i)
        for (std::uint32_t j = 0; j < w; ++j)
            m.faces.push_back({i * c + j, i * c + j + 1, (i + 1) * c + j + 1, (i + 1) * c + j});
    return m;
}

// `around` x `along` quads on a tube, closed round and open at both ends
// unless `closed` (then a torus).
PolyMesh tube(std::uint32_t around, std::uint32_t along, bool closed) {
    PolyMesh m;
    // A closed tube reuses ring 0 as its last ring, so it needs one ring fewer. It is a torus by
    // connectivity alone: ring i stays at height i, and the last quads span back down the whole
    // length.
    const std::uint32_t rings = closed ? along : along + 1;
    for (std::uint32_t i = 0; i < rings; ++i)
        for (std::uint32_t j = 0; j < around; ++j) {
            const double a = 2 * std::numbers::pi * j / around;
            m.positions.push_back(Vec3(std::cos(a), std::sin(a), i));
        }
    for (std::uint32_t i = 0; i < along; ++i)
        for (std::uint32_t j = 0; j < around; ++j) {
            // The wrap of i + 1 takes effect only when closed, since an open tube has along + 1
            // rings and i + 1 never exceeds along. The wrap of j + 1 closes the tube round in both
            // cases.
            const std::uint32_t i1 = (i + 1) % rings, j1 = (j + 1) % around;
            m.faces.push_back({i * around + j, i * around + j1, i1 * around + j1, i1 * around + j});
        }
    return m;
}

// Cuts each face along its diagonal from corner 0 to corner 2; faces must have four corners.
PolyMesh triangulated(const PolyMesh& quads) {
    PolyMesh m{quads.positions, {}};
    for (const auto& f : quads.faces) {
        m.faces.push_back({f[0], f[1], f[2]});
        m.faces.push_back({f[0], f[2], f[3]});
    }
    return m;
}

// What must hold of any tracing: both sides of a loop edge carry the loop,
// exactly one of them forward, and the lengths count those edges.
void expect_consistent(const QuadConnectivity& q, const EdgeLoops& loops) {
    // Both arguments must come from the same mesh, as side_loop, side_forward and corner_opposite
    // share the corner index. A failing ASSERT_NE leaves this helper only, and the calling test
    // goes on.
    std::uint64_t sides_on_loops = 0;
    for (std::size_t c = 0; c < q.corner_vertex.size(); ++c) {
        const std::uint32_t loop = loops.side_loop[c];
        if (loop == kNone) continue;
        ++sides_on_loops;
        const std::uint32_t o = q.corner_opposite[c];
        ASSERT_NE(o, kNone);
        EXPECT_EQ(loops.side_loop[o], loop);
        EXPECT_EQ(loops.side_forward[c] + loops.side_forward[o], 1);
    }
    const std::uint64_t total = std::accumulate(loops.loop_length.begin(), loops.loop_length.end(), std::uint64_t(0));
    // Each loop edge is met twice, once from each of its two faces, hence the factor 2.
    EXPECT_EQ(sides_on_loops, 2 * total);
    EXPECT_EQ(loops.loop_coiled.size(), loops.loop_length.size());
}

TEST(MetricsQuadsTest, loops_and_scores_of_known_meshes) {
    struct Case {
        const char* what;
        PolyMesh mesh;
        std::size_t loops;
        std::size_t coiled;
        std::uint64_t total_length;
        double score;
    };
    // Border edges carry no loop: the 3 x 3 grid has 24 edges, and its 12 inner ones form 4 loops
    // of 3. The tube with 4 around has 9 inner rings of 4 edges and 4 lengthwise loops of 10, so
    // 76 in total; the lengthwise ones are coiled, which gives 40 / 76, the coiled share of the
    // loop length. With 5 around none is coiled.
    const Case cases[] = {
        {"flat 3 x 3 grid", grid(3, 3), 4, 0, 12, 0.0},
        {"8 x 8 torus", tube(8, 8, true), 16, 0, 128, 0.0},
        {"tube 4 around, 10 along", tube(4, 10, false), 13, 4, 76, 40.0 / 76.0},
        {"tube 5 around, 10 along", tube(5, 10, false), 14, 0, 95, 0.0},
        {"triangles only", triangulated(grid(3, 3)), 0, 0, 0, 0.0},
        {"no faces", {}, 0, 0, 0, 0.0},
        {"cube: every edge a loop that meets itself round a belt", test::test_polygons("cube_quad.off"), 12, 12, 12,
         1.0},
        {"5 x 5 torus from a file", test::test_polygons("torus_quad.off"), 10, 0, 50, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QuadConnectivity q = quad_mesh_connectivity(c.mesh);
        EXPECT_EQ(q.doubled_sides, 0u);
        const EdgeLoops loops = trace_edge_loops(q, c.mesh);
        expect_consistent(q, loops);
        EXPECT_EQ(loops.loop_length.size(), c.loops);
        EXPECT_EQ(std::size_t(std::count(loops.loop_coiled.begin(), loops.loop_coiled.end(), 1)), c.coiled);
        EXPECT_EQ(std::accumulate(loops.loop_length.begin(), loops.loop_length.end(), std::uint64_t(0)),
                  c.total_length);
        EXPECT_NEAR(quad_mesh_quality(q, c.mesh), c.score, 1e-12);
    }
    // Closed loops close on themselves: each torus loop goes once round.
    const PolyMesh torus = tube(8, 8, true);
    const EdgeLoops loops = trace_edge_loops(quad_mesh_connectivity(torus), torus);
    for (std::uint64_t length : loops.loop_length) EXPECT_EQ(length, 8u);
}

TEST(MetricsQuadsTest, connectivity_of_shared_and_doubled_sides) {
    // Two quads sharing the edge 0-1, running it opposite ways.
    const QuadConnectivity shared = quad_mesh_connectivity(with_points(6, {{0, 1, 2, 3}, {1, 0, 4, 5}}));
    EXPECT_EQ(shared.corner_vertex, (std::vector<std::uint32_t>{0, 1, 2, 3, 1, 0, 4, 5}));
    EXPECT_EQ(shared.corner_next, (std::vector<std::uint32_t>{1, 2, 3, 0, 5, 6, 7, 4}));
    EXPECT_EQ(shared.corner_face, (std::vector<std::uint32_t>{0, 0, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(shared.corner_opposite,
              (std::vector<std::uint32_t>{4, kNone, kNone, kNone, 0, kNone, kNone, kNone}));
    // An edge is listed with its smaller vertex first, followed by the number of faces using it.
    // Two quads have 8 sides and share one edge, which leaves 7.
    EXPECT_EQ(shared.edge_list.front(), (EdgeUse{0, 1, 2}));
    EXPECT_EQ(shared.edge_list.size(), 7u);
    EXPECT_EQ(shared.vertex_degree, (std::vector<std::uint32_t>{3, 3, 2, 2, 2, 2}));
    EXPECT_EQ(shared.vertex_border, (std::vector<std::uint8_t>(6, 1)));
    EXPECT_EQ(shared.doubled_sides, 0u);

    // The same edge run the same way by both quads, and a third face on it.
    const QuadConnectivity doubled = quad_mesh_connectivity(with_points(6, {{0, 1, 2, 3}, {0, 1, 4, 5}}));
    // Corners 0 and 4 both run 0 -> 1, so neither can be the other's opposite.
    EXPECT_EQ(doubled.doubled_sides, 1u);
    EXPECT_EQ(doubled.corner_opposite[0], kNone);
    const QuadConnectivity three =
        quad_mesh_connectivity(with_points(8, {{0, 1, 2, 3}, {1, 0, 4, 5}, {0, 1, 6, 7}}));
    EXPECT_EQ(three.edge_list.front(), (EdgeUse{0, 1, 3}));
    EXPECT_EQ(three.corner_opposite[0], 4u);  // the first corner running back
    // With three faces on an edge the opposite relation is not mutual: corners 0 and 8 both point
    // to 4, while 4 points back to 0 alone.
    EXPECT_EQ(three.corner_opposite[8], 4u);
    EXPECT_EQ(three.corner_opposite[4], 0u);
}

TEST(MetricsQuadsTest, loops_continue_only_through_regular_vertices) {
    const PolyMesh sheet = grid(3, 3);
    const QuadConnectivity q = quad_mesh_connectivity(sheet);
    std::vector<std::uint8_t> off_quads(sheet.positions.size(), 0);
    // Finds the corner whose side runs from a to b. Direction matters: in this sheet 4 -> 5
    // belongs to face 3 and 5 -> 4 to face 0.
    auto side = [&](std::uint32_t a, std::uint32_t b) {
        for (std::uint32_t c = 0; c < q.corner_vertex.size(); ++c)
            if (q.corner_vertex[c] == a && q.corner_vertex[q.corner_next[c]] == b) return c;
        return kNone;
    };
    // Interior vertex 5 of the 4 x 4 vertex sheet: 4 -> 5 goes on as 5 -> 6.
    EXPECT_EQ(continue_edge_loop(q, off_quads, side(4, 5)), side(5, 6));
    EXPECT_EQ(continue_edge_loop(q, off_quads, side(9, 5)), side(5, 1));
    EXPECT_EQ(continue_edge_loop(q, off_quads, side(5, 4)), kNone);  // 4 is on the border
    // The flag is per vertex and is enough by itself to stop a loop that passed through 5 above.
    off_quads[5] = 1;
    EXPECT_EQ(continue_edge_loop(q, off_quads, side(4, 5)), kNone);

    // Two closed fans of two quads each touch at vertex 0: degree 4 and
    // interior, but not one fan, so loops end there.
    const PolyMesh pinch = with_points(9, {{0, 1, 2, 3}, {0, 3, 4, 1}, {0, 5, 6, 7}, {0, 7, 8, 5}});
    const QuadConnectivity p = quad_mesh_connectivity(pinch);
    EXPECT_EQ(p.vertex_degree[0], 4u);
    EXPECT_EQ(p.vertex_border[0], 0);
    EXPECT_EQ(p.vertex_fan_broken[0], 1);
    EXPECT_EQ(std::count(p.vertex_fan_broken.begin(), p.vertex_fan_broken.end(), 1), 1);
    const std::vector<std::uint8_t> none(pinch.positions.size(), 0);
    EXPECT_EQ(continue_edge_loop(p, none, 3), kNone);  // side 3 -> 0
    const EdgeLoops loops = trace_edge_loops(p, pinch);
    expect_consistent(p, loops);
    // The four edges at vertex 0 are the only ones with two faces, and their other ends lie on the
    // border, so each is a loop of its own.
    for (std::uint64_t length : loops.loop_length) EXPECT_EQ(length, 1u);

    // A quad beside a triangle: the shared vertices are off quads.
    const PolyMesh mixed = with_points(5, {{0, 1, 2, 3}, {1, 0, 4}});
    // Edge 0-1 has a face on both sides, yet it starts no loop because its ends touch the
    // triangle.
    EXPECT_EQ(trace_edge_loops(quad_mesh_connectivity(mixed), mixed).loop_length.size(), 0u);
}

TEST(MetricsQuadsTest, corners_out_of_range_are_internal_faults) {
    // Three points allow indices 0 to 2, so corner value 3 is the first one out of range.
    EXPECT_THROW(quad_mesh_connectivity(with_points(3, {{0, 1, 2, 3}})), InternalFault);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
