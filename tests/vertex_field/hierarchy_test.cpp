/*
 * Checks the multilevel vertex hierarchy from input mesh to top level: zero-area triangles are
 * dropped, neighbour lists are packed into rows, linked vertices are paired round by round, and
 * every level is coloured. Hand-made levels come from flat_level and are small enough to work out
 * on paper; mesh levels come from hierarchy_from_mesh and are compared with values recomputed from
 * the level below. Level 0 is the finest and has no children, while each later level names one or
 * two vertices of the level before it. The last test corrupts levels and expects InternalFault.
 */
#include "vertex_field/hierarchy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"
#include "vertex_field/level_fixture.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using Children = std::array<std::uint32_t, 2>;

// A level of isolated-or-linked vertices in the plane z = 0, normals +z.
HierarchyLevel flat_level(std::vector<double> areas,
                          const std::vector<std::vector<std::uint32_t>>& neighbours) {
    // Taken before areas is moved from in the return statement, where n still sizes the normals
    // and constraints. neighbours must have at least n rows.
    const std::size_t n = areas.size();
    std::vector<Vec3> positions;
    for (std::size_t v = 0; v < n; ++v) positions.push_back(Vec3(double(v), 0, 0));
    std::vector<std::vector<HierarchyLink>> rows(n);
    // Links are stored one way, just as listed, so a caller wanting a symmetric level names each
    // edge in both rows, as in {{1}, {0}}.
    for (std::size_t v = 0; v < n; ++v)
        for (const std::uint32_t w : neighbours[v]) rows[v].push_back({1.0, w});
    return new_hierarchy_level(std::move(positions), std::vector<Vec3>(n, Vec3::UnitZ()),
                               std::move(areas), pack_adjacency(rows), new_field_constraints(n));
}

TEST(HierarchyTest, drop_degenerate_triangles_renumbers_by_first_use) {
    TriMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {2, 0, 0},
                   {3, 0, 0}, {4, 0, 0}, {9, 9, 9}, {0, 0, 1}};
    m.triangles = {
        {3, 3, 7},  // repeats a vertex: 7 is used by nothing else and disappears
        {4, 5, 6},  // collinear: zero area
        {8, 1, 0},  // kept first: 8 -> 0, 1 -> 1, 0 -> 2
        {0, 2, 1},  // kept: 2 -> 3
    };
    // New numbers follow the corners of the kept triangles in reading order. {8, 1, 0} gives 8, 1,
    // 0 the numbers 0, 1, 2; then {0, 2, 1} reads as 2, 3, 1 because only old vertex 2 is new.
    const TriMesh out = drop_degenerate_triangles(m);
    EXPECT_EQ(out.triangles, (std::vector<Tri>{{0, 1, 2}, {2, 3, 1}}));
    ASSERT_EQ(out.positions.size(), 4u);
    EXPECT_EQ(out.positions[0], Vec3(0, 0, 1));
    // New vertex 3 is old vertex 2, so positions must be reordered together with the indices.
    EXPECT_EQ(out.positions[3], Vec3(0, 1, 0));

    // With no triangle kept, no vertex is used either, so the result is an empty mesh and not a
    // bare list of points.
    m.triangles = {{3, 3, 7}, {4, 5, 6}};
    const TriMesh none = drop_degenerate_triangles(m);
    EXPECT_TRUE(none.triangles.empty());
    EXPECT_TRUE(none.positions.empty());
}

