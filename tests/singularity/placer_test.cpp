#include "singularity/placer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "crossfield/frames.hpp"
#include "crossfield/make_solver.hpp"
#include "crossfield/power.hpp"
#include "singularity/angle_field.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

constexpr std::uint32_t kN = 10;
std::uint32_t gv(std::uint32_t i, std::uint32_t j) { return fixtures::grid_vertex(kN, i, j); }

// A flat square whose field is aligned with x; `turned` lists directed
// vertex pairs (u, w) whose half-edge is turned by -1 (u loses a quarter
// turn of index, w gains one), without re-solving the angles.
struct Scene {
    WorkSurface surface;
    Frames frames;
    CrossField field;
};

Scene scene(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& turned) {
    Scene s{build_work_surface(fixtures::plane(kN), {}, std::nullopt), {}, {}};
    auto frames = prepare_frames(s.surface);
    QUORVEL_CHECK(static_cast<bool>(frames), "the plane has frames");
    s.frames = std::move(*frames);
    std::vector<double> angles(s.surface.mesh.triangles.size());
    for (std::uint32_t t = 0; t < angles.size(); ++t)
        angles[t] = -std::atan2(s.frames.tangent[t].y(), s.frames.tangent[t].x());
    const CrossField aligned = build_cross_field(s.surface.mesh, s.frames, std::move(angles));
    AngleField af = build_angle_field(s.surface, s.frames.topology, s.frames, aligned, 0.0);
    const TriMesh& m = s.surface.mesh;
    for (const auto& [u, w] : turned)
        for (std::uint32_t h = 0; h < 3 * m.triangles.size(); ++h)
            if (half_edge_origin(m, h) == u && half_edge_target(m, h) == w) turn_half_edge(af, h, -1);
    s.field = cross_field_from_angle_field(std::move(af));
    return s;
}

std::vector<std::uint32_t> singular_vertices(const CrossField& f) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t v = 0; v < f.index.size(); ++v)
        if (f.index[v] != 0) out.push_back(v);
    return out;
}

int index_sum(const CrossField& f) {
    int sum = 0;
    for (const std::int8_t k : f.index) sum += k;
    return sum;
}

void expect_same_field(const CrossField& a, const CrossField& b) {
    EXPECT_EQ(a.angle, b.angle);
    EXPECT_EQ(a.matching, b.matching);
    EXPECT_EQ(a.index, b.index);
}

TEST(PlacerTest, factory_and_plain_placer_keep_the_field) {
    EXPECT_EQ(make_singularity_placer(PlacerKind::AngleField)->kind(), PlacerKind::AngleField);
    EXPECT_EQ(make_singularity_placer(PlacerKind::Plain)->kind(), PlacerKind::Plain);
    const Scene s = scene({{gv(4, 5), gv(5, 5)}});
    auto placed = make_singularity_placer(PlacerKind::Plain)->place(s.surface, s.field, {.reach = 5.0});
    ASSERT_TRUE(placed);
    expect_same_field(placed->field, s.field);
    EXPECT_EQ(placed->singular_before, 2u);
    EXPECT_EQ(placed->singular_after, 2u);
    EXPECT_EQ(placed->moves + placed->splits + placed->attempts, 0u);
}

TEST(PlacerTest, field_without_work_comes_back_unchanged) {
    struct Case {
        const char* what;
        Scene scene;
        PlacementParams params;
        std::uint64_t max_attempts;
        std::uint64_t singular;
    };
    Case cases[] = {
        {"no singular vertices", scene({}), {.reach = 5.0}, 2000, 0},
        {"partner beyond the reach", scene({{gv(3, 5), gv(4, 5)}, {gv(4, 5), gv(5, 5)}}), {.reach = 1.5}, 2000, 2},
        {"no attempts allowed", scene({{gv(4, 5), gv(5, 5)}}), {.reach = 5.0}, 0, 2},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        AngleFieldPlacer placer;
        placer.max_attempts = c.max_attempts;
        auto placed = placer.place(c.scene.surface, c.scene.field, c.params);
        ASSERT_TRUE(placed);
        expect_same_field(placed->field, c.scene.field);
        EXPECT_EQ(placed->singular_before, c.singular);
        EXPECT_EQ(placed->singular_after, c.singular);
        EXPECT_EQ(placed->moves + placed->splits + placed->attempts, 0u);
        EXPECT_EQ(placed->energy_after, placed->energy_before);
    }
}

