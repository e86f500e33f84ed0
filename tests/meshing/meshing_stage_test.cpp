#include "meshing/meshing_stage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "crossfield/make_solver.hpp"
#include "preprocess/preprocessor.hpp"
#include "spatial/bvh.hpp"
#include "support/grid_map_fixtures.hpp"
#include "support/layout_fixtures.hpp"
#include "support/map_fixtures.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

QuantizedLengths sound_lengths(std::vector<std::uint32_t> lengths) {
    QuantizedLengths q;
    q.sides_equal = true;
    q.sound = true;
    q.arcs = lengths.size();
    q.lengths = std::move(lengths);
    return q;
}

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t v) {
    return std::binary_search(list.begin(), list.end(), v);
}

TEST(MeshingStageTest, refuses_lengths_that_are_no_sound_quad_mesh) {
    const TriMesh mesh = fixtures::plane(1);
    const WorkSurface surface = fixtures::plain_surface(mesh);
    const GridMap map = fixtures::planar_map(mesh);
    const Layout layout = fixtures::grid_layout({1.0}, {1.0});
    struct Case {
        const char* what;
        QuantizedLengths lengths;
    };
    QuantizedLengths unequal = sound_lengths({1, 1, 1, 1});
    unequal.sides_equal = false;
    QuantizedLengths unsound = sound_lengths({1, 1, 1, 1});
    unsound.sound = false;
    const Case cases[] = {
        {"sides not equal", unequal},
        {"not sound", unsound},
        {"one length fewer than the arcs", sound_lengths({1, 1, 1})},
        {"one length more", sound_lengths({1, 1, 1, 1, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<GridQuads> r = mesh_layout_grids(surface, layout, map, c.lengths);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidMesh);
        EXPECT_EQ(r.error().message(), "the quantization does not stand for a sound quad mesh");
    }
    EXPECT_TRUE(MeshingStage{}.mesh(surface, layout, map, sound_lengths({1, 1, 1, 1})));
}

// plane(4), lifted to z = 0.1 x^2 at its vertices and mapped by (x, y), with
// a held line (2, 0) - (2, 2): four 2 x 2 rectangles, traced for real.
struct TracedPlane {
    WorkSurface surface;
    GridMap map;
    Layout layout;
};

TracedPlane traced_plane() {
    TriMesh mesh = fixtures::plane(4);
    TracedPlane t;
    t.map = fixtures::planar_map(mesh);
    for (Vec3& p : mesh.positions) p.z() = 0.1 * p.x() * p.x();
    t.surface = fixtures::plain_surface(mesh, {{2, 7}, {7, 12}});
    t.layout = build_tmesh(t.surface, fixtures::flat_field(mesh), t.map, 100.0).value();
    return t;
}

TEST(MeshingStageTest, a_traced_plane_meshes_into_its_grid_on_the_surface) {
    const TracedPlane t = traced_plane();
    ASSERT_EQ(t.layout.patch_count, 4u);
    // Two grid steps per map unit: 8 x 8 quads.
    std::vector<std::uint32_t> lengths;
    for (const LayoutArc& a : t.layout.arcs) lengths.push_back(std::uint32_t(std::lround(2.0 * a.length)));
    const Result<GridQuads> r = mesh_layout_grids(t.surface, t.layout, t.map, sound_lengths(lengths));
    ASSERT_TRUE(r);
    const GridQuads& g = *r;
    EXPECT_EQ(g.lattice_points, 81u);
    EXPECT_EQ(g.lattice_quads, 64u);
    EXPECT_EQ(g.mesh.positions.size(), g.lattice_points);
    EXPECT_EQ(g.mesh.faces.size(), g.lattice_quads);
    EXPECT_EQ(g.fallback_points, 0u);
    EXPECT_EQ(g.blended_points, 0u);

    // Every vertex at its own half-unit grid point, on the lifted surface
    // (the map is the plane's x and y, so the surface's z follows from them).
    std::set<std::pair<long, long>> cells;
    for (const Vec3& p : g.mesh.positions) {
        const double x = 2.0 * p.x(), y = 2.0 * p.y();
        EXPECT_NEAR(x, std::round(x), 1e-9);
        EXPECT_NEAR(y, std::round(y), 1e-9);
        const double lo = std::floor(p.x() + 1e-9), hi = std::min(lo + 1.0, 4.0);
        const double z = 0.1 * (lo * lo + (p.x() - lo) * (hi * hi - lo * lo) / std::max(hi - lo, 1.0));
        EXPECT_NEAR(p.z(), z, 1e-9);
        cells.emplace(std::lround(x), std::lround(y));
    }
    EXPECT_EQ(cells.size(), 81u);
    for (const std::vector<std::uint32_t>& f : g.mesh.faces) {
        ASSERT_EQ(f.size(), 4u);
        for (std::size_t k = 0; k < 4; ++k) {
            const Vec3 d = g.mesh.positions[f[(k + 1) % 4]] - g.mesh.positions[f[k]];
            EXPECT_NEAR(std::hypot(d.x(), d.y()), 0.5, 1e-9);  // a grid step in the map
        }
    }

    // Without weak lines every line arc is strong: its points are laid, the
    // corners of the walls are line vertices, and nothing else is listed.
    const auto on_walls = [](const Vec3& p) {
        const bool border = p.x() < 1e-9 || p.y() < 1e-9 || p.x() > 4 - 1e-9 || p.y() > 4 - 1e-9;
        return border || (std::fabs(p.x() - 2.0) < 1e-9 && p.y() < 2.0 + 1e-9);
    };
    for (std::uint32_t v = 0; v < g.mesh.positions.size(); ++v) {
        const Vec3& p = g.mesh.positions[v];
        EXPECT_EQ(on_walls(p), contains(g.laid_vertices, v) || contains(g.line_vertices, v)) << v;
        EXPECT_FALSE(contains(g.laid_vertices, v) && contains(g.line_vertices, v));
    }
    for (const LayoutNode& n : t.layout.nodes)
        if (n.kind == NodeKind::Corner) {
            const auto it = std::find_if(g.mesh.positions.begin(), g.mesh.positions.end(),
                                         [&](const Vec3& p) { return (p - n.at).norm() < 1e-9; });
            ASSERT_NE(it, g.mesh.positions.end());
            EXPECT_TRUE(contains(g.line_vertices, std::uint32_t(it - g.mesh.positions.begin())));
        }
    EXPECT_TRUE(std::is_sorted(g.laid_vertices.begin(), g.laid_vertices.end()));
    EXPECT_TRUE(std::is_sorted(g.line_vertices.begin(), g.line_vertices.end()));
}

// The unit square of short_arc_layout with nodes c0 (0, 0), c1 (1, 0),
// j (1, 0.5), c2 (1, 1), c3 (0, 1), meshed by three triangles whose
// vertices are the nodes, each arc along a hard edge. With the short arc
// j-c2 at whole length 0, j (node 2) and c2 (node 3) are one point.
struct JoinedNodes {
    WorkSurface surface;
    GridMap map;
    Layout layout;
};

JoinedNodes joined_nodes() {
    TriMesh mesh;
    mesh.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 0.5, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)};
    mesh.triangles = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
    JoinedNodes f;
    f.map = fixtures::planar_map(mesh);
    f.layout = fixtures::short_arc_layout(1.0, 1.0, 0.5);
    for (std::size_t n = 0; n < 5; ++n) f.layout.nodes[n].at = mesh.positions[n];
    // The right side and the top are held lines inside a surface, not borders.
    for (const std::uint32_t a : {1u, 2u, 3u}) f.layout.arcs[a].border = 0;
    f.surface = fixtures::plain_surface(mesh, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}});
    return f;
}

