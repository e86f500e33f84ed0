/*
 * Pins down which faults check_reflection reports on small hand-built meshes, how sort_faults
 * orders them and how summarise_faults condenses them. The small meshes go through the check
 * helper, and the kinds, parts and measures that come back are compared with values worked out
 * from the geometry. Faults of pass 1 belong to poles and the others to faces, so a fault's index
 * is looked up among the faces only after its pass is known. Two larger tests use a jittered mesh
 * from a fixed seed to show that neither the worker count nor the model's scale changes the
 * outcome. The tests share no state and can run in any order.
 */
#include "tools/reflection_faults.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "base/angles.hpp"
#include "base/random.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using u32 = std::uint32_t;
using Kinds = std::vector<FaultKind>;

ReflectionCheck check(const PolyMesh& m, const std::vector<CreaseValue>& creases = {},
                      ReflectionOptions options = {}) {
    return check_reflection(m, creases, options);
}

// Keeps the order and the repeats of the fault list, so comparing against a Kinds value tests the
// number and the sequence of faults too.
Kinds kinds_of(const ReflectionCheck& c) {
    Kinds k;
    for (const auto& f : c.faults) k.push_back(f.kind);
    return k;
}

// Two triangles sharing edge (0, 1), folded along it by `degrees`.
PolyMesh folded_pair(double degrees) {
    const double a = degrees * kRadiansPerDegree;
    PolyMesh m;
    // The first normal is (0, 0, 1) and the second (0, sin a, cos a), so the angle between them is
    // exactly the fold; at 0 degrees the pair is flat.
    m.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0.5, 1, 0),
                   Vec3(0.5, -std::cos(a), std::sin(a))};
    // The second face runs the shared edge from 1 to 0, against the first. That opposite direction
    // makes the two faces consistently oriented.
    m.faces = {{0, 1, 2}, {1, 0, 3}};
    return m;
}

// A regular pentagon of outer radius 1, corner `lifted` raised by `height`.
PolyMesh pentagon(int lifted, double height) {
    PolyMesh m;
    // Corners run counter-clockwise seen from +z. An index outside 0 to 4 for the lifted corner
    // would leave the pentagon flat.
    for (int k = 0; k < 5; ++k)
        m.positions.push_back(Vec3(std::cos(2 * kPi * k / 5), std::sin(2 * kPi * k / 5),
                                   k == lifted ? height : 0.0));
    m.faces = {{0, 1, 2, 3, 4}};
    return m;
}

// n triangles round centre 0 in the plane z = 0, all of them when closed,
// else one left out (the centre lies on the border).
PolyMesh fan(u32 n, bool closed = true) {
    PolyMesh m;
    m.positions.push_back(Vec3(0, 0, 0));
    for (u32 k = 0; k < n; ++k)
        m.positions.push_back(Vec3(std::cos(2 * kPi * k / n), std::sin(2 * kPi * k / n), 0));
    // Rim vertices are 1 to n, and the modulo closes the ring: for n = 5 the last triangle is {0,
    // 5, 1}. When open, that triangle is dropped but its rim vertices stay, so the centre still
    // has five edges.
    for (u32 k = 0; k < (closed ? n : n - 1); ++k) m.faces.push_back({0, 1 + k, 1 + (k + 1) % n});
    return m;
}

