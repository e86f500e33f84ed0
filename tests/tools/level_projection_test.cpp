#include "tools/level_projection.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using namespace fixtures;

using S = LevelStatus;

// The quad grid of n x n unit squares with its vertices at height z.
PolyMesh lifted_grid(std::uint32_t n, double z) {
    PolyMesh level = quad_grid(n);
    for (Vec3& p : level.positions) p.z() = z;
    return level;
}

// plane(n) moved by `offset`.
TriMesh moved_plane(std::uint32_t n, const Vec3& offset) {
    TriMesh source = plane(n);
    for (Vec3& p : source.positions) p += offset;
    return source;
}

LevelSettings no_measure() { return LevelSettings{.samples = 0}; }

TEST(LevelProjection, HoldsBorderAndCreaseEndsAndSlidesCreaseLines) {
    // A V-shaped valley along x = 2: its faces meet at about 53 degrees, so
    // the valley floor is a crease line. The level floats 0.1 above z = 0.
    TriMesh source = plane(4);
    for (Vec3& p : source.positions) p.z() = 0.5 * std::abs(p.x() - 2.0);
    const PolyMesh level = lifted_grid(4, 0.1);
    const auto g = [](std::uint32_t i, std::uint32_t j) { return grid_vertex(4, i, j); };
    // (2, 1) - (2, 2) - (2, 3): two crease ends and one vertex inside the line.
    const std::vector<CreaseValue> creases = {{g(2, 1), g(2, 2), 1.0},
                                              {g(2, 2), g(2, 3), 1.0},
                                              {g(1, 1), g(1, 1), 1.0},
                                              {g(3, 3), g(3, 2), 0.0}};
    const Result<LevelResult> r = project_level(level, creases, source, no_measure(), nullptr);
    ASSERT_TRUE(r) << display_error(r.error());

    for (std::uint32_t v = 0; v < level.positions.size(); ++v) {
        const auto i = static_cast<std::uint32_t>(level.positions[v].x());
        const auto j = static_cast<std::uint32_t>(level.positions[v].y());
        SCOPED_TRACE(testing::Message() << "vertex (" << i << ", " << j << ")");
        const bool border = i == 0 || j == 0 || i == 4 || j == 4;
        if (border || v == g(2, 1) || v == g(2, 3)) {
            EXPECT_EQ(r->status[v], S::Held);
            EXPECT_EQ(r->positions[v], level.positions[v]);  // exactly, source or not
        } else if (v == g(2, 2)) {
            EXPECT_EQ(r->status[v], S::OnLine);
            EXPECT_NEAR((r->positions[v] - Vec3(2, 2, 0)).norm(), 0.0, 1e-12);
        } else {
            // Degenerate and zero-valued creases do not count: rays place them.
            EXPECT_EQ(r->status[v], S::Moved);
            EXPECT_NEAR(r->positions[v].z(), 0.5 * std::abs(i - 2.0), 1e-12);
        }
    }

    // crease_angle 180 finds no crease line: the line vertex follows its ray.
    LevelSettings blunt = no_measure();
    blunt.crease_angle = 180.0;
    const Result<LevelResult> b = project_level(level, creases, source, blunt, nullptr);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->status[g(2, 2)], S::Moved);
    EXPECT_NEAR(b->positions[g(2, 2)].z(), 0.0, 1e-12);
}

