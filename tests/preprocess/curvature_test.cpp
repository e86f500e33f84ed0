/*
 * Tests the path from a triangle mesh to a measure of how one-sidedly it bends. Normals, areas and
 * neighbours are computed first, from them a curvature tensor per vertex, which is then averaged
 * over a number of rings; the tensors are split into principal curvatures and directions, and
 * these give the bend. Spheres, cylinders, planes and a half-rolled strip supply known answers,
 * while cut edges, missing area and degenerate triangles probe the averaging. Many comparisons are
 * exact, so the order of summation matters to them. The rotation between normals and the union of
 * corner classes are tested on their own at the end.
 */
#include "preprocess/curvature.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>


#include <cmath>
#include <functional>
#include <string>
#include <limits>
#include <vector>

#include "mesh/topology.hpp"
#include "mesh/vertex_geometry.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// A mesh with the per-vertex inputs curvature is computed from.
struct Surface {
    TriMesh mesh;
    std::vector<Vec3> normals;
    std::vector<double> areas;
    Topology topology;
};

Surface surface_of(TriMesh mesh) {
    Surface s{std::move(mesh), {}, {}, {}};
    s.normals = vertex_normals(s.mesh);
    s.areas = vertex_areas(s.mesh);
    s.topology = build_topology(s.mesh);
    return s;
}

// The edges are the cuts that averaging may not cross, none by default. With rings at 0 the result
// is the plain per-vertex tensors.
std::vector<CurvatureTensor> tensors_of(const Surface& s, std::uint64_t rings,
                                        std::span<const VertexPair> edges = {}) {
    return curvature_tensors(s.mesh, s.normals, s.areas, s.topology.neighbours, edges, rings);
}

// Reads positions[0] to start both corners, so the mesh must have at least one vertex. The tests
// use 2 / diagonal as the term c of the bend, which ties it to the size of the mesh.
double bounding_diagonal(const TriMesh& mesh) {
    Vec3 lo = mesh.positions[0], hi = mesh.positions[0];
    for (const Vec3& p : mesh.positions) lo = lo.cwiseMin(p), hi = hi.cwiseMax(p);
    return (hi - lo).norm();
}

double largest_entry(const CurvatureTensor& t) {
    double m = 0;
    for (const double x : t) m = std::max(m, std::abs(x));
    return m;
}

