#include "preprocess/decimate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <queue>
#include <set>

#include "preprocess/dynamic_mesh_check.hpp"
#include "spatial/bvh.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

namespace fx = test::dynamic_fixtures;
using fx::grid;
using fx::grid_id;
using fx::is_consistent;

// Border edges, and interior edges whose triangle normals differ by more
// than `angle_deg` (none when negative), in half-edge direction.
std::vector<VertexPair> hard_edges_of(const TriMesh& m, double angle_deg) {
    std::map<EdgeKey, std::vector<std::uint32_t>> sides;
    for (std::uint32_t t = 0; t < m.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            sides[edge_key(m.triangles[t][k], m.triangles[t][(k + 1) % 3])].push_back(t);
    const double limit = std::cos(angle_deg * std::numbers::pi / 180.0);
    std::vector<VertexPair> hard;
    for (const auto& [key, ts] : sides) {
        const bool sharp = angle_deg >= 0 && ts.size() == 2 &&
                           unit_or_zero(triangle_area_vector(m, ts[0]))
                                   .dot(unit_or_zero(triangle_area_vector(m, ts[1]))) < limit;
        if (ts.size() == 1 || sharp) hard.emplace_back(key[0], key[1]);
    }
    return hard;
}

struct Shape {
    std::int64_t euler = 0;
    std::uint64_t border_edges = 0;
    std::uint64_t border_loops = 0;
    std::set<std::uint32_t> border_vertices;
};

Shape shape_of(const DynamicMesh& dm) {
    std::map<EdgeKey, int> uses;
    std::set<std::uint32_t> used;
    for (const Tri& t : dm.triangles) {
        if (!is_live(t)) continue;
        for (int k = 0; k < 3; ++k) {
            ++uses[edge_key(t[k], t[(k + 1) % 3])];
            used.insert(t[k]);
        }
    }
    Shape s;
    std::map<std::uint32_t, std::vector<std::uint32_t>> next;
    for (const auto& [key, n] : uses) {
        if (n != 1) continue;
        ++s.border_edges;
        s.border_vertices.insert(key[0]);
        s.border_vertices.insert(key[1]);
        next[key[0]].push_back(key[1]);
        next[key[1]].push_back(key[0]);
    }
    s.border_loops = fixtures::connected_parts(next);
    s.euler =
        std::int64_t(used.size()) - std::int64_t(uses.size()) + std::int64_t(dm.triangle_count);
    return s;
}

// Every triangle split into four at its side midpoints: the four lie in
// its plane, so their collapses tie at zero cost next to curved parts.
TriMesh split_in_four(const TriMesh& m) {
    TriMesh out{m.positions, {}};
    std::map<EdgeKey, std::uint32_t> middles;
    const auto middle = [&](std::uint32_t a, std::uint32_t b) {
        const auto [it, inserted] =
            middles.try_emplace(edge_key(a, b), static_cast<std::uint32_t>(out.positions.size()));
        if (inserted) out.positions.push_back(0.5 * (m.positions[a] + m.positions[b]));
        return it->second;
    };
    for (const Tri& t : m.triangles) {
        const std::uint32_t ab = middle(t[0], t[1]);
        const std::uint32_t bc = middle(t[1], t[2]);
        const std::uint32_t ca = middle(t[2], t[0]);
        out.triangles.insert(out.triangles.end(),
                             {{t[0], ab, ca}, {ab, t[1], bc}, {ca, bc, t[2]}, {ab, bc, ca}});
    }
    return out;
}

// The decimation written plainly: one heap of every candidate ever made,
// least cost, then removed, then survivor index, then push order; stale
// candidates are skipped when popped.
void decimate_with_one_heap(DynamicMesh& dm, std::uint64_t target) {
    std::vector<Quadric> quadrics = initial_quadrics(dm);
    std::vector<std::uint32_t> stamps(dm.positions.size(), 0);
    struct Queued {
        CollapseCandidate c;
        std::uint64_t order = 0;
    };
    const auto later = [](const Queued& x, const Queued& y) {
        if (x.c.cost != y.c.cost) return x.c.cost > y.c.cost;
        if (x.c.removed != y.c.removed) return x.c.removed > y.c.removed;
        if (x.c.survivor != y.c.survivor) return x.c.survivor > y.c.survivor;
        return x.order > y.order;
    };
    std::priority_queue<Queued, std::vector<Queued>, decltype(later)> heap(later);
    std::uint64_t order = 0;
    const auto offer = [&](std::uint32_t b, std::uint32_t c) {
        if (auto candidate = collapse_cost(dm, quadrics, stamps, b, c))
            heap.push({*candidate, order++});
    };
    for (const EdgeKey& e : unique_edges(dm)) offer(e[0], e[1]);
    while (dm.triangle_count > target && !heap.empty()) {
        const CollapseCandidate c = heap.top().c;
        heap.pop();
        const std::uint32_t v = c.removed, t = c.survivor;
        if (stamps[v] != c.removed_stamp || stamps[t] != c.survivor_stamp) continue;
        if (first_triangle_with(dm, v, t) == kNone) continue;
        if (!can_collapse(dm, v, t, c.position, false)) continue;
        collapse_edge(dm, v, t, c.position);
        quadrics[t] += quadrics[v];
        ++stamps[t];
        for (const std::uint32_t w : one_ring(dm, t)) offer(t, w);
    }
}

TEST(DecimateTest, quadrics_weigh_areas_and_hard_sides_and_skip_degenerate_triangles) {
    const TriMesh m{{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(2, 0, 0), Vec3(3, 0, 0)},
                    {{0, 1, 2}, {1, 3, 4}}};
    const std::vector<Quadric> plain = initial_quadrics(build_dynamic_mesh(m, {}));
    EXPECT_EQ(plain[3].values, Quadric{}.values);  // only a zero-area triangle
    EXPECT_EQ(plain[4].values, Quadric{}.values);
    EXPECT_EQ(plain[1].values, plain[0].values);
    EXPECT_NEAR(plain[0].error(Vec3(0.3, 0.2, 0.4)), 0.5 * 0.16, 1e-15);  // area * distance^2
    // A hard side adds the plane through it at right angles to the triangle,
    // 1000 times the area.
    const std::vector<Quadric> hard = initial_quadrics(build_dynamic_mesh(m, {{1, 0}}));
    EXPECT_NEAR(hard[0].error(Vec3(0.5, -0.1, 0)), 1000 * 0.5 * 0.01, 1e-9);
    EXPECT_NEAR(hard[2].error(Vec3(0.5, -0.1, 0)), 0.0, 1e-15);
}

// Quadrics summed in one pass over the triangles in slot order, the order
// that fixes their last bits; per-vertex sums must match it exactly, also
// where edits have reordered a vertex's list of triangles.
TEST(DecimateTest, quadrics_add_up_in_slot_order_to_the_last_bit) {
    const TriMesh m = split_in_four(test::test_mesh("fandisk.off"));
    DynamicMesh dm = build_dynamic_mesh(m, hard_edges_of(m, 30.0));
    std::uint64_t flips = 0;
    for (const EdgeKey& e : unique_edges(dm))
        if (e[0] % 7 == 0 && can_flip(dm, e[0], e[1])) {
            flip_edge(dm, e[0], e[1]);
            ++flips;
        }
    ASSERT_GT(flips, 100u);
    std::vector<Quadric> expected(dm.positions.size());
    for (const Tri& tri : dm.triangles) {
        if (!is_live(tri)) continue;
        const Vec3 n = area_vector(dm, tri[0], tri[1], tri[2]);
        const double area = n.norm();
        if (!has_unit_reciprocal(area)) continue;
        const Vec3 mn = n / area;
        const double d = -mn.dot(dm.positions[tri[0]]);
        for (const std::uint32_t c : tri) expected[c].add_plane(mn, d, area);
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t from = tri[k], to = tri[(k + 1) % 3];
            const Vec3 side = (dm.positions[to] - dm.positions[from]).cross(mn);
            if (!is_hard_edge(dm, from, to) || !has_unit_reciprocal(side.norm())) continue;
            const Vec3 ms = unit_or_zero(side);
            for (const std::uint32_t c : {from, to})
                expected[c].add_plane(ms, -ms.dot(dm.positions[from]), 1000.0 * area);
        }
    }
    const std::vector<Quadric> got = initial_quadrics(dm);
    for (std::size_t v = 0; v < got.size(); ++v)
        ASSERT_EQ(got[v].values, expected[v].values) << "vertex " << v;
}

