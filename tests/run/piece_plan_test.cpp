/*
 * Checks how a target size is shared out as quad counts over the separate pieces of a mesh, and
 * how guide curves are cut up between those pieces. Small builders make pieces of known area, and
 * split_mesh joins them into one mesh and a matching list of pieces. The plan tests pass both to
 * share_target_over_pieces and read the counts in the order of the piece list. Both must come from
 * the same split, because painted weights are indexed by the vertices of the whole mesh while a
 * piece numbers its own from zero.
 */
#include "run/piece_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr u64 kMostU64 = std::numeric_limits<u64>::max();

// Takes the mesh by value, so the caller's copy stays put. Shifting changes neither area nor
// connections, so the expected counts stay the same.
TriMesh moved(TriMesh mesh, const Vec3& offset) {
    for (Vec3& p : mesh.positions) p += offset;
    return mesh;
}

// An open w x h rectangle of two triangles in z = 0, its corner at (x0, 0).
TriMesh rectangle(double x0, double w, double h) {
    // Both triangles run counter-clockwise seen from +z. The area is w x h, which the plan tests
    // use to set exact shares.
    return {{{x0, 0, 0}, {x0 + w, 0, 0}, {x0 + w, h, 0}, {x0, h, 0}}, {{0, 1, 2}, {0, 2, 3}}};
}

