/*
 * Pins the lookup tables built from a mesh and its creases, and the geometric questions asked of
 * them. build_reflection_context derives edges, faces per edge and vertex, marks, borders,
 * orientation and face normals in one go; the free functions then read that context. Positions are
 * shared with the mesh until the first move, after which the context works on its own copy. Later
 * tests check which directions flat faces leave a vertex and how far faces turn from a given
 * normal.
 */
#include "tools/reflection_context.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/angles.hpp"
#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using u32 = std::uint32_t;
using List = std::vector<u32>;

PolyMesh two_quads() {
    // Two unit quads side by side in z = 0, sharing edge (1, 4).
    PolyMesh m;
    m.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0),
                   Vec3(0, 1, 0), Vec3(1, 1, 0), Vec3(2, 1, 0)};
    // Both faces run the same way round, so the shared edge is used as 1 to 4 by one and as 4 to 1
    // by the other, which is what counts as oriented.
    m.faces = {{0, 1, 4, 3}, {1, 2, 5, 4}};
    return m;
}

// The lookup uses (4, 1) although the edge is stored as (1, 4), so vertex order must not matter.
// Vertices 1 and 4 also lie on two border edges each, so a sharp count of 1 shows that borders are
// not counted there.
bool shared_edge_sharp(const std::vector<CreaseValue>& creases) {
    const PolyMesh m = two_quads();
    const ReflectionContext ctx = build_reflection_context(m, creases, 0.999);
    const auto e = find_edge(ctx, 4, 1);
    EXPECT_TRUE(e.has_value());
    return ctx.marked_edges[*e] && ctx.sharp_count[1] == 1 && ctx.sharp_count[4] == 1;
}

