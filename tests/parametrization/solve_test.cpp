/*
 * Tests the map solver on meshes whose result can be worked out by hand or compared with a second
 * run. A fixture turns a mesh into a map problem; the tests then put conditions on its unknowns,
 * solve, and measure which faces come out folded. The stiffening tests also follow the caller's
 * weight vector, which is changed in place, and the report filled beside it. A problem carries
 * state from one solve to the next, so tests that count analyses or need a clean start build their
 * own fixture. The last test stops a solve midway through a hook.
 */
#include "parametrization/solve.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "support/map_fixtures.hpp"
#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

struct Fixture {
    WorkSurface surface;
    MapProblem problem;

    explicit Fixture(TriMesh mesh) : surface(fixtures::plain_surface(std::move(mesh))) {
        // The initialiser list has already moved the mesh into the surface, so the field must be
        // built from surface.mesh and not from the parameter.
        auto p = assemble_map_problem(surface, fixtures::axis_aligned_field(surface.mesh), 1.0);
        QUORVEL_CHECK(static_cast<bool>(p), "the fixture assembles");
        problem = std::move(*p);
    }
    // One weight per face. Starting from 1.0 makes the stiffening factors readable in the result:
    // a weight of 256 is four factors of 4.
    std::vector<double> unit_weights() const {
        return std::vector<double>(problem.targets.size(), 1.0);
    }
};

// Per corner: the face's target corner under a map of the plane.
std::vector<MapPoint> mapped_targets(const MapProblem& p,
                                     const std::function<MapPoint(const MapPoint&)>& map) {
    std::vector<MapPoint> uv;
    // Corners are pushed face by face, so corner k of face f lands at index 3 * f + k. Tests that
    // move uv[1] and uv[2] to disturb face 0 depend on this order.
    for (const auto& t : p.targets)
        for (const MapPoint& q : t) uv.push_back(map(q));
    return uv;
}

// One term with coefficient 1, so the condition reads unknown == target. Map vertex m owns two
// unknowns, u at 2 * m and v at 2 * m + 1; the conditions below are written with that layout.
MapCondition single(std::uint64_t unknown, double target) { return {{{unknown, 1.0}}, target}; }

