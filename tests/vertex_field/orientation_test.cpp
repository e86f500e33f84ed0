/*
 * Checks the 4-fold direction field: a unit tangent per vertex that counts as equal to its quarter
 * turns about the normal. Small hand-built levels pin down single steps of smooth_orientation and
 * the index rule of orientation_singularities; mesh tests then run solve_orientation_field over a
 * whole hierarchy and check the outcome. A sweep visits colours in the order it is given, so each
 * test passes colour numbers, not vertex numbers. The solver draws from a random stream passed by
 * reference, and how far it advances that stream is tested too.
 */
#include "vertex_field/orientation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "mesh/topology.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"
#include "vertex_field/level_fixture.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// Angles are in degrees, counter-clockwise seen from +z. The result is a unit vector tangent to
// any vertex whose normal is +z.
Vec3 in_plane(double deg) {
    const double a = deg * std::numbers::pi / 180.0;
    return {std::cos(a), std::sin(a), 0.0};
}

// One vertex, normal +z, no links.
HierarchyLevel lone_vertex(const Vec3& start) {
    // One empty row, not zero rows: the packed offsets must still describe one vertex.
    const std::vector<std::vector<HierarchyLink>> no_links(1);
    HierarchyLevel level = new_hierarchy_level({Vec3::Zero()}, {Vec3::UnitZ()}, {1.0},
                                               pack_adjacency(no_links), new_field_constraints(1));
    // Set after construction, since new_hierarchy_level takes no start direction.
    level.orientation[0] = start;
    return level;
}

// Largest |dot| of a with the four representatives of b about n.
double rosy_alignment(const Vec3& a, const Vec3& b, const Vec3& n) {
    // The four representatives are b, -b and plus or minus n x b, so two absolute values cover
    // them all. For unit tangents in one plane the result lies between cos 45 = 0.707 and 1; n
    // must be the normal that belongs to b.
    return std::max(std::abs(a.dot(b)), std::abs(a.dot(n.cross(b))));
}

TEST(OrientationTest, tangent_basis_is_orthonormal_and_right_handed) {
    // The third and fourth normals differ only in the sign of a zero z component, which matters to
    // any formula that branches or copies the sign of z.
    const Vec3 normals[] = {Vec3::UnitZ(), -Vec3::UnitZ(), Vec3(1, 0, -0.0), Vec3::UnitX(),
                            Vec3(1, -2, 3).normalized(), Vec3(-0.3, 0.1, -0.9).normalized()};
    for (const Vec3& n : normals) {
        SCOPED_TRACE(n.transpose());
        const auto [u, v] = tangent_basis(n);
        EXPECT_NEAR(u.norm(), 1.0, 1e-15);
        EXPECT_NEAR(v.norm(), 1.0, 1e-15);
        EXPECT_NEAR(u.dot(n), 0.0, 1e-15);
        EXPECT_NEAR(v.dot(n), 0.0, 1e-15);
        // u x v = n fixes the handedness; swapping u and v would pass the four checks above and
        // fail here.
        EXPECT_NEAR((u.cross(v) - n).norm(), 0.0, 1e-15);
    }
}

TEST(OrientationTest, a_lone_vertex_keeps_its_value_or_takes_its_target) {
    HierarchyLevel free = lone_vertex(Vec3::UnitX());
    const std::vector<std::uint32_t> order{0};
    // Without links or a constraint there is nothing to average, so four sweeps must leave the
    // value exactly as it was.
    smooth_orientation(free, 4, order);
    EXPECT_EQ(free.orientation[0], Vec3::UnitX());

    // Weight 1: the representative of the 80-degree target nearest x is -10 degrees.
    HierarchyLevel held = lone_vertex(Vec3::UnitX());
    held.constraints.direction_targets[0] = in_plane(80);
    held.constraints.direction_weights[0] = 1.0;
    // Zero sweeps change nothing, even with a full-weight target waiting.
    smooth_orientation(held, 0, order);
    EXPECT_EQ(held.orientation[0], Vec3::UnitX());
    smooth_orientation(held, 1, order);
    EXPECT_NEAR((held.orientation[0] - in_plane(-10)).norm(), 0.0, 1e-15);
}

