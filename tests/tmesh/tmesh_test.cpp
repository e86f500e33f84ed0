/*
 * Traces whole layouts on small grids whose maps are given directly, so no solver runs and the
 * counts can be worked out by hand. Each layout goes through a shared soundness check before its
 * own numbers are compared. The cases move from a bare border to a held line, the same line let
 * go, and a closed torus with nothing to start from; the last test calls the flood over marked
 * triangles by itself.
 */
#include "tmesh/tmesh.hpp"

#include <gtest/gtest.h>

#include "support/grid_map_fixtures.hpp"
#include "support/map_fixtures.hpp"
#include "support/mesh_fixtures.hpp"
#include "tmesh/layout_stage.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

void expect_sound(const Layout& l) {
    EXPECT_EQ(l.rectangle_count, l.patch_count);
    EXPECT_EQ(l.layout_euler, l.mesh_euler);
    EXPECT_NEAR(l.area_mismatch, 0.0, 1e-9);
    // Exact, unlike the area: opposite sides have to agree to the last digit on these maps.
    EXPECT_EQ(l.side_mismatch, 0.0);
    EXPECT_EQ(l.traces_without_end, 0u);
    EXPECT_EQ(l.overlaps, 0u);
    EXPECT_EQ(l.unreached_triangles, 0u);
    EXPECT_TRUE(layout_accepted(l));
    // Every arc's two sides: a patch, or the outside of a border.
    for (const LayoutArc& a : l.arcs) {
        EXPECT_NE(a.patches[0], kNone);
        if (a.border == 0) {
            EXPECT_NE(a.patches[1], kNone);
        }
    }
}

TEST(TmeshTest, a_square_is_one_patch_inside_its_border) {
    const TriMesh mesh = fixtures::plane(2);
    const Layout l = build_tmesh(fixtures::plain_surface(mesh), fixtures::flat_field(mesh),
                                 fixtures::planar_map(mesh), 100.0).value();
    expect_sound(l);
    // The vertices midway along the sides are no nodes, as the border runs straight on there. 4
    // nodes - 4 arcs + 1 patch = 1, the Euler characteristic of a disc.
    EXPECT_EQ(l.node_count, 4u);
    EXPECT_EQ(l.arc_count, 4u);
    ASSERT_EQ(l.patch_count, 1u);  // the outside face is dropped
    EXPECT_EQ(l.patches[0].side_lengths, (std::array<double, 4>{2, 2, 2, 2}));
    for (const LayoutNode& n : l.nodes) {
        EXPECT_EQ(n.kind, NodeKind::Corner);
        EXPECT_EQ(n.halves.size(), 2u);
    }
    for (const LayoutArc& a : l.arcs) {
        EXPECT_EQ(a.border, 1);
        EXPECT_EQ(a.feature, 1);
        EXPECT_EQ(a.patches[1], kNone);
    }
    // No held line ends inside the square, so no trace sets out.
    EXPECT_EQ(l.moving_traces, 0u);
    EXPECT_EQ(l.walls.size(), 4u);
}

TEST(TmeshTest, a_held_line_from_the_border_splits_the_square_into_four_rectangles) {
    // plane(4), held line (2, 0) - (2, 1) - (2, 2); its free end sends traces
    // to the left, right and top borders, which end in T-junctions.
    const TriMesh mesh = fixtures::plane(4);
    const Layout l = build_tmesh(fixtures::plain_surface(mesh, {{2, 7}, {7, 12}}),
                                 fixtures::flat_field(mesh), fixtures::planar_map(mesh), 100.0).value();
    expect_sound(l);
    // The line and the three traces meet at (2, 2) and quarter the 4 by 4 square, hence the 2 by 2
    // patches below.
    EXPECT_EQ(l.patch_count, 4u);
    EXPECT_EQ(l.t_junctions, 3u);  // the trace ends; the line's foot is a corner
    EXPECT_EQ(l.moving_traces, 3u);
    for (const Patch& p : l.patches) {
        EXPECT_EQ(p.side_lengths, (std::array<double, 4>{2, 2, 2, 2}));
        const std::optional<std::vector<std::uint8_t>> sides = patch_sides(p);
        ASSERT_TRUE(sides);
        EXPECT_EQ(sides->size(), p.boundary.size());
    }
    // The line's arcs are features, not borders; both sides have patches.
    std::size_t line_arcs = 0;
    for (const LayoutArc& a : l.arcs)
        if (a.feature == 1 && a.border == 0) {
            ++line_arcs;
            EXPECT_NE(a.patches[1], kNone);
        }
    // Two mesh edges but a single arc, because the line runs straight through (2, 1) and no node
    // forms there.
    EXPECT_EQ(line_arcs, 1u);
}

TEST(TmeshTest, a_let_go_line_is_no_wall) {
    const TriMesh mesh = fixtures::plane(4);
    GridMap map = fixtures::planar_map(mesh);
    // Both edges are listed, in another order than on the surface but with the same direction in
    // each pair. With the line gone, its free end sends out no traces either.
    map.report.let_go_lines = {{7, 12}, {2, 7}};
    const Layout l = build_tmesh(fixtures::plain_surface(mesh, {{2, 7}, {7, 12}}),
                                 fixtures::flat_field(mesh), map, 100.0).value();
    expect_sound(l);
    EXPECT_EQ(l.patch_count, 1u);
    EXPECT_EQ(l.moving_traces, 0u);
}

TEST(TmeshTest, a_torus_without_singularities_is_traced_from_one_seed) {
    const fixtures::MappedMesh torus = fixtures::torus_grid(8, 4);
    const Layout l = build_tmesh(fixtures::plain_surface(torus.mesh), fixtures::flat_field(torus.mesh),
                                 torus.map, 100.0).value();
    expect_sound(l);
    EXPECT_EQ(l.mesh_euler, 0);
    // The seed and one junction half way round each loop.
    EXPECT_EQ(l.node_count, 3u);
    // The seed sends four traces, and opposite ones meet half way, so each of the two loops is cut
    // into two arcs. 3 nodes - 4 arcs + 1 patch = 0, as a torus requires.
    EXPECT_EQ(l.arc_count, 4u);
    ASSERT_EQ(l.patch_count, 1u);
    // The one patch lies on both sides of each arc, so the 4 arcs appear twice.
    EXPECT_EQ(l.patches[0].boundary.size(), 8u);
    const std::array<double, 4>& s = l.patches[0].side_lengths;
    // A sum of 12 and a product of 32 leave just 8 and 4, without fixing which side comes first.
    // The longest trace is half the longer loop, 8 / 2 = 4.
    EXPECT_EQ(s[0] + s[1], 12.0);
    EXPECT_EQ(s[0] * s[1], 32.0);
    EXPECT_EQ(l.longest_trace, 4.0);
}

TEST(TmeshTest, flood_reaches_the_pieces_of_marked_vertices_only) {
    // Two separate triangles; only the first has a marked vertex.
    TriMesh mesh;
    // The positions can all coincide, since the flood is given connectivity and marks but no
    // coordinates.
    mesh.positions.assign(6, Vec3::Zero());
    mesh.triangles = {{0, 1, 2}, {3, 4, 5}};
    const Topology topology = build_topology(mesh);
    const std::vector<std::uint8_t> marked{0, 1, 0, 0, 0, 0};
    // Marks are per vertex and the result is per triangle: vertex 1 belongs to triangle 0, and no
    // shared edge leads on to triangle 1.
    EXPECT_EQ(flood_marked_triangles(topology.opposite, mesh.triangles, marked),
              (std::vector<std::uint8_t>{1, 0}));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