TEST(LevelProjection, RaysThenNearestThenReachThenNotFound) {
    // The middle vertex of a 2 x 2 grid (scale 1, reach 1) over sources
    // placed so that each step of the placement is the first to find one.
    const PolyMesh level = lifted_grid(2, 0.0);
    const std::uint32_t mid = grid_vertex(2, 1, 1);
    struct Case {
        const char* what;
        TriMesh source;
        S status;
        Vec3 position;
    };
    // A single facing triangle under x > 1.5 (missed by the rays).
    const auto side_triangle = [](double x0, double z) {
        TriMesh t;
        t.positions = {Vec3(x0, 0, z), Vec3(x0 + 1, 0, z), Vec3(x0, 2, z)};
        t.triangles = {{0, 1, 2}};
        return t;
    };
    const Case cases[] = {
        {"ray up", moved_plane(2, Vec3(0, 0, 3)), S::Moved, Vec3(1, 1, 3)},
        {"ray down", moved_plane(2, Vec3(0, 0, -7.5)), S::Moved, Vec3(1, 1, -7.5)},
        {"beyond far", moved_plane(2, Vec3(0, 0, -8)), S::NotFound, Vec3(1, 1, 0)},
        {"nearest facing point", side_triangle(1.5, -0.5), S::Moved, Vec3(1.5, 1, -0.5)},
        {"within 4 x reach: along the normal", side_triangle(2.5, -0.5), S::Reached,
         Vec3(1, 1, -0.5)},
        {"reached moves at most reach", side_triangle(2.5, -3.0), S::Reached, Vec3(1, 1, -1)},
        {"nothing within 4 x reach", side_triangle(5.5, 0.0), S::NotFound, Vec3(1, 1, 0)},
    };
    LevelSettings s = no_measure();
    s.stretch = 100.0;  // keep the put-back out of this test
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<LevelResult> r = project_level(level, {}, c.source, s, nullptr);
        ASSERT_TRUE(r) << display_error(r.error());
        EXPECT_EQ(r->status[mid], c.status);
        EXPECT_NEAR((r->positions[mid] - c.position).norm(), 0.0, 1e-12);
    }
}

TEST(LevelProjection, TiesGoUpAndLoneVerticesAreNotFound) {
    // Sources 1 above and 1 below: the ray along +n wins the tie. A vertex
    // that no face uses has scale 0 and finds nothing.
    TriMesh both = moved_plane(2, Vec3(0, 0, 1));
    const TriMesh below = moved_plane(2, Vec3(0, 0, -1));
    const auto base = static_cast<std::uint32_t>(both.positions.size());
    both.positions.insert(both.positions.end(), below.positions.begin(), below.positions.end());
    for (const Tri& t : below.triangles)
        both.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    PolyMesh level = lifted_grid(2, 0.0);
    level.positions.push_back(Vec3(1, 1, 0.5));
    LevelSettings s = no_measure();
    s.stretch = 100.0;
    const Result<LevelResult> r = project_level(level, {}, both, s, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status[grid_vertex(2, 1, 1)], S::Moved);
    EXPECT_NEAR((r->positions[grid_vertex(2, 1, 1)] - Vec3(1, 1, 1)).norm(), 0.0, 1e-12);
    EXPECT_EQ(r->status.back(), S::NotFound);
    EXPECT_EQ(r->positions.back(), Vec3(1, 1, 0.5));
}

TEST(LevelProjection, PutsBackHalfwayEachPassAndFullyOnTheLast) {
    // The middle vertex drops 5 onto the source; its four spokes grow from 1
    // to about 5.1. Each pass halves the drop while a spoke is longer than
    // stretch x 1, so the drop left after k passes is 5 / 2^k.
    const PolyMesh level = lifted_grid(2, 0.0);
    const std::uint32_t mid = grid_vertex(2, 1, 1);
    const TriMesh source = moved_plane(2, Vec3(0, 0, -5));
    struct Case {
        const char* what;
        double stretch, hug, tilt;
        S status;
        double z;
    };
    const Case cases[] = {
        // sqrt(1 + z^2) > 1.0001 while z > 0.01414: 5 / 2^8 fails, 5 / 2^9 passes.
        {"stops when the spokes pass", 1.0001, 0.0, 180.0, S::PutBack, -5.0 / 512.0},
        // Every moved face fails: 11 halvings, then all the way back.
        {"all the way on the last pass", 0.0, 0.0, 180.0, S::PutBack, 0.0},
        // Stretched spokes whose midpoint lies within hug x 1 of the source pass.
        {"hugging the source", 1.0001, 3.0, 180.0, S::Moved, -5.0},
        {"the default stretch", 4.0, 0.0, 180.0, S::PutBack, -2.5},
        // A corner face's area vector is (-z, -z, 2): it turns by less than
        // 10 degrees once |z| < 0.2493, first at 5 / 2^5.
        {"turned faces", 100.0, 0.0, 10.0, S::PutBack, -5.0 / 32.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LevelSettings s = no_measure();
        s.stretch = c.stretch;
        s.hug = c.hug;
        s.tilt = c.tilt;
        const Result<LevelResult> r = project_level(level, {}, source, s, nullptr);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status[mid], c.status);
        EXPECT_NEAR((r->positions[mid] - Vec3(1, 1, c.z)).norm(), 0.0, 1e-12);
        // A full put-back restores the given position bit for bit.
        if (c.stretch == 0.0) {
            EXPECT_EQ(r->positions[mid], level.positions[mid]);
        }
    }
}

