/*
 * Runs find_flat_regions on small solids, sheets and two mesh files, and checks how it splits a
 * mesh into flat polygonal regions and a reduced mesh of the triangles left over. The tests call
 * it through prepass_of, where an empty result means that no region was kept. Tables of cases fix
 * the expected counts, and expect_consistent then ties the regions, the reduced mesh and the input
 * together. Loops and maps speak in input vertex and triangle numbers, which is what makes that
 * comparison possible.
 */
#include "ngons/flat_regions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/flat_region_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using Groups = std::optional<std::span<const std::uint32_t>>;

// The feature angle is in degrees. Groups is only a view, so the vector behind it has to outlive
// the call.
std::optional<NgonPrepass> prepass_of(const TriMesh& mesh, double feature_angle = 30.0,
                                      Groups groups = std::nullopt) {
    return find_flat_regions(NgonOptions{}, mesh, groups, feature_angle);
}

// Signed area by the shoelace sum in the plane's own coordinates. The unit square (0,0), (1,0),
// (1,1), (0,1) adds 0 + 1 + 1 + 0 = 2 and gives 1; run the other way round it gives -1, so the
// sign also tells the orientation.
double polygon_area(const FlatRegion& region) {
    double twice = 0.0;
    for (std::size_t k = 0; k < region.points.size(); ++k) {
        const Vec2 a = project_into_plane(region.plane, region.points[k]);
        const Vec2 b = project_into_plane(region.plane, region.points[(k + 1) % region.points.size()]);
        twice += a.x() * b.y() - a.y() * b.x();
    }
    return 0.5 * twice;
}

// Looks for the side in the direction a to b only, including the closing one from last to first:
// the loop 2, 1, 0, 3 has 3 -> 2 but not 2 -> 3.
bool has_side(const std::vector<std::uint32_t>& loop, std::uint32_t a, std::uint32_t b) {
    for (std::size_t k = 0; k < loop.size(); ++k)
        if (loop[k] == a && loop[(k + 1) % loop.size()] == b) return true;
    return false;
}

// What every answer promises: maps parallel to the reduced mesh and copying
// the input corner for corner, regions covering exactly the triangles the
// reduced mesh lacks (by area), outlines counter-clockwise about their
// normals, and neighbours that name the region or reduced triangle across
// each outline edge.
void expect_consistent(const TriMesh& input, const NgonPrepass& prepass) {
    const TriMesh& reduced = prepass.mesh;
    // The loops below index the maps by reduced vertex and triangle, so the sizes are asserted
    // first. A failed assertion leaves only this function, and the calling test goes on.
    ASSERT_EQ(prepass.vertex_map.size(), reduced.positions.size());
    ASSERT_EQ(prepass.triangle_map.size(), reduced.triangles.size());
    for (std::size_t v = 0; v < reduced.positions.size(); ++v)
        EXPECT_EQ(reduced.positions[v], input.positions.at(prepass.vertex_map[v]));
    // Directed sides of the reduced triangles in input vertex numbers, so they can be looked up
    // from the region loops, which use the same numbers.
    std::set<std::pair<std::uint32_t, std::uint32_t>> reduced_sides;
    for (std::size_t t = 0; t < reduced.triangles.size(); ++t) {
        // Strictly rising numbers mean that the surviving triangles keep their input order and
        // none appears twice.
        if (t > 0) {
            EXPECT_LT(prepass.triangle_map[t - 1], prepass.triangle_map[t]);
        }
        const Tri& in = input.triangles.at(prepass.triangle_map[t]);
        // Comparing corner k with corner k, not just the same three vertices, also pins down the
        // winding.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(prepass.vertex_map.at(reduced.triangles[t][k]), in[k]);
            reduced_sides.emplace(in[k], in[(k + 1) % 3]);
        }
    }

    double region_area = 0.0;
    for (std::size_t r = 0; r < prepass.regions.size(); ++r) {
        SCOPED_TRACE("region " + std::to_string(r));
        const FlatRegion& region = prepass.regions[r];
        const std::size_t n = region.loop.size();
        ASSERT_GE(n, 3u);
        ASSERT_EQ(region.points.size(), n);
        ASSERT_EQ(region.neighbours.size(), n);
        EXPECT_NEAR(region.plane.normal.norm(), 1.0, 1e-12);
        const double area = polygon_area(region);
        EXPECT_GT(area, 0.0);
        region_area += area;
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_EQ(region.points[k], input.positions.at(region.loop[k]));
            const std::uint32_t a = region.loop[k];
            const std::uint32_t b = region.loop[(k + 1) % n];
            // Entry k belongs to the side from loop[k] to loop[k + 1]. On a consistently oriented
            // surface the face across runs the same edge backwards, so both branches look for b ->
            // a.
            const std::uint64_t j = region.neighbours[k];
            if (j == kNoRegion) {
                EXPECT_TRUE(reduced_sides.contains({b, a})) << a << " " << b;
            } else {
                // Asserted rather than expected, because j indexes the regions on the next line.
                ASSERT_LT(j, prepass.regions.size());
                EXPECT_TRUE(has_side(prepass.regions[j].loop, b, a)) << a << " " << b;
            }
        }
    }
    // Outlines are measured in their planes; triangles within the flatness
    // tolerance of a plane lose a little area to the projection.
    EXPECT_NEAR(total_area(reduced) + region_area, total_area(input), 1e-6 * total_area(input));
}

