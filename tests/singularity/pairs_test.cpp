/*
 * Checks the searches that singularity placement rests on, using flat grids and one cube. Each
 * test builds a surface with its frames and cross field, derives a placement context from the
 * surface and frames, and asks that context one kind of question: side lookups, paths to partners
 * of opposite sign, nearby curvature, or the triangles around a vertex. The partner tests also
 * build an angle field and a map of singular vertices by hand, so no solver decides where
 * singularities lie. Expected results come from grid distances or from a separate plain search.
 */
#include "singularity/pairs.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <set>

#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// A flat work surface with a zero cross field; the angle field is only read
// for its border flags.
struct Flat {
    WorkSurface surface;
    Frames frames;
    CrossField cross;
};

// Builds in dependency order: the frames need the finished surface, and the cross field needs
// both. The angles are all zero, one per triangle.
Flat flat(TriMesh mesh, std::vector<VertexPair> hard = {}) {
    Flat f{build_work_surface(std::move(mesh), std::move(hard), std::nullopt), {}, {}};
    auto frames = prepare_frames(f.surface);
    // Checked before the dereference below, since a fixture without frames has nothing to move
    // out.
    QUORVEL_CHECK(static_cast<bool>(frames), "the fixture has frames");
    f.frames = std::move(*frames);
    f.cross = build_cross_field(f.surface.mesh, f.frames,
                                std::vector<double>(f.surface.mesh.triangles.size(), 0.0));
    return f;
}

// Eight cells a side means nine vertices a side, numbered i + 9j: gv(6, 4) is 42 and gv(4, 6) is
// 58. The tie order expected below relies on this.
constexpr std::uint32_t kN = 8;
std::uint32_t gv(std::uint32_t i, std::uint32_t j) { return fixtures::grid_vertex(kN, i, j); }

TEST(PairsTest, context_maps_every_directed_side_and_marks_hard_edge_ends) {
    const Flat f = flat(fixtures::plane(kN), {{gv(2, 2), gv(3, 2)}});
    const PlacementContext c = build_placement_context(f.surface, f.frames);
    const TriMesh& m = f.surface.mesh;
    // Looks up each half-edge by its own end points and expects its own number back. This also
    // proves the keys distinct: if two half-edges shared one, at least one of them would get the
    // wrong number.
    for (std::uint32_t h = 0; h < 3 * m.triangles.size(); ++h) {
        const std::uint32_t* found =
            c.half_edge_of.find(directed_pair_key(half_edge_origin(m, h), half_edge_target(m, h)));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, h);
    }
    EXPECT_EQ(c.fixed[gv(2, 2)], 1);
    EXPECT_EQ(c.fixed[gv(3, 2)], 1);
    EXPECT_EQ(c.fixed[gv(4, 2)], 0);
    // A border side has no interior half-edge; an inner side has one.
    EXPECT_EQ(interior_half_edge(c, gv(0, 0), gv(1, 0)), kNone);
    EXPECT_NE(interior_half_edge(c, gv(4, 4), gv(5, 4)), kNone);
}

