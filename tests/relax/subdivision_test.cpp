/*
 * Checks one step of Catmull-Clark refinement, its limit stencils and the composing of stencil
 * tables against weights worked out by hand. The tests pass plain face lists to the functions and
 * then compare stencils through as_map or evaluate them on positions. Many checks index refined
 * points by their fixed order: the vertex points first, then a face point per face, then an edge
 * point per edge in the order of the topology's edge list. A stencil of a deeper level refers to
 * the points of the level above it, so it has to be composed level by level before its indices
 * mean the given vertices.
 */
#include "relax/subdivision.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <vector>

#include "base/random.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using Faces = std::vector<std::vector<std::uint32_t>>;

PolyMesh unit_cube() { return fixtures::box_quads({0, 0, 0}, {1, 1, 1}, {1, 1, 1}); }

// The stencil as a map vertex -> weight, for lookups by vertex.
std::map<std::uint32_t, double> as_map(const StencilView& s) {
    // A vertex listed twice would keep just its last weight here, so comparing maps can't reveal
    // repeats. The strict order check in expect_affine_stencils is what catches those.
    std::map<std::uint32_t, double> m;
    for (std::size_t i = 0; i < s.vertices.size(); ++i) m[s.vertices[i]] = s.weights[i];
    return m;
}

// Every stencil ascending without repeats, over vertices below `width`,
// with weights summing to 1.
void expect_affine_stencils(const StencilTable& table, std::size_t width) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "stencil " << i);
        const StencilView s = table[i];
        // A failed ASSERT returns from this helper and not from the calling test, which goes on
        // with its next check.
        ASSERT_FALSE(s.vertices.empty());
        double sum = 0.0;
        for (std::size_t k = 0; k < s.vertices.size(); ++k) {
            EXPECT_LT(s.vertices[k], width);
            if (k > 0) {
                // Strictly less covers both rules at once: a wrong order and an equal neighbour
                // fail alike.
                EXPECT_LT(s.vertices[k - 1], s.vertices[k]);
            }
            sum += s.weights[k];
        }
        // The same check runs on tables composed over several levels, where products of rounded
        // weights add up, so the sum is compared with a tolerance.
        EXPECT_NEAR(sum, 1.0, 1e-12);
    }
}

TEST(SubdivisionTest, cube_refines_to_24_quads_on_26_vertices) {
    const PolyMesh cube = unit_cube();
    const SubdivisionTopology t = subdivision_topology(cube.faces, 8);
    // Six faces have 24 sides and each edge is shared by two of them, which leaves 12 edges.
    EXPECT_EQ(t.edges.size(), 12u);
    for (std::uint32_t v = 0; v < 8; ++v)
        EXPECT_TRUE(std::holds_alternative<InteriorVertex>(classify_vertex(t, v))) << v;

    const RefinedMesh r = catmull_clark_step(cube.faces, 8);
    // One quad per face corner gives 6 x 4 = 24, and the points are 8 vertex, 6 face and 12 edge
    // points, 26 in all. The sizes are asserted because the loop below indexes by them.
    ASSERT_EQ(r.faces.size(), 24u);
    EXPECT_EQ(r.stencils.size(), 26u);
    ASSERT_EQ(r.parents.size(), 24u);
    for (std::size_t f = 0; f < 6; ++f)
        for (std::size_t k = 0; k < 4; ++k) {
            // The quads of face f stand together in corner order. Corner 2 of face 1, for example,
            // is quad 4 + 2 = 6, and its q[2] is point 8 + 1 = 9.
            const Quad& q = r.faces[4 * f + k];
            EXPECT_EQ(r.parents[4 * f + k], f);
            EXPECT_EQ(q[0], cube.faces[f][k]);  // the vertex point of corner k
            EXPECT_EQ(q[2], 8 + f);             // the face point
            // Points 0 to 7 are vertex points and 8 to 13 face points, so the first edge point is
            // 14.
            EXPECT_GE(q[1], 14u);               // edge points follow the face points
            EXPECT_GE(q[3], 14u);
        }
    // The refined cube is closed: every edge has two faces.
    const SubdivisionTopology t2 = subdivision_topology(r.faces, 26);
    // 24 quads have 96 sides, shared two by two: 48 edges.
    EXPECT_EQ(t2.edges.size(), 48u);
    for (std::size_t e = 0; e < t2.edges.size(); ++e) EXPECT_EQ(t2.edge_faces[e].size(), 2u);
}

