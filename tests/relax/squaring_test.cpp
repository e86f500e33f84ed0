#include "relax/squaring.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include <tbb/global_control.h>

#include "base/random.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/surface_fixtures.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using fixtures::flat_surface;
using fixtures::grid_vertex;
using fixtures::quad_grid;

// An n x n grid whose interior vertices are shifted in the plane by up to
// `amount` of a cell in x and in y.
PolyMesh jittered_grid(std::uint32_t n, double amount, std::uint64_t seed) {
    PolyMesh grid = quad_grid(n);
    SplitMix64 rng{seed};
    for (std::uint32_t j = 1; j < n; ++j)
        for (std::uint32_t i = 1; i < n; ++i) {
            Vec3& p = grid.positions[grid_vertex(n, i, j)];
            p.x() += amount * (2.0 * next_f64(rng) - 1.0);
            p.y() += amount * (2.0 * next_f64(rng) - 1.0);
        }
    return grid;
}

double worst_sine_about(const PolyMesh& mesh, const Vec3& normal) {
    double worst = std::numeric_limits<double>::infinity();
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f)
        worst = std::min(worst, min_corner_sine(mesh, f, normal));
    return worst;
}

// Mean over faces of how far the worst corner is from a right angle.
double mean_unsquareness(const PolyMesh& mesh) {
    double sum = 0.0;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f)
        sum += 1.0 - min_corner_sine(mesh, f, Vec3(0, 0, 1));
    return sum / double(mesh.faces.size());
}