TEST(PlacerTest, double_index_splits_onto_its_first_regular_neighbour) {
    // The centre gains two units from its neighbours below and left, which
    // are left at -1; its first regular neighbour in vertex order is (4, 4).
    const std::uint32_t c = gv(5, 5);
    const Scene s = scene({{gv(5, 4), c}, {gv(4, 5), c}});
    ASSERT_EQ(s.field.index[c], 2);
    // A reach of 0 admits no partner, so only the split runs.
    auto placed = AngleFieldPlacer{}.place(s.surface, s.field, {.reach = 0.0});
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->splits, 1u);
    EXPECT_EQ(placed->moves, 0u);
    EXPECT_EQ(placed->attempts, 0u);
    EXPECT_EQ(placed->singular_before, 3u);
    EXPECT_EQ(placed->singular_after, 4u);
    EXPECT_EQ(singular_vertices(placed->field),
              (std::vector<std::uint32_t>{gv(4, 4), gv(5, 4), gv(4, 5), c}));
    EXPECT_EQ(placed->field.index[gv(4, 4)], 1);
    EXPECT_EQ(placed->field.index[c], 1);
    EXPECT_EQ(index_sum(placed->field), index_sum(s.field));
}

// Where every neighbour is singular (a handle an edge or two across), the
// units of a double index go further, each to the nearest regular vertex:
// left where they are, the layout would ask a quad mesh for a vertex of
// valence 2 there, which no whole lengths give.
TEST(PlacerTest, double_index_among_singular_neighbours_splits_onto_the_nearest_regular_vertex) {
    const std::uint32_t c = gv(5, 5);
    const Scene plain = scene({});
    const std::span<const std::uint32_t> ring = plain.frames.topology.neighbours[c];
    ASSERT_GE(ring.size(), 4u);
    // c takes a unit from each of its first two neighbours (left at -1);
    // every other neighbour takes one from the vertex beyond it, straight
    // out from c (left at -1 as well).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> turned{{ring[0], c}, {ring[1], c}};
    const auto at_grid = [](std::uint32_t v) {
        return std::pair<int, int>(int(v % (kN + 1)), int(v / (kN + 1)));
    };
    const auto [ci, cj] = at_grid(c);
    for (std::size_t k = 2; k < ring.size(); ++k) {
        const auto [i, j] = at_grid(ring[k]);
        turned.push_back({gv(std::uint32_t(2 * i - ci), std::uint32_t(2 * j - cj)), ring[k]});
    }
    const Scene s = scene(turned);
    ASSERT_EQ(s.field.index[c], 2);
    for (const std::uint32_t n : ring) ASSERT_NE(s.field.index[n], 0);

    // A reach of 0 admits no partner, so only the split runs.
    auto placed = AngleFieldPlacer{}.place(s.surface, s.field, {.reach = 0.0});
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->splits, 1u);
    EXPECT_EQ(placed->moves, 0u);
    EXPECT_EQ(placed->field.index[c], 1);
    for (const std::int8_t k : placed->field.index) EXPECT_LE(std::abs(int(k)), 1);
    EXPECT_EQ(placed->singular_after, placed->singular_before + 1);
    EXPECT_EQ(index_sum(placed->field), index_sum(s.field));
}

TEST(PlacerTest, near_pair_cancels_and_lowers_the_energy) {
    const Scene s = scene({{gv(3, 5), gv(4, 5)}, {gv(4, 5), gv(5, 5)}});
    ASSERT_EQ(singular_vertices(s.field), (std::vector<std::uint32_t>{gv(3, 5), gv(5, 5)}));
    testing::internal::CaptureStderr();
    auto placed = AngleFieldPlacer{}.place(s.surface, s.field,
                                           {.reach = 5.0, .tolerance = 0.0, .debug_index = true});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->attempts, 1u);
    EXPECT_EQ(placed->moves, 1u);
    EXPECT_EQ(placed->singular_before, 2u);
    EXPECT_EQ(placed->singular_after, 0u);
    EXPECT_TRUE(singular_vertices(placed->field).empty());
    EXPECT_LE(placed->energy_after, placed->energy_before);
    EXPECT_NE(err.find("index entry: 0 disagreements, 2 singular for the map"), std::string::npos) << err;
    EXPECT_NE(err.find("index exit: 0 disagreements, 0 singular for the map"), std::string::npos) << err;
}