TEST(LevelProjection, PutsBackCornersThatStopBeingConvex) {
    // With reach 2 the middle vertex goes to the nearest facing point, the
    // corner (1.9, 0.1) of a triangle off to the side; there it makes the
    // face (1, 0), (2, 0), (2, 1) reflex. Halfway back, at (1.45, 0.55), every
    // face is convex again.
    const PolyMesh level = lifted_grid(2, 0.0);
    const std::uint32_t mid = grid_vertex(2, 1, 1);
    TriMesh source;
    source.positions = {Vec3(1.9, 0.1, 0), Vec3(2.9, -0.9, 0), Vec3(2.9, 0.1, 0)};
    source.triangles = {{0, 1, 2}};
    LevelSettings s = no_measure();
    s.reach = 2.0;
    s.stretch = 100.0;
    const Result<LevelResult> r = project_level(level, {}, source, s, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status[mid], S::PutBack);
    EXPECT_NEAR((r->positions[mid] - Vec3(1.45, 0.55, 0)).norm(), 0.0, 1e-12);
}

TEST(LevelProjection, RefusesBadInputFirstCheckFirst) {
    const PolyMesh level = lifted_grid(1, 0.0);
    PolyMesh bad_face = level;
    bad_face.faces[0][2] = 9;
    const TriMesh source = plane(1);
    const std::vector<CreaseValue> bad_crease = {{0, 4, 1.0}};
    const CageAssignment short_cage{{}, 1, {}};
    const CageAssignment out_of_range{{2}, 2, {}};
    const CageAssignment bad_below{{0}, 1, {0.5, 0.5}};
    struct Case {
        const PolyMesh* level;
        std::vector<CreaseValue> creases;
        TriMesh source;
        const CageAssignment* cage;
        const char* message;
    };
    const Case cases[] = {
        {&bad_face, bad_crease, TriMesh{}, &short_cage,
         "invalid mesh: a face of the level names vertex 9, of 4"},
        {&level, bad_crease, TriMesh{}, nullptr,
         "invalid mesh: a crease names vertices 0 and 4, of 4"},
        {&level, {}, TriMesh{}, &short_cage, "invalid mesh: the source has no triangle"},
        {&level,
         {},
         source,
         &short_cage,
         "invalid mesh: 0 cage faces named for the 1 faces of the level"},
        {&level,
         {},
         source,
         &out_of_range,
         "invalid mesh: a face of the level names cage face 2, of 2"},
        {&level,
         {},
         source,
         &bad_below,
         "invalid mesh: the level below is measured over 2 cage faces, not 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Result<LevelResult> r =
            project_level(*c.level, c.creases, c.source, no_measure(), c.cage);
        ASSERT_FALSE(r);
        EXPECT_EQ(display_error(r.error()), c.message);
    }
}

TEST(LevelProjection, MeasuresThePlacedLevelPerCageFace) {
    const PolyMesh level = lifted_grid(2, 0.25);
    const TriMesh source = plane(2);
    const CageAssignment cage{{0, 0, 1, 1}, 2, {}};
    const Result<LevelResult> r =
        project_level(level, {}, source, LevelSettings{.samples = 2000}, &cage);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->measure && r->cage);
    EXPECT_EQ(r->cage->verdicts.size(), 2u);
    // The held border stays 0.25 up, so the level still misses the source.
    EXPECT_GT(r->measure->missing_p99, LevelSettings{}.target);
    EXPECT_NE(r->advice, LevelAdvice::None);
    EXPECT_NEAR((r->positions[grid_vertex(2, 1, 1)] - Vec3(1, 1, 0)).norm(), 0.0, 1e-12);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
