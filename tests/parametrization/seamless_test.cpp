#include "parametrization/seamless.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "crossfield/frames.hpp"
#include "parametrization/map_checks.hpp"
#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr std::uint32_t kN = 12;

std::uint32_t vertex(std::uint32_t i, std::uint32_t j) { return fixtures::grid_vertex(kN, i, j); }

// The plane grid squashed along y, so that its square diagonals run at a
// shallow angle (about 11 degrees) to the x axis.
TriMesh squashed_plane(double y_scale) {
    TriMesh mesh = fixtures::plane(kN);
    for (Vec3& p : mesh.positions) p.y() *= y_scale;
    return mesh;
}

// A cross field along the x axis on a mesh in the plane z = 0.
CrossField x_aligned_field(const TriMesh& mesh) {
    auto frames = build_work_frames(mesh);
    EXPECT_TRUE(frames);
    std::vector<double> angles;
    for (const Vec3& t : frames->tangent) angles.push_back(-std::atan2(t.y(), t.x()));
    return build_cross_field(mesh, *frames, std::move(angles));
}

std::vector<VertexPair> border_edges(std::uint32_t n) {
    std::vector<VertexPair> border;
    for (std::uint32_t i = 0; i < n; ++i) {
        border.emplace_back(vertex(i, 0), vertex(i + 1, 0));
        border.emplace_back(vertex(n, i), vertex(n, i + 1));
        border.emplace_back(vertex(i + 1, n), vertex(i, n));
        border.emplace_back(vertex(0, i + 1), vertex(0, i));
    }
    return border;
}

// Row j from column i0 to i1, and the square diagonals from (k0, k0) to (k1, k1).
std::vector<VertexPair> row(std::uint32_t j, std::uint32_t i0, std::uint32_t i1) {
    std::vector<VertexPair> edges;
    for (std::uint32_t i = i0; i < i1; ++i) edges.emplace_back(vertex(i, j), vertex(i + 1, j));
    return edges;
}
std::vector<VertexPair> diagonal(std::uint32_t k0, std::uint32_t k1) {
    std::vector<VertexPair> edges;
    for (std::uint32_t k = k0; k < k1; ++k) edges.emplace_back(vertex(k, k), vertex(k + 1, k + 1));
    return edges;
}
std::vector<VertexPair> column(std::uint32_t i, std::uint32_t j0, std::uint32_t j1) {
    std::vector<VertexPair> edges;
    for (std::uint32_t j = j0; j < j1; ++j) edges.emplace_back(vertex(i, j), vertex(i, j + 1));
    return edges;
}

std::vector<VertexPair> joined(std::initializer_list<std::vector<VertexPair>> lists) {
    std::vector<VertexPair> all;
    for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
    return all;
}

// A surface whose hard edges are the border, the lines and `creases`.
WorkSurface surface_with(const TriMesh& mesh, std::vector<VertexPair> lines,
                         const std::vector<VertexPair>& creases = {}) {
    WorkSurface surface =
        build_work_surface(mesh, joined({border_edges(kN), lines, creases}), std::nullopt);
    surface.line_edges = std::move(lines);
    return surface;
}

const MapRequest kRequest{.edge_length = 1.0, .max_rounds = 40};

TEST(SeamlessTest, disk_holds_its_lines_on_grid_lines) {
    const TriMesh mesh = fixtures::plane(kN);
    const WorkSurface surface = surface_with(mesh, joined({row(5, 0, kN), column(7, 0, kN)}));
    const SeamlessParametrizer parametrizer;
    auto map = parametrizer.parametrize(surface, x_aligned_field(mesh), kRequest);
    ASSERT_TRUE(map) << display_error(map.error());
    const MapReport& report = map->report;
    EXPECT_TRUE(report.let_go_lines.empty());
    EXPECT_TRUE(report.folded_with_every_line.empty());
    EXPECT_FALSE(report.lines_let_go);
    EXPECT_FALSE(report.without_lines);
    EXPECT_EQ(report.folded_at_end, 0u);
    EXPECT_EQ(report.folded_at_first_solve, report.folded_before_stiffening);
    EXPECT_EQ(report.cut_edges, 0u);  // a disk without singular vertices needs no cut
    EXPECT_TRUE(lines_off_grid(*map, surface, surface.hard_edges).empty());
    EXPECT_TRUE(turned_over_triangles(*map).empty());
    ASSERT_EQ(map->uv.size(), 3 * mesh.triangles.size());
    ASSERT_EQ(map->excluded.size(), mesh.triangles.size());
}

TEST(SeamlessTest, held_lines_the_map_lays_off_the_grid_count_as_let_go) {
    // Diagonals at 45 degrees to the field get no line condition, so the
    // map lays them diagonally; the map itself stands.
    const TriMesh mesh = fixtures::plane(kN);
    const auto slanted = diagonal(6, 9);
    const auto across = row(3, 0, kN);
    const WorkSurface surface = surface_with(mesh, joined({slanted, across}));
    auto map = parametrize_seamless({}, surface, x_aligned_field(mesh), kRequest);
    ASSERT_TRUE(map) << display_error(map.error());
    const MapReport& report = map->report;
    EXPECT_EQ(report.let_go_lines, slanted);
    EXPECT_TRUE(report.lines_let_go);
    EXPECT_FALSE(report.without_lines);
    EXPECT_TRUE(report.folded_with_every_line.empty());
    EXPECT_TRUE(lines_off_grid(*map, surface, across).empty());
}

