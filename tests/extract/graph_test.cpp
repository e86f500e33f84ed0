/*
 * Exercises the steps that build and tidy a quad graph, on inputs small enough to work out by
 * hand. The clean-up tests build a QuadGraph with graph_of, let one operation edit it in place,
 * then compare lists, positions and sample counts. The extraction tests build a Level with
 * level_of and pass its view to extract_position_graph together with a compatibility rule. That
 * rule is a parameter, so a test can script which vertices merge, which are linked, and what the
 * extraction hands to it. Each test builds its own data, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "base/error.hpp"
#include "extract/graph.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using Edges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using List = std::vector<std::uint32_t>;

// Builds a graph whose normals are all +z. Each edge is entered at both ends, so the links start
// out symmetric, and a list keeps the order in which its edges were given. Edge indices must be
// below the number of points, as they index the lists unchecked. With no samples given, every
// vertex counts as one sample, which makes merges plain means.
QuadGraph graph_of(std::vector<Vec3> points, const Edges& edges, List samples = {}) {
    QuadGraph g;
    // The size is read before the points are moved away; the normals, samples and lists are all
    // sized from it.
    const std::size_t n = points.size();
    g.positions = std::move(points);
    g.normals.assign(n, Vec3::UnitZ());
    g.samples = samples.empty() ? List(n, 1) : samples;
    g.neighbours.resize(n);
    for (const auto& [a, b] : edges) {
        g.neighbours[a].push_back(b);
        g.neighbours[b].push_back(a);
    }
    return g;
}

// Takes the list by value, so the graph under test keeps its own order. It is used where a test
// cares which neighbours are present but not how they are ordered.
List sorted(List l) {
    std::sort(l.begin(), l.end());
    return l;
}

// Checks that no vertex lists itself and that every link is listed at its other end too. An
// operation that drops or redirects a link at one end only fails here, even if the lists a test
// compares directly look right.
void expect_symmetric(const QuadGraph& g) {
    for (std::uint32_t v = 0; v < g.neighbours.size(); ++v)
        for (const std::uint32_t u : g.neighbours[v]) {
            EXPECT_NE(u, v);
            EXPECT_TRUE(graph_has_edge(g, u, v)) << u << " does not list " << v;
        }
}

TEST(GraphTest, weak_vertices_go_by_a_threshold_fixed_beforehand) {
    // Mean of the non-zero samples 63 / 4: threshold 1.575. Removing vertex 0
    // would raise it to 2.07, but vertex 1 (2 samples) stays.
    QuadGraph g = graph_of({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 0}},
                           {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, {1, 2, 30, 30, 0});
    // The threshold is a tenth of the mean 15.75, so only vertex 0 with its 1 sample falls below
    // it. Vertex 4 has no samples to begin with and is not counted as removed.
    EXPECT_EQ(remove_weak_vertices(g), 1u);
    // A removed vertex keeps its slot, with no links and no samples, so the indices of the others
    // stay valid.
    EXPECT_TRUE(g.neighbours[0].empty());
    EXPECT_EQ(g.samples, (List{0, 2, 30, 30, 0}));
    EXPECT_EQ(g.neighbours[1], (List{2}));
    EXPECT_EQ(g.neighbours[3], (List{2}));
    expect_symmetric(g);
}

TEST(GraphTest, pruning_cuts_dangling_chains_and_keeps_cycles) {
    // A square 0-3 with a tail 3-4-5, and an isolated edge 6-7.
    QuadGraph g = graph_of(std::vector<Vec3>(8, Vec3::Zero()),
                           {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {3, 4}, {4, 5}, {6, 7}});
    // One pass over the ends is not enough: 5 has a single neighbour and goes first, which leaves
    // 4 with only 3, so 4 must go as well. Vertex 3 then still has 0 and 2 and stops the chain.
    // Both ends of 6-7 hang loose, so the whole edge goes.
    prune_dangling_vertices(g);
    EXPECT_EQ(sorted(g.neighbours[3]), (List{0, 2}));
    for (const std::uint32_t v : {0u, 1u, 2u}) EXPECT_EQ(g.neighbours[v].size(), 2u);
    for (const std::uint32_t v : {4u, 5u, 6u, 7u}) EXPECT_TRUE(g.neighbours[v].empty());
    // Pruning cuts links only; the sample counts stay, unlike in the removal of weak vertices.
    EXPECT_EQ(g.samples, List(8, 1));
    expect_symmetric(g);
}

TEST(GraphTest, vertices_on_edges_merge_or_split_the_edge) {
    // i = 0 at the origin and j = 1 at (2, 0) are joined; d = 2 hangs off i.
    // With scale 1 the reach is 0.3.
    struct Case { const char* what; Vec3 d; List i, j, d_list; Vec3 moved_to; };
    // The distance to an end decides between merge and split. The first d is about 0.21 from i and
    // the second about 0.18 from j, both within 0.3. The third is 0.1 off the edge but 1 from
    // either end, so i-j is replaced by i-d and d-j. The fourth lies 0.4 off the edge, beyond the
    // reach.
    const Case cases[] = {
        {"near i: merged into i", {0.2, 0.05, 0}, {1}, {0}, {}, {0.1, 0.025, 0}},
        {"near j: merged into j", {1.85, 0.1, 0}, {1}, {0}, {}, {1.925, 0.05, 0}},
        {"near neither: splits the edge", {1.0, 0.1, 0}, {2}, {2}, {0, 1}, {2, 0, 0}},
        {"too high: untouched", {1.0, 0.4, 0}, {1, 2}, {0}, {0}, {2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuadGraph g = graph_of({{0, 0, 0}, {2, 0, 0}, c.d}, {{0, 1}, {0, 2}});
        remove_vertices_on_edges(g, 1.0);
        EXPECT_EQ(sorted(g.neighbours[0]), c.i);
        // In the merge into j, the link i-d turns into i-j, which exists already; the list {0}
        // shows that it is not entered twice.
        EXPECT_EQ(sorted(g.neighbours[1]), c.j);
        EXPECT_EQ(sorted(g.neighbours[2]), c.d_list);
        expect_symmetric(g);
        // The vertex d was merged into moves half-way (equal samples).
        const std::uint32_t target = c.d.x() < 1 ? 0 : 1;
        if (c.d_list.empty()) {
            EXPECT_NEAR((g.positions[target] - c.moved_to).norm(), 0, 1e-12);
            EXPECT_EQ(g.samples[target], 2u);
            EXPECT_EQ(g.samples[2], 0u);
        } else {
            EXPECT_EQ(g.positions[1], Vec3(2, 0, 0));
        }
    }
    {
        SCOPED_TRACE("a unit square has no candidate and stays as it is");
        QuadGraph g = graph_of({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                               {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
        const QuadGraph before = g;
        remove_vertices_on_edges(g, 1.0);
        EXPECT_EQ(g.neighbours, before.neighbours);
        EXPECT_EQ(g.positions, before.positions);
    }
    {
        SCOPED_TRACE("a merge carries d's other neighbours over to its target");
        // Vertex 0 has 3 samples and d has 1, so the merged position is (3 * 0 + 0.1) / 4 = 0.025
        // in x and 0.05 / 4 = 0.0125 in y. Vertex 3 was linked to d alone and must end up linked
        // to 0.
        QuadGraph g = graph_of({{0, 0, 0}, {2, 0, 0}, {0.1, 0.05, 0}, {0, -3, 0}},
                               {{0, 1}, {0, 2}, {2, 3}}, {3, 1, 1, 1});
        remove_vertices_on_edges(g, 1.0);
        EXPECT_EQ(sorted(g.neighbours[0]), (List{1, 3}));
        EXPECT_TRUE(g.neighbours[2].empty());
        EXPECT_NEAR((g.positions[0] - Vec3(0.025, 0.0125, 0)).norm(), 0, 1e-12);
        EXPECT_EQ(g.samples[0], 4u);
        expect_symmetric(g);
    }
}

// The order is compared outright and not up to rotation, so the direction where the sort starts is
// pinned too. Entries of order index around; the graph index is one higher, because vertex 0 is
// the centre. For +z the expected order reads x, y, -x, -y, and for -z it reads x, -y, -x, y,
// which is counter-clockwise seen from the side the normal points to.
TEST(GraphTest, neighbours_sort_counter_clockwise_about_the_normal) {
    struct Case { const char* what; Vec3 normal; std::vector<Vec3> around; List order; };
    const Vec3 x = Vec3::UnitX(), y = Vec3::UnitY(), z = Vec3::UnitZ();
    const Case cases[] = {
        {"normal +z", z, {-y, -x, y, x}, {3, 2, 1, 0}},
        {"normal -z", -z, {-y, -x, y, x}, {3, 0, 1, 2}},
        // z = +0 and z = -0 pick opposite frames: same rotation, other start.
        {"normal +x, z = +0", Vec3(1, 0, 0.0), {y, z, -y, -z}, {3, 0, 1, 2}},
        {"normal +x, z = -0", Vec3(1, 0, -0.0), {y, z, -y, -z}, {1, 2, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Vec3> points{Vec3::Zero()};
        Edges edges;
        for (std::uint32_t k = 0; k < c.around.size(); ++k) {
            points.push_back(c.around[k]);
            edges.emplace_back(0, k + 1);
        }
        QuadGraph g = graph_of(points, edges);
        g.normals[0] = c.normal;
        sort_neighbours_by_angle(g);
        List expected;
        for (const std::uint32_t k : c.order) expected.push_back(k + 1);
        EXPECT_EQ(g.neighbours[0], expected);
    }
}

// A stand-in for the field's compatibility rule on a flat field whose
// origins lie on the lattice s Z^2 of the xy plane: both vertices pick the
// lattice point nearest their midpoint, so the offsets differ by the step
// between their origins.
LatticePair flat_compat(const Vec3& vi, const Vec3&, const Vec3&, const Vec3& oi, const Vec3& vj,
                        double scale, double inv_scale, const Vec3&, const Vec3&, const Vec3& oj) {
    // With s = 0.9, vertices at x = 0.31 and 0.61 have their midpoint at 0.46, and 0.46 / 0.9 =
    // 0.51 rounds to lattice column 1. Their origins lie in columns 0 and 1, so the offsets are 1
    // and 0, one step apart. Equal origins give equal offsets, which asks for a merge.
    const Vec3 mid = 0.5 * (vi + vj);
    const auto cell = [&](const Vec3& p) {
        return std::array<std::int32_t, 2>{std::int32_t(std::lround(p.x() * inv_scale)),
                                           std::int32_t(std::lround(p.y() * inv_scale))};
    };
    const auto m = cell(mid), ci = cell(oi), cj = cell(oj);
    (void)scale;
    // The squared distance between the vertices is the third value, by which merges are ranked.
    return {{m[0] - ci[0], m[1] - ci[1]}, {m[0] - cj[0], m[1] - cj[1]}, (vi - vj).squaredNorm()};
}

// Owns the arrays of one field level. The links of vertex v are links[offsets[v]] up to, but not
// including, links[offsets[v + 1]], so offsets has one entry more than there are vertices.
struct Level {
    std::vector<Vec3> positions, normals, orientation, origins;
    std::vector<std::uint32_t> offsets, links;
    PositionFieldLevel view() const {
        return {positions, normals, orientation, origins, offsets, links};
    }
};

// Turns an edge list into offsets and links by way of one row per vertex. For two vertices and the
// edge 0-1 the rows are {1} and {0}, giving links {1, 0} and offsets {0, 1, 2}. There must be as
// many origins as positions.
Level level_of(std::vector<Vec3> positions, std::vector<Vec3> origins, const Edges& edges) {
    Level l;
    const std::size_t n = positions.size();
    l.positions = std::move(positions);
    l.origins = std::move(origins);
    l.normals.assign(n, Vec3::UnitZ());
    l.orientation.assign(n, Vec3::UnitX());
    std::vector<List> rows(n);
    for (const auto& [a, b] : edges) {
        rows[a].push_back(b);
        rows[b].push_back(a);
    }
    l.offsets.push_back(0);
    for (const List& r : rows) {
        l.links.insert(l.links.end(), r.begin(), r.end());
        l.offsets.push_back(std::uint32_t(l.links.size()));
    }
    return l;
}

TEST(GraphTest, position_field_of_a_plane_gives_its_lattice) {
    // Vertices every s / 3 on a 10 x 10 grid; each origin is the lattice
    // point nearest its vertex.
    const double s = 0.9;
    std::vector<Vec3> positions, origins;
    Edges edges;
    const int n = 10;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // The small shifts keep midpoints off rounding ties: without the 0.01, the midpoint of
            // columns 1 and 2 would be at 0.45, exactly half of s.
            const Vec3 p(x * s / 3 + 0.01, y * s / 3 + 0.02, 0);
            positions.push_back(p);
            origins.emplace_back(std::round(p.x() / s) * s, std::round(p.y() / s) * s, 0);
            const std::uint32_t v = y * n + x;
            // Only the right and upper neighbours are added, so each grid edge is entered once;
            // level_of supplies the other direction.
            if (x + 1 < n) edges.emplace_back(v, v + 1);
            if (y + 1 < n) edges.emplace_back(v, v + n);
        }
    const Level level = level_of(positions, origins, edges);
    const QuadGraph g = extract_position_graph(level.view(), s, flat_compat);
    // Lattice points 0 .. 3 on each axis (x / s up to 3.01).
    ASSERT_EQ(g.positions.size(), 16u);
    std::uint64_t samples = 0, listed = 0;
    for (std::uint32_t v = 0; v < g.positions.size(); ++v) {
        samples += g.samples[v];
        listed += g.neighbours[v].size();
        EXPECT_TRUE(std::is_sorted(g.neighbours[v].begin(), g.neighbours[v].end()));
        // All members of a graph vertex share one origin, so their weighted mean must be that
        // lattice point whatever the weights.
        const Vec3 q = g.positions[v] / s;
        EXPECT_NEAR(q.x(), std::round(q.x()), 1e-12);
        EXPECT_NEAR(q.y(), std::round(q.y()), 1e-12);
        EXPECT_EQ(g.normals[v], Vec3::UnitZ());
        for (const std::uint32_t u : g.neighbours[v])
            EXPECT_NEAR((g.positions[u] - g.positions[v]).norm(), s, 1e-12);
    }
    // Columns 0-1, 2-4, 5-7 and 8-9 fall on lattice columns 0 to 3, so a corner gathers 2 * 2
    // samples and an inner point 3 * 3. Together they must account for all 100 vertices.
    EXPECT_EQ(samples, 100u);
    // A 4 x 4 lattice has 2 * 4 * 3 = 24 edges, each listed at both ends.
    EXPECT_EQ(listed, 2u * 24u);
    expect_symmetric(g);
}

// Three vertices in a row: 0-1 and 1-2 ask to merge (with the distances
// given), 0-2 are one step apart.
struct Scripted {
    double d01, d12;
    LatticePair operator()(const Vec3& vi, const Vec3&, const Vec3&, const Vec3&, const Vec3& vj,
                           double, double, const Vec3&, const Vec3&, const Vec3&) const {
        const int i = int(vi.x()), j = int(vj.x());
        if (i == 0 && j == 2) return {{0, 0}, {1, 0}, 0.0};
        return {{0, 0}, {0, 0}, i == 0 ? d01 : d12};
    }
};

// Once the nearer pair has merged, the other merge would put 0 and 2 into one graph vertex
// although they are one step apart, so it must be refused. In the first case 0-1 merges at
// distance 1, and 1-2 at distance 2 is turned down.
TEST(GraphTest, merges_go_nearest_first_and_never_fold_an_edge) {
    struct Case { const char* what; Scripted compat; std::vector<std::uint32_t> graph_vertex; };
    const Case cases[] = {
        {"0-1 nearer: 0 and 1 merge, 2 stays apart", {1.0, 2.0}, {0, 0, 1}},
        {"1-2 nearer: 1 and 2 merge, 0 stays apart", {2.0, 1.0}, {0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Level level = level_of({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
                                     {{0, 0.1, 0}, {1, 0.1, 0}, {2, 0.1, 0}}, {{0, 1}, {1, 2}, {0, 2}});
        const QuadGraph g = extract_position_graph(level.view(), 1.0, c.compat);
        ASSERT_EQ(g.positions.size(), 2u);
        EXPECT_EQ(g.neighbours[0], (List{1}));
        EXPECT_EQ(g.neighbours[1], (List{0}));
        // The merged pair sits at the mean of its origins (equal weights).
        for (std::uint32_t gv = 0; gv < 2; ++gv) {
            // Recomputes the expected mean from the members listed in graph_vertex. In the first
            // case, graph vertex 0 has the origins (0, 0.1) and (1, 0.1), so it sits at (0.5,
            // 0.1).
            Vec3 sum = Vec3::Zero();
            std::uint32_t count = 0;
            for (std::uint32_t m = 0; m < 3; ++m)
                if (c.graph_vertex[m] == gv) sum += level.origins[m], ++count;
            EXPECT_EQ(g.samples[gv], count);
            EXPECT_NEAR((g.positions[gv] - sum / count).norm(), 0, 1e-12);
        }
    }
}

TEST(GraphTest, orientations_are_matched_before_the_lattice_is_compared) {
    // Vertex 0 points along +x; vertex 1's direction is one of the four
    // equivalent ones. The compat rule must see two agreeing directions.
    struct Case { Vec3 q1; Vec3 first, second; };
    const double r = std::sqrt(0.5);
    const Case cases[] = {
        {-Vec3::UnitX(), Vec3::UnitX(), Vec3::UnitX()},
        {Vec3::UnitY(), Vec3::UnitX(), Vec3::UnitX()},
        {-Vec3::UnitY(), Vec3::UnitX(), Vec3::UnitX()},
        {Vec3(r, r, 0), Vec3::UnitX(), Vec3(r, r, 0)},  // a tie keeps (a_i, a_j)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.q1.transpose());
        Level level = level_of({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}, {{0, 1}});
        level.orientation[1] = c.q1;
        Vec3 seen_i, seen_j;
        // Records the two directions the extraction passes in. The answer, one step apart, is
        // arbitrary here, as the resulting graph is not looked at.
        const auto spy = [&](const Vec3&, const Vec3&, const Vec3& di, const Vec3&, const Vec3&,
                             double, double, const Vec3&, const Vec3& dj, const Vec3&) {
            seen_i = di;
            seen_j = dj;
            return LatticePair{{0, 0}, {1, 0}, 0.0};
        };
        extract_position_graph(level.view(), 1.0, spy);
        EXPECT_NEAR((seen_i - c.first).norm(), 0, 1e-12);
        EXPECT_NEAR((seen_j - c.second).norm(), 0, 1e-12);
    }
}

TEST(GraphTest, origins_far_from_their_vertices_still_give_finite_positions) {
    // exp(-9 d^2 / s^2) underflows to 0 for every member: the plain mean of
    // the origins stands in for 0 / 0.
    const Level level = level_of({{0, 0, 0}, {1, 0, 0}}, {{100, 0, 0}, {102, 0, 0}}, {{0, 1}});
    // Asks for a merge of any pair, so both vertices end up in one graph vertex at (100 + 102) / 2
    // = 101.
    const auto same = [](const Vec3&, const Vec3&, const Vec3&, const Vec3&, const Vec3&, double,
                         double, const Vec3&, const Vec3&, const Vec3&) {
        return LatticePair{{0, 0}, {0, 0}, 0.0};
    };
    const QuadGraph g = extract_position_graph(level.view(), 1.0, same);
    ASSERT_EQ(g.positions.size(), 1u);
    EXPECT_EQ(g.positions[0], Vec3(101, 0, 0));
    EXPECT_EQ(g.normals[0], Vec3::UnitZ());
}

TEST(GraphTest, broken_levels_are_internal_faults) {
    Level level = level_of({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}, {{0, 1}});
    // The zero scale is tried while the level is still intact, so the scale alone can cause this
    // throw.
    EXPECT_THROW(extract_position_graph(level.view(), 0.0, flat_compat), InternalFault);
    // The only link of vertex 0 now names vertex 7, in a level of two vertices.
    level.links[0] = 7;
    EXPECT_THROW(extract_position_graph(level.view(), 1.0, flat_compat), InternalFault);
    level.offsets.pop_back();
    EXPECT_THROW(extract_position_graph(level.view(), 1.0, flat_compat), InternalFault);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
