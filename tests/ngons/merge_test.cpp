#include "ngons/merge.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// The corners of every merged face as positions, so cases do not depend on
// the output numbering.
std::vector<std::vector<Vec3>> face_points(const MergeResult& r) {
    std::vector<std::vector<Vec3>> out;
    for (const auto& face : r.mesh.faces) {
        std::vector<Vec3> points;
        for (const std::uint32_t v : face) points.push_back(r.mesh.positions[v]);
        out.push_back(points);
    }
    return out;
}

MergeResult merge(const PolyMesh& mesh, std::vector<Crease> creases = {},
                  std::vector<VertexPair> blocked = {}, std::vector<std::uint32_t> groups = {}) {
    return merge_coplanar_faces(NgonOptions{}, mesh, creases, blocked, groups);
}

TEST(MergeTest, an_empty_mesh_and_an_unused_vertex_give_nothing_to_keep) {
    PolyMesh points;
    points.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const MergeResult empty = merge(points);
    EXPECT_TRUE(empty.mesh.positions.empty());
    EXPECT_TRUE(empty.mesh.faces.empty());
    EXPECT_EQ(empty.vertex_map, std::vector<std::uint32_t>(3, kNone));
    EXPECT_TRUE(empty.face_source.empty());
    EXPECT_TRUE(empty.merged.empty());

    // A lone quad with a stray vertex in front: nothing merges, the stray
    // vertex goes and the others are numbered in order of use.
    PolyMesh quad;
    quad.positions = {{5, 5, 5}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    quad.faces = {{1, 2, 4, 3}};
    const MergeResult one = merge(quad);
    EXPECT_EQ(one.vertex_map, (std::vector<std::uint32_t>{kNone, 0, 1, 3, 2}));
    EXPECT_EQ(one.mesh.faces, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2, 3}}));
    EXPECT_EQ(one.merged, std::vector<std::uint8_t>{0});
}

TEST(MergeTest, coplanar_grids_merge_into_their_outline) {
    // Two squares: a hexagon keeping both ends of the shared edge.
    const MergeResult two = merge(fixtures::quad_grid(2, 1));
    ASSERT_EQ(two.mesh.faces.size(), 1u);
    EXPECT_EQ(face_points(two)[0],
              (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {0, 1, 0}}));
    EXPECT_EQ(two.face_source, std::vector<std::uint32_t>{0});
    EXPECT_EQ(two.merged, std::vector<std::uint8_t>{1});

    // A 2 x 2 grid: eight corners along the border, the centre vertex gone.
    const MergeResult four = merge(fixtures::quad_grid(2, 2));
    ASSERT_EQ(four.mesh.faces.size(), 1u);
    EXPECT_EQ(four.mesh.faces[0].size(), 8u);
    EXPECT_EQ(four.vertex_map[4], kNone);
    EXPECT_EQ(four.mesh.positions.size(), 8u);
}

TEST(MergeTest, faces_stay_apart_across_what_must_not_be_merged) {
    PolyMesh fold = fixtures::quad_grid(2, 1);
    fold.positions[2] = Vec3(1, 0, 1);
    fold.positions[5] = Vec3(1, 1, 1);
    PolyMesh sliver = fixtures::quad_grid(2, 1);
    // A triangle of no area on the border edge (0, 1) joins the component.
    sliver.positions.push_back(Vec3(0.5, 0, 0));
    sliver.faces.push_back({1, 0, 6});

    struct Case {
        std::string what;
        PolyMesh mesh;
        std::vector<Crease> creases;
        std::vector<VertexPair> blocked;
        std::vector<std::uint32_t> groups;
    };
    const Case cases[] = {
        {"a fold", fold, {}, {}, {}},
        {"a light crease", fixtures::quad_grid(2, 1), {{1, 4, 0.2}}, {}, {}},
        {"a sharp crease", fixtures::quad_grid(2, 1), {{1, 4, 1.0}}, {}, {}},
        {"a blocked edge", fixtures::quad_grid(2, 1), {}, {{4, 1}}, {}},
        {"two face groups", fixtures::quad_grid(2, 1), {}, {}, {3, 8}},
        {"a face without area in the component", sliver, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MergeResult r = merge(c.mesh, c.creases, c.blocked, c.groups);
        MergeResult unmerged;
        unmerged.mesh = c.mesh;
        EXPECT_EQ(face_points(r), face_points(unmerged));
        EXPECT_TRUE(std::all_of(r.merged.begin(), r.merged.end(), [](auto m) { return m == 0; }));
    }
}

// A light crease across the middle of a 2 x 2 grid leaves the component
// whole but stops its whole merge: each row merges face by face, and the
// centre vertex, held by the crease, stays. A sharp crease there splits the
// component, and each row merges whole into the same strip.
TEST(MergeTest, a_crease_across_a_grid_gives_one_strip_per_side) {
    for (const double weight : {0.5, 1.0}) {
        SCOPED_TRACE(weight);
        const MergeResult r = merge(fixtures::quad_grid(2, 2), {{3, 4, weight}, {4, 5, weight}});
        const std::vector<std::vector<Vec3>> strips = {
            {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {0, 1, 0}},
            {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}, {0, 2, 0}}};
        EXPECT_EQ(face_points(r), strips);
        EXPECT_EQ(r.face_source, (std::vector<std::uint32_t>{0, 2}));
        EXPECT_EQ(r.merged, (std::vector<std::uint8_t>{1, 1}));
    }
}

