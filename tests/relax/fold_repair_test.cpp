#include "relax/fold_repair.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include <tbb/global_control.h>

#include "relax/smoothing.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using fixtures::grid_vertex;
using fixtures::quad_grid;

// The faces round one turned face of couplingdown at 2000 quads, as the
// smoothing left them. The wall there is about one edge thick, its top at
// z = 0.1824: face 6 joins three corners on the wall's +x side to one on
// its -x side, below the top, so it runs through the wall and its normal
// leans to -x over input facing +x.
PolyMesh face_across_a_wall_rim() {
    PolyMesh patch;
    patch.positions = {
        {0.208561957, 0.00986191444, 0.147941008},   {0.221041292, -0.00930005591, 0.152313173},
        {0.220702589, -0.00585790956, 0.145877242},  {0.221792623, 0.0169354323, 0.140491456},
        {0.222890645, -0.0256808847, 0.166897804},   {0.224334002, -0.030442182, 0.14875026},
        {0.208390802, 0.0129901934, 0.137750119},    {0.208006054, -0.0185450818, 0.144080609},
        {0.208465874, 0.012470183, 0.115417391},     {0.208351955, -0.0145182069, 0.11953029},
        {0.206655398, -0.0357476957, 0.120469145},   {0.205105528, -0.0450183451, 0.144958854},
        {0.220661417, -0.0594052151, 0.182390004},   {0.226875648, -0.0388280414, 0.165949836},
        {0.23770529, -0.0631160066, 0.138554886},    {0.250409395, -0.0809560046, 0.171438426},
    };
    patch.faces = {{0, 1, 2, 3},   {4, 5, 2, 1},    {0, 6, 7, 1},   {8, 9, 7, 6},  {10, 11, 7, 9},
                   {12, 13, 7, 11}, {4, 1, 7, 13}, {4, 13, 14, 5}, {12, 15, 14, 13}};
    return patch;
}

std::set<std::uint32_t> border_vertices(const PolyMesh& mesh) {
    std::set<std::uint32_t> border;
    for (const auto& [edge, uses] : edge_use_counts(mesh))
        if (uses != 2) border.insert({edge[0], edge[1]});
    return border;
}

std::int64_t euler(const PolyMesh& mesh) {
    std::set<std::uint32_t> used;
    for (const auto& face : mesh.faces) used.insert(face.begin(), face.end());
    return std::int64_t(used.size()) - std::int64_t(edge_use_counts(mesh).size()) +
           std::int64_t(mesh.faces.size());
}

TEST(FoldRepairTest, a_face_across_a_thin_walls_rim_is_mended_on_the_input) {
    const TriMesh input = test::test_mesh("couplingdown.off");
    const Bvh surface = build_bvh_for_mesh(input);
    const PolyMesh start = face_across_a_wall_rim();
    ASSERT_EQ(folded_faces(start, surface), std::vector<std::uint32_t>{6});

    PolyMesh mended = start;
    const FoldRepairCounts counts = mend_folded_faces(mended, surface, nullptr);
    EXPECT_EQ(counts.folded_before, 1u);
    EXPECT_EQ(counts.folded_after, 0u);
    EXPECT_TRUE(folded_faces(mended, surface).empty());
    // Only positions move: the patch's rim is fixed, the moved corners lie
    // on the input.
    EXPECT_EQ(mended.faces, start.faces);
    const std::set<std::uint32_t> rim = border_vertices(start);
    for (std::uint32_t v = 0; v < start.positions.size(); ++v) {
        SCOPED_TRACE(v);
        if (rim.contains(v)) {
            EXPECT_EQ(mended.positions[v], start.positions[v]);
        } else if (mended.positions[v] != start.positions[v]) {
            EXPECT_LT(nearest_point(surface, mended.positions[v]).squared_distance, 1e-20);
        }
    }

    // One worker gives the same positions.
    PolyMesh alone = start;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        mend_folded_faces(alone, surface, nullptr);
    }
    EXPECT_EQ(alone.positions, mended.positions);
}