// Two lines crossing at a shallow angle cannot both lie on grid lines
// without collapsing the wedge between them; how the map gets out of it
// depends on which lines may go.
TEST(SeamlessTest, folding_lines_are_let_go_step_by_step) {
    const TriMesh mesh = squashed_plane(0.2);
    const auto across = row(6, 0, kN);
    const auto slanted = diagonal(2, kN - 2);
    // Listed out of order, so that a list kept in its own order shows.
    const auto lines = joined({slanted, across});
    struct Case {
        const char* what;
        WorkSurface surface;
        bool without_lines;
        std::vector<VertexPair> must_hold;  // lines that stay held
        bool border_corners = false;        // held by the borders alone, corners chosen per loop
    };
    WorkSurface region = surface_with(mesh, lines);
    WorkSurface spare = surface_with(mesh, lines);
    spare.angle_edges = across;
    WorkSurface locked = surface_with(mesh, lines);
    locked.locked_curve_edges = lines;
    // The slanted crease runs into the border corner: neither may go, and the
    // lines far from them cannot help, alone or in their groups.
    WorkSurface grouped =
        surface_with(mesh, joined({column(9, 8, 11), column(3, 9, 11)}), diagonal(0, 4));
    const Case cases[] = {
        {"region rounds", region, false, {}},
        {"angle lines spared", spare, false, across},
        // The square's border alone, its corners chosen loop by loop, folds
        // nowhere once every line is let go.
        {"locked lines only, then the border alone", locked, false, {}, true},
        {"groups, then without lines", grouped, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CrossField field = x_aligned_field(mesh);
        auto map = parametrize_seamless({}, c.surface, field, kRequest);
        ASSERT_TRUE(map) << display_error(map.error());
        const MapReport& report = map->report;
        EXPECT_FALSE(report.folded_with_every_line.empty());
        EXPECT_TRUE(std::is_sorted(report.folded_with_every_line.begin(),
                                   report.folded_with_every_line.end()));
        EXPECT_TRUE(report.lines_let_go);
        EXPECT_EQ(report.without_lines, c.without_lines);
        EXPECT_EQ(report.border_corners, c.border_corners);
        if (c.border_corners) {
            std::vector<VertexPair> all = c.surface.line_edges;
            std::sort(all.begin(), all.end());
            EXPECT_EQ(report.let_go_lines, all);
        }
        if (c.without_lines) {
            EXPECT_EQ(report.let_go_lines, c.surface.line_edges);
            continue;
        }
        EXPECT_EQ(report.folded_at_end, 0u);
        EXPECT_FALSE(report.let_go_lines.empty());
        EXPECT_TRUE(std::is_sorted(report.let_go_lines.begin(), report.let_go_lines.end()));
        const std::set<VertexPair> known(c.surface.line_edges.begin(), c.surface.line_edges.end());
        for (const VertexPair& e : report.let_go_lines) EXPECT_TRUE(known.count(e)) << e.first;
        for (const VertexPair& e : c.must_hold)
            EXPECT_EQ(std::count(report.let_go_lines.begin(), report.let_go_lines.end(), e), 0);
        // The lines still held lie on grid lines.
        const std::set<VertexPair> gone(report.let_go_lines.begin(), report.let_go_lines.end());
        std::vector<VertexPair> held;
        for (const VertexPair& e : c.surface.line_edges)
            if (!gone.count(e)) held.push_back(e);
        EXPECT_TRUE(lines_off_grid(*map, c.surface, held).empty());
    }
}

TEST(SeamlessTest, group_tries_give_the_same_map_on_one_worker) {
    const TriMesh mesh = squashed_plane(0.2);
    const WorkSurface surface =
        surface_with(mesh, joined({column(9, 8, 11), column(3, 9, 11)}), diagonal(0, 4));
    const CrossField field = x_aligned_field(mesh);
    auto pooled = parametrize_seamless({}, surface, field, kRequest);
    ASSERT_TRUE(pooled);
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    auto single = parametrize_seamless({}, surface, field, kRequest);
    ASSERT_TRUE(single);
    EXPECT_EQ(pooled->uv, single->uv);
    EXPECT_EQ(pooled->report.let_go_lines, single->report.let_go_lines);
}

TEST(SeamlessTest, errors_of_the_map_problem_pass_through) {
    const TriMesh mesh = fixtures::plane(2);
    const WorkSurface surface = build_work_surface(mesh, {}, std::nullopt);
    auto map = parametrize_seamless({}, surface, x_aligned_field(mesh),
                                    {.edge_length = 0.0, .max_rounds = 40});
    ASSERT_FALSE(map);
    EXPECT_EQ(display_error(map.error()), "invalid parameters: edge length 0 is not positive");
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
