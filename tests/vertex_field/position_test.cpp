/*
 * Checks the position field: every vertex carries an origin of a square lattice whose axes are its
 * direction and the quarter turn of it. position_compat is tested on single pairs, then
 * solve_fields runs the full chain of hierarchy, orientation and position, and the tests measure
 * the origins against vertices, feature targets and neighbours. The lattice axes come from the
 * orientation field, so that must be solved first. Both solvers draw from one stream, which makes
 * the result a function of mesh, features, scale and seed.
 */
#include "vertex_field/position.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "mesh/topology.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"
#include "vertex_field/level_fixture.hpp"
#include "vertex_field/orientation.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// The run's order: hierarchy, orientation, then position from the same stream.
std::vector<HierarchyLevel> solve_fields(const TriMesh& mesh, const std::vector<VertexPair>& features,
                                         double scale, std::uint64_t seed) {
    // A new hierarchy and a new stream for each call, so that two calls with equal arguments can
    // be compared value by value.
    auto levels = test::hierarchy_from_mesh(mesh, features);
    SplitMix64 rng{seed};
    // Must precede the position solve, which reads these directions and continues the stream where
    // this one leaves it.
    solve_orientation_field(levels, 6, rng);
    solve_position_field(levels, 6, rng, scale);
    return levels;
}

std::vector<VertexPair> borders(const TriMesh& mesh) {
    return feature_edges(mesh, build_topology(mesh), std::nullopt, true);
}

// Distance of x from the nearest whole number.
double off_whole(double x) { return std::abs(x - std::round(x)); }