TEST(FlatRegionsTest, regions_and_reduced_mesh_of_shapes) {
    const TriMesh cube = fixtures::cube();
    const TriMesh discs = fixtures::discs_back_to_back(12);
    std::vector<std::uint32_t> mixed_bottom(12);
    // Triangles come in pairs, one pair to a cube face, so t / 2 gives each face its own group.
    // Moving triangle 0 to group 7 splits the bottom: its two triangles stay in the reduced mesh
    // and the other five faces become regions.
    for (std::uint32_t t = 0; t < 12; ++t) mixed_bottom[t] = t / 2;
    mixed_bottom[0] = 7;
    struct Case {
        std::string what;
        TriMesh mesh;
        double feature_angle;
        Groups groups;
        std::optional<std::size_t> regions;  // none: no region kept
        // Not read in the cases without a region, which leave the loop body early.
        std::size_t reduced_triangles;
    };
    // The faces of a cube meet at 90 degrees: a feature angle of exactly 90 still separates them,
    // while 100 does not and leaves no region. With one face missing, the four sides touch the
    // open border and keep their 8 triangles, so only the face opposite becomes a region.
    const Case cases[] = {
        {"closed cube", cube, 30.0, std::nullopt, 6, 0},
        {"closed cube, feature angle 90", cube, 90.0, std::nullopt, 6, 0},
        {"closed cube, feature angle 100", cube, 100.0, std::nullopt, std::nullopt, 0},
        {"cube with one face missing", fixtures::open_cube(), 30.0, std::nullopt, 1, 8},
        {"flat sheet with a border", fixtures::plane(3), 30.0, std::nullopt, std::nullopt, 0},
        {"discs back to back", discs, 30.0, std::nullopt, 1, 12},
        {"bottom with two face groups", cube, 30.0, Groups(mixed_bottom), 5, 2},
        {"L-shaped caps", fixtures::l_prism(), 30.0, std::nullopt, 6, 12},
        {"faces with a hole", triangulate_faces(fixtures::holed_plate(1, 1)), 30.0, std::nullopt,
         8, 32},
        {"triangle without area", fixtures::cube_with_flat_sliver(), 30.0, std::nullopt, 7, 1},
        // The tolerance is 1e-4 of the diagonal, about 1.7e-4 here.
        {"top raised within the tolerance", fixtures::cube_with_raised_top(1e-4), 30.0,
         std::nullopt, 6, 0},
        {"top raised beyond the tolerance", fixtures::cube_with_raised_top(1e-3), 30.0,
         std::nullopt, 5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whether there is a result at all is settled before it is dereferenced; a mismatch ends
        // the whole test.
        const std::optional<NgonPrepass> prepass = prepass_of(c.mesh, c.feature_angle, c.groups);
        ASSERT_EQ(prepass.has_value(), c.regions.has_value());
        if (!prepass) continue;
        EXPECT_EQ(prepass->regions.size(), *c.regions);
        EXPECT_EQ(prepass->mesh.triangles.size(), c.reduced_triangles);
        expect_consistent(c.mesh, *prepass);
    }
}

TEST(FlatRegionsTest, closed_cube_faces_border_each_other) {
    const TriMesh cube = fixtures::cube();
    const std::optional<NgonPrepass> prepass = prepass_of(cube);
    ASSERT_TRUE(prepass);
    // With all twelve triangles taken up by regions, no vertex is left in use either.
    EXPECT_TRUE(prepass->mesh.positions.empty());
    EXPECT_DOUBLE_EQ(prepass->tolerance, std::sqrt(3.0) * 1e-4);
    EXPECT_DOUBLE_EQ(prepass->max_turn, 0.1 * std::numbers::pi / 180.0);
    // Seeds in triangle order: bottom, top, y = 0, x = 1, y = 1, x = 0.
    const Vec3 normals[] = {-Vec3::UnitZ(), Vec3::UnitZ(), -Vec3::UnitY(),
                            Vec3::UnitX(),  Vec3::UnitY(), -Vec3::UnitX()};
    for (std::size_t r = 0; r < 6; ++r) {
        SCOPED_TRACE(r);
        const FlatRegion& region = prepass->regions[r];
        EXPECT_NEAR((region.plane.normal - normals[r]).norm(), 0.0, 1e-12);
        // The cube spans 0 to 1, so a face's centre lies half a unit from (0.5, 0.5, 0.5) along
        // its normal: the bottom's is (0.5, 0.5, 0).
        EXPECT_NEAR((region.plane.centre - (Vec3(0.5, 0.5, 0.5) + 0.5 * normals[r])).norm(), 0.0,
                    1e-12);
        // Without face groups given, each region reports group 0.
        EXPECT_EQ(region.group, 0u);
        ASSERT_EQ(region.loop.size(), 4u);
        // The set drops repeats, so a size of 4 means a different face across every side.
        std::set<std::uint64_t> across(region.neighbours.begin(), region.neighbours.end());
        EXPECT_EQ(across.size(), 4u);
        EXPECT_FALSE(across.contains(r));
        // The face opposite (normal reversed) is never a neighbour.
        for (std::uint64_t j : across) EXPECT_NEAR(normals[j].dot(normals[r]), 0.0, 1e-12);
    }
    // The outline starts at the first feature side met: triangle 0's side 2 -> 1.
    EXPECT_EQ(prepass->regions[0].loop, (std::vector<std::uint32_t>{2, 1, 0, 3}));
}

TEST(FlatRegionsTest, which_region_stays) {
    {
        SCOPED_TRACE("of discs back to back, the second one (facing -z) stays");
        const std::optional<NgonPrepass> prepass = prepass_of(fixtures::discs_back_to_back(12));
        ASSERT_TRUE(prepass);
        EXPECT_NEAR((prepass->regions[0].plane.normal + Vec3::UnitZ()).norm(), 0.0, 1e-12);
        // The first disc stays behind as triangles, so there is no region across any side;
        // triangle 0 surviving confirms that it is the first.
        for (std::uint64_t j : prepass->regions[0].neighbours) EXPECT_EQ(j, kNoRegion);
        EXPECT_EQ(prepass->triangle_map.front(), 0u);
    }
    {
        SCOPED_TRACE("a region carries the group of its triangles");
        std::vector<std::uint32_t> groups(12);
        // Groups run 3, 13, 23 and so on to 53. Regions follow triangle order, so region r holds
        // triangles 2r and 2r + 1: region 4 has triangles 8 and 9 and carries 43.
        for (std::uint32_t t = 0; t < 12; ++t) groups[t] = 10 * (t / 2) + 3;
        const std::optional<NgonPrepass> prepass = prepass_of(fixtures::cube(), 30.0, Groups(groups));
        ASSERT_TRUE(prepass);
        for (std::size_t r = 0; r < 6; ++r) EXPECT_EQ(prepass->regions[r].group, 10 * r + 3);
    }
    {
        SCOPED_TRACE("a triangle without area stays and bounds the regions beside it");
        const TriMesh mesh = fixtures::cube_with_flat_sliver();
        const std::optional<NgonPrepass> prepass = prepass_of(mesh);
        ASSERT_TRUE(prepass);
        EXPECT_EQ(prepass->triangle_map, (std::vector<std::uint32_t>{13}));
        // Counts sides without a region across, each comparison adding 0 or 1. The sliver is the
        // only triangle left, so its three sides must account for all of them.
        std::size_t toward_sliver = 0;
        for (const FlatRegion& region : prepass->regions)
            for (std::uint64_t j : region.neighbours) toward_sliver += j == kNoRegion;
        EXPECT_EQ(toward_sliver, 3u);  // 0 -> 8, 8 -> 2 and 2 -> 0
    }
    {
        SCOPED_TRACE("an open cube keeps its bottom, bordered by the sides all round");
        const std::optional<NgonPrepass> prepass = prepass_of(fixtures::open_cube());
        ASSERT_TRUE(prepass);
        EXPECT_NEAR((prepass->regions[0].plane.normal + Vec3::UnitZ()).norm(), 0.0, 1e-12);
        for (std::uint64_t j : prepass->regions[0].neighbours) EXPECT_EQ(j, kNoRegion);
        // Triangles 0 and 1 form the bottom and are gone; the sides, 2 to 9, remain and between
        // them still use all eight vertices.
        EXPECT_EQ(prepass->triangle_map, (std::vector<std::uint32_t>{2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(prepass->vertex_map.size(), 8u);
    }
}

TEST(FlatRegionsTest, mis_oriented_and_non_manifold_edges_rule_regions_out) {
    struct Case {
        const char* what;
        TriMesh mesh;
        std::size_t regions;
    };
    TriMesh flipped = fixtures::cube();
    // Swapping two corners reverses the winding without moving any vertex.
    std::swap(flipped.triangles[0][1], flipped.triangles[0][2]);  // bottom half turned over
    TriMesh fin = fixtures::cube();
    fin.positions.push_back(Vec3(0.5, 0.5, -1.0));
    // The two fin triangles lie on the same three vertices with opposite windings. Their sides
    // therefore pair up and add no border, and edge 0 - 1 is run twice each way: only the number
    // of triangles on it is out of the ordinary.
    fin.triangles.push_back({0, 1, 8});  // a third triangle on the edge 0 - 1
    fin.triangles.push_back({1, 0, 8});
    const Case cases[] = {
        // The turned triangle runs its three sides the same way as its
        // neighbours do: the bottom and the two side faces along them go.
        {"one triangle turned over", flipped, 3},
        // Edge 0 - 1 carries four triangles: the bottom, the front face and
        // the fin's two triangles go.
        {"a fin on an edge", fin, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<NgonPrepass> prepass = prepass_of(c.mesh);
        ASSERT_TRUE(prepass);
        EXPECT_EQ(prepass->regions.size(), c.regions);
        // Faces that were ruled out must turn up in the reduced mesh, or the area sum would not
        // match the input.
        expect_consistent(c.mesh, *prepass);
    }
}

TEST(FlatRegionsTest, real_meshes_keep_the_promises) {
    // Flat faces of a machined part, and single triangles standing out
    // sharply from an animal.
    for (const char* name : {"joint.off", "elephant.off"}) {
        SCOPED_TRACE(name);
        const TriMesh mesh = test::test_mesh(name);
        const std::optional<NgonPrepass> prepass = prepass_of(mesh);
        ASSERT_TRUE(prepass);
        expect_consistent(mesh, *prepass);
        // The loop holds input vertex numbers, so the shape check gets the input's positions, not
        // those of the reduced mesh, along with the turn limit the result itself reports.
        for (const FlatRegion& region : prepass->regions)
            EXPECT_TRUE(polygon_shape_ok(region.plane, mesh.positions, region.loop, prepass->max_turn));
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