// A closed torus of n x m quads, each split in two, consistently oriented.
TriMesh torus(u32 n, u32 m) {
    TriMesh mesh;
    for (u32 i = 0; i < n; ++i)
        for (u32 j = 0; j < m; ++j) {
            const double u = 2.0 * std::numbers::pi * i / n, v = 2.0 * std::numbers::pi * j / m;
            // Distance from the axis, between 2 and 4: a tube of radius 1 bent round a circle of
            // radius 3.
            const double ring = 3.0 + std::cos(v);
            mesh.positions.push_back({ring * std::cos(u), ring * std::sin(u), std::sin(v)});
        }
    // Both indices wrap, so the last row and column join the first and no border is left. With n =
    // 12 and m = 8, id(12, 8) is vertex 0 again.
    const auto id = [&](u32 i, u32 j) { return (i % n) * m + j % m; };
    for (u32 i = 0; i < n; ++i)
        for (u32 j = 0; j < m; ++j) {
            mesh.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            mesh.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return mesh;
}

// Radius 1, length 20, closed by caps: thin all along, girth about 2 pi.
TriMesh long_tube() {
    // The side has an area of about 2 pi x 20 and the caps add 2 pi, about 132 together. The
    // expected counts below rest on this figure.
    return triangulate_faces(fixtures::tube_quads(1.0, 0.0, 20.0, 48, 80, true));
}

// A work mesh made of the given pieces side by side, piece i's vertices
// following those of piece i - 1.
struct SplitMesh {
    TriMesh whole;
    std::vector<MeshPiece> pieces;
};

SplitMesh split_mesh(const std::vector<TriMesh>& parts) {
    SplitMesh out;
    for (const TriMesh& part : parts) {
        // Has to be taken before the piece's points are appended. For the second of two cubes it
        // is 8, and its vertices become 8 to 15 of the whole.
        const auto base = static_cast<u32>(out.whole.positions.size());
        // The piece keeps its own numbering from zero, and vertex_origin leads from there back to
        // the whole mesh.
        MeshPiece piece{part, {}};
        for (u32 v = 0; v < part.positions.size(); ++v) {
            piece.vertex_origin.push_back(base + v);
            out.whole.positions.push_back(part.positions[v]);
        }
        for (const Tri& t : part.triangles)
            out.whole.triangles.push_back({base + t[0], base + t[1], base + t[2]});
        out.pieces.push_back(std::move(piece));
    }
    return out;
}

Settings with_target(SizeTarget target) {
    Settings settings = default_settings();
    settings.size_target = target;
    return settings;
}

// The counts come in the order of the entries, which the tests compare with the order of the
// pieces.
std::vector<u64> counts_of(const PiecePlan& plan) {
    std::vector<u64> counts;
    for (const PlanEntry& e : plan.entries) counts.push_back(e.count);
    return counts;
}

// ---- Piece measures --------------------------------------------------------

TEST(PiecePlanTest, fewest_quads_follow_border_and_genus) {
    struct Case {
        const char* what;
        TriMesh piece;
        u64 fewest;
    };
    // Closed pieces without a hole need 6 quads, as a cube has, even the tetrahedron with its four
    // faces. The closed torus needs 16, and any border brings the least count down to 1.
    const Case cases[] = {
        {"cube", fixtures::cube(), 6},
        {"tetrahedron", fixtures::tetrahedron(), 6},
        {"torus", torus(12, 8), 16},
        {"open cube", fixtures::open_cube(), 1},
        {"plane", fixtures::plane(3), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fewest_quads_for_piece(c.piece), c.fewest);
    }
}

TEST(PiecePlanTest, thin_tube_needs_quads_for_its_girth) {
    const TriMesh tube = long_tube();
    const Settings settings = default_settings();
    // The arguments say that this is piece 3, marked for the check, with a share of 5 quads and a
    // target edge length of 1. The index is handed back in the result.
    const auto thin = thin_piece_quads(3, tube, true, 5, 1.0, settings);
    ASSERT_TRUE(thin);
    EXPECT_EQ(thin->piece, 3u);
    EXPECT_EQ(thin->quads, 5u);
    // Six quads round a girth of about 2 pi: edges of about 1.05. The
    // measured girth of the polygonal tube comes out a few percent short.
    const double edge = 2.0 * std::numbers::pi / 6.0;
    // An area of about 132 over 1.047 squared gives about 120 quads. The wide tolerance allows for
    // the measured girth, whose error enters squared.
    const double expected = total_area(tube) / (edge * edge);
    EXPECT_NEAR(double(thin->needed), expected, 0.2 * expected);

    // A target edge whose sixteenth beats the girth's edge sets the count.
    const auto coarse = thin_piece_quads(3, tube, true, 5, 32.0, settings);
    ASSERT_TRUE(coarse);
    EXPECT_EQ(coarse->needed, u64(std::ceil(total_area(tube) / 4.0)));
}

TEST(PiecePlanTest, pieces_that_are_never_thin) {
    struct Case {
        const char* what;
        TriMesh piece;
        bool marked;
        u64 quads;
        double target_edge_length;
    };
    // Each case breaks one condition and leaves the others alone. The tube needs about 120 quads,
    // so a share of 1000 is plenty. With a target of 100, edges of 100 / 16 = 6.25 are allowed,
    // and these ask for about 4 quads, fewer than the share of 5.
    const Case cases[] = {
        {"not marked", long_tube(), false, 5, 1.0},
        {"no quads", long_tube(), true, 0, 1.0},
        {"no tube", fixtures::cube(), true, 1, 1.0},
        {"open", fixtures::plane(4), true, 1, 1.0},
        {"share already fine enough", long_tube(), true, 1000, 1.0},
        {"edges within a sixteenth of the target", long_tube(), true, 5, 100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(thin_piece_quads(0, c.piece, c.marked, c.quads, c.target_edge_length,
                                      default_settings()));
    }
}

TEST(PiecePlanTest, piece_edges_map_through_both_maps) {
    const std::vector<u32> piece_map = {7, 3, 5};
    const std::vector<u32> second = {10, 11, 12, 13, 14, 15, 16, 17};
    EXPECT_EQ(map_piece_edge({0, 2}, piece_map, std::nullopt), VertexPair(7, 5));
    // Vertices 2 and 1 become 5 and 3 in the first map, and 15 and 13 in the second. The ends keep
    // their order and are not sorted.
    EXPECT_EQ(map_piece_edge({2, 1}, piece_map, second), VertexPair(15, 13));
    // Vertex 3 lies past the end of the first map, which has three entries.
    EXPECT_THROW(map_piece_edge({0, 3}, piece_map, std::nullopt), InternalFault);
    const std::vector<u32> short_second = {0, 1, 2};
    // Here the first map works and gives 7 and 3, but the second has just three entries. Both
    // lookups have to be checked.
    EXPECT_THROW(map_piece_edge({0, 1}, piece_map, short_second), InternalFault);
}

// ---- The plan --------------------------------------------------------------

TEST(PiecePlanTest, counts_follow_area_least_counts_and_target) {
    // Three points on one line: a triangle with zero area, which can't be given a share.
    const TriMesh line = {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}};
    struct Case {
        const char* what;
        std::vector<TriMesh> parts;
        SizeTarget target;
        double skip_under;
        std::vector<u64> counts;  // 0: not meshed
    };
    // A unit cube has area 6, so edges of 0.5 with quads of 0.25 give 24 each. In the surplus case
    // the areas 27 and 6 split 11 quads into 9 and 2, and the cube's 2 is raised to 6. The open
    // piece may fall from 9 to 1, so it can give back the surplus of 4 and ends at 5.
    const Case cases[] = {
        {"two equal pieces",
         {fixtures::cube(), moved(fixtures::cube(), {5, 0, 0})},
         SizeTarget::Quads{1000}, 0.0, {500, 500}},
        {"an edge length target",
         {fixtures::cube(), moved(fixtures::cube(), {5, 0, 0})},
         SizeTarget::EdgeLength{0.5}, 0.0, {24, 24}},
        // Raised to the least counts; no slack to give the surplus back.
        {"one quad over three closed pieces",
         {fixtures::cube(), torus(12, 8), moved(fixtures::tetrahedron(), {20, 0, 0})},
         SizeTarget::Quads{1}, 0.0, {6, 16, 6}},
        {"open pieces of areas 90, 9 and 1",
         {rectangle(0, 9, 10), rectangle(20, 3, 3), rectangle(30, 1, 1)},
         SizeTarget::Quads{100}, 0.0, {90, 9, 1}},
        // Shares 9 and 2 (raised to 6): 4 over the goal of 11, taken from
        // the slack of 8 in proportion.
        {"surplus given back above the least counts",
         {rectangle(0, 3, 9), moved(fixtures::cube(), {10, 0, 0})},
         SizeTarget::Quads{11}, 0.0, {5, 6}},
        // Shares 90.4 and 9.6: the second would round to 10.
        {"shares under skip_pieces_under",
         {rectangle(0, 9.04, 10), rectangle(20, 0.96, 10)},
         SizeTarget::Quads{100}, 10.0, {90, 0}},
        {"a piece without area", {rectangle(0, 2, 5), line}, SizeTarget::Quads{10}, 0.0, {10, 0}},
        {"no piece with area", {line}, SizeTarget::Quads{10}, 0.0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SplitMesh split = split_mesh(c.parts);
        Settings settings = with_target(c.target);
        settings.skip_pieces_under = c.skip_under;
        const auto plan = share_target_over_pieces(split.whole, split.pieces, {}, settings);
        ASSERT_TRUE(plan) << display_error(plan.error());
        EXPECT_EQ(counts_of(*plan), c.counts);
        for (const PlanEntry& e : plan->entries) EXPECT_EQ(e.to_mesh, e.count > 0);
        // The total is that of the whole mesh, so pieces that get no quads still count in it.
        EXPECT_DOUBLE_EQ(plan->total_area, total_area(split.whole));
        EXPECT_FALSE(plan->keep_target);
        EXPECT_TRUE(plan->thin.empty());
    }
}

TEST(PiecePlanTest, painted_weights_follow_the_piece_vertices) {
    SplitMesh split = split_mesh({fixtures::cube(), moved(fixtures::cube(), {5, 0, 0})});
    // Weight 1 on the second cube only; its piece listed first.
    std::vector<double> weights(16, 0.0);
    for (u32 v = 8; v < 16; ++v) weights[v] = 1.0;
    // The swap changes just the order of the list; vertex_origin of the piece now in front still
    // leads to vertices 8 to 15. Weights read in list order would give 20 and 80 instead.
    std::swap(split.pieces[0], split.pieces[1]);
    Guides guides;
    // The span doesn't own the numbers, so weights has to live until the plan is made.
    guides.weights = std::span<const double>(weights);
    Settings settings = with_target(SizeTarget::Quads{100});
    // With a contrast of 4, area painted 1 counts four times as much as area painted 0. That makes
    // 24 of 30 parts for the painted cube, 80 of 100 quads.
    settings.density_contrast = 4.0;
    const auto plan = share_target_over_pieces(split.whole, split.pieces, guides, settings);
    ASSERT_TRUE(plan) << display_error(plan.error());
    // Weights 6 x 4 and 6 x 1.
    EXPECT_EQ(counts_of(*plan), (std::vector<u64>{80, 20}));
}

TEST(PiecePlanTest, thin_tubes_take_quads_from_the_other_pieces) {
    // A 30 x 30 plate (area 900) first, the tube (area about 132) second.
    const SplitMesh split = split_mesh({fixtures::plane(30), moved(long_tube(), {50, 0, 0})});

    // Quads(300): shares about 262 and 38; the tube needs about 120, less
    // than half the target, and gets all of it.
    {
        const Settings settings = with_target(SizeTarget::Quads{300});
        const auto plan = share_target_over_pieces(split.whole, split.pieces, {}, settings);
        ASSERT_TRUE(plan) << display_error(plan.error());
        // Asks for the need with the same share and edge length that the plan worked with, so the
        // test doesn't depend on the exact measured girth.
        const auto needed = thin_piece_quads(1, split.pieces[1].mesh, true, 38,
                                             plan->target_edge_length, settings);
        ASSERT_TRUE(needed);
        // What the tube gains, the plate loses, so the sum stays 300. With a need of about 120,
        // some 82 quads move and the plate keeps about 180.
        const u64 moved_quads = needed->needed - 38;
        ASSERT_EQ(plan->thin.size(), 1u);
        EXPECT_EQ(plan->thin[0].piece, 1u);
        EXPECT_EQ(plan->thin[0].share, 38u);
        EXPECT_EQ(plan->thin[0].count, needed->needed);
        EXPECT_EQ(counts_of(*plan), (std::vector<u64>{262 - moved_quads, needed->needed}));
    }
    // Quads(40): shares 35 and 5; the closed tube is raised to its least 6,
    // the plate gives the surplus one back; the tube needs far more, and at
    // most half the target, 20, moves.
    {
        const auto plan = share_target_over_pieces(split.whole, split.pieces, {},
                                                   with_target(SizeTarget::Quads{40}));
        ASSERT_TRUE(plan) << display_error(plan.error());
        ASSERT_EQ(plan->thin.size(), 1u);
        EXPECT_EQ(plan->thin[0].share, 6u);
        // The plate goes from 35 to 34 and then gives 20, leaving 14. The tube goes from 6 to 26,
        // and the sum is still 40.
        EXPECT_EQ(counts_of(*plan), (std::vector<u64>{14, 26}));
    }
    // A size range keeps every piece's share: no thin rule.
    {
        // The range names the largest quad area first. That largest size of 2 sets the counts, 900
        // / 2 = 450 for the plate and about 66 for the tube, and an edge length of sqrt(2).
        const auto plan = share_target_over_pieces(split.whole, split.pieces, {},
                                                   with_target(SizeTarget::Range{2.0, 1.0}));
        ASSERT_TRUE(plan) << display_error(plan.error());
        EXPECT_TRUE(plan->keep_target);
        EXPECT_TRUE(plan->thin.empty());
        EXPECT_DOUBLE_EQ(plan->target_edge_length, std::sqrt(2.0));
        const double total = total_area(split.whole) / 2.0;
        EXPECT_EQ(counts_of(*plan),
                  (std::vector<u64>{u64(std::round(900.0 / 2.0)),
                                    u64(std::round(total - 450.0))}));
    }
}

TEST(PiecePlanTest, a_vanishing_edge_length_saturates_the_counts) {
    const SplitMesh split = split_mesh({fixtures::cube(), moved(fixtures::cube(), {5, 0, 0})});
    // The square of the smallest positive double underflows to zero, so area divided by quad area
    // is infinite. The counts must stop at the largest 64-bit number, since casting infinity to an
    // integer is undefined.
    const double subnormal = std::numeric_limits<double>::denorm_min();
    const auto plan = share_target_over_pieces(split.whole, split.pieces, {},
                                               with_target(SizeTarget::EdgeLength{subnormal}));
    ASSERT_TRUE(plan) << display_error(plan.error());
    EXPECT_EQ(counts_of(*plan), (std::vector<u64>{kMostU64, kMostU64}));
    // The edge length has to be passed through as given: taken back from its square, it would be
    // 0.
    EXPECT_EQ(plan->target_edge_length, subnormal);
}

TEST(PiecePlanTest, rejects_targets_without_a_size_and_mismatched_weights) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> three_weights = {1, 2, 3};
    Guides bad_weights;
    bad_weights.weights = std::span<const double>(three_weights);
    struct Case {
        SizeTarget target;
        Guides guides;
        std::string message;
    };
    // Range holds the largest size first but the message names the smallest first, so Range{1, 2}
    // reads "from 2 to 1". NaN compares false with everything, so a check for "zero or less" alone
    // would let it through.
    const Case cases[] = {
        {SizeTarget::Quads{0}, {}, "target quad count is zero"},
        {SizeTarget::EdgeLength{0.0}, {}, "edge length 0 is not positive"},
        {SizeTarget::EdgeLength{-0.5}, {}, "edge length -0.5 is not positive"},
        {SizeTarget::EdgeLength{inf}, {}, "edge length inf is not positive"},
        {SizeTarget::EdgeLength{nan}, {}, "edge length NaN is not positive"},
        {SizeTarget::Range{1.0, 2.0}, {}, "quads from 2 to 1: not a smallest and a largest size"},
        {SizeTarget::Range{1.0, 0.0}, {}, "quads from 0 to 1: not a smallest and a largest size"},
        {SizeTarget::Range{nan, 1.0}, {}, "quads from 1 to NaN: not a smallest and a largest size"},
        {SizeTarget::Range{inf, 1.0}, {}, "quads from 1 to inf: not a smallest and a largest size"},
        {SizeTarget::Quads{10}, bad_weights, "3 weights painted for 8 vertices"},
        // The target is checked first.
        {SizeTarget::Quads{0}, bad_weights, "target quad count is zero"},
    };
    const SplitMesh split = split_mesh({fixtures::cube()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto plan =
            share_target_over_pieces(split.whole, split.pieces, c.guides, with_target(c.target));
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().kind(), ErrorKind::InvalidParameters);
        EXPECT_EQ(plan.error().message(), c.message);
    }
}

// ---- Curves ------------------------------------------------------------------

// Two unit squares in z = 0: piece 0 at x in [0, 1], piece 1 at x in [10, 11].
std::vector<MeshPiece> two_squares() {
    return split_mesh({rectangle(0, 1, 1), rectangle(10, 1, 1)}).pieces;
}

// The point hovers 0.1 above the middle of its own square and about 9.5 from the other, so its
// owner is never in doubt for y from 0 to 1.
Vec3 near_piece(u32 piece, double y) { return {piece == 0 ? 0.5 : 10.5, y, 0.1}; }

TEST(PiecePlanTest, curves_on_one_piece_stay_whole) {
    const std::vector<MeshPiece> pieces = two_squares();
    const Curve on_second{{near_piece(1, 0.1), near_piece(1, 0.5), near_piece(1, 0.9)},
                          true, true, false};
    // Equally far from both squares: the first piece wins the tie.
    const Curve midway{{{5.5, 0.5, 0.0}}, false, false, true};
    // The empty curve goes to no piece but still takes up index 0, so the origins below are 2 and
    // 1.
    const std::vector<Curve> curves = {Curve{}, on_second, midway};

    const auto out = assign_curves_to_pieces(pieces, curves);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].curves, (std::vector<Curve>{midway}));
    EXPECT_EQ(out[0].curve_origin, (std::vector<u32>{2}));
    EXPECT_EQ(out[1].curves, (std::vector<Curve>{on_second}));
    EXPECT_EQ(out[1].curve_origin, (std::vector<u32>{1}));

    EXPECT_TRUE(assign_curves_to_pieces({}, curves).empty());
}