TEST(DecimateTest, general_collapse_takes_the_best_allowed_position) {
    const TriMesh m{{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0.5, 1, 0), Vec3(0.5, -1, 0)},
                    {{0, 1, 2}, {1, 0, 3}}};
    const DynamicMesh dm = build_dynamic_mesh(m, {});
    const auto planes_through = [](const Vec3& x) {
        Quadric q;
        for (int axis = 0; axis < 3; ++axis) q.add_plane(Vec3::Unit(axis), -x[axis], 1.0);
        return q;
    };
    Quadric one_plane;
    one_plane.add_plane(Vec3(0, 0, 1), -1.0, 1.0);  // z = 1: the same error everywhere below
    struct Case {
        const char* what;
        Quadric q;
        Vec3 position;
        double cost;
    };
    const Case cases[] = {
        {"minimiser near the edge", planes_through(Vec3(0.5, 0.5, 0.3)), Vec3(0.5, 0.5, 0.3), 0},
        {"minimiser too far: best of the ends and the midpoint", planes_through(Vec3(5, 0, 0)),
         Vec3(1, 0, 0), 16},
        {"rank one: equal errors keep the removed vertex's position", one_plane, Vec3(0, 0, 0), 1},
    };
    const std::vector<std::uint32_t> stamps = {3, 5, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Quadric> quadrics = {c.q, Quadric{}, Quadric{}, Quadric{}};
        const auto candidate = collapse_cost(dm, quadrics, stamps, 0, 1);
        ASSERT_TRUE(candidate);
        EXPECT_EQ(candidate->removed, 0u);
        EXPECT_EQ(candidate->survivor, 1u);
        EXPECT_EQ(candidate->removed_stamp, 3u);
        EXPECT_EQ(candidate->survivor_stamp, 5u);
        EXPECT_NEAR((candidate->position - c.position).norm(), 0.0, 1e-12);
        EXPECT_NEAR(candidate->cost, c.cost, 1e-12);
    }
}

