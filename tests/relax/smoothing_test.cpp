#include "relax/smoothing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <tbb/global_control.h>

#include "support/mesh_fixtures.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using fixtures::grid_vertex;
using fixtures::quad_grid;

// A straight held line from a to b in `steps` edges, without corners.
LineTargets straight_line(const Vec3& a, const Vec3& b, std::uint32_t steps, double snap) {
    std::vector<Vec3> points;
    std::vector<VertexPair> edges;
    for (std::uint32_t k = 0; k <= steps; ++k) points.push_back(a + (b - a) * (double(k) / steps));
    for (std::uint32_t k = 0; k < steps; ++k) edges.push_back({k, k + 1});
    LineTargets t;
    t.segments = build_bvh(line_segment_items(edges, points));
    t.snap_distance = snap;
    return t;
}

TEST(SmoothingTest, zero_rounds_still_snap_and_project) {
    // A 4 x 4 grid lifted to z = 0.3 over the plane z = 0, with a line
    // along y = 2 at the lifted height: the row snaps onto the line, free
    // vertices drop onto the plane, the fixed rim stays lifted.
    const std::uint32_t n = 4;
    PolyMesh grid = quad_grid(n);
    for (Vec3& p : grid.positions) p.z() = 0.3;
    grid.positions[grid_vertex(n, 2, 2)].y() = 2.1;
    const LineTargets line = straight_line({0, 2, 0.3}, {4, 2, 0.3}, 4, 0.35);
    const Bvh surface = build_bvh_for_mesh(fixtures::plane(n));
    PolyMesh moved = grid;
    smooth_on_surface(moved, surface, &line, 0);
    for (std::uint32_t j = 0; j <= n; ++j)
        for (std::uint32_t i = 0; i <= n; ++i) {
            SCOPED_TRACE(testing::Message() << i << ", " << j);
            const std::uint32_t v = grid_vertex(n, i, j);
            const bool rim = i == 0 || j == 0 || i == n || j == n;
            const Vec3 expected = j == 2 ? Vec3(i, 2, 0.3)
                                  : rim  ? grid.positions[v]
                                         : Vec3(i, j, 0);
            EXPECT_LT((moved.positions[v] - expected).norm(), 1e-12);
        }
}