TEST(MeshingStageTest, sources_of_one_point_rank_by_node_kind_and_line) {
    const Vec3 j(1, 0.5, 0), c2(1, 1, 0), mean(1, 0.75, 0);
    enum class List { Line, Laid, None };
    struct Case {
        const char* what;
        NodeKind j_kind, c2_kind;
        std::vector<std::uint32_t> weak_arcs;  // of arcs 1 (c1-j), 2 (j-c2), 3 (c2-c3)
        std::vector<std::uint32_t> off_line;   // arcs that are no line at all
        bool curves;
        Vec3 at;
        List list;
    };
    const Case cases[] = {
        {"junction 4 below corner 5", NodeKind::Junction, NodeKind::Corner, {}, {}, false, c2, List::Line},
        {"two corners keep the first", NodeKind::Corner, NodeKind::Corner, {}, {}, false, j, List::Line},
        {"two strong junctions average", NodeKind::Junction, NodeKind::Junction, {}, {}, false, mean, List::Laid},
        {"weak junction 2 below strong 4", NodeKind::Junction, NodeKind::Junction, {1, 2}, {}, false, c2, List::Laid},
        {"two weak junctions average", NodeKind::Junction, NodeKind::Junction, {1, 2, 3}, {}, false, mean, List::Laid},
        {"singularity on a line is 5 without curves", NodeKind::Singularity, NodeKind::Corner, {1, 2, 3}, {}, false, j, List::Line},
        {"weak singularity is 3 with curves", NodeKind::Singularity, NodeKind::Corner, {1, 2}, {}, true, c2, List::Line},
        {"strong singularity is 5 with curves", NodeKind::Singularity, NodeKind::Corner, {2}, {}, true, j, List::Line},
        {"weak singularity 3 above weak junction 2", NodeKind::Singularity, NodeKind::Junction, {1, 2, 3}, {}, true, j, List::Line},
        {"singularity off lines 1 below junction 4", NodeKind::Singularity, NodeKind::Junction, {}, {1, 2}, false, c2, List::Laid},
        {"singularity 1 above free junction 0", NodeKind::Singularity, NodeKind::Junction, {}, {1, 2, 3}, false, j, List::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JoinedNodes f = joined_nodes();
        f.layout.nodes[2].kind = c.j_kind;
        f.layout.nodes[3].kind = c.c2_kind;
        for (const std::uint32_t a : c.off_line) f.layout.arcs[a].feature = 0;
        // Weak: a line edge the edge angle does not confirm; the others are
        // confirmed, so they stay strong.
        f.surface.line_edges = {{1, 2}, {2, 3}, {3, 4}};
        for (const VertexPair& e : f.surface.line_edges)
            if (std::find(c.weak_arcs.begin(), c.weak_arcs.end(), e.first) == c.weak_arcs.end())
                f.surface.angle_edges.push_back(e);
        if (c.curves) f.surface.curve_segments = {{Vec3(5, 5, 5), Vec3(6, 5, 5)}};

        const Result<GridQuads> r = mesh_layout_grids(f.surface, f.layout, f.map, sound_lengths({1, 1, 0, 1, 1}));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->lattice_points, 4u);
        ASSERT_EQ(r->mesh.faces.size(), 1u);
        const std::uint32_t v = r->mesh.faces[0][1];  // the end of side 0
        EXPECT_NEAR((r->mesh.positions[v] - c.at).norm(), 0.0, 1e-12);
        EXPECT_EQ(contains(r->line_vertices, v), c.list == List::Line);
        EXPECT_EQ(contains(r->laid_vertices, v), c.list == List::Laid);
    }
}