TEST(SubdivisionTest, cube_corner_limit_weights) {
    // Valence 3: 3/8 on itself, 4/24 on each edge neighbour, 1/24 on each
    // diagonally opposite corner; nothing on the far corner of the cube.
    const PolyMesh cube = unit_cube();
    const StencilTable limits = limit_stencils(cube.faces, 8);
    ASSERT_EQ(limits.size(), 8u);
    for (std::uint32_t v = 0; v < 8; ++v) {
        SCOPED_TRACE(v);
        const std::map<std::uint32_t, double> s = as_map(limits[v]);
        // One vertex, three neighbours and three diagonals make 7 entries. The far corner has to
        // be absent from the stencil, not merely present with weight 0. The weights 3/8 + 3 x 4/24
        // + 3 x 1/24 sum to 1.
        EXPECT_EQ(s.size(), 7u);
        for (std::uint32_t u = 0; u < 8; ++u) {
            // Between corners of a unit cube the absolute coordinate differences sum to the number
            // of edges to walk: 1 for a neighbour, 2 across a face, 3 for the far corner. Adding
            // 0.5 before the cut to int rounds, so 0.9999 still counts as 1.
            const Vec3 d = (cube.positions[u] - cube.positions[v]).cwiseAbs();
            const int apart = int(d.x() + d.y() + d.z() + 0.5);
            const double expected = apart == 0 ? 3.0 / 8 : apart == 1 ? 4.0 / 24 : apart == 2 ? 1.0 / 24 : 0.0;
            const auto it = s.find(u);
            EXPECT_NEAR(it == s.end() ? 0.0 : it->second, expected, 1e-15) << u;
        }
    }
}

TEST(SubdivisionTest, single_quad_smooths_along_its_border) {
    const Faces quad = {{0, 1, 2, 3}};
    const SubdivisionTopology t = subdivision_topology(quad, 4);
    const RefinedMesh r = catmull_clark_step(quad, 4);
    const StencilTable limits = limit_stencils(quad, 4);
    ASSERT_EQ(r.stencils.size(), 4u + 1 + 4);
    for (std::uint32_t v = 0; v < 4; ++v) {
        SCOPED_TRACE(v);
        const SubdivisionVertexKind any = classify_vertex(t, v);
        const auto* kind = std::get_if<BoundaryVertex>(&any);
        ASSERT_NE(kind, nullptr);
        // Adding 3 modulo 4 steps back by one without going below zero in unsigned arithmetic:
        // vertex 0 gets 3.
        const std::uint32_t prev = (v + 3) % 4, next = (v + 1) % 4;
        // The order of the two border neighbours is left open, so both ways round are accepted.
        EXPECT_TRUE((kind->b == prev && kind->c == next) || (kind->b == next && kind->c == prev));
        const std::map<std::uint32_t, double> point = as_map(r.stencils[v]);
        const std::map<std::uint32_t, double> limit = as_map(limits[v]);
        // 0.75 and 0.125 are exact in binary, so the maps may be compared for equality. The limit
        // weights 2/3 and 1/6 are not, and need a tolerance.
        EXPECT_EQ(point, (std::map<std::uint32_t, double>{{v, 0.75}, {prev, 0.125}, {next, 0.125}}));
        ASSERT_EQ(limit.size(), 3u);
        EXPECT_NEAR(limit.at(v), 2.0 / 3, 1e-15);
        EXPECT_NEAR(limit.at(prev), 1.0 / 6, 1e-15);
        EXPECT_NEAR(limit.at(next), 1.0 / 6, 1e-15);
    }
    // Point 4 follows the four vertex points and is the face point, the mean of the four corners.
    EXPECT_EQ(as_map(r.stencils[4]),
              (std::map<std::uint32_t, double>{{0, 0.25}, {1, 0.25}, {2, 0.25}, {3, 0.25}}));
    for (std::size_t e = 0; e < 4; ++e) {
        // Edge point 5 + e is looked up by the position of its edge in t.edges, so the refinement
        // step must number edges just as subdivision_topology does. On a border the edge point is
        // the plain midpoint, without a share of the face point.
        const auto [a, b] = t.edges[e];
        EXPECT_EQ(as_map(r.stencils[5 + e]), (std::map<std::uint32_t, double>{{a, 0.5}, {b, 0.5}}));
    }
}