TEST(ReflectionFaultsTest, edge_cases_of_the_face_pass) {
    struct Case {
        const char* what;
        PolyMesh mesh;
        std::vector<CreaseValue> creases;
        Kinds kinds;
    };
    PolyMesh flat_square = fixtures::quad_grid(1);
    PolyMesh lifted_quad = fixtures::quad_grid(1);
    // Takes the four corners out of a common plane. No fault is expected, because only faces of
    // five or more corners get the plane test.
    lifted_quad.positions[3].z() = 0.3;
    PolyMesh arrowhead;  // centroid (0.525, 0) lies outside the quad
    arrowhead.positions = {Vec3(0, 0, 0), Vec3(1, 2, 0), Vec3(0.1, 0, 0), Vec3(1, -2, 0)};
    // Listed counter-clockwise, with the reflex corner at (0.1, 0). On the x axis the quad only
    // spans 0 to 0.1, which is why the centroid at 0.525 falls outside and a fan triangle turns
    // over.
    arrowhead.faces = {{0, 3, 2, 1}};
    PolyMesh line;
    line.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0)};
    // The table expects a single fault for these two faces together, so an extra report for either
    // one fails the case.
    line.faces = {{0, 1, 2}, {0, 1}};
    PolyMesh flipped = folded_pair(0);
    // The normals now point in opposite directions although the surface is flat. A plain
    // comparison of normals would read this as a turn of 180 degrees, yet no fault is expected.
    flipped.faces[1] = {0, 1, 3};  // runs the shared edge the same way
    // The two folds bracket the default turn limit: 2 degrees must be reported, once for each
    // face, and 0.5 must not. A crease of 0.999 on the shared edge is sharp enough to silence the
    // 2 degree fold.
    const Case cases[] = {
        {"flat square", flat_square, {}, {}},
        {"quad with a lifted corner: no plane test on quads", lifted_quad, {}, {}},
        {"triangles folded by 2 degrees", folded_pair(2), {},
         {FaultKind::TurnedFaces, FaultKind::TurnedFaces}},
        {"folded across a sharp crease", folded_pair(2), {{0, 1, 0.999}}, {}},
        {"folded by half a degree", folded_pair(0.5), {}, {}},
        {"pentagon with a lifted corner", pentagon(2, 0.1),
         {}, {FaultKind::FaceOffPlane}},
        {"arrowhead quad", arrowhead, {}, {FaultKind::FoldedFan}},
        {"collinear triangle, two-corner face", line, {}, {FaultKind::DegenerateFace}},
        {"flipped neighbour of an unoriented mesh", flipped, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kinds_of(check(c.mesh, c.creases)), c.kinds);
    }
}

TEST(ReflectionFaultsTest, folded_pair_reports_the_shared_edge) {
    const ReflectionCheck c = check(folded_pair(2));
    // Stops the test here on a wrong count, since the faults are indexed further down.
    ASSERT_EQ(c.faults.size(), 2u);
    for (const ReflectionFault& f : c.faults) {
        EXPECT_EQ(f.kind, FaultKind::TurnedFaces);
        EXPECT_NEAR(f.worst, 2.0, 1e-9);
        // Edge 0 of either face is the shared one; the others are border edges.
        ASSERT_FALSE(f.parts.empty());
        // The first number of a part tells an edge (1) from a corner (0), the second is its
        // position within the face.
        EXPECT_EQ(f.parts[0], (FaultPart{1, 0}));
        // Corner parts may be listed at any position, but an edge part must be edge 0, the only
        // one with a neighbour across it.
        for (const FaultPart& p : f.parts) EXPECT_TRUE(p.what == 0 || p.position == 0);
        EXPECT_EQ(f.count, 1u);  // the corners sit on the turned edge
        EXPECT_EQ(f.ring_size, 3u);
    }
    // Both faults have the same kind and the same angle, so the face index decides their order.
    EXPECT_EQ(c.faults[0].index, 0u);
    EXPECT_EQ(c.faults[1].index, 1u);
}

TEST(ReflectionFaultsTest, off_plane_and_fan_faults_name_their_corners) {
    const ReflectionCheck lifted = check(pentagon(2, 0.1));
    ASSERT_EQ(lifted.faults.size(), 1u);
    const ReflectionFault& f = lifted.faults[0];
    // Other corners may be named as well, because the fitted plane tilts towards the raised corner
    // and leaves them off it too.
    EXPECT_NE(std::find(f.parts.begin(), f.parts.end(), FaultPart{0, 2}), f.parts.end());
    EXPECT_EQ(f.count, f.parts.size());
    EXPECT_GT(f.worst, 0.0);
    // A corner raised by 0.1 at radius 1 stands at atan(0.1), about 5.71 degrees, above the
    // original plane. The fitted plane takes up part of that, so the reported angle must be
    // smaller.
    EXPECT_LT(f.worst, std::atan(0.1) * kDegreesPerRadian);

    // A pentagon with one short edge: its fan thins out.
    PolyMesh thin;
    // The centroid is (0.41, 0.6), so the fan triangle on the edge of length 0.05 has area 0.5 *
    // 0.05 * 0.4 = 0.01. The mean over five triangles of a unit square is 0.2, which gives a ratio
    // of 0.05.
    thin.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0.05, 1, 0), Vec3(0, 1, 0)};
    thin.faces = {{0, 1, 2, 3, 4}};
    const ReflectionCheck t = check(thin);
    ASSERT_EQ(kinds_of(t), (Kinds{FaultKind::ThinFan}));
    EXPECT_LT(t.faults[0].worst, 0.15);
    EXPECT_GT(t.faults[0].worst, 0.0);
}

