/*
 * Tests how thick, how wide and how big around a mesh is at its vertices, and as a whole, on
 * shapes whose answer is known. Rays go inwards from a vertex, one along the normal and six on a
 * cone about it, and the median of the seven distances is the raw thickness; a median over the
 * neighbours then replaces outliers, and tangent chords add a width from which the circumference
 * follows. measure_thickness does this for a whole mesh, thickness_all_along gives one girth for a
 * tube, and the single steps are also called directly with prepared normals, reach or values.
 */
#include "sizing/thickness.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "mesh/topology.hpp"
#include "mesh/vertex_geometry.hpp"
#include "spatial/bvh.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Cosine of the angle between the cone rays and the normal: a cone ray through a slab of depth d
// travels d / kCos20.
constexpr double kCos20 = 0.9396926207859084;

// Radius 1, length 20, 48 vertices a ring: long enough that its middle does
// not see the caps within the reaches used here.
TriMesh closed_cylinder(bool along_x, bool capped = true) {
    // 80 steps along a length of 20 place a ring every 0.25, so there is one at exactly z = 10,
    // where later tests look up a vertex.
    PolyMesh tube = fixtures::tube_quads(1.0, 0.0, 20.0, 48, 80, capped);
    if (along_x) fixtures::turn_axes(tube);
    return triangulate_faces(tube);
}

// 10 x 10 x 0.5, its large faces cut into 0.5 x 0.5 cells.
TriMesh plate() {
    // The cell size puts vertices at the centre (5, 5) and at (3, 7) of the large faces, which the
    // tests look up by position.
    return triangulate_faces(fixtures::box_quads({0, 0, 0}, {10, 10, 0.5}, {20, 20, 1}));
}

// Finds a vertex by position, so tests need not know the numbering. A miss marks the test as
// failed but does not stop it; the returned 0 just lets the caller go on.
std::uint32_t vertex_at(const TriMesh& mesh, const Vec3& p) {
    for (std::uint32_t v = 0; v < mesh.positions.size(); ++v)
        if ((mesh.positions[v] - p).norm() < 1e-12) return v;
    ADD_FAILURE() << "no vertex at " << p.transpose();
    return 0;
}

