#include "parametrization/integer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <atomic>
#include <set>

#include "crossfield/frames.hpp"
#include "crossfield/make_solver.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

double distance_to(double value, double step) {
    return std::abs(value - step * std::round(value / step));
}

// (u_b, v_b) - R^t (u_a, v_a): the shift across a cut half-edge, t its transition.
MapPoint seam_shift(MapPoint a, MapPoint b, int t) {
    for (int k = 0; k < t; ++k) a = {a[1], -a[0]};
    return {b[0] - a[0], b[1] - a[1]};
}

// A cross field along the x axis on a mesh in the plane z = 0.
CrossField x_aligned_field(const TriMesh& mesh) {
    auto frames = build_work_frames(mesh);
    EXPECT_TRUE(frames);
    std::vector<double> angles;
    for (const Vec3& t : frames->tangent) angles.push_back(-std::atan2(t.y(), t.x()));
    return build_cross_field(mesh, *frames, std::move(angles));
}

TEST(IntegerTest, doubled_map_puts_singularities_on_even_points_and_whole_seam_shifts) {
    const TriMesh mesh = test::test_mesh("sphere966.off");
    const WorkSurface surface = build_work_surface(mesh, {}, std::nullopt);
    auto solved = make_cross_field_solver(CrossFieldSolverKind::Power)->solve(surface, {});
    ASSERT_TRUE(solved);
    const CrossField& field = solved->field;
    const IntegerParametrizer parametrizer;
    auto map = parametrizer.parametrize(surface, field, {.edge_length = 4.0, .max_rounds = 40});
    ASSERT_TRUE(map) << display_error(map.error());
    const GridMap& m = *map;
    EXPECT_GT(m.report.rounded_quantities, 0u);
    EXPECT_GT(m.report.cut_edges, 0u);
    EXPECT_FALSE(m.report.without_lines);
    constexpr double kTolerance = 1e-5;
    std::uint64_t singular_corners = 0;
    for (std::size_t c = 0; c < m.uv.size(); ++c) {
        if (field.index[mesh.triangles[c / 3][c % 3]] == 0) continue;
        ++singular_corners;
        EXPECT_LT(distance_to(m.uv[c][0], 2.0), kTolerance) << c;
        EXPECT_LT(distance_to(m.uv[c][1], 2.0), kTolerance) << c;
    }
    EXPECT_GT(singular_corners, 0u);
    const Topology topology = build_topology(mesh);
    for (std::uint32_t h = 0; h < m.uv.size(); ++h) {
        if (m.cut_graph.cut[h] == 0) continue;
        const std::uint32_t o = topology.opposite[h];
        const MapPoint shift =
            seam_shift(m.uv[h], m.uv[next_corner(o)], m.cut_graph.transition[h]);
        EXPECT_LT(distance_to(shift[0], 1.0), kTolerance) << h;
        EXPECT_LT(distance_to(shift[1], 1.0), kTolerance) << h;
    }
}

TEST(IntegerTest, disk_without_singularities_or_lines_rounds_nothing) {
    const TriMesh mesh = fixtures::plane(6);
    const WorkSurface surface = build_work_surface(mesh, {}, std::nullopt);
    const CrossField field = x_aligned_field(mesh);
    auto map = parametrize_integer({}, surface, field, {.edge_length = 1.0, .max_rounds = 40});
    ASSERT_TRUE(map) << display_error(map.error());
    EXPECT_EQ(map->report.rounded_quantities, 0u);
    EXPECT_EQ(map->report.cut_edges, 0u);
    EXPECT_EQ(map->report.folded_at_end, 0u);
    // Solved at twice the edge length and doubled: unit squares stay unit squares.
    const MapPoint a = map->uv[0], b = map->uv[1];
    EXPECT_NEAR(std::hypot(b[0] - a[0], b[1] - a[1]), 1.0, 1e-4);
}

