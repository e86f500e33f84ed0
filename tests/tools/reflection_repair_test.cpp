/*
 * Runs repair_reflection on small meshes and checks what it moved, which edges it turned into
 * creases and why the remaining faults were left. Results are followed through three summaries:
 * the input, the mesh after moving vertices, and that mesh with the new creases applied. Thin fans
 * and off-plane faces are mended by moving vertices within a limit, turned faces and poles by
 * creases. One test compares RepairScore values directly, and the last one runs a larger jittered
 * mesh with a fixed seed. The tests share no state.
 */
#include "tools/reflection_repair.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/angles.hpp"
#include "base/random.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using u32 = std::uint32_t;
using Reasons = std::vector<LeftReason>;

// A unit square with a fifth corner 0.12 from its corner (0, 1): the fan
// on that short edge is thin (about 0.12 of the mean).
PolyMesh thin_pentagon() {
    PolyMesh m;
    // The centroid is (0.424, 0.6), so the short edge's fan triangle has area 0.5 * 0.12 * 0.4 =
    // 0.024 against a mean of 0.2.
    m.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0.12, 1, 0), Vec3(0, 1, 0)};
    m.faces = {{0, 1, 2, 3, 4}};
    return m;
}

// Two triangles sharing edge (0, 1), folded along it by `degrees`.
PolyMesh folded_pair(double degrees) {
    const double a = degrees * kRadiansPerDegree;
    PolyMesh m;
    m.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0.5, 1, 0),
                   Vec3(0.5, -std::cos(a), std::sin(a))};
    // The faces run the shared edge in opposite directions, so they are consistently oriented and
    // their normals differ by exactly the fold.
    m.faces = {{0, 1, 2}, {1, 0, 3}};
    return m;
}

// Gives one reason for each fault left, in the result's order, so an expected list also fixes how
// many faults remain.
Reasons reasons(const RepairResult& r) {
    Reasons out;
    for (const LeftFault& f : r.left) out.push_back(f.reason);
    return out;
}

std::uint64_t total_faults(const FaultSummary& s) {
    std::uint64_t n = 0;
    for (const KindSummary& k : s.kinds) n += k.count;
    return n;
}

TEST(ReflectionRepairTest, a_mesh_without_faults_is_left_alone) {
    const PolyMesh m = fixtures::quad_grid(3);
    const RepairResult r = repair_reflection(m, {}, std::nullopt, {});
    // The round that finds nothing to repair is counted too.
    EXPECT_EQ(r.rounds_run, 1u);
    EXPECT_EQ(r.repairs, 0u);
    // Exact equality is intended: positions that weren't repaired must come back bit for bit, not
    // merely close.
    EXPECT_EQ(r.positions, m.positions);
    EXPECT_TRUE(r.creases.empty());
    EXPECT_TRUE(r.left.empty());
    EXPECT_EQ(r.moved_count, 0u);
    EXPECT_EQ(r.largest_displacement, 0.0);
    EXPECT_EQ(r.largest_relative_displacement, 0.0);
    for (const FaultSummary* s : {&r.input_summary, &r.result_summary, &r.creased_summary})
        EXPECT_EQ(total_faults(*s), 0u);
}