TEST(PositionTest, position_compat_finds_the_matching_lattice_points) {
    // Binary fractions, so that coincident lattice points coincide exactly.
    const Vec3 p(0.375, 0.25, 0), n = Vec3::UnitZ(), q = Vec3::UnitX(), o(0.25, -0.125, 0);
    const double scale = 0.5;
    struct Case {
        const char* what;
        Vec3 p_j, n_j, o_j;
        // Only the difference is fixed by the geometry, since each side counts from its own
        // origin. With o_j one step further along q, i's point 0 is j's point -1, so the
        // difference is 0 - (-1) = 1.
        int along_step;  // expected i_along - j_along
        int i_along, i_across;  // i's point: of several coincident pairs, the first
    };
    const Case cases[] = {
        {"same vertex", p, n, o, 0, 0, 0},
        {"lattice one step along q", p, n, Vec3(o + scale * q), 1, 0, 0},
        {"other vertex, same lattice", Vec3(1.1, 0.6, 0), n, o, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LatticeCompat r = position_compat(p, n, q, o, c.p_j, c.n_j, q, c.o_j, scale, 1 / scale);
        EXPECT_EQ(r.i_along - r.j_along, c.along_step);
        EXPECT_EQ(r.i_across, r.j_across);
        EXPECT_EQ(r.i_along, c.i_along);
        EXPECT_EQ(r.i_across, c.i_across);
        // A zero distance says that the chosen points of both lattices are the same point in
        // space.
        EXPECT_NEAR(r.distance2, 0.0, 1e-24);
    }
    // A lattice too far off for i32 coordinates: its corners saturate at the
    // bound on the side it lies, the nearer of the two corners winning.
    const struct {
        const char* what;
        double offset;  // of o_j along q
        // An offset of 1e12 at spacing 0.5 is 2e12 steps, far beyond the 32-bit maximum of about
        // 2.1e9. Converting such a double to an integer is undefined in C++, so the index has to
        // be clamped first.
        std::int32_t j_along;
    } far[] = {
        {"far behind", -1e12, std::numeric_limits<std::int32_t>::max()},
        {"far ahead", 1e12, std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : far) {
        SCOPED_TRACE(c.what);
        const LatticeCompat r =
            position_compat(p, n, q, o, p, n, q, Vec3(o + c.offset * q), scale, 1 / scale);
        EXPECT_EQ(r.j_along, c.j_along);
        // Of i's corners 0 and 1 along q, the one on the side of the far lattice is nearer: 0 when
        // it lies behind, 1 when it lies ahead.
        EXPECT_EQ(r.i_along, c.offset < 0 ? 0 : 1);
        EXPECT_TRUE(std::isfinite(r.distance2));
    }
    // Parallel normals stay finite even for points off each other's planes.
    const LatticeCompat lifted =
        position_compat(p, n, q, o, Vec3(0.4, 0.2, 0.3), n, q, Vec3(0.4, 0.2, 0.3), scale, 1 / scale);
    EXPECT_TRUE(std::isfinite(lifted.distance2));
    // Nothing finite to compare: zeros at infinity.
    const LatticeCompat broken =
        position_compat(p, n, q, Vec3(NAN, 0, 0), p, n, q, o, scale, 1 / scale);
    EXPECT_EQ(broken.i_along, 0);
    EXPECT_EQ(broken.j_across, 0);
    // Infinity instead of NaN lets the result take part in comparisons: a test such as distance2 <
    // limit treats the pair as disagreeing.
    EXPECT_EQ(broken.distance2, INFINITY);
}

TEST(PositionTest, origins_lie_on_the_lattice_point_nearest_their_vertex) {
    const TriMesh sphere = test::test_mesh("sphere966.off");
    const double scale = 1.5;
    const auto levels = solve_fields(sphere, {}, scale, 5);
    for (std::size_t l = 0; l < levels.size(); ++l) {
        SCOPED_TRACE(l);
        const HierarchyLevel& level = levels[l];
        for (std::uint32_t v = 0; v < level.size(); ++v) {
            // From the origin to the vertex. Split along q and r, each part may be at most half a
            // spacing, here 0.75; a larger one would mean that another lattice point is nearer.
            const Vec3 d = level.positions[v] - level.position[v];
            const Vec3& q = level.orientation[v];
            const Vec3 r = level.normals[v].cross(q);
            // The factor 1 + 1e-12 allows for rounding when a vertex sits exactly halfway between
            // two lattice points.
            ASSERT_LE(std::abs(q.dot(d)), 0.5 * scale * (1 + 1e-12));
            ASSERT_LE(std::abs(r.dot(d)), 0.5 * scale * (1 + 1e-12));
            // The origin lies in the tangent plane of its vertex, so the offset has no part along
            // the normal.
            ASSERT_NEAR(level.normals[v].dot(d), 0.0, 1e-9);
        }
    }
}

// Where the spacing varies, every level's origins lie on the lattice point
// nearest their vertex at that vertex's own spacing, and a coarse vertex is
// spaced as the mean of its children.
TEST(PositionTest, origins_keep_to_each_vertex_spacing) {
    const TriMesh sphere = test::test_mesh("sphere966.off");
    const double scale = 1.5;
    auto levels = test::hierarchy_from_mesh(sphere);
    std::vector<double> factors;
    // Upper half at spacing 1.5 * 0.5 = 0.75, lower half at 1.5, so some pairs near the equator
    // may mix both.
    for (const Vec3& p : sphere.positions) factors.push_back(p.z() > 0.0 ? 0.5 : 1.0);
    // Fills the factors of every level from those of level 0. It has to run before the position
    // solve, which uses them as spacing.
    set_scale_factors(levels, factors);
    SplitMix64 rng{5};
    solve_orientation_field(levels, 6, rng);
    solve_position_field(levels, 6, rng, scale);
    ASSERT_GT(levels.size(), 2u);
    for (std::size_t l = 0; l < levels.size(); ++l) {
        SCOPED_TRACE(l);
        const HierarchyLevel& level = levels[l];
        ASSERT_EQ(level.scale_factors.size(), level.size());
        for (std::uint32_t v = 0; v < level.size(); ++v) {
            if (l > 0) {
                const auto [c0, c1] = level.children[v];
                const auto& below = levels[l - 1].scale_factors;
                // A plain mean, not weighted by area as merged positions are: children at 0.5 and
                // 1.0 give 0.75. A single child passes its factor on unchanged.
                ASSERT_EQ(level.scale_factors[v],
                          c1 == kNone ? below[c0] : 0.5 * (below[c0] + below[c1]));
            }
            // Half a spacing at this vertex: 0.375 for factor 0.5 and 0.75 for factor 1.
            const double half = 0.5 * scale * level.scale_factors[v] * (1 + 1e-12);
            const Vec3 d = level.positions[v] - level.position[v];
            const Vec3& q = level.orientation[v];
            const Vec3 r = level.normals[v].cross(q);
            ASSERT_LE(std::abs(q.dot(d)), half);
            ASSERT_LE(std::abs(r.dot(d)), half);
        }
    }
}

// Corners have a lattice point on their target; line vertices a lattice line
// through it along their direction.
TEST(PositionTest, lattices_pass_through_feature_targets) {
    const TriMesh plane = fixtures::plane(10);
    const double scale = 1.7;
    const auto levels = solve_fields(plane, borders(plane), scale, 2);
    const HierarchyLevel& fine = levels[0];
    std::size_t corners = 0, lines = 0;
    for (std::uint32_t v = 0; v < fine.size(); ++v) {
        const FieldConstraints& c = fine.constraints;
        // Weight 0 means no feature here, so the target is not read.
        if (c.position_weights[v] == 0) continue;
        const Vec3& n = fine.normals[v];
        const Vec3& q = fine.orientation[v];
        const Vec3 r = n.cross(q);
        // Moves the target along the normal into the vertex's tangent plane, where the lattice
        // lives.
        const Vec3 t = c.position_targets[v] - n * (c.position_targets[v] - fine.positions[v]).dot(n);
        // Measured in spacings, so a whole number along an axis means that the target lies on a
        // lattice line.
        const Vec3 d = (t - fine.position[v]) / scale;
        // A position target without a direction marks a corner. It is pinned both ways, so both
        // coordinates must be whole.
        if (c.direction_weights[v] == 0) {
            ++corners;
            EXPECT_NEAR(off_whole(q.dot(d)), 0.0, 1e-9) << v;
            EXPECT_NEAR(off_whole(r.dot(d)), 0.0, 1e-9) << v;
        } else {
            ++lines;
            // Along the line the lattice may slide freely; only the distance across it must be a
            // whole number of spacings.
            const Vec3 across = n.cross(c.direction_targets[v]);
            EXPECT_NEAR(off_whole(across.dot(d)), 0.0, 1e-9) << v;
        }
    }
    EXPECT_EQ(corners, 4u);
    // The border has 4 * 10 = 40 vertices: 4 corners and 36 on the sides.
    EXPECT_EQ(lines, 36u);
}

TEST(PositionTest, a_flat_square_grid_settles_on_one_lattice) {
    const TriMesh plane = fixtures::plane(16);
    const double scale = 2.0;
    const auto levels = solve_fields(plane, {}, scale, 1);
    const HierarchyLevel& fine = levels[0];
    std::size_t n_links = 0, n_agree = 0;
    for (std::uint32_t v = 0; v < fine.size(); ++v)
        for (const HierarchyLink& link : fine.links_of(v)) {
            const std::uint32_t j = link.neighbour;
            const LatticeCompat c = position_compat(
                fine.positions[v], fine.normals[v], fine.orientation[v], fine.position[v],
                fine.positions[j], fine.normals[j], fine.orientation[j], fine.position[j], scale,
                1 / scale);
            ++n_links;
            // Squared form of a distance under 1% of the spacing, here 0.02. A few links may
            // disagree where separately settled regions meet, hence the 95% below.
            if (c.distance2 < 1e-4 * scale * scale) ++n_agree;
        }
    EXPECT_GT(double(n_agree), 0.95 * double(n_links));
}

// The colours of the larger levels are split over the workers, so a colour
// whose vertices read each other would show here.
TEST(PositionTest, fields_depend_on_the_seed_only) {
    struct Case {
        const char* mesh;
        std::optional<double> crease_deg;  // features: borders, and creases above this
        double scale;
    };
    const Case cases[] = {{"cylinder.off", std::nullopt, 0.3}, {"fandisk.off", 40.0, 0.6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mesh);
        const TriMesh mesh = test::test_mesh(c.mesh);
        std::optional<double> angle;
        if (c.crease_deg) angle = *c.crease_deg * std::numbers::pi / 180.0;
        const auto features = feature_edges(mesh, build_topology(mesh), angle, true);
        ASSERT_FALSE(features.empty());
        std::vector<HierarchyLevel> serial, parallel;
        {
            // The limit holds only while this object lives, so each solve has its own block and
            // the two limits never overlap.
            tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
            serial = solve_fields(mesh, features, c.scale, 9);
        }
        {
            tbb::global_control eight(tbb::global_control::max_allowed_parallelism, 8);
            parallel = solve_fields(mesh, features, c.scale, 9);
        }
        // Stops here on a mismatch, because the loop indexes both lists with one counter.
        ASSERT_EQ(serial.size(), parallel.size());
        for (std::size_t l = 0; l < serial.size(); ++l) {
            EXPECT_EQ(serial[l].children, parallel[l].children);
            // Exact equality, with no tolerance: the thread count must not change even the last
            // bit.
            EXPECT_TRUE(serial[l].orientation == parallel[l].orientation);
            EXPECT_TRUE(serial[l].position == parallel[l].position);
        }
        const auto other = solve_fields(mesh, features, c.scale, 10);
        // A second seed has to give different origins; otherwise a solver that ignored its seed
        // would pass the checks above.
        EXPECT_FALSE(other[0].position == serial[0].position);
    }
}

TEST(PositionTest, prolongation_moves_parent_origins_onto_child_planes) {
    auto levels = test::hierarchy_from_mesh(test::test_mesh("sphere966.off"));
    ASSERT_GE(levels.size(), 2u);
    SplitMix64 rng{4};
    // The position solve needs directions on every level, even when it makes no sweep.
    solve_orientation_field(levels, 1, rng);
    solve_position_field(levels, 0, rng, 1.0);  // no sweep: random starts and hand-downs only
    const HierarchyLevel& coarse = levels[1];
    const HierarchyLevel& fine = levels[0];
    for (std::uint32_t i = 0; i < coarse.size(); ++i)
        for (const std::uint32_t c : coarse.children[i]) {
            if (c == kNone) continue;
            const Vec3 offset = fine.position[c] - coarse.position[i];
            // The step from the parent's origin to the child's runs along the child's normal, and
            // the next check puts the end in the child's tangent plane. Together they describe a
            // perpendicular projection, with no snapping to the nearest lattice point.
            EXPECT_NEAR(offset.cross(fine.normals[c]).norm(), 0.0, 1e-12);
            EXPECT_NEAR((fine.position[c] - fine.positions[c]).dot(fine.normals[c]), 0.0, 1e-12);
        }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