TEST(MeshingStageTest, a_corner_joined_to_an_arc_point_keeps_its_own_place) {
    // A rectangle squeezed to zero width: its right arc's middle point joins
    // the node between the two left arcs.
    struct Case {
        const char* what;
        NodeKind kind;
        Vec3 at;
        bool line;
    };
    const Case cases[] = {
        {"corner 5 over arc point 4", NodeKind::Corner, Vec3(0, 1, 0), true},
        {"junction 4 and arc point 4 average", NodeKind::Junction, Vec3(0.5, 1, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::LayoutBuilder b;
        const std::uint32_t c0 = b.node(NodeKind::Corner), c1 = b.node(NodeKind::Corner);
        const std::uint32_t mid = b.node(c.kind), c2 = b.node(NodeKind::Corner), c3 = b.node(NodeKind::Corner);
        const std::uint32_t bottom = b.arc(c0, c1, 0.0, true), right = b.arc(c1, c2, 2.0, true);
        const std::uint32_t top = b.arc(c2, c3, 0.0, true), left_high = b.arc(c3, mid, 1.0, true);
        const std::uint32_t left_low = b.arc(mid, c0, 1.0, true);
        b.patch({{bottom, false}, {right, false}, {top, false}, {left_high, false}, {left_low, false}},
                {1, 1, 1, 2, 1});
        Layout layout = b.finish();
        const Vec3 at[] = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(1, 2, 0), Vec3(0, 2, 0)};
        for (std::size_t n = 0; n < 5; ++n) layout.nodes[n].at = at[n];
        const TriMesh mesh = fixtures::plane(1);
        const Result<GridQuads> r = mesh_layout_grids(fixtures::plain_surface(mesh), layout,
                                                      fixtures::planar_map(mesh), sound_lengths({0, 2, 0, 1, 1}));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->lattice_points, 3u);  // bottom, middle and top of a line
        EXPECT_EQ(r->lattice_quads, 0u);
        EXPECT_EQ(r->fallback_points, 1u);  // the arc point: no wall to run along
        const auto it = std::find_if(r->mesh.positions.begin(), r->mesh.positions.end(),
                                     [](const Vec3& p) { return std::fabs(p.y() - 1.0) < 1e-12; });
        ASSERT_NE(it, r->mesh.positions.end());
        EXPECT_NEAR((*it - c.at).norm(), 0.0, 1e-12);
        const std::uint32_t v = std::uint32_t(it - r->mesh.positions.begin());
        EXPECT_EQ(contains(r->line_vertices, v), c.line);
        EXPECT_EQ(contains(r->laid_vertices, v), !c.line);
    }
}

