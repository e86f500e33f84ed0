#include "metrics/turned_faces.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "base/error.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// Unit sphere: an icosahedron split `rounds` times, faces outwards.
TriMesh icosphere(int rounds) {
    const double g = (1.0 + std::sqrt(5.0)) / 2.0;
    TriMesh m;
    for (const Vec3& p : {Vec3(-1, g, 0), Vec3(1, g, 0), Vec3(-1, -g, 0), Vec3(1, -g, 0),
                          Vec3(0, -1, g), Vec3(0, 1, g), Vec3(0, -1, -g), Vec3(0, 1, -g),
                          Vec3(g, 0, -1), Vec3(g, 0, 1), Vec3(-g, 0, -1), Vec3(-g, 0, 1)})
        m.positions.push_back(p.normalized());
    m.triangles = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                   {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                   {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                   {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    for (int r = 0; r < rounds; ++r) {
        std::map<EdgeKey, std::uint32_t> middle;
        const auto mid = [&](std::uint32_t a, std::uint32_t b) {
            const auto [it, is_new] =
                middle.try_emplace(edge_key(a, b), std::uint32_t(m.positions.size()));
            if (is_new) m.positions.push_back((m.positions[a] + m.positions[b]).normalized());
            return it->second;
        };
        std::vector<Tri> finer;
        for (const Tri& t : m.triangles) {
            const std::uint32_t ab = mid(t[0], t[1]), bc = mid(t[1], t[2]), ca = mid(t[2], t[0]);
            finer.insert(finer.end(),
                         {{t[0], ab, ca}, {t[1], bc, ab}, {t[2], ca, bc}, {ab, bc, ca}});
        }
        m.triangles = std::move(finer);
    }
    return m;
}

PolyMesh as_polygons(const TriMesh& m) {
    PolyMesh p{m.positions, {}};
    for (const Tri& t : m.triangles) p.faces.push_back({t[0], t[1], t[2]});
    return p;
}

PolyMesh reversed(PolyMesh p) {
    for (auto& face : p.faces) std::reverse(face.begin(), face.end());
    return p;
}

// The unit square [0, 1]^2 at height z as two triangles facing +z, or -z.
void add_square(TriMesh& m, double z, bool up) {
    const auto v = std::uint32_t(m.positions.size());
    for (const Vec3& p : {Vec3(0, 0, z), Vec3(1, 0, z), Vec3(1, 1, z), Vec3(0, 1, z)})
        m.positions.push_back(p);
    if (up)
        m.triangles.insert(m.triangles.end(), {{v, v + 1, v + 2}, {v, v + 2, v + 3}});
    else
        m.triangles.insert(m.triangles.end(), {{v, v + 2, v + 1}, {v, v + 3, v + 2}});
}

// A small quad centred at c with area vector along `normal` (an axis).
std::vector<Vec3> small_quad(const Vec3& c, const Vec3& normal, double half) {
    Vec3 u = normal.cross(Vec3(1, 0, 0));
    if (u.norm() == 0) u = normal.cross(Vec3(0, 1, 0));
    u = u.normalized() * half;
    const Vec3 w = normal.cross(u);
    return {c - u - w, c + u - w, c + u + w, c - u + w};
}

PolyMesh single_face(const std::vector<Vec3>& corners) {
    PolyMesh p{corners, {{}}};
    for (std::uint32_t i = 0; i < corners.size(); ++i) p.faces[0].push_back(i);
    return p;
}

TEST(MetricsTurnedTest, surface_given_back_is_not_turned_and_reversed_is) {
    const TriMesh sphere = icosphere(3);
    for (std::uint32_t t = 0; t < sphere.triangles.size(); ++t)  // the fixture faces outwards
        ASSERT_GT(triangle_area_vector(sphere, t).dot(sphere.positions[sphere.triangles[t][0]]), 0);
    const TriMesh blobby = test::test_mesh("blobby_3cc.off");
    for (const TriMesh* surface : {&sphere, &blobby}) {
        SCOPED_TRACE(surface->triangles.size());
        const Bvh bvh = build_bvh_for_mesh(*surface);
        const PolyMesh same = as_polygons(*surface);
        EXPECT_TRUE(turned_over_faces(*surface, bvh, same).empty());
        if (surface == &sphere) {
            const auto list = turned_over_faces(*surface, bvh, reversed(same));
            ASSERT_EQ(list.size(), same.faces.size());
            for (std::uint32_t f = 0; f < list.size(); ++f) EXPECT_EQ(list[f], f);
            EXPECT_EQ(count_turned_over_faces(*surface, bvh, reversed(same)), same.faces.size());
        }
    }

    // Quads over a triangulated surface: the sides of a cube.
    TriMesh cube;
    PolyMesh quads;
    for (int i = 0; i < 8; ++i)
        cube.positions.push_back(Vec3(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1));
    quads.positions = cube.positions;
    quads.faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                   {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads.faces) {
        cube.triangles.push_back({q[0], q[1], q[2]});
        cube.triangles.push_back({q[0], q[2], q[3]});
    }
    const Bvh cube_bvh = build_bvh_for_mesh(cube);
    EXPECT_TRUE(turned_over_faces(cube, cube_bvh, quads).empty());
    EXPECT_EQ(count_turned_over_faces(cube, cube_bvh, reversed(quads)), 6u);
}

TEST(MetricsTurnedTest, degenerate_faces_are_listed_whatever_lies_under_them) {
    TriMesh plate;
    add_square(plate, 0.0, true);
    const Bvh bvh = build_bvh_for_mesh(plate);
    const Vec3 p(0.5, 0.5, 0);
    PolyMesh mesh;
    // Faces: three corners on one point, a fine triangle, corners on a line,
    // a tiny triangle (area 5e-15), no corners, the fine triangle reversed.
    mesh.positions = {p,
                      Vec3(0.1, 0.1, 0),
                      Vec3(0.9, 0.1, 0),
                      Vec3(0.9, 0.9, 0),
                      Vec3(0.2, 0.5, 0),
                      Vec3(0.5, 0.5, 0),
                      Vec3(0.8, 0.5, 0),
                      Vec3(0.3, 0.3, 0),
                      Vec3(0.3 + 1e-7, 0.3, 0),
                      Vec3(0.3, 0.3 + 1e-7, 0)};
    mesh.faces = {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {}, {3, 2, 1}};
    const std::vector<std::uint32_t> expected = {0, 2, 3, 4, 5};
    EXPECT_EQ(turned_over_faces(plate, bvh, mesh), expected);

    // The threshold scales with the surface: the tiny face (area 5e-15) is
    // no longer degenerate on a surface a thousand times smaller.
    TriMesh small = plate;
    for (Vec3& q : small.positions) q *= 1e-3;
    const Bvh small_bvh = build_bvh_for_mesh(small);
    PolyMesh tiny = single_face(
        {Vec3(0.3e-3, 0.3e-3, 0), Vec3(0.3e-3 + 1e-7, 0.3e-3, 0), Vec3(0.3e-3, 0.3e-3 + 1e-7, 0)});
    EXPECT_TRUE(turned_over_faces(small, small_bvh, tiny).empty());
}

TEST(MetricsTurnedTest, nearby_triangles_of_either_side_accept_a_face) {
    // A thin plate: the top faces +z, the bottom, 0.06 below, faces -z.
    TriMesh plate;
    add_square(plate, 0.0, true);
    add_square(plate, -0.06, false);
    const Bvh bvh = build_bvh_for_mesh(plate);
    TriMesh one_sided;
    add_square(one_sided, 0.0, true);
    const Bvh one_sided_bvh = build_bvh_for_mesh(one_sided);

    // A face of radius about 0.07 just under the top, facing up and down:
    // facing down it is accepted by the bottom, which only its whole
    // radius reaches.
    const Vec3 c(0.5, 0.5, -1e-3);
    for (const Vec3& normal : {Vec3(0, 0, 1), Vec3(0, 0, -1)}) {
        SCOPED_TRACE(normal.z());
        const PolyMesh face = single_face(small_quad(c, normal, 0.05));
        EXPECT_TRUE(turned_over_faces(plate, bvh, face).empty());
        EXPECT_EQ(count_turned_over_faces(one_sided, one_sided_bvh, face),
                  normal.z() > 0 ? 0u : 1u);
    }
}

TEST(MetricsTurnedTest, face_far_from_the_surface_is_decided_by_the_nearest_triangle) {
    // The near square at z = 0 faces +z, the farther one at z = 3 faces -z;
    // a face at z = 1 has no triangle within its radius.
    TriMesh surface;
    add_square(surface, 0.0, true);
    add_square(surface, 3.0, false);
    const Bvh bvh = build_bvh_for_mesh(surface);
    const Vec3 c(0.5, 0.5, 1.0);
    struct Case {
        const char* what;
        Vec3 normal;
        bool listed;
    };
    const Case cases[] = {
        {"same way as the nearest", Vec3(0, 0, 1), false},
        {"same way as the farther only", Vec3(0, 0, -1), true},
        {"perpendicular to the nearest", Vec3(1, 0, 0), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const PolyMesh face = single_face(small_quad(c, k.normal, 0.05));
        EXPECT_EQ(turned_over_faces(surface, bvh, face).size(), k.listed ? 1u : 0u);
    }
}

TEST(MetricsTurnedTest, odd_results_and_surfaces) {
    TriMesh plate;
    add_square(plate, 0.0, true);
    const Bvh bvh = build_bvh_for_mesh(plate);

    EXPECT_TRUE(turned_over_faces(plate, bvh, PolyMesh{}).empty());
    EXPECT_EQ(count_turned_over_faces(plate, bvh, PolyMesh{}), 0u);

    PolyMesh outside = single_face(small_quad(Vec3(0.5, 0.5, 0), Vec3(0, 0, 1), 0.1));
    outside.faces[0][2] = 4;
    EXPECT_THROW(turned_over_faces(plate, bvh, outside), InternalFault);

    // A corner that is not a number leaves nothing to compare the face with.
    PolyMesh broken = single_face(small_quad(Vec3(0.5, 0.5, 0), Vec3(0, 0, 1), 0.1));
    broken.positions[1].x() = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(count_turned_over_faces(plate, bvh, broken), 1u);

    // A surface with positions but no triangle turns nothing over.
    const TriMesh bare{plate.positions, {}};
    const Bvh bare_bvh = build_bvh_for_mesh(bare);
    const PolyMesh face = single_face(small_quad(Vec3(0.5, 0.5, 0), Vec3(0, 0, -1), 0.1));
    EXPECT_TRUE(turned_over_faces(bare, bare_bvh, face).empty());
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
