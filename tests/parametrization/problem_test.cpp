#include "parametrization/problem.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "support/map_fixtures.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using fixtures::axis_aligned_field;

WorkSurface surface_of(TriMesh mesh, std::vector<VertexPair> hard = {}) {
    return fixtures::plain_surface(std::move(mesh), std::move(hard));
}
CrossField zero_field(const TriMesh& mesh) { return fixtures::flat_field(mesh); }

TriMesh with_copies(const TriMesh& a, int copies) {
    TriMesh m;
    for (int c = 0; c < copies; ++c) {
        const auto base = static_cast<std::uint32_t>(m.positions.size());
        for (const Vec3& p : a.positions) m.positions.push_back(p + Vec3(10.0 * c, 0, 0));
        for (const Tri& t : a.triangles) m.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    }
    return m;
}

MapProblem assemble(const WorkSurface& s, const CrossField& field, double h = 1.0) {
    auto problem = assemble_map_problem(s, field, h);
    QUORVEL_CHECK(static_cast<bool>(problem), "the fixture assembles");
    return std::move(*problem);
}

// The value of a row at u = x, v = y of each map vertex's mesh vertex.
double at_positions(const MapProblem& p, const MapRow& row) {
    std::vector<double> x(p.unknown_count, 0.0);
    const TriMesh& mesh = p.surface->mesh;
    for (std::uint32_t c = 0; c < p.cut.map_vertex.size(); ++c) {
        const Vec3& q = mesh.positions[half_edge_origin(mesh, c)];
        x[2 * p.cut.map_vertex[c]] = q.x();
        x[2 * p.cut.map_vertex[c] + 1] = q.y();
    }
    double sum = 0.0;
    for (const MapTerm& t : row) sum += t.coefficient * x[t.unknown];
    return sum;
}

TEST(MapProblemTest, edge_length_must_be_positive_and_finite_before_anything_else) {
    // The surface has no triangles, so any later step would fail differently.
    const WorkSurface empty = surface_of(TriMesh{});
    const CrossField field;
    struct Case {
        double h;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "edge length 0 is not positive"},
        {-2.0, "edge length -2 is not positive"},
        {kInf, "edge length inf is not positive"},
        {kNaN, "edge length NaN is not positive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto problem = assemble_map_problem(empty, field, c.h);
        ASSERT_FALSE(problem);
        EXPECT_EQ(problem.error().kind(), ErrorKind::InvalidParameters);
        EXPECT_EQ(problem.error().message(), c.text);
    }
    const auto frames_error = assemble_map_problem(empty, field, 1e-310);  // subnormal passes
    ASSERT_FALSE(frames_error);
    EXPECT_EQ(frames_error.error().kind(), ErrorKind::InvalidMesh);
    EXPECT_EQ(frames_error.error().message(), "work mesh has no triangles");
}

TEST(MapProblemTest, tiny_faces_lose_their_area) {
    // Eight faces of area 0.5 and a separate sliver whose area is a multiple
    // of the threshold 1e-9 x mean.
    for (const double multiple : {0.5, 0.99, 1.01, 2.0}) {
        SCOPED_TRACE(multiple);
        TriMesh mesh = fixtures::plane(2);
        // Mean = (4 + a) / 9; solve a = multiple x 1e-9 x mean for a.
        const double a = multiple * 1e-9 * 4.0 / (9.0 - multiple * 1e-9);
        const auto base = static_cast<std::uint32_t>(mesh.positions.size());
        mesh.positions.push_back(Vec3(5, 0, 0));
        mesh.positions.push_back(Vec3(6, 0, 0));
        mesh.positions.push_back(Vec3(5, 2 * a, 0));
        mesh.triangles.push_back({base, base + 1, base + 2});
        const WorkSurface s = surface_of(mesh);
        const MapProblem p = assemble(s, zero_field(mesh));
        for (std::uint32_t f = 0; f < 8; ++f) EXPECT_DOUBLE_EQ(p.frames.area[f], 0.5);
        if (multiple < 1.0)
            EXPECT_EQ(p.frames.area[8], 0.0);
        else
            EXPECT_NEAR(p.frames.area[8], a, 1e-6 * a);
        // Nothing held: no line edges.
        EXPECT_TRUE(classify_line_edges(p).empty());
        EXPECT_TRUE(line_conditions(p).conditions.empty());
    }
}

