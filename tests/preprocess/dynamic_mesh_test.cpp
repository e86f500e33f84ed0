/*
 * Checks the editable mesh: how it is built from a triangle list, what can be asked of it, the
 * edits that split, collapse and flip edges, the tidying pass and the conversion back to a plain
 * mesh. Tests build a small mesh, edit it, and call is_consistent to see that slots, counts and
 * vertex lists still agree. The grid fixture numbers vertices row by row and cuts the square at
 * (i, j) along (i, j)-(i + 1, j + 1); many expected numbers rest on these two facts. Removed
 * triangles can leave dead slots, so sums and counts taken after such edits filter with is_live.
 * Conversion comes last, because it takes the mesh by move.
 */
#include "preprocess/dynamic_mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <set>

#include "base/angles.hpp"
#include "preprocess/dynamic_mesh_check.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

namespace fx = test::dynamic_fixtures;
using fx::grid;
using fx::grid_id;
using fx::is_consistent;

// Two apexes, 0 on top and 1 below, over an equator of vertices 2, 3 and 4. The vertices opposite
// edge (0, 2) are 3 and 4, which the equator already joins, so a flip there would make a second
// edge between them.
TriMesh triangular_bipyramid_with_split_face() {
    TriMesh m{{Vec3(0, 0, 1), Vec3(0, 0, -1)}, {}};
    for (int i = 0; i < 3; ++i)
        m.positions.emplace_back(std::cos(2 * std::numbers::pi * i / 3),
                                 std::sin(2 * std::numbers::pi * i / 3), 0.0);
    for (std::uint32_t i = 0; i < 3; ++i) {
        // b wraps round to vertex 2 when i is 2, which closes the ring. The lower triangle names
        // the pair in reverse, so both halves face outwards.
        const std::uint32_t a = 2 + i, b = 2 + (i + 1) % 3;
        m.triangles.push_back({0, a, b});
        m.triangles.push_back({1, b, a});
    }
    // Without this split vertex 0 would have three triangles, and a flip could be refused for that
    // instead of for the joined opposites.
    fx::split_at_centroid(m, 2);  // (top, E1, E2): the top gets a fourth triangle
    return m;
}