// Columns i_first .. i_last by rows 0 .. ny of grid points, two triangles per
// cell, front side towards +z where the map is the identity on x, y.
// Vertex (i, j) is (i - i_first) * (ny + 1) + j.
TriMesh sheet(int i_first, int i_last, int ny, const std::function<Vec3(int, int)>& point) {
    TriMesh m;
    for (int i = i_first; i <= i_last; ++i)
        for (int j = 0; j <= ny; ++j) m.positions.push_back(point(i, j));
    // Counts from i_first, so a sheet that starts at column 8 still numbers its vertices from 0:
    // with ny = 6, vertex (9, 2) is 1 * 7 + 2 = 9.
    const auto id = [&](int i, int j) { return std::uint32_t((i - i_first) * (ny + 1) + j); };
    for (int i = i_first; i < i_last; ++i)
        for (int j = 0; j < ny; ++j) {
            // Both triangles share the diagonal from (i, j) to (i + 1, j + 1) and run
            // counterclockwise seen from +z, which keeps the normals on one side.
            m.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return m;
}

// A strip that is flat for columns up to kJoin and then rolls up into a
// quarter of a cylinder of radius 1 about the y axis, tangent-continuous at
// the join column.
constexpr int kJoin = 8, kColumns = 16, kRows = 6;
// s is the arc length past the join, 0.2 per column, so the last column lies at 1.6, just over a
// quarter turn. Both branches give (0, y, 0) at s = 0. The flat branch returns z as exactly 0,
// which lets tests expect tensors of exactly zero there.
Vec3 flat_then_rolled(int i, int j) {
    const double s = (i - kJoin) * 0.2, y = j * 0.2;
    if (s <= 0) return {s, y, 0.0};
    return {std::sin(s), y, 1.0 - std::cos(s)};
}

// Column 8 with 7 vertices per column gives the edges 56-57 to 61-62. They run from border to
// border, so cutting them separates the flat side from the rolled one completely.
std::vector<VertexPair> join_column_edges() {
    std::vector<VertexPair> edges;
    for (int j = 0; j < kRows; ++j)
        edges.push_back({std::uint32_t(kJoin * (kRows + 1) + j), std::uint32_t(kJoin * (kRows + 1) + j + 1)});
    return edges;
}

TEST(CurvatureTest, sphere_has_constant_curvature_and_no_bend) {
    const Surface s = surface_of(test::test_mesh("sphere966.off"));
    const double radius = 10.0;
    const double c = 2.0 / bounding_diagonal(s.mesh);
    for (const std::uint64_t rings : {0u, 1u, 3u}) {
        SCOPED_TRACE(rings);
        const CurvatureField field = principal_curvatures(tensors_of(s, rings), s.normals);
        const std::vector<double> bend = measure_bend(field, c);
        for (std::size_t v = 0; v < s.mesh.positions.size(); ++v) {
            // The sign of the curvature depends on the side the normals point to. The positive 1 /
            // radius expected below needs outward ones, so this is checked first.
            ASSERT_GT(s.normals[v].dot(s.mesh.positions[v]), 0.0) << "outward normals";
            EXPECT_NEAR(field.k_major[v], 1.0 / radius, 0.03 / radius) << v;
            EXPECT_NEAR(field.k_minor[v], 1.0 / radius, 0.03 / radius) << v;
            // Exactly 0, although the two curvatures may differ by a few percent: small unevenness
            // falls under the threshold of the bend.
            EXPECT_EQ(bend[v], 0.0) << v;
            // Directions: a unit tangent pair with dir_minor = n x dir_major.
            EXPECT_NEAR(field.dir_major[v].norm(), 1.0, 1e-12);
            EXPECT_NEAR(field.dir_major[v].dot(s.normals[v]), 0.0, 1e-12);
            EXPECT_LT((field.dir_minor[v] - s.normals[v].cross(field.dir_major[v])).norm(), 1e-15);
        }
    }
}

TEST(CurvatureTest, cylinder_bends_round_the_axis_only) {
    // Half a cylinder of radius 1 about the x axis, x in [0, 3].
    const Surface s = surface_of(test::test_mesh("cylinder.off"));
    for (const std::uint64_t rings : {0u, 2u}) {
        SCOPED_TRACE(rings);
        const CurvatureField field = principal_curvatures(tensors_of(s, rings), s.normals);
        const std::vector<double> bend = measure_bend(field, 0.0);
        std::size_t n_interior = 0;
        for (std::size_t v = 0; v < s.mesh.positions.size(); ++v) {
            const Vec3& p = s.mesh.positions[v];
            // Vertices near an open border have neighbours on one side only, so their tensors are
            // less accurate.
            if (p.x() < 0.3 || p.x() > 2.7 || p.z() < 0.3) continue;  // clear of the borders
            ++n_interior;
            // The magnitude is compared because the side the normals point to is not checked for
            // this mesh.
            EXPECT_NEAR(std::abs(field.k_major[v]), 1.0, 0.01) << v;
            EXPECT_NEAR(field.k_minor[v], 0.0, 1e-9) << v;
            EXPECT_GT(std::abs(field.dir_minor[v].x()), 1.0 - 1e-9) << v;
            EXPECT_LT(std::abs(field.dir_major[v].x()), 1e-6) << v;
            EXPECT_GT(bend[v], 0.9) << v;
        }
        // Keeps the test from passing with the filter above having skipped nearly all vertices.
        EXPECT_GT(n_interior, 300u);
    }
}

TEST(CurvatureTest, flat_patches_have_no_curvature) {
    struct Case {
        const char* what;
        std::function<Vec3(int, int)> point;
        double tolerance;  // on tensor entries and curvatures
    };
    // With z = 0 throughout, normals and tensors come out without rounding, so the tolerance is 0.
    // The tilted plane has rounded normals and is allowed 1e-12.
    const Case cases[] = {
        {"plane z = 0", [](int i, int j) { return Vec3(i, j, 0); }, 0.0},
        {"irregular points in z = 0",
         [](int i, int j) { return Vec3(i + 0.3 * std::sin(7.0 * j), j + 0.2 * std::cos(5.0 * i), 0); }, 0.0},
        {"tilted plane", [](int i, int j) { return Vec3(i, j, 0.3 * i - 0.7 * j); }, 1e-12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Surface s = surface_of(sheet(0, 6, 5, c.point));
        // Six vertices per column make these the points (1, 2), (1, 3) and (1, 4): a cut that ends
        // inside the sheet, so the surface stays connected around it.
        const std::vector<VertexPair> cut = {{8, 9}, {9, 10}};
        for (const std::uint64_t rings : {0u, 3u}) {
            for (const bool with_cut : {false, true}) {
                const auto tensors = tensors_of(s, rings, with_cut ? std::span<const VertexPair>(cut)
                                                                   : std::span<const VertexPair>());
                const CurvatureField field = principal_curvatures(tensors, s.normals);
                // A positive term is needed here. On the tilted plane the curvatures may be
                // rounding noise whose ratio could be anything; next to c, about 0.2 for that
                // sheet, the noise vanishes and the bend is exactly 0.
                const std::vector<double> bend = measure_bend(field, 2.0 / bounding_diagonal(s.mesh));
                for (std::size_t v = 0; v < tensors.size(); ++v) {
                    EXPECT_LE(largest_entry(tensors[v]), c.tolerance);
                    EXPECT_LE(std::abs(field.k_major[v]), c.tolerance);
                    EXPECT_EQ(bend[v], 0.0);
                }
            }
        }
    }
}

TEST(CurvatureTest, zero_rings_leave_the_vertex_tensors_unchanged) {
    const Surface s = surface_of(test::test_mesh("sphere966.off"));
    const auto own = vertex_curvature_tensors(s.mesh, s.normals, s.areas);
    EXPECT_EQ(spread_curvature_tensors(own, s.topology.neighbours, s.normals, s.areas, 0), own);
    EXPECT_EQ(tensors_of(s, 0), own);
    // Shows that the equalities above come from the zero rings and not from a spread that never
    // changes anything.
    EXPECT_NE(spread_curvature_tensors(own, s.topology.neighbours, s.normals, s.areas, 1), own);
}

TEST(CurvatureTest, degenerate_triangles_add_nothing) {
    // A sheet of 5 by 5 vertices, numbered 0 to 24 with 12 in the centre. It is curved, so its
    // tensors are not zero and a disturbance by the added triangle would show.
    const TriMesh bump = sheet(0, 4, 4, [](int i, int j) {
        return Vec3(i, j, 0.1 * (i - 2) * (i - 2) - 0.05 * (j - 2) * (j - 2));
    });
    struct Case {
        const char* what;
        std::vector<Vec3> extra_points;  // appended after the sheet's vertices
        Tri triangle;                    // indices past 24 refer to the extra points
    };
    const Case cases[] = {
        {"three points on a line", {{0, 0, 5}, {1, 1, 5}, {2, 2, 5}}, {25, 26, 27}},
        {"first edge of zero length", {{0, 0, 5}, {1, 1, 5}}, {25, 26, 26}},
        {"corners repeat a vertex", {}, {6, 12, 12}},
        {"all corners one vertex", {}, {12, 12, 12}},
    };
    const Surface plain = surface_of(bump);
    const auto expected = tensors_of(plain, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriMesh with = bump;
        // Appended at the end, so the sheet keeps its indices and its vertices can be compared one
        // to one with the plain mesh.
        with.positions.insert(with.positions.end(), c.extra_points.begin(), c.extra_points.end());
        with.triangles.push_back(c.triangle);
        const Surface s = surface_of(with);
        const auto got = vertex_curvature_tensors(s.mesh, s.normals, s.areas);
        const auto own = vertex_curvature_tensors(plain.mesh, plain.normals, plain.areas);
        for (std::size_t v = 0; v < own.size(); ++v) EXPECT_EQ(got[v], own[v]) << v;
        // The extra points touch nothing but the degenerate triangle and have no area, so they
        // must get a zero tensor and not a division by zero.
        for (std::size_t v = own.size(); v < got.size(); ++v) EXPECT_EQ(got[v], CurvatureTensor{}) << v;
        // Apart from the sheet, the degenerate triangle changes no
        // neighbourhood of it either.
        if (!c.extra_points.empty()) {
            const auto spread = tensors_of(s, 2);
            for (std::size_t v = 0; v < expected.size(); ++v) EXPECT_EQ(spread[v], expected[v]) << v;
        }
    }
}

TEST(CurvatureTest, vertex_without_area_takes_only_its_neighbours) {
    const Surface s = surface_of(sheet(0, 4, 4, [](int i, int j) {
        return Vec3(i, j, 0.1 * i * i + 0.05 * j * j);
    }));
    const std::uint32_t centre = 12;
    // A changed copy of the areas: the centre keeps its triangles and neighbours but counts for
    // nothing in a weighted mean.
    std::vector<double> areas = s.areas;
    areas[centre] = 0.0;
    const auto own = vertex_curvature_tensors(s.mesh, s.normals, areas);
    // With no area to divide by, the vertex's own tensor has to be zero, not NaN.
    EXPECT_EQ(own[centre], CurvatureTensor{});
    EXPECT_GT(largest_entry(own[centre + 1]), 0.01);

    const auto spread = spread_curvature_tensors(own, s.topology.neighbours, s.normals, areas, 1);
    // The mean is weighted by area, so the centre adds nothing and takes its value from the
    // neighbours alone.
    EXPECT_GT(largest_entry(spread[centre]), 0.01);

    // A neighbourhood without any area keeps the tensor it had.
    const std::vector<double> no_area(areas.size(), 0.0);
    CurvatureTensor marked{};
    // Entry 4 is the middle of the 3 by 3 tensor. All vertices get the same tensor although their
    // normals differ, so one that was turned or averaged would no longer be equal.
    marked[4] = 0.5;
    std::vector<CurvatureTensor> tensors(areas.size(), marked);
    EXPECT_EQ(spread_curvature_tensors(tensors, s.topology.neighbours, s.normals, no_area, 3), tensors);
}

TEST(CurvatureTest, cut_edges_keep_averaging_on_their_side) {
    const Surface whole = surface_of(sheet(0, kColumns, kRows, flat_then_rolled));
    const std::vector<VertexPair> cut = join_column_edges();
    const std::uint64_t rings = 6;
    const auto joined = tensors_of(whole, rings);
    const auto apart = tensors_of(whole, rings, cut);
    // A cut edge has no direction: naming its ends in the other order must give the same tensors,
    // bit for bit.
    std::vector<VertexPair> reversed;
    for (const auto& [a, b] : cut) reversed.push_back({b, a});
    EXPECT_EQ(tensors_of(whole, rings, reversed), apart);

    // The flat side: reached from the rolled side only when nothing is cut.
    const auto id = [](int i, int j) { return std::size_t(i * (kRows + 1) + j); };
    // Column 7 lies next to the join and picks up curvature when nothing is cut. With the cut,
    // columns 0 to 7 must stay exactly zero even after six rings.
    for (int j = 0; j <= kRows; ++j) {
        EXPECT_GT(largest_entry(joined[id(kJoin - 1, j)]), 0.01) << j;
        for (int i = 0; i < kJoin; ++i) EXPECT_EQ(apart[id(i, j)], CurvatureTensor{}) << i << ", " << j;
    }

    // The join column: the area-weighted mean of the two halves computed
    // apart, the rolled half's tensor turned into the whole mesh's normal
    // frame (the flat half contributes zero tensors, only its area).
    const Surface flat = surface_of(sheet(0, kJoin, kRows, flat_then_rolled));
    const Surface rolled = surface_of(sheet(kJoin, kColumns, kRows, flat_then_rolled));
    const auto rolled_tensors = tensors_of(rolled, rings);
    for (int j = 0; j <= kRows; ++j) {
        SCOPED_TRACE(j);
        // The flat sheet starts at column 0 like the whole one, so its join vertices keep their
        // index 56 + j. The rolled sheet starts at the join, where the same vertex is simply j.
        const std::size_t v = id(kJoin, j), in_flat = id(kJoin, j), in_rolled = std::size_t(j);
        // At the join the whole mesh's normal takes in triangles from both sides, the rolled
        // sheet's from one side only. The tensor is tied to its normal, so it has to be turned as
        // r * t * r^T before the two can be compared.
        const Eigen::Matrix3d r = shortest_arc_rotation(rolled.normals[in_rolled], whole.normals[v]);
        // The nine entries are stored row by row, while Eigen reads column by column unless told
        // otherwise.
        const Eigen::Matrix3d t = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(
            rolled_tensors[in_rolled].data());
        // The flat half adds 0 to the sum but its area to the divisor: with equal areas on both
        // sides, the result is half the rolled tensor.
        const Eigen::Matrix3d expected =
            rolled.areas[in_rolled] * (r * t * r.transpose()) / (rolled.areas[in_rolled] + flat.areas[in_flat]);
        const Eigen::Matrix3d got = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(apart[v].data());
        // The tolerance below scales with this norm, so a zero expectation would make the
        // comparison meaningless.
        EXPECT_GT(expected.norm(), 0.1);
        EXPECT_LT((got - expected).norm(), 1e-12 * expected.norm());
    }
}

TEST(CurvatureTest, results_do_not_depend_on_the_worker_count) {
    const Surface sphere = surface_of(test::test_mesh("sphere966.off"));
    const Surface strip = surface_of(sheet(0, kColumns, kRows, flat_then_rolled));
    const std::vector<VertexPair> cut = join_column_edges();
    const auto run = [&](int workers) {
        // The limit holds while this object lives, that is for the whole of one run, and is lifted
        // before the next.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
        // One ring and several rings are both run, since they take different routes through the
        // averaging, and the strip adds a cut.
        std::vector<std::vector<CurvatureTensor>> tensors = {tensors_of(sphere, 4), tensors_of(strip, 5, cut),
                                                             tensors_of(sphere, 1), tensors_of(strip, 1, cut)};
        const CurvatureField field = principal_curvatures(tensors[0], sphere.normals);
        return std::make_tuple(tensors, field.k_major, field.k_minor, field.dir_major);
    };
    // The doubles are compared exactly, so sums must be formed in an order that does not depend on
    // how the work is split among threads.
    EXPECT_TRUE(run(1) == run(8));
}

// A single round turns the neighbours' tensors as it goes, several rounds
// turn them once up front: both must give the same numbers.
TEST(CurvatureTest, rounds_one_at_a_time_equal_rounds_together) {
    const Surface sphere = surface_of(test::test_mesh("sphere966.off"));
    const auto start = vertex_curvature_tensors(sphere.mesh, sphere.normals, sphere.areas);
    const auto spread = [&](std::span<const CurvatureTensor> t, std::uint64_t rings) {
        return spread_curvature_tensors(t, sphere.topology.neighbours, sphere.normals, sphere.areas, rings);
    };
    const auto one = spread(start, 1);
    // If a round changed nothing, the comparison below would hold for any implementation.
    EXPECT_NE(one, start);
    EXPECT_EQ(spread(one, 1), spread(start, 2));
}

TEST(CurvatureTest, principal_split_orders_by_magnitude) {
    struct Case {
        const char* what;
        CurvatureTensor tensor;
        Vec3 normal;
        double k_major, k_minor;
        Vec3 dir_major;  // up to sign
    };
    // The curvature larger in magnitude comes first and keeps its sign, so -3 goes before 0.5; on
    // a tie such as 1 and -1 the positive one is major. In the off-axis case the y-z block has
    // ones throughout, with eigenvalues 2 and 0 and the major direction along (0, 1, 1). Without a
    // normal there is no tangent plane, and the result is zero whatever the tensor holds.
    const Case cases[] = {
        {"larger along x", {2, 0, 0, 0, 0.5, 0, 0, 0, 0}, {0, 0, 1}, 2, 0.5, {1, 0, 0}},
        {"larger negative along y", {0.5, 0, 0, 0, -3, 0, 0, 0, 0}, {0, 0, 1}, -3, 0.5, {0, 1, 0}},
        {"normal down the z axis", {0, 0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, -1}, 1, 0, {0, 1, 0}},
        {"normal along x, off-axis", {0, 0, 0, 0, 1, 1, 0, 1, 1}, {1, 0, 0}, 2, 0,
         Vec3(0, 1, 1).normalized()},
        {"saddle, equal magnitudes", {1, 0, 0, 0, -1, 0, 0, 0, 0}, {0, 0, 1}, 1, -1, {1, 0, 0}},
        {"zero normal", {5, 0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 0}, 0, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CurvatureTensor tensors[] = {c.tensor};
        const Vec3 normals[] = {c.normal};
        const CurvatureField f = principal_curvatures(tensors, normals);
        EXPECT_NEAR(f.k_major[0], c.k_major, 1e-14);
        EXPECT_NEAR(f.k_minor[0], c.k_minor, 1e-14);
        // The absolute value accepts either sign of the direction. Comparing with the norm covers
        // both kinds of case: 1 for a unit direction and 0 for the zero one.
        EXPECT_NEAR(std::abs(f.dir_major[0].dot(c.dir_major)), c.dir_major.norm(), 1e-14);
        EXPECT_LT((f.dir_minor[0] - c.normal.cross(f.dir_major[0])).norm(), 1e-15);
    }
}

TEST(CurvatureTest, bend_separates_one_way_bends_from_even_ones) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double k_major, k_minor, c, bend;
    };
    // The values fit |k_major - k_minor| / (|k_major| + |k_minor| + c), lowered by 0.1, divided by
    // 0.9 and cut off at 0. For 1 and 0.85 the quotient is 0.15 / 1.85, about 0.08, which is below
    // 0.1 and gives 0; for 1 and 0 with c = 1 it is 0.5. Where the quotient would be 0 / 0 or not
    // finite, the bend has to be 0.
    const Case cases[] = {
        {"flat", 0, 0, 0.1, 0},
        {"flat without a term", 0, 0, 0, 0},
        {"umbilic", 2, 2, 0.1, 0},
        {"barely uneven", 1, 0.85, 0, 0},
        {"cylinder", 3, 0, 0, 1},
        {"saddle", 1, -1, 0, 1},
        {"cylinder against the term", 1, 0, 1, (0.5 - 0.1) / 0.9},
        {"not a number", nan, 1, 0.1, 0},
        {"infinite", inf, 1, 0.1, 0},
    };
    // Only the two curvature arrays are filled, which is enough because the bend does not need the
    // directions.
    CurvatureField field;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        field.k_major = {c.k_major};
        field.k_minor = {c.k_minor};
        const std::vector<double> bend = measure_bend(field, c.c);
        ASSERT_EQ(bend.size(), 1u);
        EXPECT_NEAR(bend[0], c.bend, 1e-15);
    }
}

