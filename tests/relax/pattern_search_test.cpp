#include "relax/pattern_search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/mesh_fixtures.hpp"
#include "support/surface_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using fixtures::flat_surface;
using fixtures::grid_vertex;
using fixtures::quad_grid;

// A held line from a to b, with the given vertices marked on it and none fixed.
LineTargets line_from(const Vec3& a, const Vec3& b, std::vector<std::uint32_t> on_line) {
    LineTargets t;
    t.segments = build_bvh(line_segment_items(std::vector<VertexPair>{{0, 1}}, std::vector<Vec3>{a, b}));
    t.marked = MarkedVertices{std::move(on_line), {}};
    return t;
}

std::vector<std::uint32_t> folded_about_z(const PolyMesh& mesh) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f)
        if (min_corner_sine(mesh, f, Vec3(0, 0, 1)) < 0.0) out.push_back(f);
    return out;
}

// A 6 x 6 grid on z = 0 whose vertex (3, 3) is dragged into the cell below
// and left of it, denting and folding the faces around it.
PolyMesh dented_grid() {
    PolyMesh grid = quad_grid(6);
    grid.positions[grid_vertex(6, 3, 3)] = Vec3(2.2, 2.2, 0);
    return grid;
}

TEST(PatternSearchTest, folded_corners_weigh_eight_times_sharp_ones) {
    struct Case {
        double sine;
        double penalty;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {-0.1, 8 * 0.45 * 0.45}, {0.1, 0.25 * 0.25}, {-1.0, 8 * 1.35 * 1.35},
        {0.0, 0.35 * 0.35},      {-0.0, 0.35 * 0.35}, {0.35, 0.0},
        {0.9, 0.0},              {nan, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sine);
        EXPECT_NEAR(corner_sine_penalty(c.sine), c.penalty, 1e-15);
    }
}

TEST(PatternSearchTest, folded_faces_are_repaired_on_the_surface) {
    PolyMesh grid = dented_grid();
    const std::vector<std::uint32_t> folds = folded_about_z(grid);
    ASSERT_FALSE(folds.empty());
    const PolyMesh before = grid;
    relax_quads(grid, flat_surface(-1, 7), nullptr, folds);
    EXPECT_TRUE(folded_about_z(grid).empty());
    for (std::uint32_t f = 0; f < grid.faces.size(); ++f)
        EXPECT_GT(fan_area_vector(grid, f).z(), 0.0) << f;
    for (std::uint32_t v = 0; v < grid.positions.size(); ++v) {
        EXPECT_LE(std::abs(grid.positions[v].z()), 1e-12) << v;
        const Vec3& p = before.positions[v];
        const bool border = p.x() == 0 || p.y() == 0 || p.x() == 6 || p.y() == 6;
        if (border) {
            EXPECT_EQ(grid.positions[v], before.positions[v]) << v;
        }
    }
}

TEST(PatternSearchTest, nothing_moves_without_work_or_without_a_surface) {
    const PolyMesh dented = dented_grid();
    const std::vector<std::uint32_t> folds = folded_about_z(dented);
    const std::vector<std::uint32_t> all_faces = [] {
        std::vector<std::uint32_t> f(36);
        for (std::uint32_t i = 0; i < 36; ++i) f[i] = i;
        return f;
    }();
    // Shaken a little: every corner sine stays well above 0.35.
    PolyMesh shaken = quad_grid(6);
    shaken.positions[grid_vertex(6, 2, 3)] += Vec3(0.1, -0.05, 0);
    shaken.positions[grid_vertex(6, 4, 4)] += Vec3(-0.08, 0.1, 0);
    struct Case {
        const char* what;
        PolyMesh mesh;
        Bvh surface;
        std::vector<std::uint32_t> faces;
    };
    const Case cases[] = {
        {"empty face list", dented, flat_surface(-1, 7), {}},
        {"no corner below 0.35", shaken, flat_surface(-1, 7), all_faces},
        {"empty surface tree", dented, Bvh{}, folds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PolyMesh m = c.mesh;
        relax_quads(m, c.surface, nullptr, c.faces);
        EXPECT_EQ(m.positions, c.mesh.positions);
    }
}

TEST(PatternSearchTest, a_trial_only_as_good_as_the_best_is_not_taken) {
    // One quad whose worst corner (at (4, 4)) is opposite the only movable
    // vertex: no step changes the cost, so the vertex never moves although
    // it is visited every round.
    PolyMesh quad;
    quad.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(4, 4, 0), Vec3(0, 1, 0)};
    quad.faces = {{0, 1, 2, 3}};
    ASSERT_LT(min_corner_sine(quad, 0, Vec3(0, 0, 1)), 0.35);
    const LineTargets line = line_from(Vec3(-2, 0, 0), Vec3(2, 0, 0), {0});
    const PolyMesh before = quad;
    relax_quads(quad, flat_surface(-5, 5), &line, std::vector<std::uint32_t>{0});
    EXPECT_EQ(quad.positions, before.positions);
}