TEST(DynamicMeshTest, build_lists_slots_in_order_and_stores_each_pair_once) {
    const TriMesh m = grid(2, 2);
    // The pair of 0 and 1 comes in both directions and must end up as one key.
    const std::vector<VertexPair> hard = {{1, 0}, {0, 1}, {4, 5}};
    const DynamicMesh dm = build_dynamic_mesh(m, hard);
    EXPECT_TRUE(is_consistent(dm));
    EXPECT_EQ(dm.triangle_count, 8u);
    EXPECT_EQ(dm.hard_edges, (HardEdgeSet{{0, 1}, {4, 5}}));
    // Centre vertex 4 = (1, 1): slots in slot order.
    EXPECT_EQ(dm.vertex_triangles[4], (std::vector<std::uint32_t>{0, 1, 3, 4, 6, 7}));
    // The cuts run from lower left to upper right, so 4 meets the corners 0 and 8 along a diagonal
    // but has no edge to 2 and 6.
    EXPECT_EQ(one_ring(dm, 4), (std::vector<std::uint32_t>{0, 1, 3, 5, 7, 8}));
    EXPECT_TRUE(is_interior_vertex(dm, 4));
    EXPECT_FALSE(is_interior_vertex(dm, 1));
    EXPECT_EQ(hard_neighbours(dm, 4), (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(count_hard_edges(dm, 4, one_ring(dm, 4)), 1u);
    // A 2 x 2 grid has vertices 0 to 8, so 9 is the first number out of range.
    EXPECT_THROW(one_ring(dm, 9), InternalFault);
}

// Gives HardEdgeSet and std::set the same random operations and compares their answers at each
// step, so a failure names the step where the two first differ.
TEST(DynamicMeshTest, hard_edge_set_answers_as_an_ordered_set_through_inserts_and_erasures) {
    // Few vertices and many keys: long probe runs that wrap round the table,
    // where an erasure that leaves a hole or moves a key past its home loses
    // keys that are there.
    std::mt19937 random(11);
    HardEdgeSet set;
    std::set<EdgeKey> reference;
    for (int step = 0; step < 20000; ++step) {
        // Ends below 40 allow 40 * 41 / 2 = 820 keys, equal ends included, so inserts often meet a
        // key that is there and erasures often find one.
        const EdgeKey key = edge_key(random() % 40, random() % 40);
        if (random() % 3 == 0) {
            EXPECT_EQ(set.erase(key), reference.erase(key)) << step;
        } else {
            EXPECT_EQ(set.insert(key), reference.insert(key).second) << step;
        }
        ASSERT_EQ(set.size(), reference.size()) << step;
        const EdgeKey probe = edge_key(random() % 40, random() % 40);
        ASSERT_EQ(set.contains(probe), reference.contains(probe)) << step;
    }
    // Asks for all 820 keys, so a lost key or a leftover one shows even where the random probes
    // missed it.
    for (std::uint32_t a = 0; a < 40; ++a)
        for (std::uint32_t b = a; b < 40; ++b)
            ASSERT_EQ(set.contains({a, b}), reference.contains({a, b})) << a << " " << b;
    const std::set<EdgeKey> walked(set.begin(), set.end());
    EXPECT_EQ(walked, reference);
    // Equal whatever the order of insertion and the erasures on the way.
    HardEdgeSet fresh;
    for (auto it = reference.rbegin(); it != reference.rend(); ++it) fresh.insert(*it);
    EXPECT_EQ(fresh, set);
    // Both ends lie above 39, so this key can't be in the set yet and must make the two differ.
    fresh.insert({41, 42});
    EXPECT_FALSE(fresh == set);
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains(*reference.begin()));
    EXPECT_EQ(set.begin(), set.end());
}

// The turn is 180 degrees minus the angle between the two hard spokes: spokes at 0 and 140 degrees
// turn by 40, those at 0 and 130 by 50, so the limit lies between. Rim vertex 6 has radius 0 and
// falls on the centre, which gives a hard edge without length or direction.
TEST(DynamicMeshTest, classify_corner_follows_the_turn_of_the_chain) {
    // Rim vertex k + 1 sits at angles[k]; the centre is vertex 0.
    const TriMesh m = fx::fan({0, 60, 130, 140, 180, 270}, {1, 1, 1, 1, 1, 0}, true);
    struct Case {
        const char* what;
        std::vector<VertexPair> hard;
        bool corner;
    };
    const Case cases[] = {
        {"no hard edge", {}, false},
        {"straight chain", {{1, 0}, {0, 5}}, false},
        {"turn of 40 degrees", {{1, 0}, {0, 4}}, false},
        {"turn of 50 degrees", {{1, 0}, {0, 3}}, true},
        {"chain end", {{1, 0}}, true},
        {"junction of three", {{1, 0}, {0, 3}, {0, 5}}, true},
        {"zero-length hard edge", {{1, 0}, {0, 6}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The flags are set while the mesh is built from the hard pairs, so each case builds its
        // own.
        const DynamicMesh dm = build_dynamic_mesh(m, c.hard);
        EXPECT_EQ(dm.corner_flags[0], c.corner ? 1 : 0);
    }
}

// Vertices 1 and 4 share a position, so a triangle using both has a side of length zero. Vertex 4
// is also in no triangle, which is the empty case for the normal.
TEST(DynamicMeshTest, angles_normals_and_areas) {
    const TriMesh m{{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0.5, std::sqrt(0.75), 0),
                     Vec3(1, 0, 0)},
                    {{0, 1, 2}, {0, 1, 3}}};
    const DynamicMesh dm = build_dynamic_mesh(m, {});
    EXPECT_NEAR(smallest_angle_of_triangle(dm, 0, 1, 2), 45 * kRadiansPerDegree, 1e-12);
    EXPECT_NEAR(smallest_angle_of_triangle(dm, 0, 1, 3), 60 * kRadiansPerDegree, 1e-12);
    EXPECT_EQ(smallest_angle_of_triangle(dm, 1, 4, 0), 0.0);  // side 1-4 has no length
    // Half the cross product of two sides: its length is the area, 0.5 for two legs of 1, and its
    // sign follows the order of the corners.
    EXPECT_EQ(area_vector(dm, 0, 1, 2), Vec3(0, 0, 0.5));
    EXPECT_EQ(area_vector(dm, 0, 2, 1), Vec3(0, 0, -0.5));
    EXPECT_NEAR((vertex_normal(dm, 0) - Vec3(0, 0, 1)).norm(), 0.0, 1e-15);
    EXPECT_EQ(vertex_normal(dm, 4), Vec3::Zero());  // no triangles
}

// A split adds one triangle for each triangle on the edge, and the new vertex ends up in twice
// that many: 2 on the border, 4 inside. A pair that is no edge gains no triangle, yet still gets
// its vertex and has its hard pair replaced by two halves.
TEST(DynamicMeshTest, split_adds_one_triangle_per_side_and_keeps_hard_halves) {
    struct Case {
        const char* what;
        std::uint32_t a, b;
        std::uint64_t added;
    };
    const std::uint32_t nx = 3;
    const Case cases[] = {
        {"border edge", grid_id(nx, 0, 0), grid_id(nx, 1, 0), 1},
        {"interior edge", grid_id(nx, 1, 1), grid_id(nx, 2, 1), 2},
        {"interior edge, reversed", grid_id(nx, 2, 1), grid_id(nx, 1, 1), 2},
        {"no edge", grid_id(nx, 0, 0), grid_id(nx, 3, 3), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DynamicMesh dm = build_dynamic_mesh(grid(nx, 3), {{c.a, c.b}});
        // The area vectors of the flat grid add up to its whole area along z, so a triangle
        // written with reversed corners would change the sum.
        const Vec3 area_before = [&] {
            Vec3 s = Vec3::Zero();
            for (const Tri& t : dm.triangles) s += area_vector(dm, t[0], t[1], t[2]);
            return s;
        }();
        const Vec3 mid = 0.5 * (dm.positions[c.a] + dm.positions[c.b]);
        const std::uint32_t n = split_edge(dm, c.a, c.b, mid);
        // The 3 x 3 grid uses numbers 0 to 15, so the new vertex is 16.
        EXPECT_EQ(n, 16u);
        EXPECT_EQ(dm.positions[n], mid);
        EXPECT_EQ(dm.triangle_count, 18u + c.added);
        EXPECT_EQ(dm.vertex_triangles[n].size(), 2 * c.added);
        EXPECT_EQ(dm.corner_flags[n], 0);
        EXPECT_TRUE(is_consistent(dm, c.added > 0));
        Vec3 area_after = Vec3::Zero();
        for (const Tri& t : dm.triangles)
            if (is_live(t)) area_after += area_vector(dm, t[0], t[1], t[2]);
        EXPECT_NEAR((area_after - area_before).norm(), 0.0, 1e-12);  // orientation kept
        // The old pair has to leave the set, or it would name an edge that no triangle has any
        // more.
        EXPECT_FALSE(is_hard_edge(dm, c.a, c.b));
        EXPECT_TRUE(is_hard_edge(dm, c.a, n));
        EXPECT_TRUE(is_hard_edge(dm, n, c.b));
        const CompactedMesh out = dynamic_mesh_to_tri_mesh(std::move(dm));
        EXPECT_EQ(out.mesh.positions.size(), c.added > 0 ? 17u : 16u);  // isolated n dropped
    }
}

// Merges (1, 1) into (2, 1) and puts the survivor halfway between them. The hard pairs from v to x
// and w are renamed to end at t, while (v, t) disappears because its two ends are now one vertex.
TEST(DynamicMeshTest, collapse_removes_the_shared_triangles_and_hands_over_hard_edges) {
    const std::uint32_t nx = 3;
    const std::uint32_t v = grid_id(nx, 1, 1), t = grid_id(nx, 2, 1), w = grid_id(nx, 1, 2),
                        x = grid_id(nx, 0, 1);
    DynamicMesh dm = build_dynamic_mesh(grid(nx, 3), {{x, v}, {v, t}, {v, w}});
    const Vec3 p(1.5, 1.0, 0.0);
    collapse_edge(dm, v, t, p);
    EXPECT_TRUE(is_consistent(dm));
    EXPECT_EQ(dm.triangle_count, 16u);
    // v keeps its number with an empty list; dropping it and renumbering the rest is left to the
    // conversion.
    EXPECT_TRUE(dm.vertex_triangles[v].empty());
    EXPECT_EQ(dm.positions[t], p);
    EXPECT_EQ(dm.hard_edges, (HardEdgeSet{edge_key(t, x), edge_key(t, w)}));
    // The 3 x 3 grid has 12 horizontal, 12 vertical and 9 diagonal edges, 33 in all.
    EXPECT_EQ(unique_edges(dm).size(), 33u - 3u);  // the edge and the two sides that merged
    const auto edges = unique_edges(dm);
    EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end()));
    for (const EdgeKey& e : edges) EXPECT_TRUE(e[0] != v && e[1] != v);
}

// Each refused case is set up around one reason to refuse. Allowed cases are also carried out, so
// a wrong yes would show as an inconsistent mesh.
TEST(DynamicMeshTest, can_collapse_refuses_what_would_break_the_mesh_or_a_chain) {
    const std::uint32_t nx = 4;
    const auto g = [nx](std::uint32_t i, std::uint32_t j) { return grid_id(nx, i, j); };
    // A hard chain along the interior row j = 2; its middle vertex is lifted
    // off the chain by `offset` in y.
    const auto chain = [&](double offset) {
        TriMesh m = grid(nx, 4);
        m.positions[g(2, 2)].y() += offset;
        return build_dynamic_mesh(m, {{g(1, 2), g(2, 2)}, {g(2, 2), g(3, 2)}});
    };
    const auto plain = [](const TriMesh& m) { return build_dynamic_mesh(m, {}); };
    struct Case {
        const char* what;
        DynamicMesh mesh;
        std::uint32_t v, t;
        bool merge_parallel;
        bool expected;
        std::optional<Vec3> p = std::nullopt;  // where t goes; its own position by default
    };
    std::vector<Case> cases;
    cases.push_back({"interior edge", plain(grid(nx, 4)), g(2, 2), g(3, 2), false, true});
    // The figures are relative to the new segment, which runs from (1, 2) to (3, 2) and is 2 long:
    // an offset of 0.09 gives 0.09 / 2 = 0.045 and passes, while 0.11 gives 0.055 and is refused.
    cases.push_back({"chain vertex 0.045 off its new segment", chain(0.09), g(2, 2), g(3, 2),
                     false, true});
    cases.push_back({"chain vertex 0.055 off its new segment", chain(0.11), g(2, 2), g(3, 2),
                     false, false});
    // (2, 3) is no hard neighbour of (2, 2), so this merge would pull the chain away from its
    // line.
    cases.push_back({"chain vertex into a free vertex", chain(0.0), g(2, 2), g(2, 3), false,
                     false});
    {
        DynamicMesh m = chain(0.0);
        // The chain is straight here and would allow the merge, so the flag set by hand is the
        // reason for the refusal.
        m.corner_flags[g(2, 2)] = 1;
        cases.push_back({"corner vertex", std::move(m), g(2, 2), g(3, 2), false, false});
    }
    {
        TriMesh base = grid(nx, 4);
        DynamicMesh m = build_dynamic_mesh(base, {{g(2, 2), g(3, 2)}});
        // Building marks a chain end as a corner. Clearing the flag leaves the number of hard
        // neighbours as the reason to refuse.
        m.corner_flags[g(2, 2)] = 0;
        cases.push_back({"one hard neighbour", std::move(m), g(2, 2), g(2, 3), false, false});
    }
    {
        DynamicMesh m = build_dynamic_mesh(
            grid(nx, 4), {{g(1, 2), g(2, 2)}, {g(2, 2), g(3, 2)}, {g(2, 2), g(2, 3)}});
        // A junction is marked as a corner as well, so its flag is cleared in the same way.
        m.corner_flags[g(2, 2)] = 0;
        cases.push_back({"three hard neighbours", std::move(m), g(2, 2), g(3, 2), false, false});
    }
    {
        // (2, 2) on a chain from (1, 1) to (3, 2); (2, 1) on a second path
        // between the same two vertices.
        const std::vector<VertexPair> hard = {{g(1, 1), g(2, 2)}, {g(2, 2), g(3, 2)},
                                              {g(1, 1), g(2, 1)}, {g(2, 1), g(3, 2)}};
        // Merging (2, 2) into (2, 1) lays one path on top of the other, and merge_parallel decides
        // whether that may happen. The mesh is built twice because each case takes its own by
        // move.
        DynamicMesh a = build_dynamic_mesh(grid(nx, 4), hard);
        DynamicMesh b = build_dynamic_mesh(grid(nx, 4), hard);
        cases.push_back({"parallel chains, not allowed", std::move(a), g(2, 2), g(2, 1), false,
                         false});
        cases.push_back({"parallel chains, allowed", std::move(b), g(2, 2), g(2, 1), true, true});
    }
    cases.push_back({"ends share a neighbour outside the edge's triangles",
                     plain(fx::open_tube()), 0, 1, false, false});
    // In a tetrahedron the two vertices opposite the edge have three triangles each. The merge
    // takes one from both and would leave two lying back to back.
    cases.push_back({"opposite interior vertex of three triangles", plain(fx::tetrahedron()),
                     0, 1, false, false});
    // A strip one square high: every vertex is on the border, so merging the
    // ends of a rung would pinch the strip.
    cases.push_back({"two border vertices across the inside", plain(grid(3, 1)),
                     grid_id(3, 1, 0), grid_id(3, 1, 1), false, false});
    cases.push_back({"not an edge", plain(grid(nx, 4)), g(0, 0), g(4, 4), false, false});
    // At x = 4.5 the survivor has passed its neighbours at x = 4, which turns the triangles
    // between them over.
    cases.push_back({"triangles of the survivor turned over", plain(grid(nx, 4)), g(2, 2),
                     g(3, 2), false, false, Vec3(4.5, 2.0, 0.0)});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copied out first, since the collapse writes to the positions.
        const Vec3 p = c.p.value_or(c.mesh.positions[c.t]);
        EXPECT_EQ(can_collapse(c.mesh, c.v, c.t, p, c.merge_parallel), c.expected);
        if (c.expected) {
            collapse_edge(c.mesh, c.v, c.t, p);
            EXPECT_TRUE(is_consistent(c.mesh));
        }
    }
}

