/*
 * Checks the clean-up steps for polygon meshes: cutting faces into triangles or quads, removing
 * faces that lie back to back and removing vertices of valence two. mesh_of supplies points with
 * distinct positions, so the tests can state results as face lists and still see which vertices
 * survived. Expected lists fix the order of faces and their starting corners as well, not just the
 * shapes. The valence-two step is also compared, on meshes from random_mesh, with a slower version
 * that recounts the whole mesh each round.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "base/error.hpp"
#include "mesh/poly_mesh.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using Faces = std::vector<std::vector<std::uint32_t>>;

// Vertex i sits at (i, i², 0): distinct, so renumbering shows in positions.
std::vector<Vec3> points(std::size_t n) {
    std::vector<Vec3> p;
    for (std::size_t i = 0; i < n; ++i) p.push_back(Vec3(double(i), double(i * i), 0));
    return p;
}

// Makes points up to the highest corner used, so skipped numbers get a point too.
PolyMesh mesh_of(Faces faces) {
    std::uint32_t n = 0;
    for (const auto& f : faces)
        for (std::uint32_t c : f) n = std::max(n, c + 1);
    return {points(n), std::move(faces)};
}

// Directed sides that occur twice: faces that disagree on orientation.
std::size_t repeated_directed_sides(const PolyMesh& m) {
    // Faces that agree walk a shared side in opposite directions, giving (a, b) and (b, a). Faces
    // {0, 1, 2} and {1, 2, 3} both give (1, 2), so the result is 1.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sides;
    for (const auto& f : m.faces)
        for (std::size_t k = 0; k < f.size(); ++k) sides.push_back({f[k], f[(k + 1) % f.size()]});
    std::sort(sides.begin(), sides.end());
    return sides.size() - std::size_t(std::unique(sides.begin(), sides.end()) - sides.begin());
}

// For a flat polygon the length is its area and the direction its normal. Sides walked both ways
// cancel, so the vectors of a face's pieces add up to that of the face.
Vec3 area_vector(const PolyMesh& m, const std::vector<std::uint32_t>& f) {
    Vec3 a = Vec3::Zero();
    for (std::size_t k = 0; k < f.size(); ++k)
        a += 0.5 * m.positions[f[k]].cross(m.positions[f[(k + 1) % f.size()]]);
    return a;
}

TEST(PolyMeshCleanTest, triangulation_makes_fans) {
    // The pentagon fans out from its first corner into 5 - 2 = 3 triangles; faces of two or no
    // corners give none.
    const PolyMesh m = mesh_of({{0, 1, 2, 3, 4}, {5, 6}, {}, {6, 5, 7}});
    const TriMesh t = triangulate_faces(m);
    EXPECT_EQ(t.positions, m.positions);
    EXPECT_EQ(t.triangles, (std::vector<Tri>{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {6, 5, 7}}));
}

TEST(PolyMeshCleanTest, split_into_quads_shares_midpoints) {
    PolyMesh two{{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(1, 1, 0)}, {{0, 1, 2}, {2, 1, 3}}};
    const PolyMesh s = split_faces_into_quads(two);
    ASSERT_EQ(s.positions.size(), 4u + 5u + 2u);
    ASSERT_EQ(s.faces.size(), 6u);
    // First face: midpoints 4 (0-1), 5 (1-2), 6 (2-0), centre 7; the second
    // reuses 5 for the shared side and adds 8 (1-3), 9 (3-2) and centre 10.
    EXPECT_EQ(s.faces[0], (std::vector<std::uint32_t>{0, 4, 7, 6}));
    // A quad runs corner, midpoint of the next side, centre, midpoint of the previous side: for
    // corner 2 of {2, 1, 3} that is 2, 5, 10, 9.
    EXPECT_EQ(s.faces[3], (std::vector<std::uint32_t>{2, 5, 10, 9}));
    EXPECT_EQ(s.faces[4], (std::vector<std::uint32_t>{1, 8, 10, 5}));
    EXPECT_EQ(s.positions[5], Vec3(0.5, 0.5, 0));
    EXPECT_TRUE(s.positions[7].isApprox(Vec3(1.0 / 3, 1.0 / 3, 0)));
    for (std::size_t v = 0; v < 4; ++v) EXPECT_EQ(s.positions[v], two.positions[v]);
    EXPECT_EQ(repeated_directed_sides(s), 0u);

    const PolyMesh quad = split_faces_into_quads({two.positions, {{0, 1, 3, 2}}});
    EXPECT_EQ(quad.positions.size(), 9u);
    EXPECT_EQ(quad.faces, (Faces{{0, 4, 8, 7}, {1, 5, 8, 4}, {3, 6, 8, 5}, {2, 7, 8, 6}}));
    EXPECT_EQ(quad.positions[8], Vec3(0.5, 0.5, 0));
}

TEST(PolyMeshCleanTest, split_into_quads_keeps_a_closed_mesh_closed_and_oriented) {
    const PolyMesh cube = test::test_polygons("cube_quad.off");
    const PolyMesh s = split_faces_into_quads(cube);
    const PolyMeshStats stats = poly_mesh_stats(s);
    EXPECT_EQ(stats.quads, 24u);
    EXPECT_EQ(stats.vertices, 8u + 12u + 6u);
    EXPECT_EQ(stats.border_edges, 0u);
    EXPECT_EQ(stats.non_manifold_edges, 0u);
    EXPECT_EQ(repeated_directed_sides(s), repeated_directed_sides(cube));
    // Face f gives the four quads from 4f on, and their area vectors must add up to its own, so a
    // flipped quad would show.
    for (std::size_t f = 0; f < cube.faces.size(); ++f) {
        Vec3 sum = Vec3::Zero();
        for (std::size_t u = 0; u < 4; ++u) sum += area_vector(s, s.faces[4 * f + u]);
        EXPECT_TRUE(sum.isApprox(area_vector(cube, cube.faces[f]), 1e-12));
    }
}

TEST(PolyMeshCleanTest, split_into_quads_drops_faces_without_corners) {
    const PolyMesh s = split_faces_into_quads(mesh_of({{}, {0, 1, 2}, {}}));
    EXPECT_EQ(s.faces.size(), 3u);
    EXPECT_EQ(s.positions.size(), 3u + 3u + 1u);
    // A centre taken over no corners would divide zero by zero, and the NaN would show here.
    for (const Vec3& p : s.positions) EXPECT_TRUE(p.allFinite());
}

TEST(PolyMeshCleanTest, quadrangulation_pairs_and_cuts) {
    // Hexagon corners on an ellipse turned by theta: the diagonal nearest the
    // squashed axis is the shortest.
    auto hexagon = [](double theta_deg, double sx, double sy) {
        PolyMesh m;
        for (int k = 0; k < 6; ++k) {
            const double a = (k * 60.0 + theta_deg) * std::numbers::pi / 180.0;
            m.positions.push_back(Vec3(sx * std::cos(a), sy * std::sin(a), 0));
        }
        m.faces = {{0, 1, 2, 3, 4, 5}};
        return m;
    };
    struct Case {
        const char* what;
        PolyMesh mesh;
        Faces faces;
        std::uint64_t not_quads;
    };
    // Two faces merge across a side they walk in opposite directions. In these rows unmerged faces
    // come first, then the results of merging: the triangle and pentagon join into 2, 0, 1, 3, 4,
    // 5, where 2-3 is the shortest of the three diagonals. At the octagon's corner 0 the cuts 0-3
    // and 0-5 measure about 9.5 and 25.5, shorter together than those from another corner. The
    // hexagons' short diagonals measure 2, against about 5.3 for the others.
    const Case cases[] = {
        {"two triangles sharing a side", mesh_of({{0, 1, 2}, {2, 1, 3}}), {{2, 0, 1, 3}}, 0},
        {"one triangle seen from both sides", mesh_of({{0, 1, 2}, {2, 1, 0}}), {{0, 1, 2}, {2, 1, 0}}, 2},
        {"inconsistent orientation", mesh_of({{0, 1, 2}, {1, 2, 3}}), {{0, 1, 2}, {1, 2, 3}}, 2},
        {"triangle and pentagon make a hexagon, cut into two quads",
         mesh_of({{0, 1, 2}, {2, 1, 3, 4, 5}, {6, 7, 8, 9}}),
         {{6, 7, 8, 9}, {2, 0, 1, 3}, {2, 3, 4, 5}},
         0},
        {"lone pentagon and a face of two corners", mesh_of({{0, 1, 2, 3, 4}, {5, 6}}), {{0, 1, 2, 3, 4}, {5, 6}}, 2},
        {"faces of one corner are not paired", mesh_of({{0}, {0}, {0, 0, 1}}), {{0}, {0}, {0, 0, 1}}, 3},
        {"the first partner decides; a face left alone is merged later by a neighbour",
         mesh_of({{0, 1, 2}, {2, 1, 0}, {2, 1, 3}}),
         {{2, 1, 0}, {1, 3, 2, 0}},
         1},
        {"hexagon, diagonal 0-3 shortest", hexagon(0, 1, 3), {{0, 1, 2, 3}, {0, 3, 4, 5}}, 0},
        {"hexagon, diagonal 1-4 shortest", hexagon(30, 3, 1), {{1, 2, 3, 4}, {1, 4, 5, 0}}, 0},
        {"hexagon, diagonal 2-5 shortest", hexagon(-30, 3, 1), {{2, 3, 4, 5}, {2, 5, 0, 1}}, 0},
        {"octagon cut from its cheapest corner",
         mesh_of({{3, 4, 5, 6, 7, 0, 1, 2}}),
         {{0, 1, 2, 3}, {0, 3, 4, 5}, {0, 5, 6, 7}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PolyMesh m = c.mesh;
        const std::uint64_t n = quadrangulate_faces(m);
        EXPECT_EQ(n, c.not_quads);
        EXPECT_EQ(m.positions, c.mesh.positions);
        EXPECT_EQ(m.faces, c.faces);
    }
}

TEST(PolyMeshCleanTest, quadrangulation_ties_and_not_a_number_go_to_the_first_start) {
    // The three long diagonals all of length exactly 2.
    PolyMesh m{{Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(-1, 0, 0), Vec3(0, -1, 0), Vec3(0, 0, -1)},
               {{0, 1, 2, 3, 4, 5}}};
    PolyMesh tie = m;
    quadrangulate_faces(tie);
    EXPECT_EQ(tie.faces, (Faces{{0, 1, 2, 3}, {0, 3, 4, 5}}));

    // A NaN cost ranks above every number in the total order.
    PolyMesh nan = m;
    // The diagonals 0-3, 1-4 and 2-5 now measure NaN, 2 and 1. A plain less-than search starting
    // from the NaN would never leave it, since comparisons with NaN are false; the result must be
    // the cut 2-5.
    nan.positions[0] = Vec3(std::nan(""), 0, 0);
    nan.positions[2] = Vec3(0, 0, 0.5);
    nan.positions[5] = Vec3(0, 0, -0.5);
    quadrangulate_faces(nan);
    EXPECT_EQ(nan.faces, (Faces{{2, 3, 4, 5}, {2, 5, 0, 1}}));
}

TEST(PolyMeshCleanTest, back_to_back_faces_pair_off) {
    struct Case {
        const char* what;
        Faces faces;
        std::uint64_t pairs;
        Faces left;
        std::size_t positions;
    };
    // Two faces pair when one lists the other's corners in reverse, from whatever corner it
    // starts: {0, 1, 2, 3} backwards is {0, 3, 2, 1}. In the row with a third copy the first two
    // take each other, and the rest are renumbered in the order the faces use them: 4, 5, 6 become
    // 0, 1, 2 and 0, 2, 1 become 3, 4, 5.
    const Case cases[] = {
        {"a quad from both sides", {{0, 1, 2, 3}, {0, 3, 2, 1}}, 1, {}, 0},
        {"same orientation", {{0, 1, 2, 3}, {1, 2, 3, 0}}, 0, {{0, 1, 2, 3}, {1, 2, 3, 0}}, 4},
        {"same corners, other cycle", {{0, 1, 2, 3}, {0, 2, 1, 3}}, 0, {{0, 1, 2, 3}, {0, 2, 1, 3}}, 4},
        {"third copy stays, others renumbered",
         {{4, 5, 6}, {0, 1, 2}, {2, 1, 0}, {0, 2, 1}},
         1,
         {{0, 1, 2}, {3, 4, 5}},
         6},
        {"copies pair off in face order", {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}}, 2, {}, 0},
        {"empty faces never pair", {{}, {}, {0, 1, 2}}, 0, {{}, {}, {0, 1, 2}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PolyMesh m = mesh_of(c.faces);
        EXPECT_EQ(remove_back_to_back_faces(m), c.pairs);
        EXPECT_EQ(m.faces, c.left);
        EXPECT_EQ(m.positions.size(), c.positions);
    }
}

TEST(PolyMeshCleanTest, valence_two_vertices_leave) {
    struct Case {
        const char* what;
        Faces faces;
        std::uint64_t removed;
        Faces left;
    };
    // In the shared path, vertex 3 lies on two faces and two sides, both shared, so it leaves; 4
    // and 5 are then renumbered 3 and 4. A removal changes both faces, which then wait for the
    // next round, so a chain of three takes three rounds. A triangle that would lose a corner is
    // dropped if its partner is larger.
    const Case cases[] = {
        {"shared path", {{0, 1, 2, 3, 4}, {4, 3, 2, 5}}, 1, {{0, 1, 2, 3}, {3, 2, 4}}},
        {"two triangles stay", {{0, 1, 2}, {2, 1, 0}}, 0, {{0, 1, 2}, {2, 1, 0}}},
        {"glued quads wait a round", {{0, 1, 2, 3}, {3, 2, 1, 0}}, 1, {{0, 1, 2}, {2, 1, 0}}},
        {"a triangle beside a pentagon is emptied", {{1, 4, 0}, {0, 4, 1, 2, 3}}, 1, {{0, 1, 2, 3}}},
        {"a chain goes one vertex a round",
         {{0, 1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 7}},
         3,
         {{0, 1, 2, 3}, {3, 2, 4}}},
        {"border vertices stay", {{0, 1, 2, 3}}, 0, {{0, 1, 2, 3}}},
        {"an edge to itself counts twice", {{0, 0}}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PolyMesh m = mesh_of(c.faces);
        EXPECT_EQ(remove_valence_two_vertices(m), c.removed);
        EXPECT_EQ(m.faces, c.left);
    }
    // Unused vertices go even when nothing is removed.
    PolyMesh spare{points(5), {{3, 1, 4}}};
    // New numbers follow first use by the faces, so 3, 1, 4 become 0, 1, 2 and their positions
    // move with them.
    EXPECT_EQ(remove_valence_two_vertices(spare), 0u);
    EXPECT_EQ(spare.faces, (Faces{{0, 1, 2}}));
    EXPECT_EQ(spare.positions, (std::vector<Vec3>{Vec3(3, 9, 0), Vec3(1, 1, 0), Vec3(4, 16, 0)}));
}

// The removal rounds recounted over the whole mesh every time: the plain
// reading of the rule, against which the incremental rounds are checked.
std::uint64_t remove_valence_two_by_recount(PolyMesh& m) {
    std::uint64_t total = 0;
    while (true) {
        const std::size_t nv = m.positions.size();
        std::vector<std::uint32_t> degree(nv, 0);
        std::vector<char> interior(nv, 1);
        for (const auto& [key, count] : edge_use_counts(m)) {
            // Counts distinct edges at a vertex, an edge from a vertex to itself twice. An edge
            // not used exactly twice marks both its ends as border.
            ++degree[key[0]];
            ++degree[key[1]];
            if (count != 2) interior[key[0]] = interior[key[1]] = 0;
        }
        std::vector<std::vector<std::uint32_t>> faces_at(nv);
        for (std::uint32_t f = 0; f < m.faces.size(); ++f)
            for (std::uint32_t c : m.faces[f]) faces_at[c].push_back(f);
        std::vector<char> changed(m.faces.size(), 0);
        std::uint64_t removed = 0;
        for (std::uint32_t v = 0; v < nv; ++v) {
            if (faces_at[v].size() != 2 || degree[v] != 2 || !interior[v]) continue;
            const std::uint32_t a = faces_at[v][0], b = faces_at[v][1];
            // The counts were taken at the start of the round and no longer hold for a changed
            // face, so it waits for the next. Two triangles stay, as both would collapse.
            if (changed[a] || changed[b] || (m.faces[a].size() == 3 && m.faces[b].size() == 3)) continue;
            for (std::uint32_t f : {a, b}) {
                // a and b can be the same face. Without this check a face of five corners that
                // visits v twice would shrink to three and then be cleared.
                if (changed[f]) continue;
                changed[f] = 1;
                auto& face = m.faces[f];
                if (face.size() == 3) face.clear();
                else std::erase(face, v);
            }
            ++removed;
        }
        if (removed == 0) break;
        total += removed;
        // Emptied faces go after the round, because faces_at and changed refer to faces by index.
        std::erase_if(m.faces, [](const auto& f) { return f.empty(); });
    }
    // Compacting waits until all rounds are done, so vertices keep their numbers between rounds.
    compact_vertices(m);
    return total;
}

// Quad grids (open or closed) with chains of vertices put into shared edges
// and some quads cut into triangles, plus small random polygon soups.
PolyMesh random_mesh(std::mt19937& rng, bool soup) {
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    if (soup) {
        // Gives 3 to 8 faces of 1 to 6 corners on seven vertices, so corners can repeat within a
        // face and more than two faces can share a side.
        Faces faces(3 + pick(6));
        for (auto& f : faces) {
            f.resize(1 + pick(6));
            for (auto& c : f) c = std::uint32_t(pick(7));
        }
        return {points(7), faces};
    }
    const std::uint32_t w = 2 + std::uint32_t(pick(3)), h = 2 + std::uint32_t(pick(3));
    const bool closed = pick(2) == 0;
    const std::uint32_t cols = closed ? w : w + 1, rows = closed ? h : h + 1;
    PolyMesh m{points(rows * cols), {}};
    for (std::uint32_t i = 0; i < h; ++i)
        for (std::uint32_t j = 0; j < w; ++j) {
            // A closed grid has as many columns as quads across, so the last quad wraps round to
            // column 0; an open one has one more, and the remainder changes nothing. With w = 2, j
            // = 1 gives j1 = 0 closed and 2 open.
            const std::uint32_t i1 = (i + 1) % rows, j1 = (j + 1) % cols;
            std::vector<std::uint32_t> q{i * cols + j, i * cols + j1, i1 * cols + j1, i1 * cols + j};
            if (pick(4) == 0) {
                m.faces.push_back({q[0], q[1], q[2]});
                m.faces.push_back({q[0], q[2], q[3]});
            } else {
                m.faces.push_back(q);
            }
        }
    for (std::size_t insertions = pick(8); insertions > 0; --insertions) {
        const std::size_t f = pick(m.faces.size());
        auto& face = m.faces[f];
        const std::size_t k = pick(face.size());
        // Copied out, because the loop below inserts into this face too.
        const std::uint32_t a = face[k], b = face[(k + 1) % face.size()];
        const auto chain = std::uint32_t(1 + pick(3));
        const auto first = std::uint32_t(m.positions.size());
        for (std::uint32_t c = 0; c < chain; ++c) m.positions.push_back(Vec3(first + c, 0.5, 1));
        for (auto& g : m.faces) {
            for (std::size_t s = 0; s < g.size(); ++s) {
                const std::uint32_t x = g[s], y = g[(s + 1) % g.size()];
                if (!((x == a && y == b) || (x == b && y == a))) continue;
                std::vector<std::uint32_t> run;
                for (std::uint32_t c = 0; c < chain; ++c) run.push_back(first + c);
                // The chain is reversed where a face walks the edge from b to a, so the faces on
                // that edge follow the same path and share the chain's edges.
                if (x == b) std::reverse(run.begin(), run.end());
                g.insert(g.begin() + std::ptrdiff_t(s + 1), run.begin(), run.end());
                break;
            }
        }
    }
    std::shuffle(m.faces.begin(), m.faces.end(), rng);
    return m;
}

TEST(PolyMeshCleanTest, valence_two_rounds_agree_with_full_recounts) {
    std::mt19937 rng(12345);
    std::uint64_t removed_in_all = 0;
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE(i);
        // Three meshes in four are grids with chains, the fourth a polygon soup.
        const PolyMesh start = random_mesh(rng, i % 4 == 3);
        PolyMesh fast = start, plain = start;
        const std::uint64_t a = remove_valence_two_vertices(fast);
        const std::uint64_t b = remove_valence_two_by_recount(plain);
        ASSERT_EQ(a, b);
        ASSERT_EQ(fast.faces, plain.faces);
        ASSERT_EQ(fast.positions, plain.positions);
        removed_in_all += a;
    }
    EXPECT_GT(removed_in_all, 200u);  // the meshes do exercise the removal
}

TEST(PolyMeshCleanTest, corners_out_of_range_are_internal_faults) {
    const PolyMesh bad{points(3), {{0, 1, 3}}};
    EXPECT_THROW(triangulate_faces(bad), InternalFault);
    EXPECT_THROW(split_faces_into_quads(bad), InternalFault);
    // Corner 3 does not exist among three points. The functions that change their mesh each get a
    // fresh copy, so one call cannot affect the next.
    PolyMesh a = bad, b = bad, c = bad;
    EXPECT_THROW(quadrangulate_faces(a), InternalFault);
    EXPECT_THROW(remove_back_to_back_faces(b), InternalFault);
    EXPECT_THROW(remove_valence_two_vertices(c), InternalFault);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