TEST(ReflectionFaultsTest, poles_examined_and_turned) {
    struct Case {
        const char* what;
        PolyMesh mesh;
        std::vector<CreaseValue> creases;
        // Vertices the check examined as poles, whether or not they turned out faulty; a flat
        // valence-5 vertex counts here without giving a fault.
        std::uint64_t poles;
        std::size_t pole_faults;
    };
    const PolyMesh box = fixtures::box_quads(Vec3(0, 0, 0), Vec3(1, 1, 1), {2, 2, 2});
    std::vector<CreaseValue> box_creases;
    // Every edge at a box corner is on the box's rim: crease them all.
    for (u32 v = 0; v < box.positions.size(); ++v) {
        const Vec3& p = box.positions[v];
        // Counts the box sides through the vertex: 3 at a corner, 2 along a rim, 1 inside a side.
        const int on_faces = (p.x() == 0 || p.x() == 1) + (p.y() == 0 || p.y() == 1) +
                             (p.z() == 0 || p.z() == 1);
        if (on_faces < 3) continue;
        // With two cells along each side the coordinates are 0, 0.5 and 1, all exact in binary, so
        // comparing the distance with == is sound. Each of the 8 corners finds its three rim
        // neighbours, 24 creases in all.
        for (u32 w = 0; w < box.positions.size(); ++w)
            if ((box.positions[w] - p).norm() == 0.5) box_creases.push_back({v, w, 1.0});
    }
    // One sharp edge leaves a vertex among the examined poles, two take it out. That is why
    // creasing the three rim edges at the box corners brings the count from 8 to 0.
    const Case cases[] = {
        {"flat valence-5 vertex", fan(5), {}, 1, 0},
        {"flat valence-3 vertex", fan(3), {}, 1, 0},
        {"valence 4 is never examined", fan(4), {}, 0, 0},
        {"valence 5 on a border", fan(5, false), {}, 0, 0},
        {"valence 5 with two sharp edges", fan(5), {{0, 1, 1.0}, {0, 3, 1.0}}, 0, 0},
        {"valence 5 with one sharp edge", fan(5), {{0, 1, 1.0}}, 1, 0},
        {"box corners", box, {}, 8, 8},
        {"box corners on creases", box, box_creases, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReflectionCheck r = check(c.mesh, c.creases);
        EXPECT_EQ(r.pole_count, c.poles);
        std::size_t poles = 0;
        for (const auto& f : r.faults) {
            if (f.kind != FaultKind::PoleTurn) continue;
            ++poles;
            EXPECT_EQ(f.pass, 1);
            EXPECT_EQ(f.count, 3u);  // the three sides of a box corner
            // The averaged normal at a corner is (1, 1, 1) / sqrt(3) and each side's normal is an
            // axis, so the angle is acos(0.577), about 54.74 degrees.
            EXPECT_NEAR(f.worst, std::acos(1 / std::sqrt(3.0)) * kDegreesPerRadian, 1e-9);
            EXPECT_NEAR(f.inner_radius, 0.5, 1e-12);
            EXPECT_EQ(f.ring_size, 3u);
        }
        // Without this count the loop above would pass on a box that reported no pole fault at
        // all.
        EXPECT_EQ(poles, c.pole_faults);
    }
}

TEST(ReflectionFaultsTest, faults_sort_by_group_worst_kind_pass_and_index) {
    const auto fault = [](FaultKind kind, u32 pass, u32 index, double worst) {
        ReflectionFault f;
        f.kind = kind;
        f.pass = std::uint8_t(pass);
        f.index = index;
        f.worst = worst;
        return f;
    };
    // Deliberately shuffled, with four faults sharing the worst value 5 so that the later sort
    // keys have to decide.
    std::vector<ReflectionFault> faults{
        fault(FaultKind::ThinFan, 0, 1, 0.1),      fault(FaultKind::PoleTurn, 1, 0, 5),
        fault(FaultKind::TurnedFaces, 0, 7, 5),    fault(FaultKind::FaceOffPlane, 0, 9, 5),
        fault(FaultKind::TurnedFaces, 0, 3, 5),    fault(FaultKind::TurnedFaces, 0, 2, 9),
        fault(FaultKind::FoldedFan, 0, 4, -0.5),   fault(FaultKind::FoldedFan, 0, 5, -2),
        fault(FaultKind::DegenerateFace, 0, 8, 0), fault(FaultKind::ThinFan, 0, 0, 0.05),
    };
    sort_faults(faults);
    std::vector<std::pair<FaultKind, u32>> order;
    for (const auto& f : faults) order.push_back({f.kind, f.index});
    // Three groups show here: degenerate and folded faces, then the angle faults, then thin fans.
    // Angles sort from largest to smallest, but fan values from smallest to largest, because a
    // lower ratio is worse: -2 comes before -0.5 and 0.05 before 0.1. Among the angles equal to 5
    // the kind decides first, and the index then puts face 3 before face 7.
    const std::vector<std::pair<FaultKind, u32>> expected{
        {FaultKind::DegenerateFace, 8}, {FaultKind::FoldedFan, 5},   {FaultKind::FoldedFan, 4},
        {FaultKind::TurnedFaces, 2},    {FaultKind::FaceOffPlane, 9}, {FaultKind::TurnedFaces, 3},
        {FaultKind::TurnedFaces, 7},    {FaultKind::PoleTurn, 0},    {FaultKind::ThinFan, 0},
        {FaultKind::ThinFan, 1}};
    EXPECT_EQ(order, expected);
}

TEST(ReflectionFaultsTest, summaries_per_kind) {
    ReflectionCheck c;
    c.pole_count = 4;
    const FaultSummary empty = summarise_faults(c, 3);
    EXPECT_EQ(empty.crease_count, 3u);
    EXPECT_EQ(empty.pole_count, 4u);
    for (const KindSummary& k : empty.kinds) {
        EXPECT_EQ(k.count, 0u);
        // A kind without faults has no worst or median value, which keeps it distinct from a
        // measured 0.
        EXPECT_FALSE(k.worst.has_value());
        EXPECT_FALSE(k.median.has_value());
    }
    for (double w : {3.0, 1.0}) {
        ReflectionFault f;
        f.kind = FaultKind::TurnedFaces;
        f.worst = w;
        c.faults.push_back(f);
    }
    for (double w : {0.1, 0.02, 0.07}) {
        ReflectionFault f;
        f.kind = FaultKind::ThinFan;
        f.worst = w;
        c.faults.push_back(f);
    }
    const FaultSummary s = summarise_faults(c, std::nullopt);
    EXPECT_FALSE(s.crease_count.has_value());
    EXPECT_EQ(s.kinds[3].count, 2u);
    // With an even count the median is the mean of the middle two, here (1 + 3) / 2.
    EXPECT_EQ(s.kinds[3].median, 2.0);
    EXPECT_EQ(s.kinds[3].worst, 3.0);
    EXPECT_EQ(s.kinds[5].count, 3u);
    EXPECT_EQ(s.kinds[5].median, 0.07);
    // For thin fans the worst value is the smallest, whereas for turned faces above it is the
    // largest.
    EXPECT_EQ(s.kinds[5].worst, 0.02);
}

// A jittered grid of quads with some faces split into triangles and some
// pairs joined into hexagons, so every kind can show.
PolyMesh jittered_mix(std::uint32_t n, double jitter) {
    PolyMesh grid = fixtures::quad_grid(n);
    SplitMix64 rng{7};
    const auto draw = [&] { return 2.0 * next_f64(rng) - 1.0; };
    for (Vec3& p : grid.positions) {
        // Drawn in separate declarators because the order in which function arguments are
        // evaluated is unspecified. Drawing inside the Vec3 call could give a different mesh with
        // another compiler.
        const double x = draw(), y = draw(), z = draw();
        p += jitter * Vec3(x, y, z);
    }
    PolyMesh m{grid.positions, {}};
    for (std::size_t f = 0; f < grid.faces.size(); ++f) {
        const auto& q = grid.faces[f];
        // Tested before the join, so a face that meets both conditions is split: 31 % 5 is 1 and
        // 31 % 7 is 3, and it becomes two triangles.
        if (f % 5 == 1) {
            m.faces.push_back({q[0], q[1], q[2]});
            m.faces.push_back({q[0], q[2], q[3]});
        } else if (f % 7 == 3 && f + 1 < grid.faces.size() && (f + 1) % n != 0) {
            // Advancing f uses up the right-hand neighbour so that it isn't added again by itself.
            // The row test above keeps the pair from wrapping round the grid's edge.
            const auto& r = grid.faces[++f];
            // Walks round both quads and leaves out their common edge, where q[1] is r[0] and q[2]
            // is r[3].
            m.faces.push_back({q[0], r[0], r[1], r[2], q[2], q[3]});
        } else {
            m.faces.push_back(q);
        }
    }
    return m;
}

TEST(ReflectionFaultsTest, kinds_keep_to_their_face_sizes_and_workers_do_not_matter) {
    const PolyMesh m = jittered_mix(40, 0.2);
    ReflectionCheck one, eight;
    // The arena caps the concurrency of the parallel work started inside it, so the same check
    // runs once with one thread and once with up to eight.
    tbb::task_arena(1).execute([&] { one = check(m); });
    tbb::task_arena(8).execute([&] { eight = check(m); });
    ASSERT_EQ(one.faults.size(), eight.faults.size());
    std::array<std::size_t, kFaultKinds> seen{};
    for (std::size_t i = 0; i < one.faults.size(); ++i) {
        const ReflectionFault& f = one.faults[i];
        const ReflectionFault& g = eight.faults[i];
        EXPECT_EQ(f.kind, g.kind);
        EXPECT_EQ(f.index, g.index);
        EXPECT_EQ(f.parts, g.parts);
        // Compares the bits, which is stricter than ==: even 0.0 against -0.0 would fail. A sum
        // whose order depended on scheduling would show up here.
        EXPECT_EQ(std::memcmp(&f.worst, &g.worst, sizeof(double)), 0);
        ++seen[int(f.kind)];
        // The index of a pole fault isn't a face index, so it must not reach the lookup in m.faces
        // below.
        if (f.pass == 1) continue;
        const std::size_t n = m.faces[f.index].size();
        EXPECT_EQ(f.ring_size, n);
        if (f.kind == FaultKind::FoldedFan || f.kind == FaultKind::ThinFan) {
            EXPECT_GE(n, 4u);
        }
        if (f.kind == FaultKind::FaceOffPlane) {
            EXPECT_GE(n, 5u);
        }
        if (f.kind == FaultKind::TurnedFaces) {
            EXPECT_NE(n, 4u);
        }
        if (i > 0) {
            // The neighbours go in reversed, so the sort has to swap them back. This shows that
            // the list returned by the check already follows the order of sort_faults.
            std::vector<ReflectionFault> pair{one.faults[i], one.faults[i - 1]};
            sort_faults(pair);
            EXPECT_EQ(pair[0].index, one.faults[i - 1].index);
        }
    }
    EXPECT_EQ(one.pole_count, eight.pole_count);
    EXPECT_GE(one.pole_count, seen[int(FaultKind::PoleTurn)]);
    // These kinds must really occur, or the conditions in the loop would hold without having
    // tested anything.
    EXPECT_GT(seen[int(FaultKind::TurnedFaces)], 0u);
    EXPECT_GT(seen[int(FaultKind::FaceOffPlane)], 0u);
    EXPECT_GT(seen[int(FaultKind::PoleTurn)], 0u);
}

// Scaled by a power of two the digits stay as they are, so the faults must
// be the same, their radii scaled; a genuinely degenerate face (a sliver
// one corner of which sits on the opposite side) stays degenerate at every
// scale.
TEST(ReflectionFaultsTest, faults_scale_with_the_model) {
    PolyMesh m = jittered_mix(40, 0.2);
    // Copies the corners as new vertices rather than reusing the grid's own, so the sliver has no
    // neighbours and leaves the faults of the other faces unchanged.
    m.positions.push_back(m.positions[m.faces[0][0]]);
    m.positions.push_back(m.positions[m.faces[0][1]]);
    m.positions.push_back(0.5 * (m.positions[m.faces[0][0]] + m.positions[m.faces[0][1]]));
    const auto first = static_cast<u32>(m.positions.size() - 3);
    m.faces.push_back({first, first + 1, first + 2});
    const ReflectionCheck one = check(m);
    ASSERT_FALSE(one.faults.empty());
    std::size_t degenerate = 0;
    for (const auto& f : one.faults) degenerate += f.kind == FaultKind::DegenerateFace;
    // The sliver is the only one, so the jittered grid itself contributes no degenerate face.
    EXPECT_EQ(degenerate, 1u);
    // 2^66 is about 7e19 and 2^-66 about 1e-20, so an absolute length threshold anywhere in the
    // check would change the faults at one end or the other.
    for (const int e : {-66, -40, 40, 66}) {
        SCOPED_TRACE(e);
        const double s = std::ldexp(1.0, e);
        PolyMesh scaled = m;
        for (Vec3& p : scaled.positions) p *= s;
        const ReflectionCheck out = check(scaled);
        ASSERT_EQ(kinds_of(out), kinds_of(one));
        EXPECT_EQ(out.pole_count, one.pole_count);
        for (std::size_t i = 0; i < out.faults.size(); ++i) {
            EXPECT_EQ(out.faults[i].index, one.faults[i].index);
            // Compared exactly, since multiplying by a power of two changes only the exponent and
            // adds no rounding.
            EXPECT_EQ(out.faults[i].outer_radius, s * one.faults[i].outer_radius);
        }
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