// Triangle 0 is a right triangle in the plane z = 0. Triangle 1 has its corners at x = 1, 2 and 3
// on one line, so it has no area from the start.
TEST(DynamicMeshTest, move_keeps_triangles_refuses_degenerating_or_turning_moves) {
    const TriMesh m{{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(2, 0, 0), Vec3(3, 0, 0)},
                    {{0, 1, 2}, {1, 3, 4}}};
    const DynamicMesh dm = build_dynamic_mesh(m, {});
    // Swings vertex 2 about the side from 0 to 1, which lies on the x axis, so the normal of
    // triangle 0 turns by exactly this angle.
    const auto tilted = [](double deg) {
        return Vec3(0, std::cos(deg * kRadiansPerDegree), std::sin(deg * kRadiansPerDegree));
    };
    struct Case {
        const char* what;
        std::uint32_t v;
        Vec3 p;
        std::uint32_t skip;
        bool expected;
    };
    // The cosines of 78.4 and 78.5 degrees are about 0.201 and 0.199, so the limit is a cosine
    // near 0.2. A triangle that has no area yet has no normal to preserve and blocks no move. The
    // skip value names a slot to leave out of the test: with slot 0 skipped, vertex 2 has no other
    // triangle to object.
    const Case cases[] = {
        {"small move", 2, Vec3(0.1, 0.9, 0), kNone, true},
        {"normal turned by 78.4 degrees", 2, tilted(78.4), kNone, true},
        {"normal turned by 78.5 degrees", 2, tilted(78.5), kNone, false},
        {"onto the opposite side", 2, Vec3(0.5, 0, 0), kNone, false},
        {"turned over", 2, Vec3(0, -1, 0), kNone, false},
        {"turned over, triangle skipped", 2, Vec3(0, -1, 0), 0, true},
        {"corner of a degenerate triangle", 4, Vec3(3, 1, 0), kNone, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(move_keeps_triangles(dm, c.v, c.p, c.skip), c.expected);
    }
    DynamicMesh lone = build_dynamic_mesh(m, {});
    const std::uint32_t n = split_edge(lone, 0, 4, Vec3(9, 9, 9));  // no such edge: isolated
    // A vertex without triangles has nothing to degenerate, so it may go anywhere.
    EXPECT_TRUE(move_keeps_triangles(lone, n, Vec3::Zero(), kNone));
}

// The refusals here come from the connections and the hard set; the shape of the two triangles is
// left to can_flip, tested below.
TEST(DynamicMeshTest, flip_candidate_refuses_edges_a_flip_would_break) {
    const std::uint32_t nx = 3;
    const auto g = [nx](std::uint32_t i, std::uint32_t j) { return grid_id(nx, i, j); };
    TriMesh with_valence_three = grid(nx, 3);
    // The centroid becomes vertex 16 with three triangles. A flip takes one triangle from each end
    // of the old edge, so 16 would keep two.
    fx::split_at_centroid(with_valence_three, 8);  // triangle (1,1)-(2,1)-(2,2)
    struct Case {
        const char* what;
        DynamicMesh mesh;
        std::uint32_t a, b;
        bool expected;
    };
    std::vector<Case> cases;
    cases.push_back({"interior edge", build_dynamic_mesh(grid(nx, 3), {}), g(1, 1), g(2, 2), true});
    cases.push_back({"border edge", build_dynamic_mesh(grid(nx, 3), {}), g(0, 0), g(1, 0), false});
    cases.push_back({"hard edge", build_dynamic_mesh(grid(nx, 3), {{g(2, 2), g(1, 1)}}), g(1, 1),
                     g(2, 2), false});
    cases.push_back({"opposite vertices already joined",
                     build_dynamic_mesh(triangular_bipyramid_with_split_face(), {}), 0, 2, false});
    cases.push_back({"interior end of three triangles",
                     build_dynamic_mesh(with_valence_three, {}), 16, g(1, 1), false});
    // The grid corner (0, 0) has two triangles, both on this diagonal, and a flip would leave it
    // with one.
    cases.push_back({"border end of two triangles", build_dynamic_mesh(grid(nx, 3), {}), g(0, 0),
                     g(1, 1), false});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(flip_candidate(c.mesh, c.a, c.b).has_value(), c.expected);
        if (!c.expected) continue;
        // The opposite vertices are read before the flip, while (a, b) still has the two triangles
        // that name them.
        const auto fc = flip_candidate(c.mesh, c.a, c.b);
        flip_edge(c.mesh, c.a, c.b);
        EXPECT_TRUE(is_consistent(c.mesh));
        EXPECT_EQ(first_triangle_with(c.mesh, c.a, c.b), kNone);
        EXPECT_NE(first_triangle_with(c.mesh, fc->first_opposite, fc->second_opposite), kNone);
    }
    // Either direction of the edge: the new pair keeps the orientation.
    for (const auto& [a, b] : {VertexPair{g(1, 1), g(2, 2)}, VertexPair{g(2, 2), g(1, 1)}}) {
        DynamicMesh dm = build_dynamic_mesh(grid(nx, 3), {});
        flip_edge(dm, a, b);
        EXPECT_TRUE(is_consistent(dm));
        // A triangle written the wrong way round would have its area vector pointing down.
        for (const Tri& t : dm.triangles) EXPECT_GT(area_vector(dm, t[0], t[1], t[2]).z(), 0.0);
    }
}

