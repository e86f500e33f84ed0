/*
 * Tests the cleaning of an input mesh and the choice of its hard edges. A raw mesh goes through
 * clean_input_mesh or prepare_hard_edge_analysis, and select_hard_edges then applies a
 * HardEdgeRule to the analysis and reports pairs in the input's own vertex numbers.
 * hard_edges_by_angle and collect_hard_edges are also run directly on small meshes whose edges can
 * be counted by hand. The helpers give independent answers to compare with: edges_beyond recounts
 * sharp edges by brute force, and position_pairs makes edges of differently numbered meshes
 * comparable. Results that may hold an error are asserted first, since the lines after them read
 * the value.
 */
#include "preprocess/input_cleaning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <string>

#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using u32 = std::uint32_t;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using fixtures::plane;

// Two triangles on the edge (0,0,0)-(1,0,0) whose normals differ by
// `angle_deg`: one in z = 0, the other folded up about the x axis.
TriMesh hinge(double angle_deg) {
    // std::cos and std::sin take radians. At 0 degrees the fourth vertex is (0.5, -1, 0) and the
    // hinge is flat; at 90 degrees it stands at (0.5, 0, 1).
    const double a = angle_deg * std::numbers::pi / 180.0;
    // The second triangle runs 1 -> 0 where the first runs 0 -> 1, so both are wound the same way.
    // Its normal is then (0, sin a, cos a), which makes exactly the angle a with the first normal
    // (0, 0, 1).
    return {{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -std::cos(a), std::sin(a)}},
            {{0, 1, 2}, {1, 0, 3}}};
}

// Puts the smaller index first, so that (4, 1) and (1, 4) give the same key. Sets of these keys
// therefore ignore the direction an edge is listed in.
EdgeKey key_of(const VertexPair& e) {
    return e.first < e.second ? EdgeKey{e.first, e.second} : EdgeKey{e.second, e.first};
}

// Each pair runs along a half-edge of the mesh, and no edge comes twice.
void expect_half_edges_once(const TriMesh& m, const std::vector<VertexPair>& pairs) {
    // Direction matters in this set: on a border edge only one of the two directions is a
    // half-edge, and a pair listed the other way round fails.
    std::set<VertexPair> half_edges;
    for (const Tri& t : m.triangles)
        for (int k = 0; k < 3; ++k) half_edges.emplace(t[k], t[(k + 1) % 3]);
    std::set<EdgeKey> keys;
    for (const VertexPair& e : pairs) {
        EXPECT_TRUE(half_edges.contains(e)) << e.first << "-" << e.second;
        // insert reports false for a key already present. Since the key has no direction, listing
        // an interior edge once as (0, 1) and once as (1, 0) also counts as twice.
        EXPECT_TRUE(keys.insert(key_of(e)).second) << e.first << "-" << e.second << " twice";
    }
}