TEST(SmoothingTest, free_vertex_goes_halfway_to_its_neighbours_then_onto_the_surface) {
    // The middle vertex of a 2 x 2 grid, off centre and lifted; its four
    // neighbours are fixed rim vertices and pull like free ones would.
    struct Case {
        const char* what;
        bool has_surface;
        Vec3 expected;
    };
    const Case cases[] = {
        {"projected onto the plane", true, {1.1, 0.9, 0}},
        {"no surface: averaged only", false, {1.1, 0.9, 0.2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PolyMesh grid = quad_grid(2);
        grid.positions[4] = Vec3(1.2, 0.8, 0.4);
        const Bvh surface = c.has_surface ? build_bvh_for_mesh(fixtures::plane(2)) : Bvh{};
        smooth_on_surface(grid, surface, nullptr, 1);
        EXPECT_LT((grid.positions[4] - c.expected).norm(), 1e-12);
        EXPECT_EQ(grid.positions[0], Vec3(0, 0, 0));
    }
}

TEST(SmoothingTest, line_vertices_slide_between_line_neighbours_and_ends_stay) {
    // A held line on the row y = 3 of a 6 x 6 grid from x = 2 to x = 4: the
    // ends have one line neighbour and stay; the middle one, pushed along
    // the line to x = 3.2, goes halfway back to the mean of its two line
    // neighbours and stays on the line although its free neighbours are
    // lifted off the plane.
    const std::uint32_t n = 6;
    PolyMesh grid = quad_grid(n);
    const std::uint32_t left = grid_vertex(n, 2, 3), mid = grid_vertex(n, 3, 3),
                        right = grid_vertex(n, 4, 3);
    grid.positions[mid].x() = 3.2;
    grid.positions[grid_vertex(n, 3, 2)].z() = 0.5;
    grid.positions[grid_vertex(n, 3, 4)].z() = 0.5;
    const LineTargets line = straight_line({2, 3, 0}, {4, 3, 0}, 2, 0.25);
    const Bvh surface = build_bvh_for_mesh(fixtures::plane(n));

    PolyMesh hoods_mesh = grid;
    const VertexNeighbourhoods hoods = vertex_neighbourhoods(hoods_mesh, &line);
    ASSERT_EQ(hoods.marks[left], kMarkOnLine);
    ASSERT_EQ(hoods.marks[mid], kMarkOnLine);
    EXPECT_EQ(smooth_vertex(left, hoods_mesh.positions, hoods, surface, &line), Vec3(2, 3, 0));
    EXPECT_LT((smooth_vertex(mid, hoods_mesh.positions, hoods, surface, &line) - Vec3(3.1, 3, 0))
                  .norm(),
              1e-12);

    smooth_on_surface(grid, surface, &line, 1);
    EXPECT_EQ(grid.positions[left], Vec3(2, 3, 0));
    EXPECT_EQ(grid.positions[right], Vec3(4, 3, 0));
    EXPECT_LT((grid.positions[mid] - Vec3(3.1, 3, 0)).norm(), 1e-12);
}

TEST(SmoothingTest, cube_vertices_stay_on_faces_lines_and_corners_for_any_worker_count) {
    // A 6 x 6 x 6 quad box shaken off the cube [-1, 1]^3, the cube's 12 edges
    // as held lines and its 8 corners as line corners: after smoothing every
    // vertex lies on the cube, the edge vertices on its edges, the corner
    // vertices exactly on its corners; one worker and many agree bit for bit.
    const PolyMesh box = fixtures::box_quads(Vec3(-1, -1, -1), Vec3(1, 1, 1), {6, 6, 6});
    const TriMesh cube = triangulate_faces(fixtures::box_quads(Vec3(-1, -1, -1), Vec3(1, 1, 1),
                                                               {1, 1, 1}));
    std::vector<VertexPair> edges;
    for (std::uint32_t a = 0; a < cube.positions.size(); ++a)
        for (std::uint32_t b = a + 1; b < cube.positions.size(); ++b)
            if ((cube.positions[a] - cube.positions[b]).norm() == 2.0) edges.push_back({a, b});
    ASSERT_EQ(edges.size(), 12u);
    const std::vector<double> position_weight(cube.positions.size(), 1.0);
    const std::vector<double> direction_weight(cube.positions.size(), 0.0);
    const auto line = make_line_targets(edges, cube.positions, position_weight, direction_weight,
                                        0.35 / 3.0, std::nullopt);
    ASSERT_TRUE(line);
    const Bvh surface = build_bvh_for_mesh(cube);

    PolyMesh shaken = box;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> shake(-0.05, 0.05);
    for (Vec3& p : shaken.positions) p += Vec3(shake(rng), shake(rng), shake(rng));

    PolyMesh serial = shaken;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        smooth_on_surface(serial, surface, &*line, 2);
    }
    PolyMesh parallel = shaken;
    smooth_on_surface(parallel, surface, &*line, 2);
    EXPECT_EQ(serial.positions, parallel.positions);

    for (std::size_t v = 0; v < box.positions.size(); ++v) {
        SCOPED_TRACE(v);
        const Vec3& p = parallel.positions[v];
        const Vec3& grid = box.positions[v];
        int n_on_side = 0;
        for (int k = 0; k < 3; ++k) n_on_side += std::abs(grid[k]) == 1.0 ? 1 : 0;
        EXPECT_LT(nearest_point(surface, p).squared_distance, 1e-24);
        if (n_on_side >= 2) {
            EXPECT_LT(nearest_point(line->segments, p).squared_distance, 1e-24);
        }
        if (n_on_side == 3) {
            EXPECT_EQ(p, grid);
        }
    }
}

TEST(SmoothingTest, smoothing_turns_no_face_over_and_untangles_what_it_can) {
    // Quad grids on the plane z = 0 shaken by up to the given share of a
    // cell: rounds never fold a face that was not folded, untangling only
    // takes folds away, and a single vertex dragged out of its star is
    // brought back into it.
    const std::uint32_t n = 8;
    const Bvh surface = build_bvh_for_mesh(fixtures::plane(n));
    for (const double share : {0.2, 0.45, 0.6}) {
        SCOPED_TRACE(share);
        PolyMesh grid = quad_grid(n);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> shake(-share, share);
        for (std::uint32_t j = 1; j < n; ++j)
            for (std::uint32_t i = 1; i < n; ++i) {
                Vec3& p = grid.positions[grid_vertex(n, i, j)];
                p += Vec3(shake(rng), shake(rng), 0.0);
            }
        const std::size_t before = folded_faces(grid, surface).size();
        for (const std::uint64_t rounds : {0u, 1u, 3u}) {
            PolyMesh smoothed = grid;
            smooth_on_surface(smoothed, surface, nullptr, rounds);
            EXPECT_LE(folded_faces(smoothed, surface).size(), before) << rounds;
        }
    }
    PolyMesh dragged = quad_grid(2);
    dragged.positions[grid_vertex(2, 1, 1)] = Vec3(2.5, 0.5, 0.0);
    EXPECT_FALSE(folded_faces(dragged, build_bvh_for_mesh(fixtures::plane(2))).empty());
    smooth_on_surface(dragged, build_bvh_for_mesh(fixtures::plane(2)), nullptr, 0);
    EXPECT_TRUE(folded_faces(dragged, build_bvh_for_mesh(fixtures::plane(2))).empty());
}

TEST(SmoothingTest, untangling_slides_a_line_vertex_back_along_its_line) {
    // A 4 x 4 grid held along its bottom row, the row's middle vertex dragged
    // along the line past its right neighbour: only that vertex can undo the
    // folds, so it must slide back along the line, and no row vertex leaves it.
    const std::uint32_t n = 4;
    const Bvh surface = build_bvh_for_mesh(fixtures::plane(n));
    const LineTargets line = straight_line({-1, 0, 0}, {n + 1.0, 0, 0}, 2 * n, 0.3);
    PolyMesh grid = quad_grid(n);
    grid.positions[grid_vertex(n, 2, 0)].x() = 3.5;
    ASSERT_FALSE(folded_faces(grid, surface).empty());
    smooth_on_surface(grid, surface, &line, 0);
    EXPECT_TRUE(folded_faces(grid, surface).empty());
    for (std::uint32_t i = 0; i <= n; ++i)
        EXPECT_LT(nearest_point(line.segments, grid.positions[grid_vertex(n, i, 0)]).squared_distance,
                  1e-24);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