TEST(PatternSearchTest, first_of_equally_good_directions_wins) {
    // One quad with its vertex 0 on a held line along the x axis, too far
    // left: the corners at it and at (0, 1) are a little under 0.35. Steps
    // right by h, h cos 45 and h cos 315 all clear the penalty; the first
    // direction (+x) wins, and the vertex is left alone from then on.
    const double x = -2.8;
    PolyMesh quad;
    quad.positions = {Vec3(x, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)};
    quad.faces = {{0, 1, 2, 3}};
    ASSERT_LT(min_corner_sine(quad, 0, Vec3(0, 0, 1)), 0.35);
    const double h = 0.15 * 0.5 * ((quad.positions[1] - quad.positions[0]).norm() +
                                   (quad.positions[3] - quad.positions[0]).norm());
    for (const double dx : {h, h * std::cos(std::acos(-1.0) / 4)}) {
        PolyMesh probe = quad;
        probe.positions[0].x() += dx;
        ASSERT_GE(min_corner_sine(probe, 0, Vec3(0, 0, 1)), 0.35);
    }
    const LineTargets line = line_from(Vec3(-5, 0, 0), Vec3(3, 0, 0), {0});
    relax_quads(quad, flat_surface(-6, 6), &line, std::vector<std::uint32_t>{0});
    EXPECT_NEAR(quad.positions[0].x(), x + h, 1e-12);
    EXPECT_EQ(quad.positions[0].y(), 0.0);
}

TEST(PatternSearchTest, a_step_that_takes_a_line_edge_off_its_line_is_refused) {
    // The middle vertex of a 2 x 2 grid is free, but its edges to (0, 1) and
    // (2, 1) lie on a held line along y = 1. With the corner (0, 0) pulled to
    // (-1, 0.8), the corner at (0, 1) is sharp; sliding along the line does
    // not change it, only moving down cures it. Without the line the vertex
    // moves down; with it, both line edges still follow the line afterwards.
    PolyMesh grid = quad_grid(2);
    const std::uint32_t v = grid_vertex(2, 1, 1);
    grid.positions[grid_vertex(2, 0, 0)] = Vec3(-1, 0.8, 0);
    const std::vector<std::uint32_t> faces = {0, 1, 2, 3};
    ASSERT_LT(min_corner_sine(grid, 0, Vec3(0, 0, 1)), 0.35);

    PolyMesh free_run = grid;
    relax_quads(free_run, flat_surface(-2, 3), nullptr, faces);
    EXPECT_LT(free_run.positions[v].y(), 0.9);
    EXPECT_GE(min_corner_sine(free_run, 0, Vec3(0, 0, 1)), 0.35);

    LineTargets line = line_from(Vec3(-2, 1, 0), Vec3(3, 1, 0), {});
    PolyMesh held = grid;
    relax_quads(held, flat_surface(-2, 3), &line, faces);
    for (const std::uint32_t w : {grid_vertex(2, 0, 1), grid_vertex(2, 2, 1)})
        EXPECT_TRUE(edge_on_lines(line.segments, held.positions, {v, w})) << w;
    EXPECT_GT(held.positions[v].y(), 0.97);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
