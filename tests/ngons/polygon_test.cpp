/*
 * Drives the planar polygon helpers with outlines drawn in 2D, which `lay` places into a chosen 3D
 * plane before the shape and subdivision tests see them. Running the same outline in several
 * planes shows that a verdict depends on the outline and its winding about the normal, not on
 * where it lies. Further tests check the plane basis that projection relies on, the fault raised
 * for bad indices or flag lists, and the chaining of directed edges into one closed loop.
 */
#include "ngons/polygon.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using Points = std::vector<Vec2>;
// 0.1 degrees in radians, about 0.00175. The outlines below are counted as backward or not against
// this limit.
constexpr double kDefaultTurn = 0.1 * std::numbers::pi / 180.0;

// Corners run counter-clockwise on the unit circle from (1, 0), each turning forward by 360 / n
// degrees: 120 for a triangle, 9 for n = 40.
Points regular(int n) {
    Points p;
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * std::numbers::pi * k / n;
        p.emplace_back(std::cos(a), std::sin(a));
    }
    return p;
}

// A polygon laid into 3D on the plane through `centre` with unit normal
// `normal`, its 2D x and y along an in-plane pair chosen apart from the
// plane's own basis, so the tests see it only through projection.
struct Laid {
    // Built from the normalized normal, since `lay` also accepts normals that are not of unit
    // length.
    PolygonPlane plane;
    std::vector<Vec3> positions;
    // Indices into `positions` in outline order; for n points they are 0 to n - 1, and index n is
    // the unused extra position.
    std::vector<std::uint32_t> corners;
};

Laid lay(const Points& points, const Vec3& normal, const Vec3& centre) {
    const Vec3 n = normal.normalized();
    // The helper axis must not be nearly parallel to n, or the cross product below would shrink
    // towards zero and its direction would be lost.
    const Vec3 helper = std::abs(n.x()) < 0.9 ? Vec3::UnitX() : Vec3::UnitY();
    const Vec3 x = n.cross(helper).normalized();
    // With y = n x x the pair is right-handed about n, so a counter-clockwise 2D outline stays
    // counter-clockwise seen from the normal's side. Swapping the factors would turn every
    // expected verdict round.
    const Vec3 y = n.cross(x);
    Laid laid{.plane = make_polygon_plane(n, centre)};
    for (const Vec2& p : points) {
        laid.corners.push_back(std::uint32_t(laid.positions.size()));
        laid.positions.push_back(centre + p.x() * x + p.y() * y);
    }
    // A position no corner names, so indices are not positions' order.
    laid.positions.push_back(Vec3(1e9, 1e9, 1e9));
    return laid;
}

bool shape_ok(const Laid& l, double max_turn) {
    return polygon_shape_ok(l.plane, l.positions, l.corners, max_turn);
}

// Gives all corners the same flag, 0 for free or 1 for held; mixed flags are passed to the
// function directly in a later test.
bool subdivision_ok(const Laid& l, std::uint8_t flag) {
    const std::vector<std::uint8_t> flags(l.corners.size(), flag);
    return polygon_subdivision_ok(l.plane, l.positions, l.corners, flags);
}

// Some of these are not unit length, and -z looks at the plane from the other side.
const Vec3 kPlaneNormals[] = {Vec3::UnitZ(), Vec3(0.3, -0.5, 0.81), Vec3(0.0, 0.0, -1.0),
                              Vec3(-0.2, 0.9, -0.1)};

TEST(PolygonTest, plane_basis_is_right_handed_and_orthonormal) {
    // Covers both z directions and a normal just 1e-9 off -z, where a basis formula that divides
    // by 1 + n.z would break down.
    const Vec3 normals[] = {Vec3::UnitZ(),  -Vec3::UnitZ(),        Vec3::UnitX(),
                            Vec3(0, 0, -0.0) + Vec3::UnitY(),      Vec3(1, 2, 3).normalized(),
                            Vec3(1, -2, -3).normalized(),          Vec3(1e-9, 0, -1).normalized()};
    for (const Vec3& n : normals) {
        SCOPED_TRACE(testing::Message() << n.transpose());
        const PolygonPlane p = make_polygon_plane(n, Vec3(1, 2, 3));
        EXPECT_NEAR(p.u.norm(), 1.0, 1e-12);
        EXPECT_NEAR(p.v.norm(), 1.0, 1e-12);
        EXPECT_NEAR(p.u.dot(n), 0.0, 1e-12);
        EXPECT_NEAR(p.u.dot(p.v), 0.0, 1e-12);
        // Lengths and right angles alone would also accept the mirrored pair; u x v = n settles
        // the handedness.
        EXPECT_NEAR((p.u.cross(p.v) - n).norm(), 0.0, 1e-12);
        EXPECT_EQ(p.centre, Vec3(1, 2, 3));
        // The point lies 5 off the plane on purpose: projection has to drop the normal part and
        // return just the in-plane steps (2, -3).
        const Vec2 q = project_into_plane(p, Vec3(1, 2, 3) + 2.0 * p.u - 3.0 * p.v + 5.0 * n);
        EXPECT_NEAR(q.x(), 2.0, 1e-12);
        EXPECT_NEAR(q.y(), -3.0, 1e-12);
    }
    // The basis of +z is the plain one, so 2D pictures of the tests hold.
    const PolygonPlane up = make_polygon_plane(Vec3::UnitZ(), Vec3::Zero());
    EXPECT_EQ(up.u, Vec3(0, 1, 0));
    EXPECT_EQ(up.v, Vec3(-1, 0, 0));
}

