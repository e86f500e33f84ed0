#include "meshing/creases.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "spatial/bvh.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using Edge = VertexPair;
using Profile = std::vector<std::array<double, 2>>;

std::vector<Crease> creases_of(const PolyMesh& result, const TriMesh& input,
                               const std::vector<Edge>& hard = {},
                               const CreaseParams& params = {}) {
    return find_creases(params, result, input, build_bvh_for_mesh(input), hard);
}

// Sorted by (a, b), a < b, no edge twice, weights in (0, 1].
void expect_well_formed(const std::vector<Crease>& creases) {
    for (std::size_t i = 0; i < creases.size(); ++i) {
        EXPECT_LT(creases[i].a, creases[i].b) << i;
        EXPECT_GT(creases[i].weight, 0.0) << i;
        EXPECT_LE(creases[i].weight, 1.0) << i;
        if (i > 0) {
            const Crease& p = creases[i - 1];
            EXPECT_TRUE(p.a < creases[i].a || (p.a == creases[i].a && p.b < creases[i].b)) << i;
        }
    }
}

TriMesh moved(TriMesh mesh, const Vec3& by) {
    for (Vec3& p : mesh.positions) p += by;
    return mesh;
}

// True when both ends lie on one of the 12 edges of the unit cube.
bool on_cube_edge(const PolyMesh& m, const Crease& c) {
    int shared = 0;
    for (int k = 0; k < 3; ++k) {
        const double x = m.positions[c.a][k], y = m.positions[c.b][k];
        if (x == y && (x == 0.0 || x == 1.0)) ++shared;
    }
    return shared == 2;
}