TEST(SubdivisionTest, corner_vertices_stay_where_they_are) {
    struct Case {
        const char* what;
        Faces faces;
        std::uint32_t vertex_count;
        std::uint32_t corner;
    };
    // Three different ways to have no regular neighbourhood: vertex 0 lies in two triangles that
    // share no edge, vertex 4 is counted but appears in no face, and edge 0-1 carries three faces.
    // In all of them the vertex must keep its place, both after a step and in the limit.
    const Case cases[] = {
        {"two fans meeting at one vertex", {{0, 1, 2}, {0, 3, 4}}, 5, 0},
        {"a vertex without faces", {{0, 1, 2, 3}}, 5, 4},
        {"three quads on one edge", {{0, 1, 2, 3}, {1, 0, 4, 5}, {0, 1, 6, 7}}, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SubdivisionTopology t = subdivision_topology(c.faces, c.vertex_count);
        EXPECT_TRUE(std::holds_alternative<CornerVertex>(classify_vertex(t, c.corner)));
        const std::map<std::uint32_t, double> alone{{c.corner, 1.0}};
        // The table is a temporary that lives until the end of this statement. as_map copies the
        // weights out of the view before then, so nothing is left pointing into it.
        EXPECT_EQ(as_map(catmull_clark_step(c.faces, c.vertex_count).stencils[c.corner]), alone);
        EXPECT_EQ(as_map(limit_stencils(c.faces, c.vertex_count)[c.corner]), alone);
    }
}

TEST(SubdivisionTest, every_stencil_is_sorted_and_sums_to_one) {
    // Vertex, face and edge points, limit stencils of any faces, and the
    // limit over the twice refined mesh composed back to the given vertices.
    struct Case {
        const char* what;
        Faces faces;
        std::size_t vertex_count;
    };
    const PolyMesh grid = fixtures::quad_grid(3);
    const TriMesh tetra = fixtures::tetrahedron();
    Faces tetra_faces;
    for (const Tri& t : tetra.triangles) tetra_faces.push_back({t[0], t[1], t[2]});
    // In the mixed case vertex 2 touches the pentagon, the quad and the triangle, so faces of
    // three sizes meet at one vertex. The last case has an edge with three faces.
    const Case cases[] = {
        {"closed cube", unit_cube().faces, 8},
        {"open grid", grid.faces, grid.positions.size()},
        {"tetrahedron of triangles", tetra_faces, 4},
        {"pentagon, quad and triangle side by side", {{0, 1, 2, 3, 4}, {1, 5, 6, 2}, {2, 6, 3}}, 7},
        {"three quads on one edge", {{0, 1, 2, 3}, {1, 0, 4, 5}, {0, 1, 6, 7}}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RefinedMesh once = catmull_clark_step(c.faces, c.vertex_count);
        expect_affine_stencils(once.stencils, c.vertex_count);
        const StencilTable limits = limit_stencils(c.faces, c.vertex_count);
        EXPECT_EQ(limits.size(), c.vertex_count);
        expect_affine_stencils(limits, c.vertex_count);

        // The refined faces index the points of the first step, so the vertex count of the second
        // step is the number of its stencils and not c.vertex_count.
        const RefinedMesh twice = catmull_clark_step(once.faces, once.stencils.size());
        StencilTable deep = limit_stencils(twice.faces, twice.stencils.size());
        // The finest level comes off first. Before this call the indices mean points after two
        // steps, after it points after one step, and after the next call the given vertices. The
        // last argument is the vertex count of the level that is reached.
        deep = compose_stencils(deep, twice.stencils, once.stencils.size());
        deep = compose_stencils(deep, once.stencils, c.vertex_count);
        expect_affine_stencils(deep, c.vertex_count);
        // Refinement does not move the limit surface: a given vertex's limit
        // point is the limit point of its vertex point two levels down.
        for (std::size_t v = 0; v < c.vertex_count; ++v)
            for (std::size_t k = 0; k < limits[v].vertices.size(); ++k) {
                // Vertex v can be looked up as deep[v] because vertex points come first at each
                // level and so keep their index all the way down.
                EXPECT_EQ(deep[v].vertices[k], limits[v].vertices[k]);
                EXPECT_NEAR(deep[v].weights[k], limits[v].weights[k], 1e-14);
            }
    }
}

TEST(SubdivisionTest, composing_agrees_with_evaluating_level_by_level) {
    const Faces faces = {{0, 1, 2, 3, 4}, {1, 5, 6, 2}, {2, 6, 3}, {3, 6, 7, 4}};
    // The fixed seed gives the same points on each run, so a failure can be repeated.
    SplitMix64 rng{7};
    std::vector<Vec3> p0(8);
    for (Vec3& p : p0) p = Vec3(next_f64(rng), next_f64(rng), next_f64(rng));
    const RefinedMesh once = catmull_clark_step(faces, 8);
    const RefinedMesh twice = catmull_clark_step(once.faces, once.stencils.size());
    // p1 holds the points after one step and p2 those after two, each evaluated from the level
    // before. That is the slow way which the composed table has to match to within rounding.
    std::vector<Vec3> p1, p2;
    for (std::size_t i = 0; i < once.stencils.size(); ++i)
        p1.push_back(evaluate_stencil(once.stencils[i], p0));
    for (std::size_t i = 0; i < twice.stencils.size(); ++i)
        p2.push_back(evaluate_stencil(twice.stencils[i], p1));
    const StencilTable composed = compose_stencils(twice.stencils, once.stencils, 8);
    ASSERT_EQ(composed.size(), p2.size());
    for (std::size_t i = 0; i < p2.size(); ++i)
        EXPECT_LT((evaluate_stencil(composed[i], p0) - p2[i]).norm(), 1e-14) << i;
}

TEST(SubdivisionTest, regular_grid_limit_keeps_a_plane) {
    // Valence 4: 4/9 on itself, 1/9 per edge neighbour, 1/36 per diagonal;
    // an evenly spaced grid is its own limit inside.
    const std::uint32_t n = 4;
    PolyMesh grid = fixtures::quad_grid(n);
    // A linear map keeps the spacing even but slants the grid, so all three coordinates vary and
    // an error in one can't hide behind zeros.
    for (Vec3& p : grid.positions) p = Vec3(2 * p.x() + p.y(), p.y(), 0.5 * p.x() - p.y());
    const StencilTable limits = limit_stencils(grid.faces, grid.positions.size());
    // Grid indices run from 0 to 4, so (2, 2) is the centre and its eight neighbours are inner
    // vertices too.
    const std::uint32_t v = fixtures::grid_vertex(n, 2, 2);
    const std::map<std::uint32_t, double> s = as_map(limits[v]);
    ASSERT_EQ(s.size(), 9u);
    EXPECT_NEAR(s.at(v), 4.0 / 9, 1e-15);
    EXPECT_NEAR(s.at(fixtures::grid_vertex(n, 3, 2)), 1.0 / 9, 1e-15);
    EXPECT_NEAR(s.at(fixtures::grid_vertex(n, 3, 3)), 1.0 / 36, 1e-15);
    // Starting at 1 and stopping before n leaves out the border, where other weights apply.
    for (std::uint32_t j = 1; j < n; ++j)
        for (std::uint32_t i = 1; i < n; ++i) {
            const std::uint32_t u = fixtures::grid_vertex(n, i, j);
            EXPECT_LT((evaluate_stencil(limits[u], grid.positions) - grid.positions[u]).norm(), 1e-14);
        }
}

TEST(SubdivisionTest, triangles_are_refined_first_and_expressed_over_the_given_vertices) {
    // Every tetrahedron vertex looks the same, so its limit stencil is
    // one weight on itself and one shared by the other three.
    const TriMesh tetra = fixtures::tetrahedron();
    Faces faces;
    for (const Tri& t : tetra.triangles) faces.push_back({t[0], t[1], t[2]});
    const StencilTable limits = limit_stencils(faces, 4);
    ASSERT_EQ(limits.size(), 4u);
    // Stencils ascend by vertex and this one names all four, so its first weight belongs to vertex
    // 0 itself.
    const double self = limits[0].weights[0];
    for (std::uint32_t v = 0; v < 4; ++v) {
        const std::map<std::uint32_t, double> s = as_map(limits[v]);
        ASSERT_EQ(s.size(), 4u);
        for (const auto& [u, w] : s) EXPECT_NEAR(w, u == v ? self : (1 - self) / 3, 1e-14);
    }
    // At exactly 0.25 all four weights would be equal. Above it, a vertex pulls its own limit
    // point more than any other vertex does.
    EXPECT_GT(self, 0.25);
}

TEST(SubdivisionTest, polygon_splits_into_quads_in_corner_order_with_its_winding) {
    const Faces pentagon = {{0, 1, 2, 3, 4}};
    std::vector<Vec3> p;
    // The corners run counter-clockwise seen from +z, which makes a positive z the sign of kept
    // winding below.
    for (int k = 0; k < 5; ++k)
        p.push_back({std::cos(2 * std::numbers::pi * k / 5), std::sin(2 * std::numbers::pi * k / 5), 0});
    const RefinedMesh r = catmull_clark_step(pentagon, 5);
    ASSERT_EQ(r.faces.size(), 5u);
    EXPECT_EQ(r.parents, std::vector<std::uint32_t>(5, 0));
    std::vector<Vec3> q;
    for (std::size_t i = 0; i < r.stencils.size(); ++i) q.push_back(evaluate_stencil(r.stencils[i], p));
    for (std::uint32_t k = 0; k < 5; ++k) {
        const Quad& f = r.faces[k];
        EXPECT_EQ(f[0], k);
        EXPECT_EQ(f[2], 5u);
        // The cross product of a quad's diagonals is twice its area vector. A quad wound the other
        // way round would give a negative z.
        const Vec3 area = (q[f[2]] - q[f[0]]).cross(q[f[3]] - q[f[1]]);
        EXPECT_GT(area.z(), 0.0) << k;
    }
}

TEST(SubdivisionTest, accumulator_sorts_and_sums_in_arrival_order) {
    StencilAccumulator acc;
    StencilTable table;
    // Vertex 9 arrives twice, with another vertex in between, and must end as one entry of 0.5 +
    // 0.125 = 0.625. The weights are powers of two, so the sums are exact and can be tested for
    // equality.
    acc.add_weight(9, 0.5);
    acc.add_weight(2, 0.25);
    acc.add_weight(9, 0.125);
    acc.add_weight(4, 0.0625);
    acc.append_to(table);
    // append_to has to leave the accumulator empty: the second stencil holds this one vertex and
    // nothing from the first.
    acc.add_weight(1, 1.0);
    acc.append_to(table);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(std::vector<std::uint32_t>(table[0].vertices.begin(), table[0].vertices.end()),
              (std::vector<std::uint32_t>{2, 4, 9}));
    EXPECT_EQ(std::vector<double>(table[0].weights.begin(), table[0].weights.end()),
              (std::vector<double>{0.25, 0.0625, 0.625}));
    EXPECT_EQ(table[1].vertices.size(), 1u);
    EXPECT_THROW((void)table[2], InternalFault);
}

TEST(SubdivisionTest, corners_beyond_the_vertex_count_are_internal_faults) {
    // Corner 5 is not below the vertex count 4.
    const Faces faces = {{0, 1, 2, 5}};
    EXPECT_THROW(subdivision_topology(faces, 4), InternalFault);
    StencilTable one;
    StencilAccumulator acc;
    acc.add_weight(3, 1.0);
    acc.append_to(one);
    const std::vector<Vec3> p(2, Vec3::Zero());
    // The stencil names vertex 3, but there are just two points.
    EXPECT_THROW(evaluate_stencil(one[0], p), InternalFault);
    // Used as the outer table, the stencil asks for entry 3 of an inner table that has one entry.
    EXPECT_THROW(compose_stencils(one, one, 2), InternalFault);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