TEST(PolygonTest, shape_and_subdivision_verdicts) {
    struct Case {
        std::string what;
        Points corners;
        double max_turn;
        // An empty optional leaves that verdict unchecked, here and in the two fields below.
        std::optional<bool> shape;     // polygon_shape_ok
        std::optional<bool> free;      // polygon_subdivision_ok, no corner held
        std::optional<bool> held;      // polygon_subdivision_ok, every corner held
    };
    const Points square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const Points clockwise{{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    // The dents differ in depth: a rise of 0.05 over 1 slopes 2.9 degrees, so the corner turns
    // back by 5.7, while 0.2 gives 11.3 and 22.6. Both exceed 0.1 degrees and fail the shape test,
    // but with the corner held only the deep one fails the subdivision test.
    std::vector<Case> cases = {
        {"square", square, kDefaultTurn, true, true, true},
        {"square, no backward turn allowed", square, 0.0, true, {}, {}},
        {"clockwise square", clockwise, kDefaultTurn, false, false, false},
        {"clockwise square, any turn allowed", clockwise, 2.0, false, {}, {}},
        {"slight dent", {{0, 0}, {1, 0.05}, {2, 0}, {2, 1}, {0, 1}}, kDefaultTurn, false, true, true},
        {"deep dent", {{0, 0}, {1, 0.2}, {2, 0}, {2, 1}, {0, 1}}, kDefaultTurn, false, true, false},
        {"sliver sector", {{0, 0}, {1, 0}, {1, 1}, {0.001, 1}, {0, 1}}, kDefaultTurn, false, {}, true},
        {"L shape", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, kDefaultTurn, false, false, false},
        {"straight corner", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 1}}, kDefaultTurn, true, true, true},
        {"no corners", {}, kDefaultTurn, false, false, false},
        {"two corners", {{0, 0}, {1, 0}}, 1.0, false, false, false},
    };
    // These are convex at every size, so a failure here would point to a limit that depends on the
    // corner count.
    for (int n = 3; n <= 40; ++n)
        cases.push_back({"regular " + std::to_string(n), regular(n), kDefaultTurn, true, true, true});

    for (const Case& c : cases) {
        for (const Vec3& normal : kPlaneNormals) {
            SCOPED_TRACE(c.what + " in plane " + testing::PrintToString(normal.transpose()));
            // The centre is away from the origin, so a projection that forgot to subtract it would
            // show up.
            const Laid laid = lay(c.corners, normal, Vec3(0.5, -2.0, 3.0));
            if (c.shape) {
                EXPECT_EQ(shape_ok(laid, c.max_turn), *c.shape);
            }
            if (c.free) {
                EXPECT_EQ(subdivision_ok(laid, 0), *c.free);
            }
            if (c.held) {
                EXPECT_EQ(subdivision_ok(laid, 1), *c.held);
            }
        }
    }
}