TEST(SquaringTest, ideal_rectangle_keeps_rectangles_and_squares_up_parallelograms) {
    // A 2 x 1 rectangle, flat and turned in space, is its own ideal; a
    // sheared one pulls towards a right-angled rectangle of its mean side
    // lengths about the same centre.
    const double c = std::cos(0.7), s = std::sin(0.7);
    const auto turned = [&](const Vec3& p) -> Vec3 {
        // About z by 0.7 rad, then about x by 0.7 rad, then shifted.
        const Vec3 q(c * p.x() - s * p.y(), s * p.x() + c * p.y(), p.z());
        return Vec3(q.x(), c * q.y() - s * q.z(), s * q.y() + c * q.z()) + Vec3(3, -1, 2);
    };
    struct Case {
        const char* what;
        std::array<Vec3, 4> corners;
        bool is_own_ideal;
    };
    const std::array<Vec3, 4> flat = {Vec3(0, 0, 0), Vec3(2, 0, 0), Vec3(2, 1, 0), Vec3(0, 1, 0)};
    const Case cases[] = {
        {"2 x 1 rectangle", flat, true},
        {"2 x 1 rectangle turned in space",
         {turned(flat[0]), turned(flat[1]), turned(flat[2]), turned(flat[3])}, true},
        {"sheared 2 x 1", {Vec3(0, 0, 0), Vec3(2, 0, 0), Vec3(2.5, 1, 0), Vec3(0.5, 1, 0)}, false},
        {"kite", {Vec3(0, 0, 0), Vec3(2, 0.3, 0), Vec3(2.2, 1.4, 0), Vec3(-0.1, 0.9, 0)}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const auto ideal = ideal_rectangle(k.corners);
        ASSERT_TRUE(ideal);
        const auto& q = *ideal;
        if (k.is_own_ideal) {
            for (int i = 0; i < 4; ++i) EXPECT_LT((q[i] - k.corners[i]).norm(), 1e-12);
        }
        const Vec3 centre = (k.corners[0] + k.corners[1] + k.corners[2] + k.corners[3]) / 4.0;
        EXPECT_LT(((q[0] + q[1] + q[2] + q[3]) / 4.0 - centre).norm(), 1e-12);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR((q[(i + 1) % 4] - q[i]).dot(q[(i + 3) % 4] - q[i]), 0.0, 1e-12);
        const auto side = [&](const std::array<Vec3, 4>& p, int i) {
            return (p[(i + 1) % 4] - p[i]).norm();
        };
        EXPECT_NEAR(side(q, 0), 0.5 * (side(k.corners, 0) + side(k.corners, 2)), 1e-12);
        EXPECT_NEAR(side(q, 1), 0.5 * (side(k.corners, 1) + side(k.corners, 3)), 1e-12);
        // Same turning sense as the quad.
        const Vec3 n = (k.corners[2] - k.corners[0]).cross(k.corners[3] - k.corners[1]);
        EXPECT_GT((q[2] - q[0]).cross(q[3] - q[1]).dot(n), 0.0);
    }
    const Vec3 p(1, 2, 3);
    EXPECT_FALSE(ideal_rectangle({p, p, p, p}));
}

TEST(SquaringTest, planar_squares_and_rectangles_stay_put) {
    struct Case {
        const char* what;
        double x_scale;
    };
    const Case cases[] = {{"unit squares", 1.0}, {"2 x 1 rectangles", 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t n = 6;
        PolyMesh grid = quad_grid(n);
        for (Vec3& p : grid.positions) p.x() *= c.x_scale;
        const PolyMesh before = grid;
        square_up_quads(grid, flat_surface(-1, 13), nullptr, {});
        for (std::size_t v = 0; v < grid.positions.size(); ++v)
            EXPECT_LT((grid.positions[v] - before.positions[v]).norm(), 1e-12) << v;
    }
}

TEST(SquaringTest, jittered_plane_squares_up_within_the_drift_and_never_turns_a_face) {
    // Interior vertices shaken by up to 0.35 of a cell: the quads come out
    // squarer, no vertex drifts more than half its initial mean edge length
    // or leaves the plane, no face turns over and the worst corner never
    // falls below min(initial worst, the floor).
    const std::uint32_t n = 12;
    PolyMesh grid = jittered_grid(n, 0.35, 7);
    const PolyMesh before = grid;
    PolyMesh hoods_mesh = grid;
    const VertexNeighbourhoods hoods = vertex_neighbourhoods(hoods_mesh, nullptr);
    const SquaringParams params;
    const double initial_worst = worst_sine_about(before, Vec3(0, 0, 1));
    ASSERT_GT(initial_worst, 0.0);

    square_up_quads(grid, flat_surface(-1, n + 1), nullptr, params);

    double largest_share = 0.0;
    for (std::uint32_t v = 0; v < grid.positions.size(); ++v) {
        const double length = local_edge_length(before.positions, hoods.neighbours, v);
        const double drift = (grid.positions[v] - before.positions[v]).norm();
        EXPECT_LE(drift, params.max_drift * length + 1e-12) << v;
        EXPECT_LE(std::abs(grid.positions[v].z()), 1e-12) << v;
        if (length > 0) largest_share = std::max(largest_share, drift / length);
    }
    EXPECT_GT(largest_share, 0.05);  // it did move
    for (std::uint32_t f = 0; f < grid.faces.size(); ++f)
        EXPECT_GT(fan_area_vector(grid, f).z(), 0.0) << f;
    EXPECT_GE(worst_sine_about(grid, Vec3(0, 0, 1)),
              std::min(initial_worst, params.sine_floor) - 1e-12);
    EXPECT_LT(mean_unsquareness(grid), 0.5 * mean_unsquareness(before));
}

// Sets the flag at the `at`-th check (from 1), as a stop answered between rounds.
struct StopAtCheck final : StopCheckHook {
    std::atomic<bool>* flag = nullptr;
    int at = 0;
    mutable int checks = 0;
    void before_check(std::string_view, const std::atomic<bool>&) const override {
        if (++checks == at) flag->store(true);
    }
    void saw_stop(std::string_view) const override {}
};

TEST(SquaringTest, a_stop_ends_the_rounds_at_the_next_round) {
    const std::uint32_t n = 8;
    PolyMesh one_round = jittered_grid(n, 0.35, 7);
    square_up_quads(one_round, flat_surface(-1, n + 1), nullptr, {.rounds = 1});

    std::atomic<bool> flag{false};
    StopAtCheck hook;
    hook.flag = &flag;
    hook.at = 2;
    PolyMesh stopped = jittered_grid(n, 0.35, 7);
    square_up_quads(stopped, flat_surface(-1, n + 1), nullptr, {.stop = StopToken(flag, &hook)});
    EXPECT_EQ(hook.checks, 2);
    EXPECT_EQ(stopped.positions, one_round.positions);
}

TEST(SquaringTest, moves_that_turn_a_face_over_or_pass_the_corner_floor_are_undone) {
    // The middle vertex of a 2 x 2 grid sits right of centre on a held line
    // along y = 1, and its quads pull it left. A triangle from it to two
    // fixed points just left of it has its worst corner at 0.37; it
    // sharpens as the vertex comes nearer and turns over once the vertex
    // passes x = 1.3 (left unchecked, the pull takes it to about x = 1.06).
    // The first proposal, x = 1.356, leaves a corner of 0.12.
    PolyMesh mesh = quad_grid(2);
    const std::uint32_t v = grid_vertex(2, 1, 1);
    mesh.positions[v] = Vec3(1.5, 1, 0);
    const auto a = std::uint32_t(mesh.positions.size());
    mesh.positions.push_back(Vec3(1.3, 0.5, 0));
    mesh.positions.push_back(Vec3(1.3, 1.5, 0));
    mesh.faces.push_back({v, a + 1, a});
    const std::uint32_t triangle = std::uint32_t(mesh.faces.size() - 1);
    ASSERT_GT(fan_area_vector(mesh, triangle).z(), 0.0);
    // The triangle's sides are border edges: only a line keeps v movable.
    LineTargets line;
    line.segments = build_bvh(line_segment_items(std::vector<VertexPair>{{0, 1}},
                                                 std::vector<Vec3>{Vec3(-1, 1, 0), Vec3(3, 1, 0)}));
    line.marked = MarkedVertices{{v}, {}};

    struct Case {
        const char* what;
        double sine_floor;
        bool moves;
    };
    const Case cases[] = {
        {"no floor: only the facing check holds it", -2.0, true},
        {"lowered to 0.12, above the floor 0.1: stands", 0.1, true},
        {"below the floor 0.3: undone", 0.3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PolyMesh m = mesh;
        SquaringParams params;
        params.sine_floor = c.sine_floor;
        square_up_quads(m, flat_surface(-1, 3), &line, params);
        EXPECT_GT(fan_area_vector(m, triangle).z(), 0.0);
        EXPECT_EQ(m.positions[v].y(), 1.0);
        if (c.moves) {
            EXPECT_GT(m.positions[v].x(), 1.3);
            EXPECT_LT(m.positions[v].x(), 1.45);
            EXPECT_GE(min_corner_sine(m, triangle, Vec3(0, 0, 1)), std::min(c.sine_floor, 0.1));
        } else {
            EXPECT_EQ(m.positions[v], mesh.positions[v]);
        }
    }
}

TEST(SquaringTest, line_vertices_slide_along_their_line) {
    // A held line along y = 3 of a jittered 6 x 6 grid: its row is snapped
    // onto the line and stays on it while it squares up.
    const std::uint32_t n = 6;
    PolyMesh grid = jittered_grid(n, 0.2, 11);
    for (std::uint32_t i = 1; i < n; ++i) grid.positions[grid_vertex(n, i, 3)].y() = 3.05;
    grid.positions[grid_vertex(n, 2, 3)].x() = 2.3;
    LineTargets line;
    line.segments = build_bvh(line_segment_items(std::vector<VertexPair>{{0, 1}},
                                                 std::vector<Vec3>{Vec3(0, 3, 0), Vec3(n, 3, 0)}));
    line.snap_distance = 0.2;
    square_up_quads(grid, flat_surface(-1, n + 1), &line, {});
    for (std::uint32_t i = 0; i <= n; ++i) {
        SCOPED_TRACE(i);
        const Vec3& p = grid.positions[grid_vertex(n, i, 3)];
        EXPECT_EQ(p.y(), 3.0);
        EXPECT_EQ(p.z(), 0.0);
    }
    // Squaring evens the row out towards x = 2.
    EXPECT_LT(std::abs(grid.positions[grid_vertex(n, 2, 3)].x() - 2.0), 0.3);
}

TEST(SquaringTest, sphere_result_is_the_same_for_any_worker_count) {
    // A cube's quads pushed onto the unit sphere and shaken, squared up on a
    // finer sphere: one worker and eight agree bit for bit.
    const auto on_sphere = [](PolyMesh m) {
        for (Vec3& p : m.positions) p.normalize();
        return m;
    };
    PolyMesh quads = on_sphere(fixtures::box_quads(Vec3(-1, -1, -1), Vec3(1, 1, 1), {8, 8, 8}));
    SplitMix64 rng{3};
    for (Vec3& p : quads.positions) {
        p += 0.03 * Vec3(next_f64(rng) - 0.5, next_f64(rng) - 0.5, next_f64(rng) - 0.5);
        p.normalize();
    }
    const TriMesh sphere = triangulate_faces(
        on_sphere(fixtures::box_quads(Vec3(-1, -1, -1), Vec3(1, 1, 1), {24, 24, 24})));
    const Bvh surface = build_bvh_for_mesh(sphere);

    std::vector<Vec3> results[2];
    const std::size_t workers[2] = {1, 8};
    for (int k = 0; k < 2; ++k) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers[k]);
        PolyMesh m = quads;
        square_up_quads(m, surface, nullptr, {});
        results[k] = m.positions;
    }
    EXPECT_EQ(results[0], results[1]);
    double moved = 0.0;
    for (std::size_t v = 0; v < quads.positions.size(); ++v) {
        moved = std::max(moved, (results[0][v] - quads.positions[v]).norm());
        EXPECT_NEAR(results[0][v].norm(), 1.0, 0.01);
    }
    EXPECT_GT(moved, 0.005);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
