/*
 * Checks how a working surface is built from a mesh, a list of hard edges and an optional reach.
 * The reach becomes a number of averaging rings, curvature tensors are spread over those rings,
 * and principal curvatures and bend come from the result. The tests pin that ring count first,
 * then what a fresh surface holds, then the curvature against the same chain run by hand.
 * Curvature can also be left out and measured afterwards on the same surface, which has to give
 * identical numbers.
 */
#include "preprocess/work_surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mesh/vertex_geometry.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The expected counts follow the square of reach over mean edge, rounded to nearest, with the
// reach first cut to a tenth of the diagonal. Reach 5 on a diagonal of 10 becomes 1, and over
// edges of 0.1 that is 10 squared, 100 rings.
TEST(WorkSurfaceTest, ring_count_follows_reach) {
    struct Case {
        const char* what;
        double mean_edge, diagonal;
        std::optional<double> reach;
        std::uint64_t rings;
    };
    // A reach that is no usable length gives zero rings, while an unusable diagonal merely drops
    // its bound. In the huge-ratio row the reach is cut to 1e5, and 1e5 / 1e-300 squared overflows
    // to infinity, so the cap of 400 has to apply before the value becomes an integer.
    const Case cases[] = {
        {"no reach", 1.0, 100.0, std::nullopt, 0},
        {"three edges", 1.0, 100.0, 3.0, 9},
        {"rounds to nearest", 1.0, 100.0, 1.5, 2},  // 2.25
        {"rounds up", 1.0, 100.0, 1.6, 3},          // 2.56
        {"tenth of the diagonal bounds the reach", 0.1, 10.0, 5.0, 100},
        {"at most 400 rings", 0.01, 1e6, 1.0, 400},
        {"huge ratio saturates to 400", 1e-300, 1e6, 1e300, 400},
        {"reach far below the edge", 1.0, 100.0, 0.1, 0},
        {"no vertices: infinite diagonal, reach alone", 1.0, kInf, 3.0, 9},
        {"diagonal not a number: reach alone", 1.0, kNaN, 3.0, 9},
        {"no edges: mean of zero", 0.0, 1.0, 0.05, 400},
        {"zero reach", 1.0, 100.0, 0.0, 0},
        {"negative reach is no length", 1.0, 100.0, -3.0, 0},
        {"reach not a number", 1.0, 100.0, kNaN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(curvature_rings(c.mean_edge, c.diagonal, c.reach), c.rings);
    }
    EXPECT_EQ(bounding_box_diagonal(TriMesh{}), kInf);
    EXPECT_DOUBLE_EQ(bounding_box_diagonal(fixtures::cube()), std::sqrt(3.0));
}

TEST(WorkSurfaceTest, keeps_hard_edges_as_given_and_starts_other_lists_empty) {
    const TriMesh mesh = fixtures::open_cube();
    // Unsorted, both orientations, border edges (the top rim) included.
    const std::vector<VertexPair> hard{{5, 6}, {0, 1}, {7, 4}, {1, 0}, {6, 7}, {3, 7}, {4, 5}};
    // With or without a reach the outcome is the same here, since the reach affects curvature
    // values but no list or array size.
    for (const std::optional<double> reach : {std::optional<double>{}, std::optional(0.5)}) {
        const WorkSurface s = build_work_surface(mesh, hard, reach);
        EXPECT_EQ(s.mesh.positions, mesh.positions);
        EXPECT_EQ(s.mesh.triangles, mesh.triangles);
        // Compared as a whole list, so sorting the pairs or merging {0, 1} with {1, 0} would fail.
        EXPECT_EQ(s.hard_edges, hard);
        const std::size_t n = mesh.positions.size();
        EXPECT_EQ(s.vertex_normals, vertex_normals(mesh));
        EXPECT_EQ(s.vertex_areas, vertex_areas(mesh));
        // Filled even without a reach: zero rings means unaveraged curvature, not absent
        // curvature.
        EXPECT_EQ(s.bend.size(), n);
        EXPECT_EQ(s.curvature.k_major.size(), n);
        EXPECT_EQ(s.curvature.dir_minor.size(), n);
        EXPECT_EQ(s.size_scale, std::vector<double>(n, 1.0));
        EXPECT_TRUE(s.curve_segments.empty());
        EXPECT_TRUE(s.segment_curves.empty());
        EXPECT_TRUE(s.line_edges.empty());
        EXPECT_TRUE(s.guide_curve_edges.empty());
        EXPECT_TRUE(s.curve_edges.empty());
        EXPECT_TRUE(s.locked_curve_edges.empty());
        EXPECT_TRUE(s.angle_edges.empty());
        EXPECT_TRUE(s.poles.empty());
        EXPECT_EQ(s.curve_gaps, 0u);
        EXPECT_EQ(s.tip_edges_let_go, 0u);
    }
    // The pairs above stay within vertices 0 to 7; one naming vertex 8 makes the build throw.
    EXPECT_THROW(build_work_surface(mesh, {{0, 8}}, std::nullopt), InternalFault);
}

// The curvature is the plain per-vertex estimate averaged over the rings the
// reach gives, nothing else: built the long way, it agrees bit for bit.
TEST(WorkSurfaceTest, curvature_is_averaged_over_the_rings_of_the_reach) {
    const TriMesh mesh = test::test_mesh("cylinder.off");
    const double edge = edge_length_stats(mesh).mean;
    const auto normals = vertex_normals(mesh);
    const auto areas = vertex_areas(mesh);
    const auto tensors = vertex_curvature_tensors(mesh, normals, areas);
    const Topology topo = build_topology(mesh);
    // Scale for the bend measure, tied to the mesh's size. The exact comparison of bend below
    // holds only while the build uses this same factor.
    const double c = 2.0 / bounding_box_diagonal(mesh);

    struct Case {
        const char* what;
        std::optional<double> reach;
        std::uint64_t rings;
    };
    const Case cases[] = {
        {"no reach: no averaging", std::nullopt, 0},
        {"reach of two edges", 2 * edge, 4},
        {"reach beyond a tenth of the diagonal", 100.0,
         curvature_rings(edge, bounding_box_diagonal(mesh), 100.0)},
    };
    std::vector<std::vector<double>> majors;
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        // Stops early on a wrong count, as the expected field below is averaged over cs.rings. Two
        // mean edges give 2 squared, 4.
        ASSERT_EQ(curvature_rings(edge, bounding_box_diagonal(mesh), cs.reach), cs.rings);
        const WorkSurface s = build_work_surface(mesh, {}, cs.reach);
        const CurvatureField expected = principal_curvatures(
            spread_curvature_tensors(tensors, topo.neighbours, normals, areas, cs.rings), normals);
        EXPECT_EQ(s.curvature.k_major, expected.k_major);
        EXPECT_EQ(s.curvature.k_minor, expected.k_minor);
        EXPECT_EQ(s.curvature.dir_major, expected.dir_major);
        EXPECT_EQ(s.bend, measure_bend(expected, c));
        majors.push_back(s.curvature.k_major);
        // Measured later, on a surface built without it: the same numbers.
        WorkSurface later = build_work_surface_without_curvature(mesh, {});
        EXPECT_TRUE(later.curvature.k_major.empty());
        EXPECT_TRUE(later.bend.empty());
        EXPECT_EQ(later.vertex_normals, s.vertex_normals);
        EXPECT_EQ(later.vertex_areas, s.vertex_areas);
        EXPECT_EQ(later.size_scale, s.size_scale);
        // The surface was built without being told a reach, so it must be passed here, equal to
        // the one given to the full build.
        measure_curvature(later, cs.reach);
        EXPECT_EQ(later.curvature.k_major, s.curvature.k_major);
        EXPECT_EQ(later.curvature.k_minor, s.curvature.k_minor);
        EXPECT_EQ(later.curvature.dir_major, s.curvature.dir_major);
        EXPECT_EQ(later.curvature.dir_minor, s.curvature.dir_minor);
        EXPECT_EQ(later.bend, s.bend);
    }
    EXPECT_NE(majors[0], majors[1]);  // the averaging does something
    // 0.1 d of this half cylinder (3 by 2 by 1) is about 0.37 mean edges
    // times ten: far fewer rings than a reach of 100 alone would give.
    EXPECT_LT(cases[2].rings, 400u);
    // Together these bounds show the diagonal limit at work: it still leaves more than the 4 rings
    // of the second case, yet stays under the cap that a reach of 100 would hit.
    EXPECT_GT(cases[2].rings, cases[1].rings);
}