TEST(PolygonTest, shape_test_limits_each_and_all_backward_turns) {
    // Three dents of 0.06 degrees backwards each: every one within 0.1, all
    // together 0.18 <= 0.2 passes; with 0.08 allowed each still passes but
    // all together (0.18 > 0.16) fail.
    Points p{{0, 0}};
    // A rise of 0.25 * tan(0.03 degrees) over a run of 0.25 gives flanks of 0.03 degrees. The
    // outline turns forward by 0.03 at each foot and back by 0.06 at the tip.
    const double dent = 0.03 * std::numbers::pi / 180.0;  // half the backward turn
    for (int k = 1; k <= 3; ++k) {
        p.emplace_back(k - 0.25, 0.0);
        p.emplace_back(k, 0.25 * std::tan(dent));
        p.emplace_back(k + 0.25, 0.0);
    }
    p.emplace_back(4, 0);
    p.emplace_back(4, 2);
    p.emplace_back(0, 2);
    const Laid laid = lay(p, Vec3::UnitZ(), Vec3::Zero());
    EXPECT_TRUE(shape_ok(laid, kDefaultTurn));
    EXPECT_FALSE(shape_ok(laid, 0.08 * std::numbers::pi / 180.0));
    // Here a single dent is already too much, 0.06 against 0.05, so the limit on each corner is
    // broken as well as the one on the sum.
    EXPECT_FALSE(shape_ok(laid, 0.05 * std::numbers::pi / 180.0));
}

TEST(PolygonTest, subdivision_holds_only_flagged_corners) {
    // The deep dent fails only when its dented corner is held: the flags
    // are read per corner, in corner order.
    const Laid laid = lay({{0, 0}, {1, 0.2}, {2, 0}, {2, 1}, {0, 1}}, Vec3::UnitZ(), Vec3::Zero());
    // Flag 1 belongs to the corner at (1, 0.2); the second list is the exact complement, so
    // reading the flags shifted by one would change a verdict.
    const std::vector<std::uint8_t> dent_held{0, 1, 0, 0, 0};
    const std::vector<std::uint8_t> others_held{1, 0, 1, 1, 1};
    EXPECT_FALSE(polygon_subdivision_ok(laid.plane, laid.positions, laid.corners, dent_held));
    EXPECT_TRUE(polygon_subdivision_ok(laid.plane, laid.positions, laid.corners, others_held));
    // Two flags for five corners: a length mismatch has to throw instead of being read past the
    // end.
    const std::vector<std::uint8_t> short_flags{1, 1};
    EXPECT_THROW(polygon_subdivision_ok(laid.plane, laid.positions, laid.corners, short_flags),
                 InternalFault);
}

TEST(PolygonTest, corner_outside_positions_is_an_internal_fault) {
    const Laid laid = lay({{0, 0}, {1, 0}, {1, 1}}, Vec3::UnitZ(), Vec3::Zero());
    // `lay` leaves four positions, the three corners and the extra one, so 7 is out of range while
    // 3 would still be a valid index.
    const std::vector<std::uint32_t> corners{0, 1, 7};
    // The flag count matches the corners, so the throw can come only from the bad index.
    const std::vector<std::uint8_t> flags(3, 0);
    EXPECT_THROW(polygon_shape_ok(laid.plane, laid.positions, corners, kDefaultTurn), InternalFault);
    EXPECT_THROW(polygon_subdivision_ok(laid.plane, laid.positions, corners, flags), InternalFault);
}

// Edges are directed from first to second, and the loop starts at the first vertex of the first
// edge. For {4,1}, {2,3}, {1,2}, {3,4} the walk goes 4, 1, 2, 3 and closes at 4.
TEST(PolygonTest, chain_boundary_loop_cases) {
    using Loop = std::optional<std::vector<std::uint32_t>>;
    struct Case {
        const char* what;
        std::vector<VertexPair> edges;
        Loop loop;
    };
    // A loop counts only if the walk returns to its start and uses all edges: two triangles close
    // after three of six edges, and from 5 the walk runs 1, 2, 1 without coming back to 5.
    const Case cases[] = {
        {"triangle", {{1, 2}, {2, 3}, {3, 1}}, std::vector<std::uint32_t>{1, 2, 3}},
        {"starts at the first edge", {{2, 3}, {3, 1}, {1, 2}}, std::vector<std::uint32_t>{2, 3, 1}},
        {"edges in any order", {{4, 1}, {2, 3}, {1, 2}, {3, 4}}, std::vector<std::uint32_t>{4, 1, 2, 3}},
        {"two loops", {{1, 2}, {2, 3}, {3, 1}, {4, 5}, {5, 6}, {6, 4}}, std::nullopt},
        {"a vertex starts two edges", {{1, 2}, {1, 3}, {3, 1}}, std::nullopt},
        {"fewer than three edges", {{1, 2}, {2, 1}}, std::nullopt},
        {"walk circles without the start", {{5, 1}, {1, 2}, {2, 1}}, std::nullopt},
        {"walk breaks off", {{1, 2}, {2, 3}, {3, 4}}, std::nullopt},
        {"no edges", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chain_boundary_loop(c.edges), c.loop);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