// Two faces of a component that may not merge (their union has a reflex
// corner) but meet along a straight two-edge stretch give up the stretch's
// middle vertex, which then no face uses.
TEST(MergeTest, a_vertex_between_two_unmerged_faces_on_a_straight_stretch_goes) {
    // A wide bottom face with (1, 1) and (2, 1) on its top side, and a strip
    // of two quads over x in [0, 2] above it.
    PolyMesh m;
    m.positions = {{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {2, 1, 0}, {1, 1, 0},
                   {0, 1, 0}, {0, 2, 0}, {1, 2, 0}, {2, 2, 0}};
    m.faces = {{0, 1, 2, 3, 4, 5}, {5, 4, 7, 6}, {4, 3, 8, 7}};
    const MergeResult r = merge(m);
    ASSERT_EQ(r.mesh.faces.size(), 2u);
    EXPECT_EQ(r.merged, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(r.vertex_map[4], kNone);
    EXPECT_NE(r.vertex_map[7], kNone);  // on the border: one face only
    EXPECT_EQ(face_points(r)[0],
              (std::vector<Vec3>{{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {2, 1, 0}, {0, 1, 0}}));
    // The strip grew from face 2, the first of the two that the component's
    // walk from face 0 reaches.
    EXPECT_EQ(r.face_source, (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(face_points(r)[1],
              (std::vector<Vec3>{{2, 1, 0}, {2, 2, 0}, {1, 2, 0}, {0, 2, 0}, {0, 1, 0}}));
}

// A corner where a sharp line turns pins its face out of pairwise merging;
// a whole-component merge still takes it along.
TEST(MergeTest, a_turning_sharp_line_pins_a_face_only_for_pairwise_merging) {
    // Faces 0, 1, 2 of a 3 x 1 strip; the sharp line runs along the border
    // at corner (0, 0) and turns there by 90 degrees.
    const std::vector<Crease> pin = {{1, 0, 1.0}, {0, 4, 1.0}};
    struct Case {
        std::string what;
        std::vector<Crease> creases;
        std::vector<VertexPair> blocked;
        std::size_t faces;
    };
    const Case cases[] = {
        {"whole merge", pin, {}, 1},
        {"pairwise, face 0 pinned", pin, {{2, 6}}, 3},
        {"pairwise, nothing pinned", {}, {{2, 6}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(merge(fixtures::quad_grid(3, 1), c.creases, c.blocked).mesh.faces.size(), c.faces);
    }
}

TEST(MergeTest, a_merge_the_shapes_refuse_leaves_the_faces) {
    // Three quads in an L: the outline has a reflex corner, which neither
    // the whole merge nor the subdivision test lets through; of the pairs,
    // the two arms merge into rectangles only one at a time.
    PolyMesh l_shape = fixtures::quad_grid(2, 2);
    l_shape.faces.pop_back();
    const MergeResult r = merge(l_shape);
    ASSERT_EQ(r.mesh.faces.size(), 2u);
    EXPECT_EQ(r.merged, (std::vector<std::uint8_t>{1, 0}));
    for (const auto& face : r.mesh.faces) EXPECT_LE(face.size(), 6u);
}

// A light crease across a 7 x 6 grid stops the whole merge, so the faces
// merge pair by pair with hundreds of refused proposals; shaking the
// corners in the plane makes the smoothing test decide many of them, both
// ways. Each face is given by its source face, merged flag and corners in
// input numbering: any change in a verdict changes the outcome.
TEST(MergeTest, pairwise_merging_with_many_refusals_keeps_its_outcome) {
    struct Face {
        std::uint32_t source;
        std::uint8_t merged;
        std::vector<std::uint32_t> corners;
    };
    struct Case {
        double shake;
        std::vector<Face> faces;
    };
    const Case cases[] = {
        {0.0,
         {{14, 1, {23, 31, 30, 29, 28, 27, 26, 25, 24, 16, 8, 0, 1, 2, 3, 4, 5, 6, 7, 15}},
          {35, 1, {47, 55, 54, 53, 52, 51, 50, 49, 48, 40, 32, 24, 25, 26, 27, 28, 29, 30, 31, 39}}}},
        {0.1,
         {{12, 1, {15, 23, 22, 21, 5, 6, 7}},
          {17, 1, {21, 29, 28, 27, 26, 25, 24, 16, 8, 0, 1, 2, 3, 4, 5}},
          {19, 0, {21, 22, 30, 29}},
          {20, 0, {22, 23, 31, 30}},
          {21, 1, {24, 25, 26, 34, 33, 32}},
          {23, 1, {26, 27, 28, 29, 37, 36, 35, 34}},
          {27, 1, {30, 31, 39, 47, 55, 54, 53, 45, 37, 29}},
          {28, 1, {32, 33, 41, 49, 48, 40}},
          {29, 1, {33, 34, 35, 36, 37, 45, 44, 43, 41}},
          {36, 1, {41, 43, 44, 52, 51, 50, 49}},
          {39, 0, {44, 45, 53, 52}}}},
        {0.2,
         {{3, 1, {3, 4, 20, 28, 27, 26, 25, 24, 16, 8, 0, 1, 2}},
          {6, 1, {6, 7, 15, 23, 31, 30, 22}},
          {11, 1, {22, 21, 20, 4, 5, 6}},
          {18, 0, {20, 21, 29, 28}},
          {19, 0, {21, 22, 30, 29}},
          {23, 1, {26, 27, 43, 51, 50, 49, 48, 40, 32, 24, 25}},
          {27, 1, {30, 31, 39, 47, 55, 54, 53, 45, 29}},
          {31, 1, {45, 44, 43, 27, 28, 29}},
          {38, 0, {43, 44, 52, 51}},
          {39, 0, {44, 45, 53, 52}}}},
    };
    std::vector<Crease> crease;
    for (std::uint32_t i = 24; i < 31; ++i) crease.push_back({i, i + 1, 0.5});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shake);
        PolyMesh m = fixtures::quad_grid(7, 6);
        for (std::size_t v = 0; v < m.positions.size(); ++v) {
            m.positions[v].x() += c.shake * std::sin(1.7 * double(v));
            m.positions[v].y() += c.shake * std::cos(2.3 * double(v));
        }
        const MergeResult r = merge(m, crease);
        std::vector<std::uint32_t> input_vertex(r.mesh.positions.size());
        for (std::uint32_t v = 0; v < r.vertex_map.size(); ++v)
            if (r.vertex_map[v] != kNone) input_vertex[r.vertex_map[v]] = v;
        ASSERT_EQ(r.mesh.faces.size(), c.faces.size());
        for (std::size_t f = 0; f < c.faces.size(); ++f) {
            SCOPED_TRACE(f);
            EXPECT_EQ(r.face_source[f], c.faces[f].source);
            EXPECT_EQ(r.merged[f], c.faces[f].merged);
            std::vector<std::uint32_t> corners;
            for (const std::uint32_t v : r.mesh.faces[f]) corners.push_back(input_vertex[v]);
            EXPECT_EQ(corners, c.faces[f].corners);
        }
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