TEST(WorkSurfaceTest, sphere_is_umbilic_and_empty_mesh_builds) {
    const TriMesh sphere = test::test_mesh("sphere966.off");  // radius 10
    const WorkSurface s = build_work_surface(sphere, {}, 2 * edge_length_stats(sphere).mean);
    // On a sphere both principal curvatures are one over the radius, here 1/10, positive with
    // these normals; the tolerance is a tenth of that.
    for (std::size_t v = 0; v < sphere.positions.size(); ++v) {
        EXPECT_NEAR(s.curvature.k_major[v], 0.1, 0.01);
        EXPECT_NEAR(s.curvature.k_minor[v], 0.1, 0.01);
        EXPECT_LT(s.bend[v], 0.1);
    }
    double area = 0.0;
    for (const double a : s.vertex_areas) area += a;
    // The vertex areas should add up to about the sphere's 4 pi r squared, roughly 1257, within 2
    // percent to allow for flat triangles.
    EXPECT_NEAR(area, 4 * M_PI * 100.0, 0.02 * 4 * M_PI * 100.0);

    // Even with a reach given, a mesh with no vertices or edges must build, despite its infinite
    // diagonal.
    const WorkSurface empty = build_work_surface(TriMesh{}, {}, 1.0);
    EXPECT_TRUE(empty.vertex_normals.empty());
    EXPECT_TRUE(empty.bend.empty());
    EXPECT_TRUE(empty.size_scale.empty());
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