TEST(MeshingStageTest, points_that_no_lookup_places_blend_from_their_grid_neighbours) {
    // Two unit squares off the origin whose walls have no segments: every
    // arc point falls back to its end nodes, and every patch point, whose
    // side points all fail, blends along its two grid lines from the arc
    // points at their ends.
    Layout layout = fixtures::grid_layout({1.0, 1.0}, {1.0});
    fixtures::lay_grid_walls(layout, {1.0, 1.0}, {1.0});
    for (LayoutNode& n : layout.nodes) n.at += Vec3(1, 2, 3);
    for (Wall& w : layout.walls) w.segments.clear();
    const TriMesh mesh = fixtures::plane(2);
    for (const std::uint32_t l : {2u, 4u, 7u}) {
        SCOPED_TRACE(l);
        const Result<GridQuads> r = mesh_layout_grids(fixtures::plain_surface(mesh), layout, fixtures::planar_map(mesh),
                                                      sound_lengths(std::vector<std::uint32_t>(7, l)));
        ASSERT_TRUE(r);
        const std::uint64_t inner = 2 * (l - 1) * (l - 1);
        EXPECT_EQ(r->lattice_points, 6 + 7 * (l - 1) + inner);
        EXPECT_EQ(r->mesh.faces.size(), 2 * l * l);
        EXPECT_EQ(r->fallback_points, 7 * (l - 1) + inner);
        EXPECT_EQ(r->blended_points, inner);
        std::set<std::pair<double, double>> distinct;
        for (const Vec3& p : r->mesh.positions) {
            EXPECT_NEAR(p.z(), 3.0, 1e-12);
            EXPECT_TRUE(p.x() >= 1.0 && p.x() <= 3.0 && p.y() >= 2.0 && p.y() <= 3.0);
            distinct.emplace(p.x(), p.y());
        }
        EXPECT_EQ(distinct.size(), r->lattice_points);
        // On this flat grid the blend along grid lines is the exact grid point.
        for (const Vec3& p : r->mesh.positions) {
            EXPECT_NEAR(l * (p.x() - 1), std::round(l * (p.x() - 1)), 1e-9);
            EXPECT_NEAR(l * (p.y() - 2), std::round(l * (p.y() - 2)), 1e-9);
        }
    }
}