TEST(ReflectionRepairTest, edge_cases_of_moving) {
    struct Case {
        const char* what;
        PolyMesh mesh;
        // No value means that every face may be repaired, while an empty list allows none and
        // leaves the fault as NotListed.
        std::optional<std::vector<u32>> faces;
        RepairOptions options;
        Reasons left;
        bool moves;
    };
    PolyMesh lone = thin_pentagon();
    // Becomes vertex 5, right after the pentagon's corners 0 to 4. It has no edge from which a
    // move limit could be measured.
    lone.positions.push_back(Vec3(5, 5, 5));  // a vertex without neighbours
    // The short edge must grow by about a quarter to widen the fan.
    RepairOptions loose, tight;
    // The limit is a share of the shortest edge at a vertex. Each end of the 0.12 edge may move
    // 0.06 here but only 0.006 under the tight setting, which lengthens the edge by at most 0.012
    // of the roughly 0.03 it needs.
    loose.move_tolerance = 0.5;
    tight.move_tolerance = 0.05;
    const Case cases[] = {
        {"thin fan widened", thin_pentagon(), std::nullopt, loose, {}, true},
        {"listed", thin_pentagon(), std::vector<u32>{0}, loose, {}, true},
        {"empty list", thin_pentagon(), std::vector<u32>{}, loose, {LeftReason::NotListed}, false},
        {"beyond the move limit", thin_pentagon(), std::nullopt, tight, {LeftReason::Limit}, false},
        {"a lone vertex stays", lone, std::nullopt, loose, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RepairResult r = repair_reflection(c.mesh, {}, c.faces, c.options);
        EXPECT_EQ(reasons(r), c.left);
        EXPECT_EQ(r.moved_count > 0, c.moves);
        EXPECT_EQ(r.input_summary.kinds[5].count, 1u);
        // Each case starts with one thin fan, so the number left is 0 when it was widened and 1
        // when a reason was given.
        EXPECT_EQ(r.result_summary.kinds[5].count, c.left.size());
        // The small factor allows for rounding when a vertex is moved right up to its limit.
        EXPECT_LE(r.largest_relative_displacement, c.options.move_tolerance * (1 + 1e-9));
        // Only the mesh with the lone vertex has a sixth position, so the guard also keeps the
        // index valid.
        if (c.mesh.positions.size() > 5) {
            EXPECT_EQ(r.positions[5], c.mesh.positions[5]);
        }
    }
}

TEST(ReflectionRepairTest, turned_edges_become_creases) {
    struct Case {
        const char* what;
        double fold;
        double crease_turn;
        std::size_t creases;
        Reasons left;
    };
    // The same fold is tried on both sides of the limit. At 30 it exceeds crease_turn, and one
    // crease on the shared edge settles the faults of both faces; at 60 no crease is made and both
    // stay as Turns.
    const Case cases[] = {
        {"45 degrees", 45, 30, 1, {LeftReason::Creased, LeftReason::Creased}},
        {"45 degrees, limit 60", 45, 60, 0, {LeftReason::Turns, LeftReason::Turns}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepairOptions options;
        options.crease_turn = c.crease_turn;
        const RepairResult r = repair_reflection(folded_pair(c.fold), {}, std::nullopt, options);
        ASSERT_EQ(r.creases.size(), c.creases);
        // Faults settled by a crease still appear in the left list, marked Creased, because moving
        // vertices didn't remove them.
        EXPECT_EQ(reasons(r), c.left);
        for (const RepairedCrease& k : r.creases) {
            EXPECT_EQ(k.a, 0u);
            EXPECT_EQ(k.b, 1u);
            EXPECT_NEAR(k.turn, c.fold, 1e-9);
            EXPECT_EQ(k.kind, FaultKind::TurnedFaces);
            EXPECT_TRUE(k.mended);
        }
        // Without a crease both faces keep their fault; with one, neither does.
        EXPECT_EQ(total_faults(r.creased_summary), c.creases == 0 ? 2u : 0u);
        EXPECT_EQ(r.creased_summary.crease_count, c.creases);
    }
    // A crease already sharp is never taken again.
    const std::vector<CreaseValue> given{{0, 1, 1.0}};
    EXPECT_TRUE(repair_reflection(folded_pair(45), given, std::nullopt, {}).creases.empty());
}

TEST(ReflectionRepairTest, box_corners_get_creases) {
    const PolyMesh box = fixtures::box_quads(Vec3(0, 0, 0), Vec3(1, 1, 1), {2, 2, 2});
    const RepairResult r = repair_reflection(box, {}, std::nullopt, {});
    EXPECT_EQ(r.input_summary.kinds[4].count, 8u);
    // No rim edge is counted twice, since with two cells along each side it joins a box corner to
    // the middle of a rim.
    EXPECT_EQ(r.creases.size(), 24u);  // three rim edges at each corner
    for (const RepairedCrease& c : r.creases) {
        EXPECT_EQ(c.kind, FaultKind::PoleTurn);
        EXPECT_EQ(c.pass, 1);
        // This is the angle between the two box sides that meet at the edge, not the smaller angle
        // between a side and the corner's averaged normal.
        EXPECT_NEAR(c.turn, 90, 1e-9);
        EXPECT_TRUE(c.mended);
    }
    // With three sharp edges each corner is no longer examined as a pole at all, so the count
    // drops to 0 rather than just the faults.
    EXPECT_EQ(r.creased_summary.pole_count, 0u);
    // One entry for each pole, although three creases were needed for it.
    EXPECT_EQ(reasons(r), Reasons(8, LeftReason::Creased));
}

TEST(ReflectionRepairTest, scores_compare_field_by_field_beyond_tolerances) {
    struct Case {
        const char* what;
        RepairScore x, y;
        bool better;
    };
    // Lower values win and the first field that differs decides, so one degenerate face outweighs
    // five folded ones. The real-valued fields count as equal within a tolerance: 1.0000005
    // against 1 passes the choice on to the next field, where 0 beats 1, but 1.000002 loses at
    // once. Equal scores are not better, so a change without gain doesn't qualify.
    const Case cases[] = {
        {"equal", {}, {}, false},
        {"one fewer folded", {0, 1, 9, 9, 9, 9}, {0, 2, 0, 0, 0, 0}, true},
        {"degenerate first", {1, 0, 0, 0, 0, 0}, {0, 5, 9, 9, 9, 9}, false},
        {"turns within 1e-6 fall through", {0, 0, 1.0000005, 0, 0, 0}, {0, 0, 1, 1, 0, 0}, true},
        {"turns beyond 1e-6 decide", {0, 0, 1.000002, 0, 0, 0}, {0, 0, 1, 1, 0, 0}, false},
        {"shortfall last", {0, 0, 0, 0, 1, 0.1}, {0, 0, 0, 0, 1, 0.2}, true},
        {"shortfall within 1e-9", {0, 0, 0, 0, 1, 0.1}, {0, 0, 0, 0, 1, 0.1 + 1e-10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(score_better(c.x, c.y), c.better);
    }
}

TEST(ReflectionRepairTest, a_lifted_pentagon_is_flattened) {
    PolyMesh m;
    for (int k = 0; k < 5; ++k)
        m.positions.push_back(
            Vec3(std::cos(2 * kPi * k / 5), std::sin(2 * kPi * k / 5), k == 2 ? 0.05 : 0.0));
    m.faces = {{0, 1, 2, 3, 4}};
    RepairOptions options;
    // The pentagon's sides are about 1.18 long, so each corner may move about 0.59, far more than
    // the lift of 0.05. The 0.001 used further down allows only about 0.0012.
    options.move_tolerance = 0.5;
    const RepairResult r = repair_reflection(m, {}, std::nullopt, options);
    EXPECT_EQ(r.input_summary.kinds[2].count, 1u);
    EXPECT_EQ(r.result_summary.kinds[2].count, 0u);
    EXPECT_TRUE(r.left.empty());
    EXPECT_EQ(r.repairs, 1u);
    EXPECT_EQ(r.rounds_run, 2u);  // the second round finds nothing to do
    EXPECT_LE(r.largest_relative_displacement, 0.5 * (1 + 1e-9));
    // Too tight a limit leaves the fault with its reason.
    options.move_tolerance = 0.001;
    const RepairResult tight = repair_reflection(m, {}, std::nullopt, options);
    ASSERT_EQ(tight.left.size(), 1u);
    EXPECT_EQ(tight.left[0].reason, LeftReason::Limit);
    // A repair refused for its limit leaves nothing half moved.
    EXPECT_EQ(tight.moved_count, 0u);
}

// A grid of quads and hexagons with every vertex jittered.
PolyMesh jittered_ngons(u32 n, double jitter) {
    PolyMesh grid = fixtures::quad_grid(n);
    SplitMix64 rng{11};
    for (Vec3& p : grid.positions) {
        const double x = next_f64(rng) - 0.5, y = next_f64(rng) - 0.5, z = next_f64(rng) - 0.5;
        // Heights get a tenth of the sideways jitter, so the faces stay nearly flat while their
        // outlines vary much more.
        p += jitter * Vec3(x, y, 0.1 * z);
    }
    PolyMesh m{grid.positions, {}};
    for (std::size_t f = 0; f < grid.faces.size(); ++f) {
        const auto& q = grid.faces[f];
        // The second condition stops a join across the end of a row: for n = 4, face 3 passes the
        // first test but has no neighbour to its right and stays a quad.
        if (f % 3 == 0 && (f + 1) % n != 0) {
            const auto& r = grid.faces[++f];
            m.faces.push_back({q[0], r[0], r[1], r[2], q[2], q[3]});
        } else {
            m.faces.push_back(q);
        }
    }
    return m;
}

TEST(ReflectionRepairTest, jittered_ngons_improve_within_the_move_limits) {
    const PolyMesh m = jittered_ngons(12, 0.35);
    RepairOptions options;
    const RepairResult r = repair_reflection(m, {}, std::nullopt, options);
    // Built from the input mesh, because the move limits refer to the original edges and not to
    // those of the repaired mesh.
    const ReflectionContext ctx = build_reflection_context(m, {}, 0.999);
    const std::vector<double> shortest = shortest_edge_lengths(ctx);
    for (std::size_t v = 0; v < m.positions.size(); ++v)
        EXPECT_LE((r.positions[v] - m.positions[v]).norm(),
                  options.move_tolerance * shortest[v] * (1 + 1e-9));
    EXPECT_GT(r.repairs, 0u);
    EXPECT_GT(r.moved_count, 0u);
    EXPECT_LE(r.rounds_run, options.max_rounds);
    const auto movable = [](const FaultSummary& s) {
        // Leaves out turned faces (3) and poles (4), which are answered with creases, so only
        // kinds that moving vertices is meant to reduce are compared.
        return s.kinds[1].count + s.kinds[2].count + s.kinds[5].count;
    };
    EXPECT_LT(movable(r.result_summary), movable(r.input_summary));
    // Each fault that remains after moving must have exactly one entry with its reason.
    EXPECT_EQ(r.left.size(), total_faults(r.result_summary));
    // No face list was passed, so this reason can't apply to any fault.
    for (const LeftFault& f : r.left) EXPECT_NE(f.reason, LeftReason::NotListed);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
