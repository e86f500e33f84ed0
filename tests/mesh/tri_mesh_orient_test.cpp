#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TriMesh with_turned(TriMesh mesh, const std::vector<std::uint32_t>& triangles) {
    for (const std::uint32_t t : triangles) std::swap(mesh.triangles[t][1], mesh.triangles[t][2]);
    return mesh;
}

// The triangles of `oriented` that face the other way from the same
// triangle of `reference` (same positions, same triangle order).
std::vector<std::uint32_t> facing_apart(const TriMesh& reference, const TriMesh& oriented) {
    std::vector<std::uint32_t> apart;
    for (std::uint32_t t = 0; t < reference.triangles.size(); ++t)
        if (triangle_area_vector(reference, t).dot(triangle_area_vector(oriented, t)) < 0.0)
            apart.push_back(t);
    return apart;
}

// Agreement is per surface: an inside-out tetrahedron beside a cube is no
// fault to mend.
TEST(TriMeshOrientTest, surfaces_agreeing_already_are_left_alone) {
    TriMesh two = fixtures::cube();
    const TriMesh inside_out = with_turned(fixtures::tetrahedron(), {0, 1, 2, 3});
    const auto base = static_cast<std::uint32_t>(two.positions.size());
    for (const Vec3& p : inside_out.positions) two.positions.push_back(p + Vec3(3, 0, 0));
    for (const Tri& t : inside_out.triangles) two.triangles.push_back({base + t[0], base + t[1], base + t[2]});
    for (const TriMesh& mesh : {fixtures::cube(), fixtures::open_cube(), fixtures::plane(3), two}) {
        EXPECT_FALSE(orient_consistently(mesh).has_value());
    }
}

// Each surface ends up consistent and facing where most of its area faced.
TEST(TriMeshOrientTest, turned_triangles_come_back_to_the_side_of_most_area) {
    struct Case {
        const char* what;
        TriMesh mesh;
        std::vector<std::uint32_t> turned_back;  // the triangles that must turn
    };
    const Case cases[] = {
        {"cube, one turned", with_turned(fixtures::cube(), {5}), {5}},
        {"cube, the first turned", with_turned(fixtures::cube(), {0}), {0}},
        {"cube, eight of twelve turned", with_turned(fixtures::cube(), {0, 1, 2, 3, 4, 5, 6, 7}),
         {8, 9, 10, 11}},
        {"open cube, two turned", with_turned(fixtures::open_cube(), {3, 7}), {3, 7}},
        {"plane, five of eight turned", with_turned(fixtures::plane(2), {0, 2, 4, 5, 6}),
         {1, 3, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<OrientedMesh> oriented = orient_consistently(c.mesh);
        ASSERT_TRUE(oriented);
        EXPECT_EQ(oriented->flipped_triangles, c.turned_back.size());
        EXPECT_EQ(oriented->cut_edges, 0u);
        EXPECT_EQ(oriented->mesh.positions, c.mesh.positions);
        EXPECT_EQ(facing_apart(c.mesh, oriented->mesh), c.turned_back);
        EXPECT_EQ(build_topology(oriented->mesh).duplicate_half_edges, 0u);
    }
}

// Area decides, not the number of triangles: one large triangle outweighs
// three small ones that face the other way.
TEST(TriMeshOrientTest, the_side_of_most_area_wins_over_the_most_triangles) {
    const TriMesh mesh{{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, -1, 0}, {-1, 0, 0}, {-1, -1, 0}},
                       {{0, 1, 2}, {0, 3, 1}, {0, 4, 3}, {4, 5, 3}}};
    const TriMesh turned = with_turned(mesh, {1, 2, 3});
    const auto oriented = orient_consistently(turned);
    ASSERT_TRUE(oriented);
    EXPECT_EQ(facing_apart(turned, oriented->mesh), (std::vector<std::uint32_t>{1, 2, 3}));
}

// A one-sided band is cut open across once, where the walk meets itself:
// the cut edge's two ends are split, and what is left agrees everywhere.
TEST(TriMeshOrientTest, a_moebius_band_is_cut_open_across_and_then_agrees) {
    for (const std::uint32_t segments : {5u, 12u, 31u}) {
        SCOPED_TRACE(segments);
        const TriMesh band = fixtures::moebius_band(segments);
        const Topology before = build_topology(band);
        ASSERT_EQ(before.duplicate_half_edges, 1u);  // where the band closes turned over
        const auto oriented = orient_consistently(band);
        ASSERT_TRUE(oriented);
        EXPECT_EQ(oriented->cut_edges, 1u);
        EXPECT_EQ(oriented->mesh.triangles.size(), band.triangles.size());
        EXPECT_EQ(oriented->mesh.positions.size(), band.positions.size() + 2);
        const Topology after = build_topology(oriented->mesh);
        EXPECT_EQ(after.duplicate_half_edges, 0u);
        // The band's one border of 2n edges, and the cut's two sides.
        EXPECT_EQ(std::count(after.opposite.begin(), after.opposite.end(), kNone),
                  2 * segments + 2);
        EXPECT_EQ(split_into_pieces(oriented->mesh).size(), 1u);
        for (std::size_t v = 0; v < oriented->mesh.positions.size(); ++v)
            EXPECT_EQ(oriented->mesh.positions[v], band.positions.at(oriented->vertex_origin[v]));
    }
}

// The work mesh turns what the welding left: a closed mesh with a turned
// triangle is no longer left as it is, and a soup is welded, then turned.
TEST(TriMeshOrientTest, the_work_mesh_agrees_on_one_side) {
    struct Case {
        const char* what;
        TriMesh mesh;
        std::uint64_t flipped;
        std::uint64_t welded;
    };
    const Case cases[] = {
        {"closed tetrahedron, one turned", with_turned(fixtures::tetrahedron(), {2}), 1, 0},
        {"soup of a cube, three turned",
         fixtures::triangle_soup(with_turned(fixtures::cube(), {1, 6, 11})), 3, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto work = build_work_mesh(c.mesh);
        ASSERT_TRUE(work);
        EXPECT_EQ(work->flipped_triangles, c.flipped);
        EXPECT_EQ(work->welded_vertices, c.welded);
        EXPECT_EQ(work->one_sided_cuts, 0u);
        const Topology topology = build_topology(work->mesh);
        EXPECT_EQ(topology.duplicate_half_edges, 0u);
        EXPECT_EQ(std::count(topology.opposite.begin(), topology.opposite.end(), kNone), 0);
        for (std::size_t v = 0; v < work->mesh.positions.size(); ++v)
            EXPECT_EQ(work->mesh.positions[v], c.mesh.positions.at(work->vertex_origin[v]));
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