// Parts joined across shared edges, and half-edges used twice.
std::pair<std::size_t, std::size_t> parts_and_doubled_half_edges(const TriMesh& m) {
    // A union-find forest over triangles: part[t] is the parent of t, and a triangle that is its
    // own parent stands for its whole part.
    std::vector<std::uint32_t> part(m.triangles.size());
    for (std::uint32_t t = 0; t < part.size(); ++t) part[t] = t;
    // Each step points t at its grandparent and moves there, which shortens the chain for later
    // lookups without changing which root it reaches.
    const auto root = [&](std::uint32_t t) {
        while (part[t] != t) t = part[t] = part[part[t]];
        return t;
    };
    // Keys are directed: triangle (a, b, c) is filed under (a, b), (b, c) and (c, a). Two
    // neighbours that face the same way run along their shared edge in opposite directions.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> sides;
    for (std::uint32_t t = 0; t < m.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) sides[{m.triangles[t][k], m.triangles[t][(k + 1) % 3]}].push_back(t);
    std::size_t doubled = 0;
    for (const auto& [edge, ts] : sides) {
        // Counts directed edges, not extra triangles: an edge used by three triangles in one
        // direction adds 1.
        doubled += ts.size() > 1 ? 1 : 0;
        // Only the reversed edge joins two parts. Neighbours with opposite facing use the edge in
        // the same direction, so they show up as doubled and are not joined here.
        const auto it = sides.find({edge.second, edge.first});
        if (it != sides.end()) part[root(ts[0])] = root(it->second[0]);
    }
    std::size_t parts = 0;
    for (std::uint32_t t = 0; t < part.size(); ++t) parts += root(t) == t ? 1 : 0;
    return {parts, doubled};
}

// Two sheets whose border vertices slide along each other's borders, joined
// only by zero-area triangles between them: dropping those must not leave
// the sheets apart, unless they face apart.
TEST(HierarchyTest, drop_degenerate_triangles_keeps_sheets_joined_by_zero_area_triangles) {
    const TriMesh sliding = test::test_mesh("degtri_sliding.off");
    const TriMesh out = drop_degenerate_triangles(sliding);
    // One part and no doubled half-edge: the sheets are connected and consistently oriented.
    EXPECT_EQ(parts_and_doubled_half_edges(out), (std::pair<std::size_t, std::size_t>{1, 0}));
    // Each of the four sheet triangles has one joined vertex inside its
    // border edge on the slit.
    EXPECT_EQ(out.triangles.size(), 8u);
    // Splitting each of the four sheet triangles at its one inner border vertex gives 4 * 2 = 8
    // triangles, and needs no new vertices because the split points are existing corners.
    EXPECT_EQ(out.positions.size(), 8u);

    TriMesh apart = sliding;
    for (Tri& t : apart.triangles)
        if (t[2] == 7) std::swap(t[0], t[1]);  // the upper sheet faces down
    // Swapping two corners reverses the winding, so both sheets now run along the slit in the same
    // direction. Joining them would double half-edges; the expected result is therefore two parts
    // and still no doubled edge.
    EXPECT_EQ(parts_and_doubled_half_edges(drop_degenerate_triangles(apart)),
              (std::pair<std::size_t, std::size_t>{2, 0}));
}

// Offsets hold one entry more than there are vertices, and row v is links[offsets[v]] up to
// links[offsets[v + 1]]. In a tetrahedron each of the 4 vertices has 3 neighbours, hence steps of
// 3 up to 12.
TEST(HierarchyTest, adjacency_rows_follow_the_lists) {
    const Topology topo = build_topology(fixtures::tetrahedron());
    const HierarchyAdjacency adj = build_adjacency(topo.neighbours);
    EXPECT_EQ(adj.offsets, (std::vector<std::uint32_t>{0, 3, 6, 9, 12}));
    for (std::uint32_t v = 0; v < 4; ++v) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            EXPECT_EQ(adj.links[adj.offsets[v] + k].neighbour, topo.neighbours[v][k]);
            EXPECT_EQ(adj.links[adj.offsets[v] + k].weight, 1.0);
        }
    }
    // Empty rows first and last: an empty row repeats its offset, so {0, 0, 1, 1} leaves only row
    // 1 with a link. The given weight 2.0 is kept, whereas build_adjacency starts every link here
    // at 1.0.
    const std::vector<std::vector<HierarchyLink>> rows{{}, {{2.0, 0}}, {}};
    const HierarchyAdjacency packed = pack_adjacency(rows);
    EXPECT_EQ(packed.offsets, (std::vector<std::uint32_t>{0, 0, 1, 1}));
    ASSERT_EQ(packed.links.size(), 1u);
    EXPECT_EQ(packed.links[0].weight, 2.0);
}