TEST(MeshingStageTest, quads_are_the_lattice_quads_on_the_fixture_layouts) {
    const TriMesh mesh = fixtures::plane(1);
    for (const fixtures::TargetCase& c : fixtures::target_cases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> lengths;
        for (const std::int64_t l : fixtures::rounded_lengths(c.layout)) lengths.push_back(std::uint32_t(2 * l));
        const Lattice lattice = build_lattice(c.layout, std::vector<std::int64_t>(lengths.begin(), lengths.end()));
        const Result<GridQuads> r = mesh_layout_grids(fixtures::plain_surface(mesh), c.layout,
                                                      fixtures::planar_map(mesh), sound_lengths(lengths));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->lattice_points, lattice.points.size());
        EXPECT_EQ(r->lattice_quads, lattice.quads.size());
        ASSERT_EQ(r->mesh.faces.size(), lattice.quads.size());
        for (std::size_t q = 0; q < lattice.quads.size(); ++q)
            EXPECT_EQ(r->mesh.faces[q], (std::vector<std::uint32_t>(lattice.quads[q].begin(), lattice.quads[q].end())));
        EXPECT_EQ(r->mesh.positions.size(), lattice.points.size());
    }
}

// A real work surface (isotropic preprocessing, power cross field), its
// layout and plain quantization, then the meshing: the quads the lengths
// count, every vertex on the work surface, and none at the origin (which
// lies off every surface tried).
void expect_meshed_on_surface(const char* name, const TriMesh& input, std::uint64_t triangles,
                              double quads) {
    SCOPED_TRACE(name);
    const Result<WorkSurface> surface = make_preprocessor(PreprocessKind::IsotropicRemesh)
                                            ->prepare(input, {.edge_angle = 30.0, .triangles = triangles});
    ASSERT_TRUE(surface) << display_error(surface.error());
    const Result<CrossFieldOutcome> field =
        make_cross_field_solver(CrossFieldSolverKind::Power)->solve(*surface, {});
    ASSERT_TRUE(field) << display_error(field.error());
    const double h = std::sqrt(total_area(surface->mesh) / quads);
    const Result<LayoutResult> layout = build_layout({}, *surface, field->field, h);
    ASSERT_TRUE(layout) << display_error(layout.error());
    ASSERT_TRUE(layout_accepted(layout->layout));
    QuantizeRequest request;
    request.quads = std::uint64_t(quads);
    request.tolerance = 0.02;
    const Result<QuantizedLengths> lengths = make_quantizer()->quantize(layout->layout, request);
    ASSERT_TRUE(lengths) << display_error(lengths.error());
    ASSERT_TRUE(lengths->sides_equal && lengths->sound);

    const Result<GridQuads> g = mesh_layout_grids(*surface, layout->layout, layout->map, *lengths);
    ASSERT_TRUE(g) << display_error(g.error());
    EXPECT_EQ(g->lattice_quads, lengths->quads);
    EXPECT_EQ(g->mesh.faces.size(), lengths->quads);
    EXPECT_NEAR(double(g->mesh.faces.size()), quads, 0.05 * quads);
    EXPECT_EQ(g->blended_points, 0u);
    // Points of one source lie on the surface; joined ones average places
    // a little off it.
    const Lattice lattice = grid_lattice(*lengths, layout->layout);
    std::vector<std::uint32_t> sources(lattice.points.size(), 0);
    for (const std::uint32_t v : lattice.raw_to_point) ++sources.at(v);
    const Bvh tree = build_bvh_for_mesh(surface->mesh);
    for (std::size_t v = 0; v < g->mesh.positions.size(); ++v) {
        const Vec3& p = g->mesh.positions[v];
        EXPECT_GT(p.norm(), 0.0);
        const double d = std::sqrt(nearest_point(tree, p).squared_distance);
        EXPECT_LT(d, sources[v] == 1 ? 1e-6 * h : 0.25 * h) << v;
    }
}

TEST(MeshingStageTest, a_real_surface_meshes_onto_itself) {
    TriMesh cube = fixtures::cube();
    for (Vec3& p : cube.positions) p += Vec3(0.1, 0.2, 0.3);
    expect_meshed_on_surface("cube", cube, 1500, 150);
}

TEST(MeshingStageTest, slow_real_surfaces_mesh_onto_themselves) {
    expect_meshed_on_surface("fandisk", test::test_mesh("fandisk.off"), 8000, 800);
    expect_meshed_on_surface("sphere966", test::test_mesh("sphere966.off"), 4000, 400);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