TEST(PlacerTest, placement_on_a_knot_keeps_the_index_sum_and_repeats_exactly) {
    const auto surface = std::make_unique<WorkSurface>(
        build_work_surface(test::test_mesh("knot1.off"), {}, std::nullopt));
    auto solved = make_cross_field_solver(CrossFieldSolverKind::Power)->solve(*surface, {.alignment = 0.05});
    ASSERT_TRUE(solved);
    // The smooth field has no singular vertex: plant a -1 and a +1 three
    // edges apart by turning the half-edges of a path, angles left as they are.
    auto frames = prepare_frames(*surface);
    ASSERT_TRUE(frames);
    AngleField af = build_angle_field(*surface, frames->topology, *frames, solved->field, 0.05);
    const TriMesh& m = surface->mesh;
    std::vector<std::uint32_t> path{100};
    while (path.size() < 4) {
        const std::uint32_t u = path.back();
        const std::uint32_t w = frames->topology.neighbours[u].back();
        for (std::uint32_t h = 0; h < 3 * m.triangles.size(); ++h)
            if (half_edge_origin(m, h) == u && half_edge_target(m, h) == w) turn_half_edge(af, h, -1);
        path.push_back(w);
    }
    const CrossField input = cross_field_from_angle_field(std::move(af));
    ASSERT_EQ(singular_vertices(input).size(), 2u);
    const PlacementParams params{.alignment = 0.05, .tolerance = 0.1};
    auto placed = AngleFieldPlacer{}.place(*surface, input, params);
    ASSERT_TRUE(placed);
    EXPECT_EQ(index_sum(placed->field), 0);  // 4 chi of a torus
    EXPECT_EQ(placed->singular_after, singular_vertices(placed->field).size());
    EXPECT_EQ(placed->singular_before, singular_vertices(input).size());
    EXPECT_EQ(placed->singular_after + 2 * placed->moves, placed->singular_before + placed->splits);
    EXPECT_LE(placed->moves, placed->attempts);
    EXPECT_TRUE(std::isfinite(placed->energy_after));
    EXPECT_GE(placed->moves, 1u);
    EXPECT_EQ(placed->singular_after, 0u);
    EXPECT_LT(placed->energy_after, placed->energy_before);
    auto again = AngleFieldPlacer{}.place(*surface, input, params);
    ASSERT_TRUE(again);
    expect_same_field(again->field, placed->field);
    EXPECT_EQ(again->attempts, placed->attempts);
}

TEST(PlacerTest, unlimited_second_pass_runs_only_with_hard_edges) {
    // The pair is 2 apart, beyond the first pass's reach.
    for (const bool with_hard_edge : {false, true}) {
        SCOPED_TRACE(with_hard_edge);
        Scene s = scene({{gv(3, 5), gv(4, 5)}, {gv(4, 5), gv(5, 5)}});
        if (with_hard_edge) s.surface.hard_edges.push_back({gv(0, 0), gv(1, 0)});
        auto placed = AngleFieldPlacer{}.place(s.surface, s.field, {.reach = 1.5});
        ASSERT_TRUE(placed);
        EXPECT_EQ(placed->attempts, with_hard_edge ? 1u : 0u);
        EXPECT_EQ(placed->moves, with_hard_edge ? 1u : 0u);
        EXPECT_EQ(placed->singular_after, with_hard_edge ? 0u : 2u);
    }
}

// Two pairs, each 2 apart, and a hard edge in a corner of the square.
Scene two_pairs() {
    Scene s = scene({{gv(3, 5), gv(4, 5)}, {gv(4, 5), gv(5, 5)}, {gv(3, 2), gv(4, 2)}, {gv(4, 2), gv(5, 2)}});
    s.surface.hard_edges.push_back({gv(0, 0), gv(1, 0)});
    return s;
}

TEST(PlacerTest, attempt_limit_stops_the_whole_placement) {
    // The lower path (from vertex (5, 2)) comes first. With one attempt
    // allowed the other pair stays, and the second pass does not run.
    const Scene s = two_pairs();
    const PlacementParams params{.reach = 5.0, .tolerance = 0.1};
    AngleFieldPlacer placer;
    placer.max_attempts = 1;
    auto placed = placer.place(s.surface, s.field, params);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->attempts, 1u);
    EXPECT_EQ(placed->moves, 1u);
    EXPECT_EQ(singular_vertices(placed->field), (std::vector<std::uint32_t>{gv(3, 5), gv(5, 5)}));
    auto unlimited = AngleFieldPlacer{}.place(s.surface, s.field, params);
    ASSERT_TRUE(unlimited);
    EXPECT_EQ(unlimited->moves, 2u);
    EXPECT_EQ(unlimited->singular_after, 0u);
}

TEST(PlacerTest, reverted_pairs_are_not_offered_again) {
    // With no tolerance, any rise of the alignment energy reverts a move:
    // relaxing round the pair that stays turns the hard-edge triangle a
    // little off its target, where it sat exactly before. Each of the four
    // (+, -) pairs is then tried at most once over both passes.
    const Scene s = two_pairs();
    auto placed = AngleFieldPlacer{}.place(s.surface, s.field, {.reach = 5.0, .tolerance = 0.0});
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->moves, 0u);
    EXPECT_GE(placed->attempts, 1u);
    EXPECT_LE(placed->attempts, 4u);
    expect_same_field(placed->field, s.field);
}

TEST(PlacerTest, frame_errors_are_passed_on) {
    WorkSurface empty = build_work_surface(TriMesh{{Vec3(0, 0, 0)}, {}}, {}, std::nullopt);
    auto placed = AngleFieldPlacer{}.place(empty, CrossField{{}, {}, {0}}, {.reach = 1.0});
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().kind(), ErrorKind::InvalidMesh);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