TEST(PairsTest, partner_search_orders_filters_and_respects_the_reach) {
    const std::uint32_t s = gv(4, 4);
    // With unit spacing, east and north cost 2 each along straight grid lines. The fourth -1
    // vertex, (7, 7), has the mirrored offset of far, (+3, +3) against (-3, -3), and is there so
    // that the unlimited search has one partner to drop.
    const std::uint32_t east = gv(6, 4), north = gv(4, 6), far = gv(1, 1);
    struct Case {
        const char* what;
        double reach;
        std::optional<std::uint32_t> pole;
        bool reject_east;
        std::vector<std::uint32_t> partners;
    };
    const Case cases[] = {
        // Both near partners are exactly 2 away: the smaller vertex first.
        {"ties by vertex number", 2.5, std::nullopt, false, {east, north}},
        {"reach is strict", 2.0, std::nullopt, false, {}},
        {"unlimited reach stops at three", 1e9, std::nullopt, false, {east, north, far}},
        {"pole is no partner", 2.5, east, false, {north}},
        {"rejected pair is no partner", 2.5, std::nullopt, true, {north}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Flat f = flat(fixtures::plane(kN));
        // The pole is added before the context is built, so the context comes from a surface that
        // already has it.
        if (k.pole) f.surface.poles.push_back({*k.pole, -1});
        const PlacementContext c = build_placement_context(f.surface, f.frames);
        const AngleField af = build_angle_field(f.surface, f.frames.topology, f.frames, f.cross, 0.0);
        SingularMap singular;
        singular.try_emplace(s, 1);
        for (const std::uint32_t v : {east, north, far, gv(7, 7)}) singular.try_emplace(v, -1);
        RejectedPairs rejected;
        // The pair is entered with the +1 vertex first and the -1 vertex second.
        if (k.reject_east) rejected.insert(s, east);
        const auto paths = find_partner_paths(c, af, s, singular, false, k.reach, rejected);
        // Must stop the test on a mismatch, because the loop indexes the expected partners by the
        // same i.
        ASSERT_EQ(paths.size(), k.partners.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(paths[i].path.front(), s);
            EXPECT_EQ(paths[i].path.back(), k.partners[i]);
            // Equal costs are allowed, as east and north both cost 2.
            if (i > 0) {
                EXPECT_LE(paths[i - 1].cost, paths[i].cost);
            }
            // Consecutive vertices are joined by interior edges, and the
            // path's cost is the sum of its edges.
            double cost = 0.0;
            for (std::size_t j = 0; j + 1 < paths[i].path.size(); ++j) {
                EXPECT_NE(interior_half_edge(c, paths[i].path[j], paths[i].path[j + 1]), kNone);
                cost += scaled_edge_length(f.surface, paths[i].path[j], paths[i].path[j + 1]);
            }
            // The tolerance absorbs rounding, since the two sums may add the same lengths in a
            // different order.
            EXPECT_NEAR(cost, paths[i].cost, 1e-12);
        }
    }
}

TEST(PairsTest, paths_avoid_singular_and_fixed_vertices) {
    // The blocker is the midpoint of the straight path from (4, 4) to (6, 4), whose cost is 1 + 1
    // = 2. Any way round it must therefore cost more than 2.
    const std::uint32_t s = gv(4, 4), partner = gv(6, 4), blocker = gv(5, 4);
    for (const bool by_hard_edge : {false, true}) {
        SCOPED_TRACE(by_hard_edge ? "hard edge end" : "positive singularity");
        std::vector<VertexPair> hard;
        if (by_hard_edge) hard.push_back({blocker, gv(5, 3)});
        const Flat f = flat(fixtures::plane(kN), hard);
        const PlacementContext c = build_placement_context(f.surface, f.frames);
        const AngleField af = build_angle_field(f.surface, f.frames.topology, f.frames, f.cross, 0.0);
        SingularMap singular;
        singular.try_emplace(s, 1);
        singular.try_emplace(partner, -1);
        // The blocker gets the same sign as s. With -1 it would be a partner itself, and the
        // single path expected below would no longer hold.
        if (!by_hard_edge) singular.try_emplace(blocker, 1);
        const auto paths = find_partner_paths(c, af, s, singular, true, 10.0, {});
        ASSERT_EQ(paths.size(), 1u);
        EXPECT_GT(paths[0].cost, 2.0);
        for (const std::uint32_t v : paths[0].path) EXPECT_NE(v, blocker);
        // Only this case can be repeated without avoidance: here the blocker is fixed but not
        // singular, so lifting the flag frees it.
        if (by_hard_edge) {
            // Without avoid_fixed the straight path stands.
            const auto direct = find_partner_paths(c, af, s, singular, false, 10.0, {});
            ASSERT_EQ(direct.size(), 1u);
            EXPECT_EQ(direct[0].path, (std::vector<std::uint32_t>{s, blocker, partner}));
        }
    }
}

// Unlike the strict reach of the partner search, this one is inclusive: 0.999 misses the side
// neighbours and 1.0 takes them in. Their defect is pi because the angles along a straight border
// add up to pi, and 2 pi - pi = pi. That positive curvature calls for +1 and not for -1.
TEST(PairsTest, curvature_test_counts_vertices_at_the_reach) {
    // plane(2): the centre is flat, its four side neighbours (1 away) are
    // border vertices of defect pi.
    const Flat f = flat(fixtures::plane(2));
    const PlacementContext c = build_placement_context(f.surface, f.frames);
    const std::uint32_t centre = fixtures::grid_vertex(2, 1, 1);
    EXPECT_FALSE(curvature_calls_for(c, centre, +1, 0.999));
    EXPECT_TRUE(curvature_calls_for(c, centre, +1, 1.0));
    EXPECT_FALSE(curvature_calls_for(c, centre, -1, 1.0));
    const Flat cube = flat(fixtures::cube());
    const PlacementContext cc = build_placement_context(cube.surface, cube.frames);
    // Three right angles meet at a cube corner, so its defect is 2 pi - 3 pi/2 = pi/2. A reach of
    // 0 still counts the vertex itself.
    EXPECT_TRUE(curvature_calls_for(cc, 0, +1, 0.0));  // the corner alone: pi/2
    EXPECT_FALSE(curvature_calls_for(cc, 0, -1, 0.0));
}

TEST(PairsTest, region_holds_the_triangles_within_k_plus_six_steps) {
    const Flat f = flat(fixtures::plane(24));
    const PlacementContext c = build_placement_context(f.surface, f.frames);
    const std::uint32_t centre[] = {fixtures::grid_vertex(24, 3, 12)};  // near the border
    // Steps across edges from the triangles touching the centre, by a plain BFS.
    const std::size_t n_tri = f.surface.mesh.triangles.size();
    // -1 marks a triangle not reached yet; the search and the final comparison both depend on it.
    std::vector<int> steps(n_tri, -1);
    std::deque<std::uint32_t> queue;
    // Half-edge h belongs to triangle h / 3, and a triangle has just one half-edge leaving a given
    // vertex, so no seed is queued twice.
    for (const std::uint32_t h : c.outgoing_half_edges[centre[0]]) {
        steps[h / 3] = 0;
        queue.push_back(h / 3);
    }
    while (!queue.empty()) {
        const std::uint32_t t = queue.front();
        queue.pop_front();
        for (std::uint32_t j = 0; j < 3; ++j) {
            const std::uint32_t g = f.frames.neighbour[3 * t + j];
            // Sides on the border have no neighbour, which matters here as the centre is three
            // cells from it. Taking only unvisited triangles from a first-in, first-out queue
            // makes the first step count the smallest.
            if (g != kNone && steps[g] < 0) {
                steps[g] = steps[t] + 1;
                queue.push_back(g);
            }
        }
    }
    // The limits tested are 0 + 6 = 6 and 3 + 6 = 9 steps.
    for (const std::uint64_t k : {0u, 3u}) {
        SCOPED_TRACE(k);
        const auto region = faces_near_vertices(c.outgoing_half_edges, f.frames.neighbour, centre, k);
        // Equal sizes of the set and the list show that no triangle is listed twice.
        const std::set<std::uint32_t> unique(region.begin(), region.end());
        EXPECT_EQ(unique.size(), region.size());
        std::size_t expected = 0;
        for (std::size_t t = 0; t < n_tri; ++t) {
            const bool within = steps[t] >= 0 && steps[t] <= static_cast<int>(k) + 6;
            expected += within;
            // Compares membership both ways, so a triangle missing inside the limit fails just as
            // an extra one beyond it does.
            EXPECT_EQ(unique.count(static_cast<std::uint32_t>(t)) == 1, within) << t;
        }
        EXPECT_EQ(region.size(), expected);
        // The seeds come first, in the order of the outgoing half-edges.
        EXPECT_EQ(region[0], c.outgoing_half_edges[centre[0]][0] / 3);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