TEST(OrientationTest, a_mean_along_the_normal_keeps_the_previous_value) {
    // The neighbour's only usable representative is the normal itself.
    const std::vector<std::vector<HierarchyLink>> rows{{{1.0, 1}}, {{1.0, 0}}};
    HierarchyLevel level = new_hierarchy_level({Vec3::Zero(), Vec3::UnitX()},
                                               {Vec3::UnitZ(), Vec3::UnitZ()}, {1.0, 1.0},
                                               pack_adjacency(rows), new_field_constraints(2));
    level.orientation = {Vec3::UnitX(), Vec3::UnitZ()};
    // The two linked vertices have colours 0 and 1, so this order updates vertex 0 alone and
    // leaves the unusual value of vertex 1 in place.
    const std::vector<std::uint32_t> order{0};
    smooth_orientation(level, 1, order);
    // A quarter turn of z about z is the zero vector, and z itself has no part in the tangent
    // plane. Normalising that would divide by zero, so the old direction stays.
    EXPECT_EQ(level.orientation[0], Vec3::UnitX());
}

TEST(OrientationTest, a_constant_flat_field_is_a_fixed_point) {
    const TriMesh plane = fixtures::plane(6);
    HierarchyLevel level = test::level_from_mesh(plane);
    const Vec3 q = in_plane(20);
    level.orientation.assign(level.size(), q);
    std::vector<std::uint32_t> order(level.colouring.size());
    // Every colour once, in plain order. All neighbours hold the same q, so the order cannot
    // affect the result.
    for (std::uint32_t c = 0; c < order.size(); ++c) order[c] = c;
    smooth_orientation(level, 3, order);
    for (const Vec3& v : level.orientation) EXPECT_NEAR((v - q).norm(), 0.0, 1e-15);
    EXPECT_TRUE(orientation_singularities(plane.triangles, level.normals, level.orientation).empty());
}

TEST(OrientationTest, singular_triangles_carry_the_turn_of_their_corners) {
    const std::vector<Tri> tri{{0, 1, 2}};
    const std::vector<Vec3> n(3, Vec3::UnitZ());
    struct Case {
        const char* what;
        double a, b, c;  // corner directions in degrees
        int index;       // 0 = not singular
    };
    // Follow each corner to the representative nearest the one before. 0, 30, 60 ends at 90
    // instead of 0, a turn of +1. For 0, 60, 120 the nearest steps are 0, -30, -60 and then -90,
    // which gives -1.
    const Case cases[] = {
        {"constant", 10, 10, 10, 0},
        // 0 -> 30 -> 60 match directly; 60 back to 0 goes through a quarter turn.
        {"quarter turn", 0, 30, 60, 1},
        {"quarter turn back", 0, -30, -60, -1},
        {"three turns back through quarter turns", 0, 60, 120, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Vec3> q{in_plane(c.a), in_plane(c.b), in_plane(c.c)};
        const auto found = orientation_singularities(tri, n, q);
        if (c.index == 0) {
            // A regular triangle is absent from the list; it is not reported with index 0.
            EXPECT_TRUE(found.empty());
        } else {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].triangle, 0u);
            EXPECT_EQ(found[0].index, c.index);
        }
    }
}

TEST(OrientationTest, turns_below_zero_count_modulo_four) {
    // Corner normals z, x, y with fields x, y, z: every edge pairs the first
    // corner's quarter turn with the second's field (-1 each), -3 in all,
    // which is one quarter turn forward.
    const std::vector<Tri> tri{{0, 1, 2}};
    const std::vector<Vec3> n{Vec3::UnitZ(), Vec3::UnitX(), Vec3::UnitY()};
    const std::vector<Vec3> q{Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ()};
    const auto found = orientation_singularities(tri, n, q);
    ASSERT_EQ(found.size(), 1u);
    // In C++ -3 % 4 is -3, so the remainder needs a further step to reach 1.
    EXPECT_EQ(found[0].index, 1);
}