TEST(MapProblemTest, targets_follow_the_axes_the_edge_length_and_the_size_scale) {
    const TriMesh mesh = fixtures::plane(2);
    const CrossField field = axis_aligned_field(mesh);
    struct Case {
        const char* what;
        double h;
        double scale_at_4;  // the centre vertex; every other vertex has 1
        double unit;        // expected target length of a unit mesh edge at face 6 (uses vertex 4)
    };
    const Case cases[] = {
        {"plain", 1.0, 1.0, 1.0},
        {"edge length", 0.5, 1.0, 2.0},
        {"size scale 8", 1.0, 8.0, 0.5},  // geometric mean of 8, 1, 1 is 2
        {"zero scale", 1.0, 0.0, 1.0},
        {"NaN scale", 1.0, kNaN, 1.0},
        {"negative scale", 1.0, -3.0, 1.0},
        {"infinite scale", 1.0, kInf, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkSurface s = surface_of(mesh);
        s.size_scale[4] = c.scale_at_4;
        const MapProblem p = assemble(s, field, c.h);
        EXPECT_EQ(p.surface, &s);
        EXPECT_EQ(p.unknown_count, 2 * mesh.positions.size());
        // Face 6 is (4, 5, 8): corners at (1,1), (2,1), (2,2).
        const auto& t = p.targets[6];
        EXPECT_NEAR(t[1][0] - t[0][0], c.unit, 1e-12);
        EXPECT_NEAR(t[1][1] - t[0][1], 0.0, 1e-12);
        EXPECT_NEAR(t[2][1] - t[1][1], c.unit, 1e-12);
        EXPECT_NEAR(p.axes[6][0].x(), 1.0, 1e-12);
        EXPECT_NEAR(p.axes[6][1].y(), 1.0, 1e-12);
    }
}

TEST(MapProblemTest, line_edges_are_classified_along_u_along_v_or_skipped) {
    // plane(2): vertex (i, j) is 3j + i; faces 2c and 2c + 1 of cell c.
    const TriMesh mesh = fixtures::plane(2);
    const std::vector<VertexPair> hard = {
        {4, 5},  // along u
        {1, 4},  // along v
        {0, 4},  // diagonal: no grid line of its faces
    };
    const WorkSurface s = surface_of(mesh, hard);
    const MapProblem p = assemble(s, axis_aligned_field(mesh));
    const std::vector<LineEdge> expected = {
        {0, 1, false}, {3, 1, true}, {3, 2, false}, {6, 0, true}};
    EXPECT_EQ(classify_line_edges(p), expected);
    // Face 3 holds one line of each kind and keeps its area.
    for (std::uint32_t f = 0; f < 8; ++f) EXPECT_GT(p.frames.area[f], 0.0) << f;

    const LineConditions lines = line_conditions(p);
    ASSERT_EQ(lines.conditions.size(), expected.size());
    ASSERT_EQ(lines.quantities.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const MapCondition& c = lines.conditions[i];
        ASSERT_EQ(c.terms.size(), 2u);
        EXPECT_EQ(c.target, 0.0);
        // The kept coordinate: v for a line along u, else u.
        const std::uint64_t parity = expected[i].v_constant ? 1 : 0;
        EXPECT_EQ(c.terms[0].unknown % 2, parity);
        EXPECT_EQ(c.terms[0].coefficient + c.terms[1].coefficient, 0.0);
        EXPECT_EQ(at_positions(p, c.terms), 0.0);  // the mesh's own map holds the lines
        const std::uint32_t s_corner = static_cast<std::uint32_t>(3 * expected[i].triangle + expected[i].edge);
        const MapRow quantity = {{2 * std::uint64_t{p.cut.map_vertex[s_corner]} + parity, 1.0}};
        EXPECT_EQ(lines.quantities[i], quantity);
    }
}

TEST(MapProblemTest, faces_that_cannot_hold_their_lines_are_excluded) {
    // Face 0 = (0, 1, 2) with corner 0 at the origin and the angle alpha
    // there; face 1 = (0, 3, 1) below the edge 0-1.
    const auto mesh_with = [](double alpha_deg) {
        const double a = alpha_deg * std::numbers::pi / 180.0;
        TriMesh m;
        m.positions = {{0, 0, 0}, {1, 0, 0}, {std::cos(a), std::sin(a), 0}, {0.5, -1, 0}};
        m.triangles = {{0, 1, 2}, {0, 3, 1}};
        return m;
    };
    struct Case {
        const char* what;
        double alpha_deg;
        std::vector<VertexPair> hard;
        bool excluded;
    };
    const Case cases[] = {
        {"wide corner between hard edges", 130, {{2, 0}, {0, 1}}, true},
        {"narrower corner between hard edges", 110, {{2, 0}, {0, 1}}, false},
        {"obtuse face resting on hard edges", 150, {{1, 2}, {0, 3}}, true},
        {"less obtuse face resting on hard edges", 130, {{1, 2}, {0, 3}}, false},
        {"obtuse face with a vertex off the hard edges", 150, {{1, 2}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TriMesh mesh = mesh_with(c.alpha_deg);
        const WorkSurface s = surface_of(mesh, c.hard);
        const MapProblem p = assemble(s, zero_field(mesh));
        EXPECT_EQ(p.frames.area[0] == 0.0, c.excluded);
        EXPECT_GT(p.frames.area[1], 0.0);
    }

    // A sliver whose two hard edges both run along u would squash onto one
    // grid line; a face with one line along u and one along v stays.
    TriMesh sliver;
    sliver.positions = {{0, 0, 0}, {2, -0.1, 0}, {2, 0.1, 0}};
    sliver.triangles = {{0, 1, 2}};
    const WorkSurface s = surface_of(sliver, {{2, 0}, {0, 1}});
    const MapProblem p = assemble(s, axis_aligned_field(sliver));
    ASSERT_EQ(classify_line_edges(p).size(), 2u);
    EXPECT_EQ(p.frames.area[0], 0.0);
}

TEST(MapProblemTest, transition_rows_carry_the_map_across_the_cut) {
    // (u_b, v_b) = R^t (u_a, v_a) + shift, R a quarter turn (u, v) -> (v, -u).
    MapProblem p;
    p.cut.map_vertex = {0, 1, 2};
    p.unknown_count = 6;
    const double shift[2] = {0.5, -1.25};
    for (std::uint8_t t = 0; t < 4; ++t) {
        SCOPED_TRACE(int(t));
        p.cut.transition = {t, 0, 0};
        const auto [first, second] = transition_row(p, 0, 0, 2);
        double ua = 2.0, va = 5.0;
        double ub = ua, vb = va;
        for (int k = 0; k < t; ++k) {
            const double u = ub;
            ub = vb;
            vb = -u;
        }
        ub += shift[0];
        vb += shift[1];
        const double x[6] = {ua, va, 0, 0, ub, vb};
        const auto value = [&](const MapRow& row) {
            double s = 0.0;
            for (const MapTerm& term : row) s += term.coefficient * x[term.unknown];
            return s;
        };
        EXPECT_EQ(value(first), shift[0]);
        EXPECT_EQ(value(second), shift[1]);
        EXPECT_EQ(first, normalize_terms(first));
        EXPECT_EQ(second, normalize_terms(second));
    }
}

TEST(MapProblemTest, normalized_rows_are_sorted_merged_and_without_zeros) {
    struct Case {
        const char* what;
        MapRow in;
        MapRow out;
    };
    const Case cases[] = {
        {"sorted", {{3, 1.0}, {1, 2.0}}, {{1, 2.0}, {3, 1.0}}},
        {"merged", {{3, 1.0}, {1, 2.0}, {3, 0.5}}, {{1, 2.0}, {3, 1.5}}},
        {"cancelled", {{4, 1.0}, {4, -1.0}}, {}},
        {"zero dropped", {{2, 0.0}, {0, -1.0}}, {{0, -1.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(normalize_terms(c.in), c.out);
    }
    const MapRow nan = normalize_terms({{1, kNaN}});
    ASSERT_EQ(nan.size(), 1u);
    EXPECT_TRUE(std::isnan(nan[0].coefficient));
}

TEST(MapProblemTest, seams_once_per_cut_edge_then_one_pin_per_piece) {
    // Three disks: no cut, six pins at corner 0 of each piece's lowest triangle.
    const TriMesh disks = with_copies(fixtures::plane(2), 3);
    const WorkSurface s = surface_of(disks);
    const MapProblem p = assemble(s, zero_field(disks));
    const std::vector<MapCondition> pins = seam_conditions(p);
    ASSERT_EQ(pins.size(), 6u);
    for (std::uint32_t piece = 0; piece < 3; ++piece) {
        const std::uint64_t u = 2 * std::uint64_t{p.cut.map_vertex[3 * 8 * piece]};
        EXPECT_EQ(pins[2 * piece].terms, (MapRow{{u, 1.0}}));
        EXPECT_EQ(pins[2 * piece + 1].terms, (MapRow{{u + 1, 1.0}}));
        EXPECT_EQ(pins[2 * piece].target, 0.0);
    }

    // A torus keeps a cut; with no turns, the mesh's own coordinates meet
    // every seam condition, so each pairs the two sides of one mesh vertex.
    const TriMesh torus = test::test_mesh("torus_quad.off");
    const WorkSurface ts = surface_of(torus);
    const MapProblem tp = assemble(ts, zero_field(torus));
    std::uint64_t cut_edges = 0;
    for (std::uint32_t h = 0; h < tp.cut.cut.size(); ++h)
        if (tp.cut.cut[h] && tp.frames.topology.opposite[h] > h) ++cut_edges;
    ASSERT_GT(cut_edges, 0u);
    const std::vector<MapCondition> seams = seam_conditions(tp);
    ASSERT_EQ(seams.size(), 2 * cut_edges + 2);
    for (std::size_t i = 0; i + 2 < seams.size(); ++i) {
        EXPECT_EQ(seams[i].terms, normalize_terms(seams[i].terms));
        EXPECT_FALSE(seams[i].terms.empty());
        EXPECT_EQ(seams[i].target, 0.0);
        EXPECT_NEAR(at_positions(tp, seams[i].terms), 0.0, 1e-12) << i;
        // The u condition comes first, on even unknowns only.
        for (const MapTerm& t : seams[i].terms) EXPECT_EQ(t.unknown % 2, i % 2);
    }
}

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
TEST(MapProblemTest, loops_get_quarter_turn_corners_where_they_turn) {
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

// An ear of the border (a face with two border edges) laid straight at
// its tip would be flat: the map holds the axes of the edges, not their
// sense, and folds the tip back along the base, where traces then run
// along the border into it. Every ear gets one edge on each axis, whether
// its tip is sharp or wide, with the rest of the square as its edges point.
TEST(MapProblemTest, an_ear_of_the_border_turns_a_quarter_at_its_tip) {
    for (const double tip_x : {4.0, 1.05}) {
        SCOPED_TRACE(tip_x);
        // The square's fan with its right side cut at p, q; the ear (q, p,
        // tip) stands on the edge p-q.
        TriMesh mesh;
        const std::vector<std::array<double, 2>> loop = {{-1, -1}, {1, -1}, {1, -0.1},
                                                         {1, 0.1},  {1, 1},  {-1, 1}};
        mesh.positions.push_back(Vec3(0.0, 0.0, 0.0));
        for (const auto& [x, y] : loop) mesh.positions.push_back(Vec3(x, y, 0.0));
        mesh.positions.push_back(Vec3(tip_x, 0.0, 0.0));
        const std::uint32_t p = 3, q = 4, tip = 7;
        std::vector<VertexPair> border;
        for (std::uint32_t i = 0; i < 6; ++i) {
            const std::uint32_t a = 1 + i, b = 1 + (i + 1) % 6;
            mesh.triangles.push_back({0, a, b});
            if (a != p) border.push_back({a, b});
        }
        mesh.triangles.push_back({q, p, tip});
        border.push_back({p, tip});
        border.push_back({tip, q});
        const WorkSurface s = fixtures::plain_surface(mesh, border);
        auto problem = assemble_map_problem(s, fixtures::axis_aligned_field(mesh), 1.0, true);
        ASSERT_TRUE(problem);
        ASSERT_FALSE(problem->border_kinds.empty());
        const auto kind = [&](std::uint32_t f, std::uint32_t k) {
            return int(problem->border_kinds.at(3 * f + k));
        };
        // The ear's edges p -> tip (edge 1) and tip -> q (edge 2).
        EXPECT_NE(kind(6, 1), kind(6, 2));
        EXPECT_EQ(kind(0, 1), 1);
        EXPECT_EQ(kind(1, 1), 0);
        EXPECT_EQ(kind(3, 1), 0);
        EXPECT_EQ(kind(4, 1), 1);
        EXPECT_EQ(kind(5, 1), 0);
    }
}

// Two loops through one vertex cannot be walked round it: no choice, and
// the held edges take their nearest directions.
TEST(MapProblemTest, loops_that_touch_at_a_vertex_are_not_chosen) {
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

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