TEST(ReflectionContextTest, crease_values_decide_which_edges_are_sharp) {
    struct Case {
        const char* what;
        std::vector<CreaseValue> creases;
        bool sharp;
    };
    // Repeated creases on a pair combine by their minimum, in either vertex order, and the result
    // must reach 0.999. The float nearest 0.999 is slightly larger once widened to double, so it
    // passes. NaN never reaches the limit.
    const Case cases[] = {
        {"no crease", {}, false},
        {"1.0", {{1, 4, 1.0}}, true},
        {"reversed pair", {{4, 1, 1.0}}, true},
        {"0.5 and 1.0 on one pair: the smaller counts", {{1, 4, 1.0}, {4, 1, 0.5}}, false},
        {"1.0 twice", {{1, 4, 1.0}, {4, 1, 1.0}}, true},
        {"0.999 as f32", {{1, 4, double(0.999f)}}, true},
        {"0.9989999 as f32", {{1, 4, double(0.9989999f)}}, false},
        {"NaN", {{1, 4, std::numeric_limits<double>::quiet_NaN()}}, false},
        {"a pair that is no edge", {{0, 5, 1.0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shared_edge_sharp(c.creases), c.sharp);
    }
    // A pair that is no edge changes nothing at all.
    const PolyMesh m = two_quads();
    const ReflectionContext plain = build_reflection_context(m, {}, 0.999);
    const std::vector<CreaseValue> off{{0, 5, 1.0}};
    const ReflectionContext with = build_reflection_context(m, off, 0.999);
    EXPECT_EQ(plain.marked_edges, with.marked_edges);
    EXPECT_EQ(plain.sharp_count, with.sharp_count);
}

TEST(ReflectionContextTest, lists_edges_faces_and_neighbours_in_order) {
    const PolyMesh m = two_quads();
    const ReflectionContext ctx = build_reflection_context(m, {}, 0.999);
    EXPECT_EQ(ctx.edges, (std::vector<EdgeKey>{
                             {0, 1}, {0, 3}, {1, 2}, {1, 4}, {2, 5}, {3, 4}, {4, 5}}));
    // One offset more than there are edges: edge i owns the entries from offset i up to offset i +
    // 1. Edge 3, the shared one, spans 3 to 5 and so has two faces.
    EXPECT_EQ(ctx.edge_face_offsets, (std::vector<std::uint64_t>{0, 1, 2, 3, 5, 6, 7, 8}));
    EXPECT_EQ(List(faces_of_edge(ctx, 4, 1).begin(), faces_of_edge(ctx, 4, 1).end()), (List{0, 1}));
    EXPECT_TRUE(faces_of_edge(ctx, 0, 4).empty());
    EXPECT_EQ(List(neighbours_of(ctx, 4).begin(), neighbours_of(ctx, 4).end()), (List{1, 3, 5}));
    EXPECT_EQ(List(faces_of_vertex(ctx, 4).begin(), faces_of_vertex(ctx, 4).end()), (List{0, 1}));
    // Border edges are marked even without a crease; only the shared edge, index 3, stays
    // unmarked. That is why vertex 1 drops out of the marked neighbours of 4.
    EXPECT_EQ(ctx.marked_edges, (std::vector<char>{1, 1, 1, 0, 1, 1, 1}));
    EXPECT_EQ(marked_neighbours(ctx, 4), (List{3, 5}));
    EXPECT_TRUE(ctx.oriented);
    // The lists are joined in the order asked, and repeated faces are kept.
    EXPECT_EQ(faces_of_vertices(ctx, List{4, 1, 0}), (List{0, 1, 0, 1, 0}));
    ASSERT_TRUE(ctx.face_normals[0].has_value());
    EXPECT_EQ(*ctx.face_normals[0], Vec3(0, 0, 1));
}

TEST(ReflectionContextTest, odd_faces_and_orientation) {
    struct Case {
        const char* what;
        std::vector<std::vector<u32>> faces;
        bool oriented;
        std::vector<char> border;  // of vertices 0 .. 3
    };
    // Orientation fails when two faces run an edge the same way or when more than two faces share
    // it. A border edge is one with a single use: in the third row both edges at vertex 1 are used
    // twice, so vertex 1 is off the border although the mesh is not oriented.
    const Case cases[] = {
        {"consistent pair", {{0, 1, 2}, {0, 2, 3}}, true, {1, 1, 1, 1}},
        {"shared edge run the same way", {{0, 1, 2}, {0, 3, 2}}, false, {1, 1, 1, 1}},
        {"edge of three faces", {{0, 1, 2}, {0, 2, 3}, {2, 0, 1}}, false, {1, 0, 1, 1}},
        // Uses (0,1) twice opposite ways: not a border edge.
        {"face of two corners", {{0, 1}}, true, {0, 0, 0, 0}},
        {"empty and one-corner faces", {{}, {2}}, true, {0, 0, 0, 0}},
    };
    PolyMesh m;
    m.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.faces = c.faces;
        const ReflectionContext ctx = build_reflection_context(m, {}, 0.999);
        EXPECT_EQ(ctx.oriented, c.oriented);
        EXPECT_EQ(ctx.border, c.border);
        for (std::size_t f = 0; f < c.faces.size(); ++f)
            EXPECT_EQ(ctx.face_normals[f].has_value(), c.faces[f].size() >= 3);
    }
    // A face naming vertex 0 twice: listed once for 0, one edge use per
    // consecutive pair of different vertices.
    m.faces = {{0, 1, 0, 2, 3}};
    const ReflectionContext ctx = build_reflection_context(m, {}, 0.999);
    EXPECT_EQ(faces_of_vertex(ctx, 0).size(), 1u);
    // The pairs are 0-1, 1-0, 0-2, 2-3 and 3-0. Edge (0, 1) takes two of the five uses, both from
    // the same face.
    EXPECT_EQ(ctx.edge_faces.size(), 5u);
    EXPECT_EQ(faces_of_edge(ctx, 0, 1).size(), 2u);
}

TEST(ReflectionContextTest, offsets_hold_more_than_u32_can) {
    const u32 big = std::numeric_limits<u32>::max();
    const std::vector<u32> counts{big, big, 3};
    // In 32 bits the sum of the first two counts would wrap to 4294967294 and the offsets would
    // run backwards.
    EXPECT_EQ(prefix_offsets(counts),
              (std::vector<std::uint64_t>{0, big, 2ull * big, 2ull * big + 3}));
    EXPECT_EQ(prefix_offsets({}), (std::vector<std::uint64_t>{0}));
}

TEST(ReflectionContextTest, moves_copy_positions_once_and_undo_exactly) {
    const PolyMesh m = fixtures::quad_grid(3);
    ReflectionContext ctx = build_reflection_context(m, {}, 0.999);
    const auto normals = ctx.face_normals;
    // The context points at the mesh's own positions here, so the mesh must outlive it.
    EXPECT_EQ(&ctx.positions(), &m.positions);
    const std::vector<MoveRecord> moves{{5, Vec3(1.2, 1.1, 0.3)}, {6, Vec3(2, 1, -0.2)},
                                        {5, Vec3(0.9, 1.3, 0.1)}};
    const std::vector<MoveRecord> replaced = apply_moved_positions(ctx, moves);
    EXPECT_NE(&ctx.positions(), &m.positions);
    EXPECT_EQ(m.positions[5], Vec3(1, 1, 0));  // the mesh is never written
    EXPECT_EQ(ctx.positions()[5], Vec3(0.9, 1.3, 0.1));
    EXPECT_EQ(replaced[2].position, Vec3(1.2, 1.1, 0.3));
    EXPECT_NE(ctx.face_normals, normals);
    // Vertex 5 moved twice, so the undo must run backwards. In forward order its last write would
    // be (1.2, 1.1, 0.3), the position between the two moves, instead of (1, 1, 0).
    const std::vector<MoveRecord> back(replaced.rbegin(), replaced.rend());
    apply_moved_positions(ctx, back);
    EXPECT_EQ(ctx.positions(), m.positions);
    EXPECT_EQ(ctx.face_normals, normals);
}

// The regular hexagon of radius 1 in the plane z = height, round (x, y).
std::vector<Vec3> hexagon(double x, double height) {
    std::vector<Vec3> p;
    for (int k = 0; k < 6; ++k)
        p.push_back(Vec3(x + std::cos(k * kPi / 3), std::sin(k * kPi / 3), height));
    return p;
}

TEST(ReflectionContextTest, flat_faces_hold_their_corners) {
    // A flat hexagon, one with a corner 0.01 of its outer radius off its
    // plane, one with a corner 0.0019 off, and a flat quad.
    PolyMesh m;
    m.positions = hexagon(0, 0);
    for (const Vec3& p : hexagon(3, 0)) m.positions.push_back(p);
    // With radius 1 the offset is also its share of the radius: 0.01 is beyond the tolerance of
    // 0.002 used below, 0.0019 is within it.
    m.positions[6 + 2].z() += 0.01;
    for (const Vec3& p : hexagon(6, 0)) m.positions.push_back(p);
    m.positions[12 + 1].z() += 0.0019;
    m.positions.push_back(Vec3(9, 0, 0));
    m.positions.push_back(Vec3(10, 0, 0));
    m.positions.push_back(Vec3(10, 1, 0));
    m.positions.push_back(Vec3(9, 1, 0));
    m.faces = {{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11}, {12, 13, 14, 15, 16, 17}, {18, 19, 20, 21}};
    const ReflectionContext ctx = build_reflection_context(m, {}, 0.999);
    EXPECT_TRUE(flat_face_normal(ctx, 0, 0.002).has_value());
    EXPECT_FALSE(flat_face_normal(ctx, 1, 0.002).has_value());
    EXPECT_TRUE(flat_face_normal(ctx, 2, 0.002).has_value());
    EXPECT_FALSE(flat_face_normal(ctx, 3, 0.002).has_value());

    // A corner of the flat hexagon moves in its plane; skipping the hexagon
    // frees it; the quad holds nothing.
    const auto in_plane = free_directions(ctx, 0, kNone, std::nullopt, 0.002);
    ASSERT_EQ(in_plane.size(), 2u);
    for (const Vec3& d : in_plane) {
        EXPECT_NEAR(d.norm(), 1.0, 1e-12);
        EXPECT_NEAR(d.z(), 0.0, 1e-12);
    }
    EXPECT_NEAR(in_plane[0].dot(in_plane[1]), 0.0, 1e-12);
    EXPECT_EQ(free_directions(ctx, 0, 0, std::nullopt, 0.002).size(), 3u);
    EXPECT_EQ(free_directions(ctx, 18, kNone, std::nullopt, 0.002),
              (std::vector<Vec3>{Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ()}));
    // A first normal about half a degree from the hexagon's adds nothing;
    // a first normal away from it leaves a line.
    const Vec3 near_z = Vec3(0.008, 0, 1).normalized();
    // If the two normals were kept apart, their tiny angle would pass for a second plane and pin
    // the vertex to a line along y.
    EXPECT_EQ(free_directions(ctx, 0, kNone, near_z, 0.002).size(), 2u);
    const auto line = free_directions(ctx, 0, kNone, Vec3(1, 0, 0), 0.002);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_NEAR(std::abs(line[0].y()), 1.0, 1e-12);
    // The normals need not be perpendicular: this one and z still leave exactly one common
    // direction.
    EXPECT_TRUE(free_directions(ctx, 0, kNone, Vec3(1, 1, 1).normalized(), 0.002).size() == 1u);
}

TEST(ReflectionContextTest, turn_test_reports_the_largest_turn) {
    PolyMesh m;
    // A fan of three triangles round vertex 0, tilted by 0, 2 and 5 degrees.
    m.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(-1, 0, 0), Vec3(0, -1, 0)};
    m.faces = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
    // Raising vertex 3 gives both faces that use it the normal direction (tan 2°, 0, 1), a tilt of
    // 2 degrees or about 0.035 radians. The limits below are in radians, so 0.5 is not exceeded
    // and 0.01 is.
    m.positions[3].z() = std::tan(2 * kPi / 180);
    ReflectionContext ctx = build_reflection_context(m, {}, 0.999);
    const Vec3 up(0, 0, 1);
    const List all{0, 1, 2};
    EXPECT_FALSE(faces_turn_beyond(ctx, all, 0, up, 0.5).turned);
    EXPECT_FALSE(faces_turn_beyond(ctx, {}, kNone, up, 0.01).turned);
    EXPECT_FALSE(faces_turn_beyond(ctx, List{0}, kNone, up, 0.01).turned);
    const FaceTurn two = faces_turn_beyond(ctx, all, 0, up, 0.01);
    EXPECT_TRUE(two.turned);
    EXPECT_GT(two.angle, 0.01);
    // Flipped faces turn by 180 degrees when oriented.
    EXPECT_NEAR(faces_turn_beyond(ctx, List{0}, kNone, -up, 0.01).angle, kPi, 1e-12);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