TEST(ThicknessTest, cylinder_side_vertices_measure_its_diameter) {
    // Where the tangent basis lies against the axis decides which cone rays
    // are long, and so which of the seven distances is the median.
    struct Case {
        const char* what;
        bool along_x;
        double thickness_lo, thickness_hi;
    };
    const Case cases[] = {
        {"first tangent along the axis", false, 1.90, 1.98},
        {"second tangent along the axis", true, 2.02, 2.10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TriMesh mesh = closed_cylinder(c.along_x);
        const ThicknessMeasures m = measure_thickness(mesh, vertex_normals(mesh), 10.0);
        ASSERT_EQ(m.thickness.size(), mesh.positions.size());
        ASSERT_EQ(m.width.size(), mesh.positions.size());
        ASSERT_EQ(m.circumference.size(), mesh.positions.size());
        int n_side = 0;
        for (std::uint32_t v = 0; v < mesh.positions.size(); ++v) {
            const double axial = c.along_x ? mesh.positions[v].x() : mesh.positions[v].z();
            // Leaves out 6 at each end, where rays or chords could meet a cap. Rings 0.25 apart
            // from 6 to 14 are 33 rings of 48 vertices, well over the 1000 required below.
            if (axial < 6.0 || axial > 14.0) continue;
            ++n_side;
            EXPECT_GE(m.thickness[v], c.thickness_lo) << v;
            EXPECT_LE(m.thickness[v], c.thickness_hi) << v;
            EXPECT_GE(m.width[v], 1.95) << v;
            EXPECT_LE(m.width[v], 2.25) << v;
            EXPECT_NEAR(m.circumference[v] / (2.0 * std::numbers::pi), 1.0, 0.08) << v;
            // Girth is taken as that of a round section whose diameter is the mean of thickness
            // and width: 2 and 2 give 2 pi.
            EXPECT_DOUBLE_EQ(m.circumference[v], (m.thickness[v] + m.width[v]) * std::numbers::pi / 2);
        }
        EXPECT_GT(n_side, 1000);
    }
}

TEST(ThicknessTest, plate_is_deep_below_its_faces_but_wide) {
    const TriMesh mesh = plate();
    const double reach = 20.0;
    const ThicknessMeasures m = measure_thickness(mesh, vertex_normals(mesh), reach);
    // One ray meets the far face at 0.5, the six cone rays at 0.5 / cos 20:
    // the fourth smallest of the seven is a cone ray.
    const double expected = (0.5 - 1e-7 * reach) / kCos20;
    for (const Vec3& p : {Vec3(5, 5, 0.5), Vec3(5, 5, 0), Vec3(3, 7, 0.5)}) {
        SCOPED_TRACE(p.transpose());
        const std::uint32_t v = vertex_at(mesh, p);
        EXPECT_NEAR(m.thickness[v], expected, 1e-9);
        // The tangent chords run along the plate to its sides.
        EXPECT_GT(m.width[v], 4.0 * m.thickness[v]);
    }
    // From the centre the chord reaches both sides, 5 each way, so the width is the full 10 and
    // not the distance to one side.
    EXPECT_NEAR(m.width[vertex_at(mesh, {5, 5, 0.5})], 10.0, 1e-9);
}

TEST(ThicknessTest, raw_thickness_needs_four_hits_within_reach) {
    const TriMesh mesh = plate();
    const Bvh bvh = build_bvh_for_mesh(mesh);
    const std::vector<Vec3> normals = vertex_normals(mesh);
    const std::uint32_t v = vertex_at(mesh, {5, 5, 0.5});
    struct Case {
        const char* what;
        double reach;
        double expected;
    };
    // A miss counts as infinity and the fourth smallest of seven is taken, so four hits are
    // needed. At reach 0.51 the normal ray arrives at 0.5, but the cone rays need 0.532 and miss;
    // at 0.6 they all arrive.
    const Case cases[] = {
        {"only the normal ray arrives", 0.51, kInf},
        {"all seven arrive", 0.6, 0.5 / kCos20},
        {"nothing can arrive", 0.0, kInf},
        {"a NaN reach finds nothing", std::nan(""), kInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double t = thickness_at_vertex(bvh, mesh.positions, normals, 0.0, c.reach, v);
        // Infinity minus infinity is NaN, which fits no tolerance, so infinite results are
        // compared for equality.
        if (std::isinf(c.expected)) EXPECT_EQ(t, kInf);
        else EXPECT_NEAR(t, c.expected, 1e-12);
    }
}

TEST(ThicknessTest, vertex_without_normal_takes_its_ring_thickness) {
    const TriMesh mesh = closed_cylinder(false);
    std::vector<Vec3> normals = vertex_normals(mesh);
    const std::uint32_t v = vertex_at(mesh, {1, 0, 10});
    // Normals are passed in separately from the mesh, so one can be removed without changing the
    // shape.
    normals[v] = Vec3::Zero();
    const Bvh bvh = build_bvh_for_mesh(mesh);
    EXPECT_EQ(thickness_at_vertex(bvh, mesh.positions, normals, 1e-6, 10.0, v), kInf);
    normals[v] = Vec3(0.5, 0, 0);  // squared length 0.25: as good as missing
    EXPECT_EQ(thickness_at_vertex(bvh, mesh.positions, normals, 1e-6, 10.0, v), kInf);
    normals[v] = Vec3::Zero();

    const ThicknessMeasures m = measure_thickness(mesh, normals, 10.0);
    // The vertex itself holds infinity, but its neighbours on the side measured well and outvote
    // it in the ring median. The bounds are those of the cylinder along z.
    EXPECT_GE(m.thickness[v], 1.90);
    EXPECT_LE(m.thickness[v], 1.98);
}

TEST(ThicknessTest, ring_median_sorts_in_total_order_and_takes_upper_middle) {
    // Vertex 0 with neighbours 1 .. n - 1.
    const auto star = [](std::uint32_t n) {
        VertexLists lists;
        // The first slice holds the n - 1 neighbours of vertex 0 and the others are empty. For n =
        // 3 the offsets become 0, 2, 2, 2.
        lists.offsets = {0, n - 1};
        for (std::uint32_t j = 1; j < n; ++j) lists.items.push_back(j);
        for (std::uint32_t j = 1; j < n; ++j) lists.offsets.push_back(n - 1);
        return lists;
    };
    const double nan = std::nan("");
    struct Case {
        const char* what;
        std::vector<double> values;  // vertex 0 first
        double expected;
    };
    // The values are sorted and the one at index n / 2 is taken. 4, 1, inf, 2 sorts to 1, 2, 4,
    // inf and gives 4; with NaN last, nan, 1, inf gives inf. A plain less-than could not place a
    // NaN, which would leave the sort undefined.
    const Case cases[] = {
        {"odd count", {5, 1, 3}, 3},
        {"even count takes the upper middle", {4, 1, kInf, 2}, 4},
        {"a stray miss is filtered out", {kInf, 2, 2, 2, 2, 2, 2}, 2},
        {"mostly misses stay a miss", {kInf, kInf, 1, kInf}, kInf},
        {"NaN sorts after infinity", {nan, 1, kInf}, kInf},
        {"lonely vertex keeps its value", {7}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VertexLists lists = star(static_cast<std::uint32_t>(c.values.size()));
        EXPECT_EQ(ring_median_thickness(c.values, lists, 0), c.expected);
    }
}

TEST(ThicknessTest, tangent_width_of_unmeasured_vertex_is_infinite) {
    const TriMesh mesh = closed_cylinder(false);
    const std::vector<Vec3> normals = vertex_normals(mesh);
    const Bvh bvh = build_bvh_for_mesh(mesh);
    const std::uint32_t v = vertex_at(mesh, {1, 0, 10});
    for (const double t : {kInf, std::nan("")}) {
        // The other vertices keep a good thickness, so the infinite answer can come only from the
        // vertex asked about.
        std::vector<double> thickness(mesh.positions.size(), 2.0);
        thickness[v] = t;
        const TangentWidth w = tangent_width(thickness, mesh.positions, normals, bvh, 10.0, v);
        EXPECT_EQ(w.width, kInf);
        EXPECT_EQ(w.circumference, kInf);
    }
}

TEST(ThicknessTest, girth_all_along_of_a_long_cylinder) {
    for (const bool along_x : {false, true}) {
        SCOPED_TRACE(along_x ? "along x" : "along z");
        const double girth = thickness_all_along(closed_cylinder(along_x), 10.0);
        // The reach of 10 is well above half the girth, about 3.14, which the measurement needs.
        EXPECT_NEAR(girth / (2.0 * std::numbers::pi), 1.0, 0.08);
    }
}

TEST(ThicknessTest, girth_all_along_is_infinite_for_shapes_that_are_no_tubes) {
    // A ball: the cube's grid pushed onto the unit sphere.
    PolyMesh ball = fixtures::box_quads({-1, -1, -1}, {1, 1, 1}, {8, 8, 8});
    // No grid point on the box surface lies at the origin, so each has a direction to be scaled to
    // length 1.
    for (Vec3& p : ball.positions) p.normalize();
    struct Case {
        const char* what;
        TriMesh mesh;
        double reach;
    };
    // Each shape fails one condition for a tube, and infinity is the answer for "no single girth".
    // The last cylinder is a proper tube, but its half girth of 3.14 is beyond the reach of 2.9.
    const Case cases[] = {
        {"sphere: too much area for its box", triangulate_faces(ball), 10.0},
        {"plate: too much area for its box", plate(), 20.0},
        {"flat bar: cross-section too flat",
         triangulate_faces(fixtures::box_quads({0, 0, 0}, {2, 0.5, 40}, {4, 1, 80})), 10.0},
        {"open tube", closed_cylinder(false, false), 10.0},
        {"reach below half the girth", closed_cylinder(false), 2.9},
        {"empty mesh", TriMesh{}, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(thickness_all_along(c.mesh, c.reach), kInf);
    }
}

TEST(ThicknessTest, same_for_any_worker_count) {
    const TriMesh mesh = closed_cylinder(true);
    const std::vector<Vec3> normals = vertex_normals(mesh);
    // The limit lasts as long as the object, and the returned pair is complete before it is
    // destroyed. The two runs follow each other, so their limits never overlap; the stricter one
    // would otherwise hold for both.
    const auto run = [&](int workers) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
        return std::pair(measure_thickness(mesh, normals, 10.0), thickness_all_along(mesh, 10.0));
    };
    const auto [one, one_girth] = run(1);
    const auto [eight, eight_girth] = run(8);
    // Bitwise equal results are expected, which leaves no room for sums whose order depends on the
    // threads.
    EXPECT_EQ(one.thickness, eight.thickness);
    EXPECT_EQ(one.width, eight.width);
    EXPECT_EQ(one.circumference, eight.circumference);
    EXPECT_EQ(one_girth, eight_girth);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