TEST(DynamicMeshTest, can_flip_needs_a_flat_edge_and_a_convex_pair) {
    const std::uint32_t nx = 3;
    const auto g = [nx](std::uint32_t i, std::uint32_t j) { return grid_id(nx, i, j); };
    const std::uint32_t a = g(1, 1), b = g(2, 2);
    TriMesh folded = grid(nx, 3);
    // The lifted triangle gets the normal (-0.8, 0.8, 1), whose cosine with the z axis is 1 /
    // sqrt(2.28), about 0.66.
    folded.positions[g(2, 1)].z() = 0.8;  // the normals on (a, b) now differ by ~48 degrees
    TriMesh dart = grid(nx, 3);
    // The new diagonal would run from (1, 2) to (2.5, 2.2) and cross x = 2 at y = 2.13, above b at
    // (2, 2) and so outside the pair.
    dart.positions[g(2, 1)] = Vec3(2.5, 2.2, 0);  // b becomes a reflex corner of the pair
    struct Case {
        const char* what;
        TriMesh mesh;
        bool expected;
    };
    const Case cases[] = {
        {"flat convex pair", grid(nx, 3), true},
        {"folded edge", folded, false},
        {"reflex corner", dart, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DynamicMesh dm = build_dynamic_mesh(c.mesh, {});
        // The connections allow the flip in all three cases, so a refusal by can_flip comes from
        // the shape.
        ASSERT_TRUE(flip_candidate(dm, a, b));
        const auto diagonal = can_flip(dm, a, b);
        EXPECT_EQ(diagonal.has_value(), c.expected);
        if (diagonal) {
            EXPECT_EQ(*diagonal, (VertexPair{g(2, 1), g(1, 2)}));
        }
    }
    const DynamicMesh octa = build_dynamic_mesh(fx::octahedron(), {});
    // Here too the connections allow the flip, but the two faces meet at too steep an angle.
    EXPECT_TRUE(flip_candidate(octa, 0, 1));
    EXPECT_FALSE(can_flip(octa, 0, 1));
}

TEST(DynamicMeshTest, flip_improves_angles_only_when_the_smallest_angle_grows) {
    const std::uint32_t nx = 3;
    const auto g = [nx](std::uint32_t i, std::uint32_t j) { return grid_id(nx, i, j); };
    // Sheared so that the cut (i, j)-(i + 1, j + 1) is the long diagonal.
    const TriMesh sheared = grid(nx, 3, 0.5);
    DynamicMesh dm = build_dynamic_mesh(sheared, {});
    const std::uint32_t a = g(1, 1), b = g(2, 2);
    ASSERT_TRUE(flip_improves_angles(dm, a, b));
    flip_edge(dm, a, b);
    EXPECT_TRUE(is_consistent(dm));
    // (2, 1)-(1, 2) is the edge the flip has just made. Since the smallest angle has to grow, a
    // flip can't be undone by the same test, and repeated passes don't swing between two states.
    EXPECT_FALSE(flip_improves_angles(dm, g(2, 1), g(1, 2)));  // back is worse
    // Square cells: both diagonals give the same angles.
    EXPECT_FALSE(flip_improves_angles(build_dynamic_mesh(grid(nx, 3), {}), a, b));
    // Two hard sides would meet in the new triangle (a, (2, 1), (1, 2)).
    const DynamicMesh hard =
        build_dynamic_mesh(sheared, {{a, g(2, 1)}, {a, g(1, 2)}});
    // The angles would improve as before, so the hard sides decide. A triangle with two of them is
    // what tidy_hard_edges flips away.
    EXPECT_FALSE(flip_improves_angles(hard, a, b));
}

TEST(DynamicMeshTest, tidy_flips_the_side_that_cuts_across_a_chain_turn) {
    const std::uint32_t nx = 3;
    const auto g = [nx](std::uint32_t i, std::uint32_t j) { return grid_id(nx, i, j); };
    DynamicMesh plain = build_dynamic_mesh(grid(nx, 3), {});
    const std::vector<Tri> before = plain.triangles;
    // Without hard edges there is nothing to tidy, and even the order of the slots has to stay the
    // same.
    EXPECT_EQ(tidy_hard_edges(plain), 0u);
    EXPECT_EQ(plain.triangles, before);

    // The chain (1,1) -> (2,1) -> (2,2) has two sides of the triangle whose
    // third side is the diagonal (1,1)-(2,2).
    DynamicMesh dm = build_dynamic_mesh(grid(nx, 3), {{g(1, 1), g(2, 1)}, {g(2, 1), g(2, 2)}});
    // One flip replaces (1, 1)-(2, 2) by (2, 1)-(1, 2), which puts the two chain edges into
    // different triangles.
    EXPECT_EQ(tidy_hard_edges(dm), 1u);
    EXPECT_TRUE(is_consistent(dm));
    EXPECT_EQ(first_triangle_with(dm, g(1, 1), g(2, 2)), kNone);
    EXPECT_NE(first_triangle_with(dm, g(2, 1), g(1, 2)), kNone);
    for (const Tri& t : dm.triangles) {
        int hard = 0;
        for (int k = 0; k < 3; ++k) hard += is_hard_edge(dm, t[k], t[(k + 1) % 3]);
        EXPECT_LE(hard, 1);
    }
}

TEST(DynamicMeshTest, compaction_numbers_vertices_by_first_use) {
    TriMesh m;
    // Vertex i sits at (i, i * i), so a position in the output tells which vertex it was.
    for (int i = 0; i < 10; ++i) m.positions.emplace_back(i, i * i, 0);
    m.triangles = {{0, 1, 3}, {5, 2, 9}, {2, 7, 9}};
    DynamicMesh dm = build_dynamic_mesh(m, {{2, 5}, {9, 7}, {0, 1}, {5, 8}});
    // Remove the first slot by merging 0 into 1 (they share it alone).
    collapse_edge(dm, 0, 1, dm.positions[1]);
    ASSERT_EQ(dm.triangle_count, 2u);
    // A hard pair keeps the order of its old numbers, which is why a renumbered pair may run
    // downwards.
    const CompactedMesh out = dynamic_mesh_to_tri_mesh(std::move(dm));
    // The dead slot is passed over and the other two are read in order: 5, 2, 9 and then 7 become
    // 0, 1, 2 and 3.
    EXPECT_EQ(out.mesh.triangles, (std::vector<Tri>{{0, 1, 2}, {1, 3, 2}}));
    EXPECT_EQ(out.mesh.positions,
              (std::vector<Vec3>{Vec3(5, 25, 0), Vec3(2, 4, 0), Vec3(9, 81, 0), Vec3(7, 49, 0)}));
    // (2, 5) becomes (1, 0) and (7, 9) becomes (3, 2); pairs with a dropped
    // vertex go.
    EXPECT_EQ(out.hard_edges, (std::vector<VertexPair>{{1, 0}, {3, 2}}));
}

// Random splits, collapses and flips, each taken only when its test allows
// it; the mesh must stay consistent after every one.
TEST(DynamicMeshTest, random_edits_keep_the_mesh_consistent) {
    const std::uint32_t nx = 8;
    const auto g = [nx](std::uint32_t i, std::uint32_t j) { return grid_id(nx, i, j); };
    TriMesh base = grid(nx, 8, 0.3);
    for (Vec3& p : base.positions) p.z() = 0.05 * std::sin(3 * p.x()) * std::cos(2 * p.y());
    std::vector<VertexPair> hard;
    for (std::uint32_t i = 0; i < nx; ++i) {  // border and one interior chain
        hard.push_back({g(i, 0), g(i + 1, 0)});
        hard.push_back({g(i, 8), g(i + 1, 8)});
        hard.push_back({g(0, i), g(0, i + 1)});
        hard.push_back({g(8, i), g(8, i + 1)});
        hard.push_back({g(i, 4), g(i + 1, 4)});
    }
    DynamicMesh dm = build_dynamic_mesh(base, hard);
    std::mt19937 random(7);
    int splits = 0, collapses = 0, flips = 0;
    for (int step = 0; step < 600; ++step) {
        // Listed anew at each step, because the last edit may have removed edges and made others.
        const std::vector<EdgeKey> edges = unique_edges(dm);
        const EdgeKey e = edges[random() % edges.size()];
        // Either end may come first, so collapses are tried in both directions.
        const std::uint32_t a = e[random() % 2], b = a == e[0] ? e[1] : e[0];
        const Vec3 mid = 0.5 * (dm.positions[a] + dm.positions[b]);
        // Read before the edit, since a split takes (a, b) out of the set.
        const bool was_hard = is_hard_edge(dm, a, b);
        switch (random() % 3) {
            case 0:
                // The cap keeps the mesh small: each step lists all edges and checks the whole
                // mesh again.
                if (dm.triangle_count < 400) {
                    const std::uint32_t n = split_edge(dm, a, b, mid);
                    EXPECT_EQ(is_hard_edge(dm, a, n), was_hard);
                    ++splits;
                }
                break;
            case 1:
                if (can_collapse(dm, a, b, dm.positions[b], false)) {
                    collapse_edge(dm, a, b, dm.positions[b]);
                    ++collapses;
                }
                break;
            default:
                if (can_flip(dm, a, b)) {
                    flip_edge(dm, a, b);
                    ++flips;
                }
        }
        ASSERT_TRUE(is_consistent(dm)) << "after step " << step;
    }
    // Guards against a run in which nearly everything is refused and the loop proves little. The
    // seed is fixed, so the sequence of random numbers repeats.
    EXPECT_GT(splits, 20);
    EXPECT_GT(collapses, 20);
    EXPECT_GT(flips, 20);
    tidy_hard_edges(dm);
    ASSERT_TRUE(is_consistent(dm));
    // Border edges stay hard: every side with one triangle is in the set.
    std::map<EdgeKey, int> uses;
    for (const Tri& t : dm.triangles)
        if (is_live(t))
            for (int k = 0; k < 3; ++k) ++uses[edge_key(t[k], t[(k + 1) % 3])];
    // The whole border starts hard, a split passes hardness to both halves, a collapse hands it to
    // the survivor, and a flip refuses a hard edge. A soft side with one triangle would mean that
    // one of these failed.
    for (const auto& [key, count] : uses) {
        if (count == 1) {
            EXPECT_TRUE(dm.hard_edges.contains(key));
        }
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