// On a sphere the quarter-turn indices add up to 4 x Euler characteristic.
TEST(OrientationTest, solved_sphere_field_is_smooth_with_total_index_eight) {
    const TriMesh sphere = test::test_mesh("sphere966.off");
    auto levels = test::hierarchy_from_mesh(sphere);
    SplitMix64 rng{7};
    solve_orientation_field(levels, 6, rng);
    // Coarse levels are checked as well, because their directions are handed down as the start for
    // finer ones.
    for (const HierarchyLevel& level : levels) {
        for (std::uint32_t v = 0; v < level.size(); ++v) {
            ASSERT_NEAR(level.orientation[v].norm(), 1.0, 1e-12);
            ASSERT_NEAR(level.orientation[v].dot(level.normals[v]), 0.0, 1e-12);
        }
    }
    const auto singular =
        orientation_singularities(sphere.triangles, levels[0].normals, levels[0].orientation);
    int total = 0;
    for (const SingularTriangle& s : singular) total += s.index;
    // The Euler characteristic of a sphere is 2, so the total is 4 * 2 = 8 however the singular
    // triangles are spread.
    EXPECT_EQ(total, 8);
    // Neighbours agree up to the 4-fold symmetry.
    const HierarchyLevel& fine = levels[0];
    // Kept for the failure message only. Some links near singular triangles cannot agree, so the
    // test asks for more than 95% of links above 0.95, which is within about 18 degrees.
    double worst = 1.0;
    std::size_t n_links = 0, n_aligned = 0;
    for (std::uint32_t v = 0; v < fine.size(); ++v)
        for (const HierarchyLink& link : fine.links_of(v)) {
            const double a = rosy_alignment(fine.orientation[v], fine.orientation[link.neighbour],
                                            fine.normals[link.neighbour]);
            worst = std::min(worst, a);
            ++n_links;
            if (a > 0.95) ++n_aligned;
        }
    EXPECT_GT(double(n_aligned), 0.95 * double(n_links)) << "worst " << worst;
}

TEST(OrientationTest, line_vertices_follow_their_feature_direction) {
    const TriMesh cylinder = test::test_mesh("cylinder.off");
    const Topology topo = build_topology(cylinder);
    const auto borders = feature_edges(cylinder, topo, std::nullopt, true);
    ASSERT_FALSE(borders.empty());
    auto levels = test::hierarchy_from_mesh(cylinder, borders);
    SplitMix64 rng{3};
    solve_orientation_field(levels, 6, rng);
    const HierarchyLevel& fine = levels[0];
    std::size_t lines = 0;
    for (std::uint32_t v = 0; v < fine.size(); ++v) {
        // Weight 0 marks a vertex without a direction target; its target entry is not read.
        if (fine.constraints.direction_weights[v] == 0) continue;
        ++lines;
        // An alignment of 1 means that one of the four representatives lies along the feature,
        // whether that is the stored direction or its quarter turn.
        EXPECT_NEAR(rosy_alignment(fine.orientation[v], fine.constraints.direction_targets[v],
                                   fine.normals[v]),
                    1.0, 1e-12);
    }
    // Without this the loop could skip every vertex and the test would pass having checked
    // nothing.
    EXPECT_GT(lines, 0u);
}

TEST(OrientationTest, the_stream_advances_by_every_draw) {
    auto levels = test::hierarchy_from_mesh(test::test_mesh("sphere966.off"));
    SplitMix64 rng{11}, replay{11};
    solve_orientation_field(levels, 2, rng);
    // One draw per vertex for the start, then one permutation of the colours.
    std::uint64_t draws = 0;
    // Permuting k colours takes k - 1 draws, for example 2 for three colours. The guard keeps the
    // unsigned subtraction from wrapping when there are none. The sweep count does not enter, as
    // one permutation serves all sweeps of a level.
    for (const HierarchyLevel& level : levels)
        draws += level.size() + (level.colouring.size() > 1 ? level.colouring.size() - 1 : 0);
    for (std::uint64_t k = 0; k < draws; ++k) next_u64(replay);
    EXPECT_EQ(rng.state, replay.state);
}

TEST(OrientationTest, bad_orders_and_children_are_internal_faults) {
    HierarchyLevel level = lone_vertex(Vec3::UnitX());
    // A lone vertex has the single colour 0, so colour 1 does not exist.
    const std::vector<std::uint32_t> order{1};
    EXPECT_THROW(smooth_orientation(level, 1, order), InternalFault);
    auto levels = test::hierarchy_from_mesh(fixtures::tetrahedron());
    ASSERT_GE(levels.size(), 2u);
    // The tetrahedron has vertices 0 to 3; child 9 would write outside the fine level.
    levels[1].children[0][0] = 9;
    EXPECT_THROW(prolong_orientation(levels[1], levels[0]), InternalFault);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