TEST(DecimateTest, hard_chains_decide_who_moves_and_are_never_joined) {
    const std::uint32_t nx = 4;
    const auto g = [nx](std::uint32_t i, std::uint32_t j) { return grid_id(nx, i, j); };
    std::vector<VertexPair> hard;
    for (std::uint32_t i = 0; i < nx; ++i) {
        hard.push_back({g(i, 2), g(i + 1, 2)});
        hard.push_back({g(i, 3), g(i + 1, 3)});
    }
    const DynamicMesh dm = build_dynamic_mesh(grid(nx, 4), hard);
    ASSERT_EQ(dm.corner_flags[g(0, 2)], 1);  // chain end
    const std::vector<Quadric> quadrics = initial_quadrics(dm);
    const std::vector<std::uint32_t> stamps(dm.positions.size(), 0);
    struct Case {
        const char* what;
        std::uint32_t b, c;
        std::uint32_t removed, survivor;  // kNone: no candidate
    };
    const Case cases[] = {
        {"chain to free vertex", g(2, 2), g(2, 1), g(2, 1), g(2, 2)},
        {"free vertex to chain", g(2, 1), g(2, 2), g(2, 1), g(2, 2)},
        {"along a chain", g(2, 2), g(3, 2), g(2, 2), g(3, 2)},
        {"along a chain from its end", g(0, 2), g(1, 2), g(1, 2), g(0, 2)},
        {"across two chains", g(2, 2), g(2, 3), kNone, kNone},
        {"diagonal across two chains", g(2, 2), g(3, 3), kNone, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto candidate = collapse_cost(dm, quadrics, stamps, c.b, c.c);
        ASSERT_EQ(candidate.has_value(), c.removed != kNone);
        if (!candidate) continue;
        EXPECT_EQ(candidate->removed, c.removed);
        EXPECT_EQ(candidate->survivor, c.survivor);
        EXPECT_EQ(candidate->position, dm.positions[c.survivor]);  // the hard end stays put
        EXPECT_GE(candidate->cost, 0.0);
    }
}

TEST(DecimateTest, flat_grid_collapses_in_index_order_at_zero_cost) {
    const std::uint32_t nx = 6;
    DynamicMesh dm = build_dynamic_mesh(grid(nx, 6), {});
    const std::vector<Quadric> quadrics = initial_quadrics(dm);
    const std::vector<std::uint32_t> stamps(dm.positions.size(), 0);
    for (const EdgeKey& e : unique_edges(dm)) {
        const auto candidate = collapse_cost(dm, quadrics, stamps, e[0], e[1]);
        ASSERT_TRUE(candidate);
        EXPECT_EQ(candidate->cost, 0.0);
        EXPECT_EQ(candidate->removed, e[0]);
        EXPECT_EQ(candidate->position, dm.positions[e[0]]);
    }
    // The first pop: vertex 0 into its least neighbour 1, which moves onto
    // the grid corner; that border edge had one triangle.
    decimate_to_count(dm, dm.triangle_count - 1);
    EXPECT_EQ(dm.triangle_count, 71u);
    EXPECT_TRUE(dm.vertex_triangles[0].empty());
    EXPECT_EQ(dm.positions[1], Vec3(0, 0, 0));
    decimate_to_count(dm, 20);
    EXPECT_LE(dm.triangle_count, 20u);
    EXPECT_TRUE(is_consistent(dm));
    for (const Vec3& p : dm.positions) EXPECT_EQ(p.z(), 0.0);
}

TEST(DecimateTest, mesh_at_or_below_the_target_is_untouched) {
    DynamicMesh dm = build_dynamic_mesh(grid(3, 3), {});
    const std::vector<Tri> triangles = dm.triangles;
    decimate_to_count(dm, 18);
    EXPECT_EQ(dm.triangles, triangles);
    decimate_to_count(dm, 1000);
    EXPECT_EQ(dm.triangles, triangles);
}

// Hard edges found at 30 degrees on a closed CAD part: chains keep their
// vertices where they were and their valences, corners survive, no two
// chains merge, and the surface stays closed with the same genus.
TEST(DecimateTest, hard_edges_of_a_cad_part_survive) {
    const TriMesh m = test::test_mesh("fandisk.off");
    const std::vector<VertexPair> hard = hard_edges_of(m, 30.0);
    DynamicMesh dm = build_dynamic_mesh(m, hard);
    const Shape before = shape_of(dm);
    ASSERT_EQ(before.border_edges, 0u);
    std::vector<std::size_t> hard_valence(dm.positions.size());
    for (std::uint32_t v = 0; v < dm.positions.size(); ++v)
        hard_valence[v] = hard_neighbours(dm, v).size();
    const std::vector<Vec3> positions = dm.positions;
    const std::vector<std::uint8_t> corners = dm.corner_flags;

    const std::uint64_t target = 2000;
    decimate_to_count(dm, target);
    EXPECT_LE(dm.triangle_count, target);
    EXPECT_GE(dm.triangle_count, target - 1);
    ASSERT_TRUE(is_consistent(dm));
    const Shape after = shape_of(dm);
    EXPECT_EQ(after.euler, before.euler);
    EXPECT_EQ(after.border_edges, 0u);
    for (std::uint32_t v = 0; v < dm.positions.size(); ++v) {
        const bool alive = !dm.vertex_triangles[v].empty();
        if (corners[v]) {
            EXPECT_TRUE(alive) << "corner " << v;
        }
        if (!alive) continue;
        const std::size_t now = hard_neighbours(dm, v).size();
        if (now == 0 && hard_valence[v] == 0) continue;
        EXPECT_EQ(now, hard_valence[v]) << "vertex " << v;
        EXPECT_EQ(dm.positions[v], positions[v]) << "vertex " << v;
    }
    // Still sharp: every hard edge separates triangles bent by over 20 degrees.
    for (const EdgeKey& e : dm.hard_edges) {
        std::vector<Vec3> normals;
        for (const std::uint32_t s : dm.vertex_triangles[e[0]])
            if (triangle_has(dm.triangles[s], e[1])) {
                const Tri& t = dm.triangles[s];
                normals.push_back(unit_or_zero(area_vector(dm, t[0], t[1], t[2])));
            }
        ASSERT_EQ(normals.size(), 2u);
        EXPECT_LT(normals[0].dot(normals[1]), std::cos(20.0 * std::numbers::pi / 180.0));
    }
    // Accumulated quadrics keep the surface close: every input vertex lies
    // within a tenth of the input's mean edge length of the result.
    const double limit = 0.1 * edge_length_stats(m).mean;
    const Bvh result = build_bvh_for_mesh(dynamic_mesh_to_tri_mesh(std::move(dm)).mesh);
    double farthest = 0.0;
    for (const Vec3& p : m.positions)
        farthest = std::max(farthest, std::sqrt(nearest_point(result, p).squared_distance));
    EXPECT_LT(farthest, limit);
}

// A sequence answers every target with the mesh a fresh decimation of the
// start gives, whether the target lies below all earlier ones (it goes on),
// between them (it replays part of its log) or above the start (untouched);
// so does one that makes its start anew whenever it needs it.
TEST(DecimateTest, sequence_gives_what_a_fresh_decimation_gives_at_every_target) {
    const TriMesh m = test::test_mesh("fandisk.off");
    const std::vector<VertexPair> hard = hard_edges_of(m, 30.0);
    const DynamicMesh start = build_dynamic_mesh(m, hard);
    for (const bool made_anew : {false, true}) {
        SCOPED_TRACE(made_anew ? "start made anew" : "start held");
        std::uint64_t starts_made = 0;
        std::optional<DecimationSequence> made;
        if (made_anew)
            made.emplace(std::function<DynamicMesh()>([&] {
                ++starts_made;
                return build_dynamic_mesh(m, hard);
            }));
        else
            made.emplace(DynamicMesh(start));
        DecimationSequence& sequence = *made;
        for (const std::uint64_t target : {9000u, 4000u, 6000u, 4000u, 2500u, 20000u, 3999u}) {
            SCOPED_TRACE(target);
            DynamicMesh fresh = start;
            decimate_to_count(fresh, target);
            const DynamicMesh got = sequence.at(target);
            EXPECT_EQ(got.triangle_count, fresh.triangle_count);
            EXPECT_EQ(got.positions, fresh.positions);
            EXPECT_EQ(got.triangles, fresh.triangles);
            EXPECT_EQ(got.vertex_triangles, fresh.vertex_triangles);
            EXPECT_EQ(got.hard_edges, fresh.hard_edges);
            EXPECT_EQ(got.corner_flags, fresh.corner_flags);
        }
        // Once at the making (the first decimation takes that mesh over),
        // then for 6000 and 3999, above the lowest target asked before them,
        // and for 20000, above the start.
        if (made_anew) EXPECT_EQ(starts_made, 4u);
    }
}

// The queue pops in the order of one heap of all candidates: on flat parts
// where thousands tie at zero, on curved parts, along hard chains (where
// the larger end of an edge may be the one removed), and across a
// decimation continued from where it stopped.
TEST(DecimateTest, collapses_in_the_order_of_one_heap_of_all_candidates) {
    const TriMesh grid_mesh = grid(14, 11, 0.3);
    const TriMesh split_fandisk = split_in_four(test::test_mesh("fandisk.off"));
    const TriMesh split_sphere = split_in_four(test::test_mesh("sphere966.off"));
    struct Case {
        const char* what;
        const TriMesh& mesh;
        std::vector<VertexPair> hard;
        std::vector<std::uint64_t> targets;
    };
    const Case cases[] = {
        {"flat grid", grid_mesh, {}, {200, 30}},
        {"flat grid, border hard", grid_mesh, hard_edges_of(grid_mesh, -1), {100}},
        {"fandisk split, hard at 30 degrees", split_fandisk, hard_edges_of(split_fandisk, 30.0),
         {36000, 14000}},
        {"sphere split", split_sphere, {}, {2000, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DynamicMesh start = build_dynamic_mesh(c.mesh, c.hard);
        DecimationSequence sequence{DynamicMesh(start)};
        for (const std::uint64_t target : c.targets) {
            SCOPED_TRACE(target);
            DynamicMesh expected = start;
            decimate_with_one_heap(expected, target);
            ASSERT_LT(expected.triangle_count, start.triangle_count);
            for (const bool fresh : {true, false}) {
                DynamicMesh got = start;
                if (fresh)
                    decimate_to_count(got, target);
                else
                    got = sequence.at(target);
                EXPECT_EQ(got.triangle_count, expected.triangle_count);
                EXPECT_EQ(got.positions, expected.positions);
                EXPECT_EQ(got.triangles, expected.triangles);
                EXPECT_EQ(got.vertex_triangles, expected.vertex_triangles);
                EXPECT_EQ(got.hard_edges, expected.hard_edges);
            }
        }
    }
}

// Borders are hard edges in the pipeline; they then keep their vertices in
// place. Without hard edges the holes may shrink but never merge or close.
TEST(DecimateTest, borders_of_a_mesh_with_holes_stay_in_place) {
    const TriMesh m = test::test_mesh("elephant-with-holes.off");
    for (const bool borders_hard : {true, false}) {
        SCOPED_TRACE(borders_hard ? "borders hard" : "no hard edges");
        DynamicMesh dm =
            build_dynamic_mesh(m, borders_hard ? hard_edges_of(m, -1) : std::vector<VertexPair>{});
        const Shape before = shape_of(dm);
        ASSERT_GT(before.border_loops, 1u);
        const std::vector<Vec3> positions = dm.positions;
        // Hard borders may stop the decimation above the target (their
        // vertices only merge along the border); it still goes well down.
        decimate_to_count(dm, 1000);
        EXPECT_LT(dm.triangle_count, 2000u);
        ASSERT_TRUE(is_consistent(dm));
        const Shape after = shape_of(dm);
        EXPECT_EQ(after.euler, before.euler);
        EXPECT_EQ(after.border_loops, before.border_loops);
        if (!borders_hard) continue;
        for (const std::uint32_t v : after.border_vertices) {
            EXPECT_TRUE(before.border_vertices.contains(v)) << "vertex " << v;
            EXPECT_EQ(dm.positions[v], positions[v]) << "vertex " << v;
        }
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