TEST(IntegerTest, numerical_failure_with_lines_retries_without_them) {
    // A held line 10 degrees off the field: its line conditions are not met
    // by the first multiplier iteration, which these parameters do not allow.
    TriMesh mesh = fixtures::plane(6);
    for (Vec3& p : mesh.positions) p.y() += 0.176 * p.x();
    std::vector<VertexPair> line;
    for (std::uint32_t i = 0; i < 6; ++i)
        line.emplace_back(fixtures::grid_vertex(6, i, 3), fixtures::grid_vertex(6, i + 1, 3));
    WorkSurface surface = build_work_surface(mesh, line, std::nullopt);
    const CrossField field = x_aligned_field(mesh);
    const MapParameters impatient{.stuck_rounds = 0};
    const MapRequest request{.edge_length = 1.0, .max_rounds = 40};
    auto held = round_integer_map(impatient, surface, field, 40, true, 1.0);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind(), ErrorKind::Numerical);
    auto map = parametrize_integer(impatient, surface, field, request);
    ASSERT_TRUE(map) << display_error(map.error());
    EXPECT_TRUE(map->report.without_lines);
    EXPECT_FALSE(map->report.lines_let_go);
}

// The rounding loop against a stand-in solve whose unknowns are the
// quantities themselves: a trial sets them to their targets, unless it is
// one of the trials (counted from 0) that fail.
struct StandIn {
    std::vector<double> start;
    std::set<std::size_t> failing;
    bool fail_all = false;
    std::set<std::uint64_t> held;  // unknowns no trial can fix
    std::vector<std::vector<std::uint64_t>> trials;  // unknowns fixed by each trial, in order
    std::atomic<bool> stop{false};
    std::size_t stop_after = 0;  // the trial count at which the run's stop is set; 0 = never

    Result<RoundingOutcome> run() {
        std::vector<MapRow> rows;
        for (std::uint64_t i = 0; i < start.size(); ++i) rows.push_back({{i, 1.0}});
        const RoundingTrial trial = [&](std::span<const MapCondition> all)
            -> Result<std::vector<double>> {
            std::vector<std::uint64_t> fixed;
            std::vector<double> x = start;
            for (const MapCondition& c : all) {
                fixed.push_back(c.terms[0].unknown);
                x[c.terms[0].unknown] = c.target;
            }
            trials.push_back(fixed);
            if (trials.size() == stop_after) stop = true;
            const bool clash = std::any_of(fixed.begin(), fixed.end(),
                                           [&](std::uint64_t u) { return held.count(u) != 0; });
            if (fail_all || clash || failing.count(trials.size() - 1))
                return Error::numerical("clash");
            return x;
        };
        return round_quantities({}, rows, start, {.stop = StopToken(stop)}, trial);
    }
};

TEST(IntegerTest, failed_batch_of_whole_and_one_new_tries_the_new_one_alone) {
    // Quantity 0 is already whole; 1 and 2 are not, and 1 is the nearer.
    StandIn fixing{.start = {3.0, 0.3, 0.6}, .failing = {0}};
    auto out = fixing.run();
    ASSERT_TRUE(out) << display_error(out.error());
    EXPECT_EQ(out->rounded_quantities, 3u);
    ASSERT_GE(fixing.trials.size(), 2u);
    EXPECT_EQ(fixing.trials[0], (std::vector<std::uint64_t>{0, 1}));
    // Not quantity 0, the nearest of all, but 1, the nearest not yet whole.
    EXPECT_EQ(fixing.trials[1], (std::vector<std::uint64_t>{1}));
    // The whole one waits for the next batch.
    ASSERT_EQ(fixing.trials.size(), 3u);
    EXPECT_EQ(fixing.trials[2], (std::vector<std::uint64_t>{1, 0, 2}));

    // When the new one alone fails too, the rounding gives up.
    StandIn stuck{.start = {3.0, 0.3, 0.6}, .failing = {0, 1}};
    auto failed = stuck.run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(display_error(failed.error()),
              "numerical failure: no consistent whole number for one of the 3 quantities left");
    EXPECT_EQ(stuck.trials.size(), 2u);
}

TEST(IntegerTest, rounding_that_gives_up_at_halves_counts_them) {
    // Nothing can be fixed, but every open quantity sits at a half: the
    // doubled map makes them odd numbers.
    StandIn halves{.start = {0.5, 2.5}, .fail_all = true};
    auto out = halves.run();
    ASSERT_TRUE(out) << display_error(out.error());
    EXPECT_EQ(out->rounded_quantities, 2u);
    EXPECT_TRUE(out->conditions.empty());
    EXPECT_EQ(halves.trials.size(), 1u);
}