TEST(MapSolveTest, jacobian_measures_of_plain_maps) {
    const Fixture fx(fixtures::plane(3));
    const std::size_t n_faces = fx.problem.targets.size();
    struct Case {
        const char* what;
        std::function<MapPoint(const MapPoint&)> map;
        std::size_t bad;
        double distortion;
        double anisotropy;
    };
    const Case cases[] = {
        {"rigid shift", [](const MapPoint& q) { return MapPoint{q[0] + 3, q[1] - 2}; }, 0, 0.0, 1.0},
        {"doubled", [](const MapPoint& q) { return MapPoint{2 * q[0], 2 * q[1]}; }, 0, std::sqrt(2.0), 1.0},
        {"stretched along u", [](const MapPoint& q) { return MapPoint{2 * q[0], q[1]}; }, 0, 1.0, 2.0},
        {"mirrored", [](const MapPoint& q) { return MapPoint{-q[0], q[1]}; }, n_faces, 2.0, 1.0},
        {"flattened", [](const MapPoint& q) { return MapPoint{q[0], 0.0}; }, n_faces, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const JacobianFaults faults = map_jacobian_faults(fx.problem, mapped_targets(fx.problem, c.map));
        // One linear map is applied to the whole plane, so the bad count is either zero or the
        // full number of faces.
        EXPECT_EQ(faults.faces.size(), c.bad);
        EXPECT_NEAR(faults.mean_distortion, c.distortion, 1e-12);
        EXPECT_NEAR(faults.worst_anisotropy, c.anisotropy, 1e-12);
    }
}

// A face with no area or with a clockwise target has no share in the energy. Such a face may
// collapse without being reported, while a turned one is still a fault, as the two "no area" cases
// show.
TEST(MapSolveTest, faces_outside_the_energy_are_bad_only_when_turned_over) {
    const std::function<MapPoint(const MapPoint&)> rigid = [](const MapPoint& q) { return q; };
    struct Case {
        const char* what;
        std::function<void(MapProblem&)> take_out;
        bool turned;  // face 0's map turned over, else collapsed to a point
        bool bad;
    };
    const Case cases[] = {
        {"in the energy, turned", [](MapProblem&) {}, true, true},
        {"in the energy, collapsed", [](MapProblem&) {}, false, true},
        {"no area, turned", [](MapProblem& p) { p.frames.area[0] = 0.0; }, true, true},
        {"no area, collapsed", [](MapProblem& p) { p.frames.area[0] = 0.0; }, false, false},
        {"clockwise target, collapsed",
         [](MapProblem& p) { std::swap(p.targets[0][1], p.targets[0][2]); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx(fixtures::plane(2));
        // The corners are taken before take_out edits the problem, so "turned" below means turned
        // against the original targets.
        std::vector<MapPoint> uv = mapped_targets(fx.problem, rigid);
        c.take_out(fx.problem);
        // Swapping two corners reverses the winding of face 0 and keeps its size; setting all
        // three equal leaves it with zero area.
        if (c.turned)
            std::swap(uv[1], uv[2]);
        else
            uv[1] = uv[2] = uv[0];
        const JacobianFaults faults = map_jacobian_faults(fx.problem, uv);
        // The other faces keep the identity map, so the list must hold exactly face 0 or nothing.
        // Comparing the list, not its length, also catches a wrong index.
        EXPECT_EQ(faults.faces, c.bad ? std::vector<std::uint64_t>{0} : std::vector<std::uint64_t>{});
    }
}

TEST(MapSolveTest, solves_meet_their_conditions_with_one_analysis) {
    Fixture fx(fixtures::plane(4));
    MapProblem& p = fx.problem;
    const std::vector<double> weights = fx.unit_weights();

    // No conditions: the first solve, mismatch 0, a rigid map.
    auto free = solve_with_conditions(p, weights, {}, MapParameters{});
    ASSERT_TRUE(free) << display_error(free.error());
    EXPECT_EQ(free->mismatch, 0.0);
    EXPECT_EQ(free->solution.size(), p.unknown_count);
    JacobianFaults faults = map_jacobian_faults(p, corner_map(p.cut, free->solution));
    EXPECT_TRUE(faults.faces.empty());
    // Measured through the distortion and not through coordinates, because a shift of the whole
    // map leaves the distortion at 0.
    EXPECT_LT(faults.mean_distortion, 1e-6);

    // Pins, an empty condition and one that moves a vertex to u = 5.
    std::vector<MapCondition> conditions = seam_conditions(p);
    ASSERT_EQ(conditions.size(), 2u);
    // Without terms the left side is 0, so a target of 0 is met by any solution. The same
    // condition with target 2 has to fail, which the next test covers.
    conditions.push_back({{}, 0.0});
    // Corner 1 of face 7, looked up through the cut to its map vertex; twice that index is the
    // vertex's u unknown.
    const std::uint64_t far = 2 * std::uint64_t{p.cut.map_vertex[3 * 7 + 1]};
    conditions.push_back(single(far, 5.0));
    auto held = solve_with_conditions(p, weights, conditions, MapParameters{});
    ASSERT_TRUE(held) << display_error(held.error());
    EXPECT_LE(held->mismatch, 1e-9);
    // The pin has to hold at 0 while the far vertex is pulled to 5, so the map must stretch and
    // neither condition may give way.
    EXPECT_NEAR(held->solution[conditions[0].terms[0].unknown], 0.0, 1e-9);
    EXPECT_NEAR(held->solution[far], 5.0, 1e-9);
}

TEST(MapSolveTest, conditions_that_cannot_be_met_fail_with_their_texts) {
    Fixture fx(fixtures::plane(2));
    const std::vector<double> weights = fx.unit_weights();
    // Unknown 0 cannot be both 0 and 1. The best compromise is 0.5, which misses each target by
    // 0.5, hence the 5.000e-1 in the texts.
    const std::vector<MapCondition> contradiction = {single(0, 0.0), single(0, 1.0)};
    const std::vector<MapCondition> empty_but_off = {{{}, 2.0}};
    // A NaN target makes every unknown NaN: no residual can be trusted.
    const std::vector<MapCondition> nan_target = {single(0, std::nan("")), single(1, 0.0)};
    struct Case {
        const char* what;
        std::vector<MapCondition> conditions;
        std::uint64_t iterations;
        std::string text;
    };
    // The counts fit a rule of giving up after 12 iterations without progress. The contradiction
    // improves once, from inf to 0.5, and then stalls, giving 1 + 12 = 13; NaN residuals never
    // improve, giving 12. With a limit of exactly 13 the "stuck" text still wins, while limits of
    // 5, 3 and 0 are reached first and give the "not met" text.
    const Case cases[] = {
        {"contradiction", contradiction, 400,
         "conditions cannot all be met (mismatch stuck at 5.000e-1 after 13 iterations)"},
        {"stuck before the limit", contradiction, 13,
         "conditions cannot all be met (mismatch stuck at 5.000e-1 after 13 iterations)"},
        {"limit first", contradiction, 5, "conditions not met after 5 iterations (mismatch 5.000e-1)"},
        {"no terms, target 2", empty_but_off, 400,
         "conditions cannot all be met (mismatch stuck at 2.000e0 after 13 iterations)"},
        {"no iterations", contradiction, 0, "conditions not met after 0 iterations (mismatch inf)"},
        {"NaN residuals", nan_target, 400,
         "conditions cannot all be met (mismatch stuck at inf after 12 iterations)"},
        {"NaN residuals, limit first", nan_target, 3,
         "conditions not met after 3 iterations (mismatch inf)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one problem, so a failed solve must leave it usable for the following
        // one.
        const auto outcome =
            solve_with_conditions(fx.problem, weights, c.conditions, {.iterations = c.iterations});
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind(), ErrorKind::Numerical);
        EXPECT_EQ(outcome.error().message(), c.text);
    }
}

TEST(MapSolveTest, stiffening_is_bounded_and_keeps_the_earliest_best_round) {
    // One triangle with every unknown pinned to its mirror image: every round
    // folds it alike, so all rounds tie and only the weight grows.
    TriMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.triangles = {{0, 1, 2}};
    // The unknowns pair up as (u, v) per vertex: (0, 0), (0, 1), (1, 0). Against the positions
    // above, x and y are swapped, which reverses the triangle's winding.
    const std::vector<MapCondition> mirror = {single(0, 0.0), single(1, 0.0), single(2, 0.0),
                                              single(3, 1.0), single(4, 1.0), single(5, 0.0)};
    struct Case {
        std::uint64_t max_rounds;
        double weight;  // 4 per stiffening; it stops once the weight reaches 1e6
    };
    // The weight is also raised after the last allowed round, so max_rounds r gives 4^(r + 1): 4
    // for 0 rounds and 256 for 3. With 40 rounds the cap ends it: 4^9 = 262144 is still below 1e6,
    // so a tenth factor is applied and gives 1048576.
    const Case cases[] = {{0, 4.0}, {3, 256.0}, {40, 1048576.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_rounds);
        Fixture fx(mesh);
        std::vector<double> weights = fx.unit_weights();
        MapReport report;
        report.folded_at_first_solve = 7;  // not the stiffening's to touch
        const auto uv = solve_with_stiffening(fx.problem, mirror, weights, MapParameters{},
                                              c.max_rounds, report);
        ASSERT_TRUE(uv) << display_error(uv.error());
        EXPECT_EQ(weights[0], c.weight);
        // Round 0 is the first solve. Later rounds fold the same single face, and a tie does not
        // replace the kept round.
        EXPECT_EQ(report.stiffening_rounds, 0u);
        EXPECT_EQ(report.folded_before_stiffening, 1u);
        EXPECT_EQ(report.folded_at_end, 1u);
        EXPECT_EQ(report.folded_at_first_solve, 7u);
        EXPECT_LE(report.condition_mismatch, 1e-9);
        // New weights change the values of the system but not its pattern, so one symbolic
        // analysis has to serve all rounds.
        EXPECT_EQ(fx.problem.solve_cache.n_symbolic_phases(), 1u);
        ASSERT_EQ(uv->size(), 3u);
        EXPECT_NEAR((*uv)[1][1], 1.0, 1e-9);
    }
}

// plane(4) with the targets of the four faces of the two central cells
// turned by 160 degrees: the map folds a few faces, and only several rounds
// of stiffening unfold one of them.
Fixture twisted_disk() {
    Fixture fx(fixtures::plane(4));
    const double a = 160.0 * std::numbers::pi / 180.0;
    // The braces build the new point completely before it is assigned, so the second coordinate
    // still reads the old q[0]. A rotation keeps area and winding, so these faces stay in the
    // energy and pull against their untouched neighbours.
    for (const std::uint32_t f : {20u, 21u, 22u, 23u})
        for (MapPoint& q : fx.problem.targets[f])
            q = {std::cos(a) * q[0] - std::sin(a) * q[1], std::sin(a) * q[0] + std::cos(a) * q[1]};
    return fx;
}

TEST(MapSolveTest, stiffening_weighs_bad_faces_and_their_neighbours) {
    Fixture fx = twisted_disk();
    MapProblem& p = fx.problem;
    const std::vector<MapCondition> pins = seam_conditions(p);
    std::vector<double> weights = fx.unit_weights();
    MapReport report;
    // With 0 rounds there is one solve at unit weights followed by one stiffening. The weights
    // therefore reflect the faults of the very map that is returned, and the factors can be
    // recomputed from it.
    const auto uv = solve_with_stiffening(p, pins, weights, MapParameters{}, 0, report);
    ASSERT_TRUE(uv) << display_error(uv.error());
    const JacobianFaults faults = map_jacobian_faults(p, *uv);
    ASSERT_FALSE(faults.faces.empty());
    EXPECT_EQ(report.folded_before_stiffening, faults.faces.size());
    EXPECT_EQ(report.mean_distortion, faults.mean_distortion);
    // x4 on a bad face, x2 on a face for each bad face across one of its edges.
    std::vector<double> expected(weights.size(), 1.0);
    // Factors multiply: a bad face with one bad neighbour ends at 4 * 2 = 8, and a good face
    // between two bad ones at 2 * 2 = 4. An edge on the border has kNone as neighbour and is
    // skipped.
    for (const std::uint64_t f : faults.faces) {
        expected[f] *= 4.0;
        for (std::uint64_t k = 0; k < 3; ++k)
            if (p.frames.neighbour[3 * f + k] != kNone) expected[p.frames.neighbour[3 * f + k]] *= 2.0;
    }
    // Exact comparison works because powers of two multiply without rounding.
    EXPECT_EQ(weights, expected);
}

TEST(MapSolveTest, a_round_replaces_the_kept_one_only_with_fewer_bad_faces) {
    std::uint64_t previous_count = 0, previous_round = 0;
    bool improved = false;
    // Each pass starts afresh and repeats the rounds of the previous pass plus one more, so the
    // difference between two passes shows what the added round did.
    for (std::uint64_t rounds = 0; rounds <= 8; ++rounds) {
        SCOPED_TRACE(rounds);
        Fixture fx = twisted_disk();
        std::vector<double> weights = fx.unit_weights();
        MapReport report;
        const auto uv = solve_with_stiffening(fx.problem, seam_conditions(fx.problem), weights,
                                              MapParameters{}, rounds, report);
        ASSERT_TRUE(uv) << display_error(uv.error());
        // The returned map must belong to the kept round, which need not be the last one solved.
        EXPECT_EQ(map_jacobian_faults(fx.problem, *uv).faces.size(), report.folded_at_end);
        EXPECT_EQ(fx.problem.solve_cache.n_symbolic_phases(), 1u);
        if (rounds > 0) {
            // One more round either ties (the earlier round stays) or beats it.
            if (report.folded_at_end == previous_count) {
                EXPECT_EQ(report.stiffening_rounds, previous_round);
            } else {
                EXPECT_LT(report.folded_at_end, previous_count);
                // The shorter run did not reach this count, so the improvement can come only from
                // the round just added.
                EXPECT_EQ(report.stiffening_rounds, rounds);
                improved = true;
            }
        }
        EXPECT_GT(report.folded_before_stiffening, 0u);
        previous_count = report.folded_at_end;
        previous_round = report.stiffening_rounds;
    }
    // Guards the loop above: if no pass improved, the branch that checks a replaced round would
    // never have run.
    EXPECT_TRUE(improved);
    EXPECT_GT(previous_round, 1u);  // ties before the improvement kept an early round
}

// The energy kept between solves must follow the weights: a problem that has
// solved with other weights (and other conditions) before gives, bit for
// bit, what a fresh problem gives.
TEST(MapSolveTest, a_kept_energy_gives_what_a_fresh_problem_gives) {
    Fixture used = twisted_disk();
    std::vector<double> weights = used.unit_weights();
    const std::vector<MapCondition> pins = seam_conditions(used.problem);
    std::vector<MapCondition> more = pins;
    // An additional condition on unknown 4, the u of map vertex 2, makes the earlier solve differ
    // from the later ones in its conditions as well as its weights.
    more.push_back(single(4, 0.25));
    ASSERT_TRUE(solve_with_conditions(used.problem, weights, more, MapParameters{}));
    // Face 21 is one of the turned faces and gets a lower weight, face 3 a much higher one, so an
    // energy left over from unit weights would show in the solution.
    weights[3] = 64.0;
    weights[21] = 0.5;
    for (int pass = 0; pass < 2; ++pass) {  // new weights, then the same ones again
        SCOPED_TRACE(pass);
        const auto kept = solve_with_conditions(used.problem, weights, pins, MapParameters{});
        // Built anew in each pass, so the reference problem has never solved before.
        Fixture fresh = twisted_disk();
        const auto expected = solve_with_conditions(fresh.problem, weights, pins, MapParameters{});
        ASSERT_TRUE(kept && expected);
        EXPECT_EQ(kept->solution, expected->solution);
        EXPECT_EQ(kept->mismatch, expected->mismatch);
    }
}

// Handing round 0 its outcome changes nothing, and the last outcome comes
// back only while the weights are those it was solved with.
TEST(MapSolveTest, stiffening_shortcuts_repeat_no_solve_and_change_nothing) {
    for (const std::uint64_t rounds : {0u, 2u, 40u}) {
        SCOPED_TRACE(rounds);
        Fixture plain = twisted_disk();
        const std::vector<MapCondition> pins = seam_conditions(plain.problem);
        std::vector<double> plain_weights = plain.unit_weights();
        MapReport plain_report;
        const auto expected = solve_with_stiffening(plain.problem, pins, plain_weights,
                                                    MapParameters{}, rounds, plain_report);
        ASSERT_TRUE(expected);

        Fixture fx = twisted_disk();
        std::vector<double> weights = fx.unit_weights();
        // Unit weights and the same pins are what round 0 would solve with, so this outcome can
        // stand in for it.
        auto first = solve_with_conditions(fx.problem, weights, pins, MapParameters{});
        ASSERT_TRUE(first);
        MapReport report;
        // The weights are updated in place and must end equal to those of the plain run, not just
        // lead to the same map.
        const auto stiffened = stiffen_map(fx.problem, pins, weights, MapParameters{}, rounds,
                                           report, std::move(*first));
        ASSERT_TRUE(stiffened);
        EXPECT_EQ(stiffened->uv, *expected);
        EXPECT_EQ(weights, plain_weights);
        EXPECT_EQ(report.stiffening_rounds, plain_report.stiffening_rounds);
        EXPECT_EQ(report.folded_at_end, plain_report.folded_at_end);
        EXPECT_EQ(report.condition_mismatch, plain_report.condition_mismatch);
        // With 40 rounds the map unfolds and stops before stiffening again.
        EXPECT_EQ(stiffened->last.has_value(), rounds == 40);
        if (stiffened->last) {
            // The weights are left as stiffen_map returned them. Solving with them again has to
            // reproduce the returned outcome exactly, which shows that the two belong together.
            const auto again = solve_with_conditions(fx.problem, weights, pins, MapParameters{});
            ASSERT_TRUE(again);
            EXPECT_EQ(stiffened->last->solution, again->solution);
        }
    }
}

// Sets the flag at the first read of the stop inside a factorisation.
struct StopInsideFactorisation final : StopCheckHook {
    // Not owned. It must be set before the hook is used, because before_check writes through it.
    std::atomic<bool>* flag = nullptr;
    // Mutable because the hook's callbacks are const but have to count their calls.
    mutable int inside = 0, seen_inside = 0, seen_elsewhere = 0;
    // The && keeps checks in other places out of the count, and comparing with 1 raises the flag
    // at the first factorisation check alone.
    void before_check(std::string_view where, const std::atomic<bool>&) const override {
        if (where == "factorisation" && ++inside == 1) flag->store(true);
    }
    void saw_stop(std::string_view where) const override {
        ++(where == "factorisation" ? seen_inside : seen_elsewhere);
    }
};

TEST(MapSolveTest, a_stop_raised_inside_the_factorisation_ends_the_solve_there) {
    // Large enough for the factorisation to read the stop between its blocks.
    Fixture f(fixtures::plane(110));
    std::atomic<bool> flag{false};
    StopInsideFactorisation hook;
    hook.flag = &flag;
    // The token refers to the flag, since an atomic cannot be copied, and to the hook by address;
    // both must outlive the solve.
    const MapParameters parameters{.stop = StopToken(flag, &hook)};
    const auto conditions = seam_conditions(f.problem);
    auto solved = solve_with_conditions(f.problem, f.unit_weights(), conditions, parameters);
    ASSERT_FALSE(solved);
    EXPECT_EQ(solved.error().kind(), ErrorKind::Stopped);
    // One check, one sighting and none elsewhere: the read that follows the raised flag ends the
    // solve, and no later stage gets to look at the stop.
    EXPECT_EQ(hook.inside, 1);
    EXPECT_EQ(hook.seen_inside, 1);
    EXPECT_EQ(hook.seen_elsewhere, 0);

    // Not stopped, the same solve meets its conditions.
    flag.store(false);
    // Runs on the same problem whose factorisation was broken off, so the aborted attempt must
    // leave nothing behind that spoils a later solve.
    EXPECT_TRUE(solve_with_conditions(f.problem, f.unit_weights(), conditions, {}));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