TEST(CreasesTest, cube_edges_are_full_creases_by_angle_or_when_hard) {
    // Each cube edge is cut in two, so 24 result edges lie on cube edges.
    const PolyMesh result = fixtures::box_quads({0, 0, 0}, {1, 1, 1}, {2, 2, 2});
    std::vector<Edge> cube_edges;
    for (const auto& [key, uses] : edge_use_counts(result))
        if (on_cube_edge(result, {key[0], key[1], 1.0})) cube_edges.push_back({key[1], key[0]});
    ASSERT_EQ(cube_edges.size(), 24u);

    struct Case {
        const char* what;
        TriMesh input;
        std::vector<Edge> hard;
        std::size_t n_creases;
    };
    const Case cases[] = {
        {"by angle", fixtures::cube(), {}, 24},
        // Out of reach of every sample: only the hard list can make creases.
        {"hard", moved(fixtures::cube(), {10, 0, 0}), cube_edges, 24},
        {"out of reach and not hard", moved(fixtures::cube(), {10, 0, 0}), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Crease> creases = creases_of(result, c.input, c.hard);
        expect_well_formed(creases);
        EXPECT_EQ(creases.size(), c.n_creases);
        for (const Crease& k : creases) {
            EXPECT_TRUE(on_cube_edge(result, k)) << k.a << " " << k.b;
            EXPECT_EQ(k.weight, 1.0);
        }
    }
}

TEST(CreasesTest, flat_surface_has_no_creases) {
    const PolyMesh result = fixtures::extruded_profile({{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 0, 3, 3);
    const TriMesh input = triangulate_faces(
        fixtures::extruded_profile({{-1, 0}, {0.5, 0}, {1.7, 0}, {4, 0}}, -1, 4, 7));
    EXPECT_TRUE(creases_of(result, input).empty());
}

TEST(CreasesTest, hard_edges_win_whatever_their_faces) {
    // Two flat quads along the spine (0, 1); the book adds a third, upright one.
    PolyMesh pair;
    pair.positions = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0},
                      {-1, 0, 0}, {-1, 1, 0}, {0, 0, 1}, {0, 1, 1}};
    pair.faces = {{0, 2, 3, 1}, {4, 0, 1, 5}};
    PolyMesh book = pair;
    book.faces.push_back({0, 1, 7, 6});
    const TriMesh input =
        triangulate_faces(fixtures::extruded_profile({{-3, 0}, {0, 0}, {3, 0}}, -2, 3, 1));

    struct Case {
        const char* what;
        const PolyMesh& result;
        std::vector<Edge> hard;
        std::vector<Crease> expected;
    };
    const Case cases[] = {
        {"flat interior edge", pair, {}, {}},
        {"hard interior edge, either orientation", pair, {{1, 0}}, {{0, 1, 1.0}}},
        {"hard border edge", pair, {{0, 2}}, {{0, 2, 1.0}}},
        {"border edge", pair, {}, {}},
        {"edge of three faces", book, {}, {}},
        {"hard edge of three faces", book, {{0, 1}, {1, 0}}, {{0, 1, 1.0}}},
        {"hard pair that is no edge", pair, {{0, 3}, {6, 7}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(creases_of(c.result, input, c.hard), c.expected);
    }
}

// The profile of a fold along the y axis: the left side in z = 0, the right
// side turned up so that the two sides' normals differ by `degrees`.
Profile fold(double degrees, double reach) {
    const double a = degrees * std::numbers::pi / 180.0;
    return {{-reach, 0}, {0, 0}, {reach * std::cos(a), reach * std::sin(a)}};
}

TEST(CreasesTest, fold_weight_follows_its_angle) {
    // Near the spine the input turns by 20 degrees a side, further out by 60:
    // the near angle (40) is far below 0.6 of the far one (120).
    const double c20 = std::cos(20 * std::numbers::pi / 180), s20 = std::sin(20 * std::numbers::pi / 180);
    const double c60 = 0.5, s60 = std::sqrt(3.0) / 2;
    const std::array<double, 2> q1 = {0.3 * c20, 0.3 * s20};
    const std::array<double, 2> q2 = {q1[0] + c60, q1[1] + s60};
    const Profile stepped_input = {{-q2[0], q2[1]}, {-q1[0], q1[1]}, {0, 0}, q1, q2};
    const Profile stepped_result = {{-q2[0], q2[1]}, {0, 0}, q2};

    struct Case {
        const char* what;
        Profile result, input;
        CreaseParams params;
        std::optional<double> weight;  // of the spine edge
    };
    const Case cases[] = {
        {"right angle", fold(90, 1), fold(90, 2), {}, 1.0},
        {"50 degrees", fold(50, 1), fold(50, 2), {}, 0.5},
        {"folded far back", fold(150, 1), fold(150, 2), {}, 1.0},
        {"20 degrees is too little", fold(20, 1), fold(20, 2), {}, std::nullopt},
        {"bend growing away from the edge", stepped_result, stepped_input, {}, std::nullopt},
        {"the same without the ratio", stepped_result, stepped_input, {.ratio = 0.0}, 0.25},
        {"no samples", fold(90, 1), fold(90, 2), {.samples = 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PolyMesh result = fixtures::extruded_profile(c.result, 0, 1, 1);
        const TriMesh input = triangulate_faces(fixtures::extruded_profile(c.input, -1, 2, 3));
        const std::vector<Crease> creases = creases_of(result, input, {}, c.params);
        // The spine runs from profile point 1 at y = 0 to the same at y = 1.
        const auto spine_a = 1u, spine_b = static_cast<std::uint32_t>(c.result.size() + 1);
        if (!c.weight) {
            EXPECT_TRUE(creases.empty());
            continue;
        }
        ASSERT_EQ(creases.size(), 1u);
        EXPECT_EQ(creases[0].a, spine_a);
        EXPECT_EQ(creases[0].b, spine_b);
        EXPECT_NEAR(creases[0].weight, *c.weight, 1e-9);
    }
}

TEST(CreasesTest, any_sample_without_a_facing_input_fails_the_edge) {
    const PolyMesh result = fixtures::extruded_profile(fold(90, 1), 0, 1, 1);
    const PolyMesh full = fixtures::extruded_profile(fold(90, 2), -1, 2, 3);
    PolyMesh left_only = full;
    left_only.faces.clear();
    for (const auto& f : full.faces)
        if (full.positions[f[2]].x() <= 0.0) left_only.faces.push_back(f);
    PolyMesh reversed = result;
    for (auto& f : reversed.faces) std::reverse(f.begin(), f.end());

    struct Case {
        const char* what;
        const PolyMesh& result;
        TriMesh input;
    };
    const Case cases[] = {
        {"input out of reach", result, moved(triangulate_faces(full), {0, 0, 5})},
        {"input under one face only", result, triangulate_faces(left_only)},
        {"faces turned away from the input", reversed, triangulate_faces(full)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(creases_of(c.result, c.input).empty());
    }
}

TEST(CreasesTest, smooth_bend_is_no_crease_however_strong) {
    // A fine tube under coarse ones: 3 to 8 faces around, so neighbouring
    // faces meet at 120 to 45 degrees, yet the input is round everywhere.
    const TriMesh input = triangulate_faces(fixtures::tube_quads(1.0, -1.0, 3.0, 128, 8, false));
    for (const std::uint32_t around : {3u, 4u, 6u, 8u}) {
        SCOPED_TRACE(around);
        const PolyMesh result = fixtures::tube_quads(1.0, 0.0, 2.0, around, 2, false);
        EXPECT_TRUE(creases_of(result, input).empty());
    }
}

TEST(CreasesTest, normalize_orders_pairs_and_keeps_the_first_of_an_edge) {
    std::vector<Crease> creases{{5, 2, 0.5}, {1, 3, 1.0}, {2, 5, 0.9}, {4, 4, 1.0}, {3, 0, 0.25}};
    normalize_creases(creases);
    const std::vector<Crease> expected{{0, 3, 0.25}, {1, 3, 1.0}, {2, 5, 0.5}};
    EXPECT_EQ(creases, expected);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