// Interior edges whose two triangle normals differ by more than the angle,
// by their keys, counted the plain way over a map of edges to triangles.
std::set<EdgeKey> edges_beyond(const TriMesh& m, double angle_deg) {
    // Each triangle is entered under its three undirected edges: a border edge ends up with one
    // triangle, an ordinary interior edge with two.
    std::map<EdgeKey, std::vector<u32>> sides;
    for (u32 t = 0; t < m.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            sides[key_of({m.triangles[t][k], m.triangles[t][(k + 1) % 3]})].push_back(t);
    // Unit length makes the dot product below the cosine of the angle between the normals. The
    // direction follows the winding, so the count relies on neighbouring triangles being wound
    // alike.
    const auto normal = [&](u32 t) { return triangle_area_vector(m, t).normalized(); };
    std::set<EdgeKey> out;
    // The cosine falls as the angle grows, so a sharper edge has a smaller dot product. For a
    // limit of 30 degrees (cosine 0.866), a fold of 35 (0.819) is in and one of 25 (0.906) is out.
    // Edges with one triangle, or more than two, have no single angle and are skipped.
    for (const auto& [key, ts] : sides)
        if (ts.size() == 2 &&
            normal(ts[0]).dot(normal(ts[1])) < std::cos(angle_deg * std::numbers::pi / 180.0))
            out.insert(key);
    return out;
}

// The undirected edges of the pairs as position pairs, for comparing edges
// of meshes numbered differently.
std::set<std::array<double, 6>> position_pairs(const TriMesh& m,
                                               const std::vector<VertexPair>& pairs) {
    std::set<std::array<double, 6>> out;
    for (const auto& [a, b] : pairs) {
        const Vec3 &p = m.positions.at(a), &q = m.positions.at(b);
        const std::array<double, 6> pq{p.x(), p.y(), p.z(), q.x(), q.y(), q.z()};
        const std::array<double, 6> qp{q.x(), q.y(), q.z(), p.x(), p.y(), p.z()};
        // Of the two orders of the end points the lexicographically smaller is stored, so
        // direction drops out. Coordinates are compared exactly, with no tolerance: the meshes
        // compared must hold the very same doubles.
        out.insert(std::min(pq, qp));
    }
    return out;
}

TEST(InputCleaningTest, rejects_meshes_without_a_usable_triangle) {
    struct Case {
        const char* what;
        TriMesh mesh;
        std::string text;
    };
    const Case cases[] = {
        {"no triangles", {{{0, 0, 0}}, {}}, "invalid mesh: mesh has no triangles"},
        {"non-finite vertex",
         {{{0, 0, 0}, {1, kNaN, 0}, {0, 1, 0}}, {{0, 1, 2}}},
         "invalid mesh: vertex 1 is not finite"},
        {"missing vertex",
         {{{0, 0, 0}, {1, 0, 0}}, {{0, 1, 2}}},
         "invalid mesh: triangle 0 references a missing vertex"},
        {"every triangle of zero area",
         {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{0, 1, 2}, {1, 2, 3}}},
         "invalid mesh: mesh has no non-degenerate triangle"},
        {"the only triangle collapses when its border is welded",
         {{{0, 0, 0}, {1e-12, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}},
         "invalid mesh: mesh has no non-degenerate triangle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In the last case the vertices 1e-12 apart become one, which leaves the only triangle
        // with two equal corners and so without area.
        const auto cleaned = clean_input_mesh(c.mesh);
        ASSERT_FALSE(cleaned);
        EXPECT_EQ(cleaned.error().kind(), ErrorKind::InvalidMesh);
        EXPECT_EQ(display_error(cleaned.error()), c.text);
        // The analysis has to refuse the same meshes with the very same error, so a caller sees no
        // difference between the two entry points.
        const auto analysis = prepare_hard_edge_analysis(c.mesh);
        ASSERT_FALSE(analysis);
        EXPECT_EQ(analysis.error(), cleaned.error());
    }
}

TEST(InputCleaningTest, renumbers_by_first_use_and_maps_back_to_the_input) {
    // A tetrahedron on vertices 4 .. 7 listed so that the first triangle
    // starts with 5; vertices 0 .. 3 and 8 are unused.
    TriMesh tetra;
    // All nine vertices start at one far point and four are then overwritten. The five left over
    // are used by no triangle and must not appear in the result.
    tetra.positions.assign(9, Vec3(9, 9, 9));
    const TriMesh base = fixtures::tetrahedron();
    const u32 place[4] = {5, 4, 7, 6};
    for (u32 v = 0; v < 4; ++v) tetra.positions[place[v]] = base.positions[v];
    for (const Tri& t : base.triangles)
        tetra.triangles.push_back({place[t[0]], place[t[1]], place[t[2]]});

    struct Case {
        const char* what;
        TriMesh mesh;
        std::size_t vertices;
    };
    const Case cases[] = {
        {"unused vertices", tetra, 4},
        {"welded soup of a cube", fixtures::triangle_soup(fixtures::cube()), 8},
        {"welded soup of an open cube", fixtures::triangle_soup(fixtures::open_cube()), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto cleaned = clean_input_mesh(c.mesh);
        ASSERT_TRUE(cleaned);
        const TriMesh& m = cleaned->mesh;
        ASSERT_EQ(m.positions.size(), c.vertices);
        ASSERT_EQ(cleaned->vertex_map.size(), c.vertices);
        // The loop below pairs triangle t and corner k of the result with the same slot of the
        // input, so cleaning may neither drop nor reorder triangles here.
        ASSERT_EQ(m.triangles.size(), c.mesh.triangles.size());
        // The lowest number not yet seen. A first triangle 5, 7, 4 must become 0, 1, 2, after
        // which next is 3 and a corner numbered 4 would be a gap.
        u32 next = 0;
        for (std::size_t t = 0; t < m.triangles.size(); ++t)
            for (int k = 0; k < 3; ++k) {
                const u32 v = m.triangles[t][k];
                EXPECT_LE(v, next);  // first use hands out the next number
                if (v == next) ++next;
                const u32 origin = cleaned->vertex_map[v];
                EXPECT_EQ(m.positions[v], c.mesh.positions.at(origin));
                // Welding joins several input vertices into one, and vertex_map names just one of
                // them. That need not be the vertex this corner used, so positions are compared
                // and not indices.
                EXPECT_EQ(c.mesh.positions[origin], c.mesh.positions[c.mesh.triangles[t][k]]);
            }
    }
    const auto cleaned = clean_input_mesh(tetra);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->vertex_map, (std::vector<u32>{5, 7, 4, 6}));  // first triangle 5, 7, 4
}

TEST(InputCleaningTest, angle_rule_picks_its_mode) {
    struct Case {
        const char* what;
        HardEdgeRule rule;
        std::size_t taken, left_out;
    };
    // The hinge has 4 border edges and one interior edge of 35 degrees; its
    // fold is long enough to be kept by the scale-aware test at a reach of
    // 0.4 and too short at 10.
    const Case cases[] = {
        {"neither angle: borders only", {}, 4, 0},
        {"crease angle above the fold", {.crease_angle = 40.0}, 4, 0},
        {"crease angle below the fold", {.crease_angle = 30.0}, 5, 0},
        {"no reach: the smaller angle", {.crease_angle = 40.0, .edge_angle = 30.0}, 5, 0},
        {"no reach, edge angle not a number", {.crease_angle = 40.0, .edge_angle = kNaN}, 4, 0},
        {"edge angle alone without reach", {.edge_angle = 30.0}, 5, 0},
        {"reach of zero is no reach", {.reach = 0.0, .edge_angle = 30.0}, 5, 0},
        {"negative reach is no reach", {.reach = -1.0, .edge_angle = 30.0}, 5, 0},
        {"infinite reach is no reach", {.reach = kInf, .edge_angle = 30.0}, 5, 0},
        {"reach not a number is no reach", {.reach = kNaN, .edge_angle = 30.0}, 5, 0},
        {"scale-aware test keeps the fold", {.reach = 0.4, .edge_angle = 30.0}, 5, 0},
        {"scale-aware test leaves the fold out", {.reach = 10.0, .edge_angle = 30.0}, 4, 1},
        {"reach: crease angle alone decides the plain test",
         {.crease_angle = 40.0, .reach = 10.0, .edge_angle = 30.0}, 4, 1},
        {"fold taken by angle is not added again or left out",
         {.crease_angle = 30.0, .reach = 10.0, .edge_angle = 30.0}, 5, 0},
        {"fold taken by angle and kept by scale",
         {.crease_angle = 30.0, .reach = 0.4, .edge_angle = 30.0}, 5, 0},
    };
    const TriMesh m = hinge(35.0);
    const Topology topo = build_topology(m);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With a finite positive reach, crease_angle alone feeds the plain test and edge_angle the
        // scale-aware one; otherwise the smaller angle decides. Angles 40 and 30 thus take the
        // 35-degree fold without a reach, but at a reach of 10 they put it in left_out.
        const AngleHardEdges found = hard_edges_by_angle(m, topo, c.rule);
        EXPECT_EQ(found.taken.size(), c.taken);
        // left_out holds only edges the scale-aware test turned down. A fold that is below the
        // crease angle, with no other angle given, is in neither list, hence 4 and 0.
        EXPECT_EQ(found.left_out.size(), c.left_out);
        expect_half_edges_once(m, found.taken);
        // The fold runs along its half-edge of smaller index, 0 -> 1.
        const std::set<VertexPair> borders{{1, 2}, {2, 0}, {0, 3}, {3, 1}};
        for (const VertexPair& e : found.taken)
            EXPECT_TRUE(borders.contains(e) || e == VertexPair(0, 1));
        for (const VertexPair& e : found.left_out) EXPECT_EQ(e, VertexPair(0, 1));
    }
}

TEST(InputCleaningTest, selected_hard_edges_leave_borders_out) {
    struct Case {
        const char* what;
        TriMesh mesh;
        HardEdgeRule rule;
        std::size_t kept, left_out;
        bool open = false;  // the border is the top rim at z = 1
    };
    const Case cases[] = {
        {"cube by crease angle", fixtures::cube(), {.crease_angle = 40.0}, 12, 0},
        {"cube by edge angle without reach", fixtures::cube(), {.edge_angle = 30.0}, 12, 0},
        {"cube kept at its scale", fixtures::cube(), {.reach = 0.5, .edge_angle = 30.0}, 12, 0},
        {"cube left out at a large scale",
         fixtures::cube(), {.reach = 10.0, .edge_angle = 30.0}, 0, 12},
        {"cube without a rule", fixtures::cube(), {}, 0, 0},
        {"open cube by crease angle", fixtures::open_cube(), {.crease_angle = 40.0}, 8, 0, true},
        {"open cube by edge angle", fixtures::open_cube(), {.edge_angle = 30.0}, 8, 0, true},
        {"open cube without a rule: borders only", fixtures::open_cube(), {}, 0, 0, true},
        {"open cube kept at its scale",
         fixtures::open_cube(), {.reach = 0.4, .edge_angle = 30.0}, 8, 0, true},
        {"welded cube soup",
         fixtures::triangle_soup(fixtures::cube()), {.crease_angle = 40.0}, 12, 0},
        {"welded open cube soup",
         fixtures::triangle_soup(fixtures::open_cube()), {.crease_angle = 40.0}, 8, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto analysis = prepare_hard_edge_analysis(c.mesh);
        ASSERT_TRUE(analysis);
        // Borders are absent from both lists. An open cube has 12 cube edges, 4 of them on the
        // rim, so 8 can be kept; with an empty rule nothing remains.
        const FoundHardEdges found = select_hard_edges(*analysis, c.rule);
        EXPECT_EQ(found.kept.size(), c.kept);
        EXPECT_EQ(found.left_out.size(), c.left_out);
        // In input numbers every pair is a cube edge: one unit along one axis.
        std::set<EdgeKey> keys;
        for (const auto& list : {found.kept, found.left_out})
            for (const auto& [a, b] : list) {
                const Vec3 d = c.mesh.positions.at(a) - c.mesh.positions.at(b);
                // A sum and a largest component of 1 together mean a step along a single axis. The
                // diagonal that splits a cube face has a sum of 2 and would fail, as would a pair
                // in the cleaned mesh's numbers used on a soup.
                EXPECT_DOUBLE_EQ(d.cwiseAbs().sum(), 1.0);
                EXPECT_DOUBLE_EQ(d.cwiseAbs().maxCoeff(), 1.0);
                // The set is shared by both lists, so an edge that is both kept and left out fails
                // too.
                EXPECT_TRUE(keys.insert(key_of({a, b})).second);
            }
        for (const auto& [a, b] : found.kept)
            EXPECT_FALSE(c.open && c.mesh.positions[a].z() == 1.0 &&
                         c.mesh.positions[b].z() == 1.0)
                << "border edge " << a << "-" << b << " kept";
    }
    const auto open = prepare_hard_edge_analysis(fixtures::open_cube());
    ASSERT_TRUE(open);
    EXPECT_EQ(open->border_edges.size(), 4u);
    EXPECT_TRUE(std::is_sorted(open->border_edges.begin(), open->border_edges.end()));
}

TEST(InputCleaningTest, plain_angle_test_agrees_with_a_count_of_dihedral_angles) {
    for (const char* name : {"fandisk.off", "couplingdown.off"}) {
        SCOPED_TRACE(name);
        const TriMesh input = test::test_mesh(name);
        const auto analysis = prepare_hard_edge_analysis(input);
        ASSERT_TRUE(analysis);
        for (const double angle : {30.0, 60.0}) {
            const FoundHardEdges found = select_hard_edges(*analysis, {.crease_angle = angle});
            std::set<EdgeKey> keys;
            for (const VertexPair& e : found.kept) keys.insert(key_of(e));
            EXPECT_EQ(keys.size(), found.kept.size());
            // The recount runs on the input mesh itself, so equality also shows that the pairs
            // were mapped back from the cleaned numbering.
            EXPECT_EQ(keys, edges_beyond(input, angle));
            // Two empty sets would agree as well; this makes sure that the comparison had
            // something to compare.
            EXPECT_FALSE(keys.empty());
            // Without an edge angle no scale-aware test runs, so there is nothing to leave out.
            EXPECT_TRUE(found.left_out.empty());
        }
    }
}

// The settings' default rule on CAD parts: edge angle 30 at a reach of a
// few edges. Kept and left-out edges are input edges sharper than 30
// degrees; a triangle soup of the same part, welded by cleaning, gives the
// same edges at the same positions.
TEST(InputCleaningTest, scale_aware_edges_of_cad_parts_survive_welding) {
    for (const char* name : {"fandisk.off", "couplingdown.off"}) {
        SCOPED_TRACE(name);
        const TriMesh input = test::test_mesh(name);
        // The reach is a length taken from the input's mean edge. The same rule is reused for the
        // soup below, so both runs test at one scale.
        const HardEdgeRule rule{.reach = 3 * edge_length_stats(input).mean, .edge_angle = 30.0};
        const auto analysis = prepare_hard_edge_analysis(input);
        ASSERT_TRUE(analysis);
        const FoundHardEdges found = select_hard_edges(*analysis, rule);
        EXPECT_GT(found.kept.size(), 50u);
        const std::set<EdgeKey> sharp = edges_beyond(input, 30.0);
        std::vector<VertexPair> all = found.kept;
        all.insert(all.end(), found.left_out.begin(), found.left_out.end());
        // Checking the joined list shows that no edge is both kept and left out.
        expect_half_edges_once(input, all);
        for (const VertexPair& e : all) EXPECT_TRUE(sharp.contains(key_of(e)));

        const TriMesh soup = fixtures::triangle_soup(input);
        const auto welded = prepare_hard_edge_analysis(soup);
        ASSERT_TRUE(welded);
        const FoundHardEdges again = select_hard_edges(*welded, rule);
        // The sizes are compared besides the positions because the sets below would swallow an
        // edge reported twice.
        EXPECT_EQ(again.kept.size(), found.kept.size());
        EXPECT_EQ(again.left_out.size(), found.left_out.size());
        EXPECT_EQ(position_pairs(soup, again.kept), position_pairs(input, found.kept));
        EXPECT_EQ(position_pairs(soup, again.left_out), position_pairs(input, found.left_out));
    }
}

TEST(InputCleaningTest, guide_lines_add_interior_edges_they_match_exactly) {
    // In plane(2) the interior edge (1,0,0)-(1,1,0) has half-edges 1 -> 4
    // (index 1) and 4 -> 1 (index 11); the border edge (0,0,0)-(1,0,0) is
    // taken already.
    const TriMesh m = plane(2);
    const Vec3 p(1, 0, 0), q(1, 1, 0);
    struct Case {
        const char* what;
        std::vector<GuideLine> lines;
        std::size_t added;
    };
    const Case cases[] = {
        {"no line", {}, 0},
        {"line along the edge", {{p, q}}, 1},
        {"line against the edge", {{q, p}}, 1},
        {"both directions add it once", {{p, q}, {q, p}}, 1},
        {"line along a border edge", {{Vec3(0, 0, 0), p}}, 0},
        {"end one ulp away", {{p, Vec3(1, std::nextafter(1.0, 2.0), 0)}}, 0},
        {"negative zero is another bit pattern", {{Vec3(1, -0.0, 0), q}}, 0},
        {"line spanning two edges", {{p, Vec3(1, 2, 0)}}, 0},
    };
    // An empty rule takes just the borders: the 2 x 2 plane has two edges on each of its four
    // sides, 8 in all.
    const std::size_t borders = hard_edges_by_angle(m, build_topology(m), {}).taken.size();
    ASSERT_EQ(borders, 8u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto taken = collect_hard_edges(m, {}, c.lines);
        ASSERT_EQ(taken.size(), borders + c.added);
        expect_half_edges_once(m, taken);
        if (c.added) {
            // Whichever way the guide line runs, the edge is reported along its half-edge of
            // smaller index, 1 -> 4, and behind the border edges.
            EXPECT_EQ(taken.back(), VertexPair(1, 4));
        }
    }

    // An edge taken by its angle is not added again by a line on it.
    const TriMesh h = hinge(35.0);
    const GuideLine fold{h.positions[0], h.positions[1]};
    // The fold of 35 degrees exceeds 30 and is taken by its angle, so the line on it changes
    // nothing: 4 borders and the fold make 5.
    const auto by_angle = collect_hard_edges(h, {.crease_angle = 30.0}, std::span(&fold, 1));
    EXPECT_EQ(by_angle.size(), 5u);
    expect_half_edges_once(h, by_angle);
    // At 40 degrees the angle test passes the fold by, and only the guide line can bring it in.
    auto by_line = collect_hard_edges(h, {.crease_angle = 40.0}, std::span(&fold, 1));
    EXPECT_EQ(by_line.back(), VertexPair(0, 1));  // lines come after the angle edges
    // Compared as sets because only the edges and their directions must match, not the order in
    // which the two routes found them.
    EXPECT_EQ(std::set(by_line.begin(), by_line.end()), std::set(by_angle.begin(), by_angle.end()));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