TEST(HierarchyTest, small_levels_coarsen_as_far_as_links_allow) {
    struct Case {
        const char* what;
        std::vector<double> areas;
        std::vector<std::vector<std::uint32_t>> neighbours;
        // Counts level 0 as well, so 1 means that nothing could be merged.
        std::size_t levels;
        std::vector<Children> children;  // of level 1 when there is one
    };
    // A vertex left without a partner moves up alone, with kNone as its second child. In the last
    // case (1, 2) becomes the centre between 0 and 3, so later rounds merge one pair each and the
    // sizes run 4, 3, 2, 1.
    const Case cases[] = {
        {"one vertex", {1.0}, {{}}, 1, {}},
        {"isolated vertices are never paired", {1.0, 2.0, 3.0}, {{}, {}, {}}, 1, {}},
        {"one edge", {1.0, 2.0}, {{1}, {0}}, 2, {{0, 1}}},
        // Equal scores: the pair of smaller first index, then of smaller second.
        {"equal scores", {1, 1, 1, 1}, {{1}, {0, 2}, {1, 3}, {2}}, 3, {{0, 1}, {2, 3}}},
        // Unequal areas score higher: (1, 2) first, 0 and 3 are left alone.
        {"area ratio first", {1, 1, 4, 4}, {{1}, {0, 2}, {1, 3}, {2}}, 4,
         {{1, 2}, {0, kNone}, {3, kNone}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto levels = build_hierarchy(flat_level(c.areas, c.neighbours));
        ASSERT_EQ(levels.size(), c.levels);
        EXPECT_TRUE(levels[0].children.empty());
        if (c.levels > 1) {
            EXPECT_EQ(levels[1].children, c.children);
        }
    }
    // The merged area is 1 + 2 = 3. The only link ran between the two children, so it falls inside
    // the new vertex and disappears.
    const auto two = build_hierarchy(flat_level({1.0, 2.0}, {{1}, {0}}));
    EXPECT_EQ(two[1].areas, std::vector<double>{3.0});
    EXPECT_TRUE(two[1].links.empty());
    // Area-weighted position: (1 * 0 + 2 * 1) / 3.
    EXPECT_NEAR(two[1].positions[0].x(), 2.0 / 3.0, 1e-15);
}

// Weighted averages need a total that is not zero. With both areas 0 the position becomes the
// plain mean (0 + 1) / 2 = 0.5, and the normal is taken from the first child because a zero sum
// cannot be normalised.
TEST(HierarchyTest, degenerate_children_fall_back_to_mean_and_first_normal) {
    HierarchyLevel level = flat_level({0.0, 0.0}, {{1}, {0}});
    level.normals[1] = -Vec3::UnitZ();
    const auto zero_area = build_hierarchy(level);
    ASSERT_EQ(zero_area.size(), 2u);
    EXPECT_EQ(zero_area[1].positions[0], Vec3(0.5, 0, 0));
    EXPECT_EQ(zero_area[1].normals[0], Vec3::UnitZ());

    level.areas = {1.0, 1.0};  // opposite normals of equal weight cancel
    const auto cancelled = build_hierarchy(level);
    EXPECT_EQ(cancelled[1].normals[0], Vec3::UnitZ());
}

TEST(HierarchyTest, a_star_stops_at_sixty_four_levels) {
    // Each round can merge only the centre with one leaf.
    const std::uint32_t leaves = 100;
    // Vertex 0 is the centre and every link touches it, so pairing it once leaves no other pair in
    // that round.
    std::vector<std::vector<std::uint32_t>> neighbours(leaves + 1);
    for (std::uint32_t v = 1; v <= leaves; ++v) {
        neighbours[0].push_back(v);
        neighbours[v].push_back(0);
    }
    const auto levels = build_hierarchy(flat_level(std::vector<double>(leaves + 1, 1.0), neighbours));
    ASSERT_EQ(levels.size(), kMaxHierarchyLevels);
    // Level 0 has 101 vertices and each of the 63 rounds removes one, leaving 101 - 63 = 38. Links
    // remain at that point, so it is the cap that ends the loop.
    EXPECT_EQ(levels.back().size(), leaves + 1 - (kMaxHierarchyLevels - 1));
}

// Every level covers the one below exactly once, conserves area, and its
// links are sorted, unique, symmetric and carry the summed weights of the
// links between the two groups.
TEST(HierarchyTest, coarse_levels_keep_area_and_sum_link_weights) {
    for (const char* name : {"sphere966.off", "cylinder.off"}) {
        SCOPED_TRACE(name);
        const auto levels = test::hierarchy_from_mesh(test::test_mesh(name));
        ASSERT_GT(levels.size(), 5u);
        EXPECT_TRUE(levels.back().links.empty());  // nothing left to merge
        double area0 = 0;
        for (const double a : levels[0].areas) area0 += a;
        for (std::size_t l = 1; l < levels.size(); ++l) {
            const HierarchyLevel& fine = levels[l - 1];
            const HierarchyLevel& coarse = levels[l];
            ASSERT_LT(coarse.size(), fine.size());
            // Inverts children into a parent for each fine vertex. The assertion below catches a
            // child claimed twice, and the count after the loop catches one claimed by nobody.
            std::vector<std::uint32_t> parent(fine.size(), kNone);
            double area = 0;
            for (std::uint32_t c = 0; c < coarse.size(); ++c) {
                area += coarse.areas[c];
                for (const std::uint32_t child : coarse.children[c]) {
                    if (child == kNone) continue;
                    ASSERT_EQ(parent[child], kNone);
                    parent[child] = c;
                }
                EXPECT_NEAR(coarse.normals[c].norm(), 1.0, 1e-12);
            }
            EXPECT_EQ(std::count(parent.begin(), parent.end(), kNone), 0);
            // The tolerance is relative to the total, because each level adds the same areas in a
            // different grouping and rounds differently.
            EXPECT_NEAR(area, area0, 1e-9 * area0);
            // Recomputes the coarse links from the fine ones. Keys are ordered pairs, so a link
            // must appear from both ends; links whose ends share a parent are left out.
            std::map<std::pair<std::uint32_t, std::uint32_t>, double> expected;
            for (std::uint32_t v = 0; v < fine.size(); ++v)
                for (const HierarchyLink& link : fine.links_of(v))
                    if (parent[v] != parent[link.neighbour])
                        expected[{parent[v], parent[link.neighbour]}] += link.weight;
            std::map<std::pair<std::uint32_t, std::uint32_t>, double> got;
            for (std::uint32_t c = 0; c < coarse.size(); ++c) {
                const auto row = coarse.links_of(c);
                for (std::size_t k = 0; k < row.size(); ++k) {
                    EXPECT_NE(row[k].neighbour, c);
                    if (k > 0) {
                        // Strictly increasing neighbours mean both sorted and unique, so no entry
                        // of got is overwritten below.
                        EXPECT_LT(row[k - 1].neighbour, row[k].neighbour);
                    }
                    got[{c, row[k].neighbour}] = row[k].weight;
                }
            }
            // Exact comparison works although the weights are doubles: they begin as 1.0 on level
            // 0, so all sums are small whole numbers whatever the order of adding.
            EXPECT_EQ(got, expected);
        }
    }
}

// The colours as lists of vertices.
std::vector<std::vector<std::uint32_t>> colour_lists(const VertexColouring& colouring) {
    std::vector<std::vector<std::uint32_t>> out;
    for (std::size_t c = 0; c < colouring.size(); ++c) {
        // Copies each range into a vector, so that a whole colouring can be compared with a nested
        // list in one expectation.
        const auto members = colouring.colour(c);
        out.emplace_back(members.begin(), members.end());
    }
    return out;
}

TEST(HierarchyTest, small_adjacencies_are_coloured_greedily_in_vertex_order) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint32_t>> rows;  // links of each vertex
        std::vector<std::vector<std::uint32_t>> colours;
    };
    // Vertices are taken in index order and get the smallest colour not held by a coloured
    // neighbour. On the path, 0 takes 0, 1 takes 1, 2 sees only colour 0 behind it through 1's
    // absence from colour 0 and takes 0, and 3 takes 1. A link listed by one end alone still
    // separates both ends.
    const Case cases[] = {
        {"no vertices", {}, {}},
        {"no links", {{}, {}, {}}, {{0, 1, 2}}},
        {"a link to itself is ignored", {{0}}, {{0}}},
        {"a triangle", {{1, 2}, {0, 2}, {0, 1}}, {{0}, {1}, {2}}},
        {"a path", {{1}, {0, 2}, {1, 3}, {2}}, {{0, 2}, {1, 3}}},
        {"a link given by the earlier vertex only", {{1}, {}}, {{0}, {1}}},
        {"a link given by the later vertex only", {{}, {0}}, {{0}, {1}}},
        // The path 0-2-3-1 takes two colours at best; in vertex order 1 takes
        // colour 0 before 3 is seen, so 3 needs a third.
        {"the order decides, not the fewest colours", {{2}, {3}, {0, 3}, {2, 1}},
         {{0, 1}, {2}, {3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<HierarchyLink>> rows(c.rows.size());
        for (std::size_t v = 0; v < c.rows.size(); ++v)
            for (const std::uint32_t u : c.rows[v]) rows[v].push_back({1.0, u});
        const HierarchyAdjacency adjacency = pack_adjacency(rows);
        const VertexColouring colouring =
            colour_vertices(c.rows.size(), adjacency.offsets, adjacency.links);
        EXPECT_EQ(colour_lists(colouring), c.colours);
    }
}

// On every level: each vertex in one colour, ascending within it; no link
// joins two vertices of one colour; each vertex has, among its earlier
// neighbours, every colour below its own (it took the smallest free one);
// the level keeps what colour_vertices gives for its links.
TEST(HierarchyTest, every_level_is_coloured_so_that_no_link_stays_within_a_colour) {
    for (const char* name : {"sphere966.off", "fandisk.off"}) {
        SCOPED_TRACE(name);
        const auto levels = test::hierarchy_from_mesh(test::test_mesh(name));
        for (std::size_t l = 0; l < levels.size(); ++l) {
            SCOPED_TRACE(l);
            const HierarchyLevel& level = levels[l];
            const VertexColouring& colouring = level.colouring;
            // Inverts the colour lists into a colour for each vertex; kNone marks a vertex not met
            // yet.
            std::vector<std::uint32_t> colour(level.size(), kNone);
            for (std::uint32_t c = 0; c < colouring.size(); ++c) {
                const auto members = colouring.colour(c);
                ASSERT_FALSE(members.empty());
                EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));
                for (const std::uint32_t v : members) {
                    ASSERT_EQ(colour[v], kNone);
                    colour[v] = c;
                }
            }
            ASSERT_EQ(std::count(colour.begin(), colour.end(), kNone), 0);
            for (std::uint32_t v = 0; v < level.size(); ++v) {
                // One flag for each smaller colour. A vertex of colour 2 must have earlier
                // neighbours of colours 0 and 1, or the greedy choice would have given it a lower
                // one; colour 0 needs no evidence and gets an empty list.
                std::vector<char> below(colour[v], 0);
                for (const HierarchyLink& link : level.links_of(v)) {
                    const std::uint32_t u = link.neighbour;
                    ASSERT_NE(colour[u], colour[v]) << v << " and " << u;
                    if (u < v && colour[u] < colour[v]) below[colour[u]] = 1;
                }
                EXPECT_EQ(std::count(below.begin(), below.end(), 0), 0) << v;
            }
            const VertexColouring again = colour_vertices(level.size(), level.offsets, level.links);
            EXPECT_EQ(again.offsets, colouring.offsets);
            EXPECT_EQ(again.vertices, colouring.vertices);
        }
    }
}

TEST(HierarchyTest, broken_levels_are_internal_faults) {
    HierarchyLevel level = flat_level({1.0, 1.0}, {{1}, {0}});
    // The level has vertices 0 and 1 only, so neighbour 7 would index past its arrays.
    level.links[0].neighbour = 7;
    EXPECT_THROW(build_hierarchy(level), InternalFault);
    // One position and one area but no normals: the per-vertex arrays must agree in length.
    EXPECT_THROW(new_hierarchy_level({Vec3::Zero()}, {}, {1.0}, {}, new_field_constraints(1)),
                 InternalFault);
    // Two linked vertices need two colours, so the lists start as vertices {0, 1} with offsets {0,
    // 1, 2}. Index 9 names no vertex of the level.
    HierarchyLevel recoloured = flat_level({1.0, 1.0}, {{1}, {0}});
    recoloured.colouring.vertices[0] = 9;
    EXPECT_THROW(check_hierarchy_level(recoloured), InternalFault);
    recoloured.colouring.offsets.back() = 1;  // leaves a vertex out
    EXPECT_THROW(check_hierarchy_level(recoloured), InternalFault);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