TEST(CurvatureTest, shortest_arc_takes_from_onto_to) {
    struct Case {
        const char* what;
        Vec3 from, to;
        double tolerance = 1e-12;  // on r * from - to
    };
    // For opposite vectors the cross product vanishes and no single shortest arc exists, so some
    // perpendicular axis has to be picked. The last cases come at this from several directions,
    // with and without rounding.
    const Case cases[] = {
        {"same", {0, 0, 1}, {0, 0, 1}},
        {"quarter turn", {1, 0, 0}, {0, 1, 0}},
        {"general", Vec3(1, 2, 3).normalized(), Vec3(-2, 0.5, 1).normalized()},
        // 1 + from . to cancels: a rotation that fine is good to about 1e-10.
        {"nearly opposite", Vec3(1, 1e-6, 0).normalized(), {-1, 0, 0}, 1e-9},
        {"opposite up to rounding", Vec3(1, 1e-9, 0).normalized(), Vec3(-1, -1e-9, 0).normalized()},
        {"opposite", Vec3(0.6, 0, 0.8), Vec3(-0.6, 0, -0.8)},
        {"opposite, from below", Vec3(0, 0.6, -0.8), Vec3(0, -0.6, 0.8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Eigen::Matrix3d r = shortest_arc_rotation(c.from, c.to);
        EXPECT_LT((r * c.from - c.to).norm(), c.tolerance);
        // Together with the determinant of +1 this makes r a proper rotation; a reflection could
        // also take from onto to, but has determinant -1.
        EXPECT_LT((r * r.transpose() - Eigen::Matrix3d::Identity()).norm(), 1e-12);
        EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
        // The shortest arc leaves the common perpendicular alone.
        const Vec3 axis = c.from.cross(c.to);
        // For equal or nearly opposite vectors the cross product is too short to serve as an axis,
        // so the check is left out.
        if (axis.norm() > 1e-6) {
            EXPECT_LT((r * axis - axis).norm(), 1e-12);
        }
    }
    EXPECT_EQ(shortest_arc_rotation(Vec3(0, 0, 1), Vec3(0, 0, 1)), Eigen::Matrix3d::Identity());
}

// The smaller root always stays root. Joining 4 and 5 hangs 5 under 4; joining 5 and 2 then
// follows 5 to its root 4 and hangs that under 2. Entry 5 still reads 4 afterwards, so a class is
// found by walking up to the root and not by reading one entry. Joining an entry with itself
// changes nothing.
TEST(CurvatureTest, union_corners_roots_classes_at_their_smallest_entry) {
    std::vector<std::uint32_t> parent = {0, 1, 2, 3, 4, 5};
    union_corners(parent, 4, 5);
    union_corners(parent, 5, 2);
    union_corners(parent, 3, 1);
    union_corners(parent, 4, 4);
    EXPECT_EQ(parent, (std::vector<std::uint32_t>{0, 1, 2, 1, 2, 4}));
    union_corners(parent, 3, 4);  // joins {1, 3} and {2, 4, 5} under 1
    // Entry 3 leads to root 1 and entry 4 to root 2, so it is the larger root, entry 2, that gets
    // the new parent.
    EXPECT_EQ(parent[2], 1u);
    EXPECT_EQ(parent[0], 0u);
    // Six entries make 5 the last valid index, so 6 has to be refused.
    EXPECT_THROW(union_corners(parent, 0, 6), InternalFault);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