TEST(PiecePlanTest, curves_across_pieces_are_cut_into_open_runs) {
    const std::vector<MeshPiece> pieces = two_squares();
    // The size grows with each point, so y runs 0, 0.1, 0.2 and so on. The points all differ, and
    // comparing curves also checks their order.
    std::vector<Vec3> p;
    // Owners 0 0 1 1 1 0: the last point alone is dropped.
    for (const u32 owner : {0, 0, 1, 1, 1, 0}) p.push_back(near_piece(owner, 0.1 * p.size()));
    const Curve open{p, false, true, true};
    // Owners 1 1 0 0 0 1 1 round a closed curve: the walk starts at the
    // third point, so the run on piece 1 goes on through the first point.
    std::vector<Vec3> q;
    for (const u32 owner : {1, 1, 0, 0, 0, 1, 1}) q.push_back(near_piece(owner, 0.1 * q.size()));
    const Curve closed{q, true, false, true};

    const auto out = assign_curves_to_pieces(pieces, std::vector<Curve>{open, closed});
    ASSERT_EQ(out.size(), 2u);
    // A run cut from a closed curve is open, so its first flag becomes false. The other two flags
    // are copied from the curve it came from.
    EXPECT_EQ(out[0].curves, (std::vector<Curve>{Curve{{p[0], p[1]}, false, true, true},
                                                 Curve{{q[2], q[3], q[4]}, false, false, true}}));
    EXPECT_EQ(out[0].curve_origin, (std::vector<u32>{0, 1}));
    // The run q[5], q[6], q[0], q[1] crosses the end of the array. A walk starting at q[0] would
    // have cut it into two curves of two points.
    EXPECT_EQ(out[1].curves,
              (std::vector<Curve>{Curve{{p[2], p[3], p[4]}, false, true, true},
                                  Curve{{q[5], q[6], q[0], q[1]}, false, false, true}}));
    // The origins are indices into the given list, so a curve that crosses both pieces is named
    // under both.
    EXPECT_EQ(out[1].curve_origin, (std::vector<u32>{0, 1}));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
