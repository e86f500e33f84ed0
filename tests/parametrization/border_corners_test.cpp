#include "parametrization/border_corners.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/map_fixtures.hpp"

namespace quorvel {
namespace {

// A flat fan from the origin to a loop of points in the plane, counter-
// clockwise: the loop is the border, held, and the field runs along x.
struct Fan {
    WorkSurface surface;
    CrossField field;
};

Fan fan_of(const std::vector<std::array<double, 2>>& loop) {
    TriMesh mesh;
    mesh.positions.push_back(Vec3(0.0, 0.0, 0.0));
    for (const auto& [x, y] : loop) mesh.positions.push_back(Vec3(x, y, 0.0));
    const auto n = static_cast<std::uint32_t>(loop.size());
    std::vector<VertexPair> border;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t a = 1 + i, b = 1 + (i + 1) % n;
        mesh.triangles.push_back({0, a, b});
        border.push_back({a, b});
    }
    Fan fan{fixtures::plain_surface(mesh, border), fixtures::axis_aligned_field(mesh)};
    return fan;
}

// The kind chosen for the border edge of fan face i (its edge from corner 1).
std::vector<int> loop_kinds(const Fan& fan) {
    auto problem = assemble_map_problem(fan.surface, fan.field, 1.0, true);
    QUORVEL_CHECK(static_cast<bool>(problem), "the fixture assembles");
    std::vector<int> kinds;
    for (std::size_t f = 0; f < fan.surface.mesh.triangles.size(); ++f)
        kinds.push_back(problem->border_kinds.at(3 * f + 1));
    return kinds;
}

// Points from `from` to `to` (not included), `steps` edges, each bent off
// the straight line alternately by `wobble` radians.
void add_side(std::vector<std::array<double, 2>>& loop, std::array<double, 2> from,
              std::array<double, 2> to, int steps, double wobble) {
    const double dx = (to[0] - from[0]) / steps, dy = (to[1] - from[1]) / steps;
    const double len = std::hypot(dx, dy);
    const double off = 0.5 * len * std::tan(wobble);
    for (int i = 0; i < steps; ++i) {
        const double side = i % 2 == 0 ? 0.0 : off;
        loop.push_back({from[0] + i * dx - side * dy / len, from[1] + i * dy + side * dx / len});
    }
}

// Along x keeps v (kind 1), along y keeps u (kind 0). A square is laid as
// its edges point; a spike out of a square, whose two edges both run
// nearest x, gets a corner at its tip instead of being pressed flat; a
// diamond whose sides wander round 45 degrees keeps one direction along
// each side, with its four corners where the sides meet.
TEST(BorderCornersTest, loops_get_quarter_turn_corners_where_they_turn) {
    {
        SCOPED_TRACE("a square");
        std::vector<std::array<double, 2>> loop;
        add_side(loop, {-1, -1}, {1, -1}, 2, 0.0);
        add_side(loop, {1, -1}, {1, 1}, 2, 0.0);
        add_side(loop, {1, 1}, {-1, 1}, 2, 0.0);
        add_side(loop, {-1, 1}, {-1, -1}, 2, 0.0);
        EXPECT_EQ(loop_kinds(fan_of(loop)), (std::vector<int>{1, 1, 0, 0, 1, 1, 0, 0}));
    }
    {
        SCOPED_TRACE("a spike");
        const std::vector<std::array<double, 2>> loop = {
            {-1, -1}, {1, -1}, {1, -0.1}, {4, 0}, {1, 0.1}, {1, 1}, {-1, 1}};
        const Fan fan = fan_of(loop);
        // Face 2 runs to the tip, face 3 back from it.
        auto plain = assemble_map_problem(fan.surface, fan.field, 1.0);
        ASSERT_TRUE(plain);
        int nearest_in = -1, nearest_out = -1;
        for (const LineEdge& e : classify_line_edges(*plain)) {
            if (e.triangle == 2 && e.edge == 1) nearest_in = e.v_constant ? 1 : 0;
            if (e.triangle == 3 && e.edge == 1) nearest_out = e.v_constant ? 1 : 0;
        }
        EXPECT_EQ(nearest_in, 1);
        EXPECT_EQ(nearest_out, 1);
        const std::vector<int> kinds = loop_kinds(fan);
        EXPECT_NE(kinds[2], kinds[3]);
        EXPECT_EQ(kinds[0], 1);
        EXPECT_EQ(kinds[6], 0);
    }
    {
        SCOPED_TRACE("a wandering diamond");
        const double wobble = 10.0 * std::numbers::pi / 180.0;
        std::vector<std::array<double, 2>> loop;
        add_side(loop, {0, -2}, {2, 0}, 6, wobble);
        add_side(loop, {2, 0}, {0, 2}, 6, wobble);
        add_side(loop, {0, 2}, {-2, 0}, 6, wobble);
        add_side(loop, {-2, 0}, {0, -2}, 6, wobble);
        const std::vector<int> kinds = loop_kinds(fan_of(loop));
        ASSERT_EQ(kinds.size(), 24u);
        for (int side = 0; side < 4; ++side) {
            for (int i = 1; i < 6; ++i) EXPECT_EQ(kinds[6 * side + i], kinds[6 * side]) << side;
            EXPECT_NE(kinds[6 * side], kinds[6 * ((side + 1) % 4)]) << side;
        }
    }
}

// Two loops through one vertex cannot be walked round it: no choice, and
// the held edges take their nearest directions.
TEST(BorderCornersTest, loops_that_touch_at_a_vertex_are_not_chosen) {
    TriMesh bowtie;
    bowtie.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(-1, 0, 0),
                        Vec3(-1, -1, 0)};
    bowtie.triangles = {{0, 1, 2}, {0, 3, 4}};
    const WorkSurface s =
        fixtures::plain_surface(bowtie, {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {3, 4}, {4, 0}});
    auto problem = assemble_map_problem(s, fixtures::axis_aligned_field(bowtie), 1.0, true);
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->border_kinds.empty());
}

}  // namespace
}  // namespace quorvel