TEST(IntegerTest, halves_left_beside_whole_ones_still_give_a_map) {
    // The others hold quantities 1 and 2 at a half; quantity 0 is whole.
    // The whole one must not count against the halves, and it is fixed.
    StandIn mixed{.start = {3.0, 0.5, 1.5}, .held = {1, 2}};
    auto out = mixed.run();
    ASSERT_TRUE(out) << display_error(out.error());
    EXPECT_EQ(out->rounded_quantities, 3u);
    ASSERT_EQ(out->conditions.size(), 1u);
    EXPECT_EQ(out->conditions[0].terms[0].unknown, 0u);
    EXPECT_EQ(out->conditions[0].target, 3.0);

    // A quantity held off both a whole number and a half still fails.
    StandIn off{.start = {3.0, 0.5, 1.3}, .held = {1, 2}};
    EXPECT_FALSE(off.run());

    // Whole ones that cannot be held beside the halves give no map rather
    // than one that counts them as held.
    StandIn unheld{.start = {3.0, 0.5, 1.5}, .held = {0, 1, 2}};
    auto failed = unheld.run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(display_error(failed.error()),
              "numerical failure: no consistent whole number for one of the 3 quantities left");
}

TEST(IntegerTest, a_stop_ends_the_rounding_before_its_next_trial) {
    StandIn stopped{.start = {0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08}, .stop_after = 2};
    auto out = stopped.run();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), ErrorKind::Stopped);
    EXPECT_EQ(stopped.trials.size(), 2u);

    // A Stopped trial is not a failed batch: no smaller batch is tried.
    std::size_t calls = 0;
    std::vector<MapRow> rows;
    for (std::uint64_t i = 0; i < 4; ++i) rows.push_back({{i, 1.0}});
    auto ended = round_quantities({}, rows, {0.01, 0.02, 0.03, 0.04}, {},
                                  [&](std::span<const MapCondition>) -> Result<std::vector<double>> {
                                      ++calls;
                                      return Error::stopped();
                                  });
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().kind(), ErrorKind::Stopped);
    EXPECT_EQ(calls, 1u);
}

TEST(IntegerTest, trials_whose_conditions_cannot_hold_are_not_solved) {
    // Quantities u0 and u1, u1 already whole; when tied, the condition
    // k u0 - u1 = 0 holds them. The stand-in solve answers `solves` to every
    // trial it is given; what it is given tells which trials were solved.
    struct Case {
        bool tied;
        double k, u0, u1;
        bool solves;
        std::vector<std::size_t> solved;  // the condition count of each trial solved
    };
    const Case cases[] = {
        // The batch u1 = 1, u0 = 0 cannot hold beside 3 u0 = u1: not solved.
        // u0 = 0 alone can (u1 = 0), so it is solved.
        {true, 3.0, 1.0 / 3.0, 1.0, false, {2}},
        // Untied, the same batch is solved first.
        {false, 3.0, 1.0 / 3.0, 1.0, false, {2, 1}},
        // At a half: u1 = 1, u0 = 1 cannot hold beside 2 u0 = u1; u0 = 1
        // alone can, and the whole u1 = 1 too (the rounding's last try).
        {true, 2.0, 0.5, 1.0, false, {2, 2}},
        // Whole and consistent: solved, and kept.
        {true, 3.0, 1.0, 3.0, true, {3}},
    };
    for (const Case& c : cases) {
        std::vector<MapCondition> tie;
        if (c.tied) tie.push_back({{{0, c.k}, {1, -1.0}}, 0.0});
        std::vector<std::size_t> solved;
        auto out = round_quantities(
            tie, {{{0, 1.0}}, {{1, 1.0}}}, {c.u0, c.u1}, {},
            [&](std::span<const MapCondition> all) -> Result<std::vector<double>> {
                solved.push_back(all.size());
                if (!c.solves) return Error::numerical("clash");
                return std::vector<double>{c.u0, c.u1};
            });
        EXPECT_EQ(solved, c.solved) << c.tied << " " << c.k << " " << c.u0;
        EXPECT_EQ(static_cast<bool>(out), c.solves) << c.tied << " " << c.k << " " << c.u0;
    }
}

TEST(IntegerTest, batches_shrink_by_halves_on_failure) {
    // Eight quantities near whole numbers: the first batch takes a quarter
    // (2) of them; when that fails, half of it (1) is tried.
    StandIn shrink{.start = {0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08}, .failing = {0}};
    auto out = shrink.run();
    ASSERT_TRUE(out) << display_error(out.error());
    EXPECT_EQ(out->rounded_quantities, 8u);
    ASSERT_GE(shrink.trials.size(), 2u);
    EXPECT_EQ(shrink.trials[0], (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(shrink.trials[1], (std::vector<std::uint64_t>{0}));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