TEST(FoldRepairTest, a_vertex_inside_two_quads_only_is_dissolved) {
    // The middle cell of a 3 x 3 grid cut along its diagonal 5-10 through a
    // vertex v: its corners in the two quads add up to a full turn, so on
    // the plane one is reflex or both are straight, and no move of v mends
    // that. The two quads become the cell again.
    struct Case {
        const char* what;
        Vec3 v;
    };
    const Case cases[] = {
        {"on the diagonal: two straight corners", {1.5, 1.5, 0}},
        {"off it: one reflex corner", {1.6, 1.4, 0}},
    };
    const Bvh surface = build_bvh_for_mesh(fixtures::plane(3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PolyMesh mesh = quad_grid(3);
        mesh.positions.push_back(c.v);
        mesh.faces[4] = {5, 6, 10, 16};
        mesh.faces.push_back({10, 9, 5, 16});
        const std::int64_t euler_before = euler(mesh);
        ASSERT_FALSE(folded_faces(mesh, surface).empty());

        const FoldRepairCounts counts = mend_folded_faces(mesh, surface, nullptr);
        EXPECT_EQ(counts.faces_removed, 1u);
        EXPECT_TRUE(folded_faces(mesh, surface).empty());
        EXPECT_EQ(euler(mesh), euler_before);
        ASSERT_EQ(mesh.faces.size(), 9u);
        EXPECT_EQ(mesh.positions.size(), 16u);
        // The grid's cells again, each in its own turn, v gone (vertices
        // are numbered anew).
        using Corners = std::vector<std::array<double, 3>>;
        const auto cells_of = [](const PolyMesh& m) {
            std::set<Corners> cells;
            for (const auto& face : m.faces) {
                Corners corners;
                for (const std::uint32_t v : face) corners.push_back({m.positions[v].x(), m.positions[v].y(), m.positions[v].z()});
                std::rotate(corners.begin(), std::min_element(corners.begin(), corners.end()), corners.end());
                cells.insert(corners);
            }
            return cells;
        };
        EXPECT_EQ(cells_of(mesh), cells_of(quad_grid(3)));
    }
}

TEST(FoldRepairTest, a_corner_on_a_straight_run_of_the_border_is_merged_away) {
    // The quad (a, v, b, d), a, v, b along the border y = 0, split into four
    // quads round its centre c: the quad at v has half a turn at v, which
    // no move along the border opens. v and the border midpoints beside it
    // become one vertex, at v; the three quads left keep the border.
    PolyMesh mesh;
    mesh.positions = {{0, 0, 0},   {1, 0, 0},     {2, 0, 0},   {1, 1, 0},    {0.5, 0, 0},
                      {1.5, 0, 0}, {1.5, 0.5, 0}, {0.5, 0.5, 0}, {1, 0.25, 0}};
    // a, v, b, d, then the midpoints of av, vb, bd, da, and c.
    mesh.faces = {{0, 4, 8, 7}, {1, 5, 8, 4}, {2, 6, 8, 5}, {3, 7, 8, 6}};
    const Bvh surface = build_bvh_for_mesh(fixtures::plane(2));
    ASSERT_EQ(folded_faces(mesh, surface), std::vector<std::uint32_t>{1});
    const std::int64_t euler_before = euler(mesh);

    const FoldRepairCounts counts = mend_folded_faces(mesh, surface, nullptr);
    EXPECT_EQ(counts.faces_removed, 1u);
    EXPECT_TRUE(folded_faces(mesh, surface).empty());
    EXPECT_EQ(mesh.faces.size(), 3u);
    EXPECT_EQ(euler(mesh), euler_before);
    EXPECT_EQ(border_vertices(mesh).size(), 6u);
    std::set<std::array<double, 3>> left;
    for (const Vec3& p : mesh.positions) left.insert({p.x(), p.y(), p.z()});
    EXPECT_FALSE(left.contains({0.5, 0, 0}));
    EXPECT_FALSE(left.contains({1.5, 0, 0}));
    EXPECT_TRUE(left.contains({1, 0, 0}));
}

TEST(FoldRepairTest, a_corner_on_a_straight_run_whose_opposite_corner_is_in_three_quads_splits_them) {
    // p, v, q along the border y = 0; the quad (p, v, q, c) has half a turn
    // at v, and c is in three quads only, so merging v's border neighbours
    // into v would leave c inside two. c goes instead: the three quads
    // become (v, x, a, p) and (v, q, b, x), the half turn split by v-x.
    PolyMesh mesh;
    // p, v, q, c, a, x, b.
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0.5, 0}, {0, 1, 0}, {1, 1.2, 0}, {2, 1, 0}};
    mesh.faces = {{0, 1, 2, 3}, {0, 3, 5, 4}, {3, 2, 6, 5}};
    const Bvh surface = build_bvh_for_mesh(fixtures::plane(2));
    ASSERT_EQ(folded_faces(mesh, surface), std::vector<std::uint32_t>{0});
    const std::int64_t euler_before = euler(mesh);

    const FoldRepairCounts counts = mend_folded_faces(mesh, surface, nullptr);
    EXPECT_EQ(counts.faces_removed, 1u);
    EXPECT_TRUE(folded_faces(mesh, surface).empty());
    EXPECT_EQ(mesh.faces.size(), 2u);
    EXPECT_EQ(mesh.positions.size(), 6u);
    EXPECT_EQ(euler(mesh), euler_before);
    EXPECT_EQ(border_vertices(mesh).size(), 6u);
    std::set<std::array<double, 3>> left;
    for (const Vec3& p : mesh.positions) left.insert({p.x(), p.y(), p.z()});
    EXPECT_FALSE(left.contains({1, 0.5, 0}));
}

TEST(FoldRepairTest, a_mesh_without_folded_faces_is_left_as_it_is) {
    // A grid laid on a plane with its inside pulled off the squares, every
    // face still turning the plane's way: nothing to mend, nothing moves.
    PolyMesh mesh = quad_grid(4);
    for (std::uint32_t j = 1; j < 4; ++j)
        for (std::uint32_t i = 1; i < 4; ++i)
            mesh.positions[grid_vertex(4, i, j)] += Vec3(0.3 * std::sin(i + 2.0 * j), 0.2 * std::cos(3.0 * i), 0);
    const Bvh surface = build_bvh_for_mesh(fixtures::plane(4));
    ASSERT_TRUE(folded_faces(mesh, surface).empty());
    const PolyMesh start = mesh;
    const FoldRepairCounts counts = mend_folded_faces(mesh, surface, nullptr);
    EXPECT_EQ(counts.moves, 0u);
    EXPECT_EQ(mesh.positions, start.positions);
    EXPECT_EQ(mesh.faces, start.faces);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
