/*
 * Tests the power cross-field solver from its parts up to whole fields: the targets that hard
 * sides and curvature impose, the sparse operator with its conjugate-gradient solve, and the
 * angles and vertex indices that come out. A field stores one angle per triangle, measured in that
 * triangle's frame, so tests that compare it with directions in space prepare the frames of the
 * same surface first. Constraints and solves work on 4th powers of directions, where the four arms
 * of a cross become one complex number. Remeshed surfaces come from a shared memo, while small
 * hand-made ones skip the remesher.
 */
#include "crossfield/power.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "base/angles.hpp"
#include "crossfield/make_solver.hpp"
#include "preprocess/preprocessor.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// Preparing a surface costs more than its field: each is prepared once
// for the suite.
const WorkSurface& prepared(const std::string& name, std::uint64_t triangles) {
    // A std::map does not move its elements when it grows, so a reference returned earlier stays
    // valid while later tests add surfaces. The triangle count is part of the key because it
    // changes the remeshed result.
    static std::map<std::pair<std::string, std::uint64_t>, WorkSurface> memo;
    auto it = memo.find({name, triangles});
    if (it == memo.end()) {
        auto s = make_preprocessor(PreprocessKind::IsotropicRemesh)->prepare(test::test_mesh(name),
                                                   {.edge_angle = 30.0, .triangles = triangles});
        QUORVEL_CHECK(static_cast<bool>(s), "the test mesh can be prepared");
        it = memo.emplace(std::pair{name, triangles}, std::move(*s)).first;
    }
    return it->second;
}

// Takes the mesh without remeshing it, so a test can name its hard sides by the vertex numbers it
// wrote down.
WorkSurface plain_surface(TriMesh mesh, std::vector<VertexPair> hard = {}) {
    return build_work_surface(std::move(mesh), std::move(hard), std::nullopt);
}

int index_sum(const CrossField& f) {
    int s = 0;
    for (const std::int8_t i : f.index) s += i;
    return s;
}

// Angle between a direction and the nearest arm of the cross of triangle t.
double angle_to_cross(const Frames& frames, const CrossField& field, std::uint32_t t, const Vec3& d) {
    // The length of d cancels in atan2, so edge vectors can be passed without normalising them.
    const double a = std::atan2(d.dot(frames.bitangent[t]), d.dot(frames.tangent[t]));
    // The remainder by a quarter turn lies in [-45, 45] degrees, so the result is at most 45. A
    // direction at 100 degrees against a field angle of 5 differs by 95, which leaves 5 to the
    // nearest arm.
    return std::abs(std::remainder(a - field.angle[t], kPi / 2.0));
}

TEST(PowerTest, closed_surfaces_have_indices_adding_up_to_four_times_euler_characteristic) {
    struct Case {
        const char* mesh;
        int sum;  // 4 chi
    };
    const Case cases[] = {
        {"sphere966.off", 8},
        {"knot1.off", 0},
        {"double-torus-example.off", -8},
    };
    const auto solver = make_cross_field_solver(CrossFieldSolverKind::Power);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mesh);
        const WorkSurface& surface = prepared(c.mesh, 2000);
        const auto out = solver->solve(surface, {.alignment = 0.05});
        ASSERT_TRUE(out) << display_error(out.error());
        EXPECT_EQ(index_sum(out->field), c.sum);
        EXPECT_GT(out->n_solves, 0u);
        EXPECT_EQ(out->n_unconverged_solves, 0u);
        // The power rounds of an umbilic sphere share one factorisation
        // instead of running a conjugate-gradient solve each.
        if (out->n_power_rounds > 0) {
            EXPECT_EQ(out->n_iterations, 0u);
        }
        for (const double a : out->field.angle) {
            ASSERT_TRUE(std::isfinite(a));
            // A cross looks the same after a quarter turn, so one angle within 45 degrees either
            // way is enough to describe it; the 1e-12 allows for rounding.
            EXPECT_LE(std::abs(a), kPi / 4.0 + 1e-12);
        }
    }
}

TEST(PowerTest, field_follows_the_hard_edges_of_fandisk) {
    const WorkSurface& surface = prepared("fandisk.off", 6000);
    // Without hard edges the loops below would measure nothing and the angle limits would hold
    // trivially.
    ASSERT_FALSE(surface.hard_edges.empty());
    const auto out = make_cross_field_solver(CrossFieldSolverKind::Power)->solve(surface, {.alignment = 0.05});
    ASSERT_TRUE(out) << display_error(out.error());
    const auto frames = prepare_frames(surface);
    ASSERT_TRUE(frames);
    const AlignmentConstraints c = alignment_constraints(surface, *frames, 0.05);
    std::vector<EdgeKey> hard;
    // Each edge is stored with its smaller vertex first and the list is then sorted. The binary
    // searches below need both, since a triangle may run along an edge in either direction.
    for (const auto& [a, b] : surface.hard_edges) hard.push_back(a < b ? EdgeKey{a, b} : EdgeKey{b, a});
    std::sort(hard.begin(), hard.end());
    // Over every triangle that a hard side constrains, the largest angle
    // between such a side and the nearest arm of the cross.
    double worst = 0.0;
    std::size_t sides = 0;
    const TriMesh& mesh = surface.mesh;
    for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        // A weight of 1e6 marks a triangle held by its hard sides. Lower weights, including the 0
        // of hard sides that cancel each other, are passed over.
        if (c.weight[t] < 1e6) continue;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = mesh.triangles[t][k], b = mesh.triangles[t][(k + 1) % 3];
            if (!std::binary_search(hard.begin(), hard.end(), a < b ? EdgeKey{a, b} : EdgeKey{b, a}))
                continue;
            // Sides are counted per triangle, so a hard edge between two constrained triangles
            // counts twice.
            ++sides;
            worst = std::max(worst, angle_to_cross(*frames, out->field, t,
                                                   mesh.positions[b] - mesh.positions[a]));
        }
    }
    const double worst_deg = worst * 180.0 / kPi;
    std::printf("fandisk: %zu hard sides, largest angle to the field %.4g degrees\n", sides, worst_deg);
    // Guards the angle check after it: with no side found, worst would still be 0 and pass.
    EXPECT_GT(sides, 100u);
    // Two hard sides of one triangle that do not meet at a right angle
    // share the error; a side alone is matched to far below a degree.
    EXPECT_LT(worst_deg, 25.0);
    // The second pass looks at triangles with exactly one hard side, where no other side competes
    // for the cross and a much tighter limit applies.
    double single_worst = 0.0;
    for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        int n = 0;
        Vec3 e;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = mesh.triangles[t][k], b = mesh.triangles[t][(k + 1) % 3];
            if (std::binary_search(hard.begin(), hard.end(), a < b ? EdgeKey{a, b} : EdgeKey{b, a})) {
                ++n;
                // A later hard side overwrites an earlier one, which does no harm because e is
                // read only when n is 1.
                e = mesh.positions[b] - mesh.positions[a];
            }
        }
        if (n == 1) single_worst = std::max(single_worst, angle_to_cross(*frames, out->field, t, e));
    }
    std::printf("fandisk: largest angle at a single hard side %.4g degrees\n", single_worst * 180.0 / kPi);
    EXPECT_LT(single_worst * 180.0 / kPi, 0.1);
}

TEST(PowerTest, unconstrained_plane_keeps_the_world_axis_field) {
    // No hard edges, no bend: the smoothest field is the start, the Y axis
    // (the axis test ties for the normal (0, 0, 1)); curvature alignment
    // changes nothing on a flat surface.
    const WorkSurface surface = plain_surface(fixtures::plane(6));
    const auto solver = make_cross_field_solver(CrossFieldSolverKind::Power);
    const auto free = solver->solve(surface, {.alignment = 0.0});
    const auto aligned = solver->solve(surface, {.alignment = 0.5});
    ASSERT_TRUE(free && aligned);
    EXPECT_GT(free->n_power_rounds, 1u);
    // The angles are compared exactly: on a flat surface the alignment term must drop out
    // completely, not just become small.
    EXPECT_EQ(free->field.angle, aligned->field.angle);
    const auto frames = build_work_frames(surface.mesh);
    for (std::uint32_t t = 0; t < surface.mesh.triangles.size(); ++t)
        EXPECT_NEAR(angle_to_cross(*frames, free->field, t, Vec3::UnitY()), 0.0, 1e-6);
    for (const std::int8_t i : free->field.index) EXPECT_EQ(i, 0);
}

TEST(PowerTest, hard_sides_make_hard_targets_unless_they_cancel) {
    // The height of an equilateral triangle with unit sides.
    const double s = std::sqrt(3.0) / 2.0;
    const TriMesh right{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    const TriMesh equilateral{{{0, 0, 0}, {1, 0, 0}, {0.5, s, 0}}, {{0, 1, 2}}};
    const TriMesh skew{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2}}};  // sides at 45 degrees
    // Corner 0 at the origin, corner 1 on +X: each frame is the world XY.
    struct Case {
        const char* what;
        TriMesh mesh;
        std::vector<VertexPair> hard;
        bool is_hard;
        // A side at angle a has a 4th power with argument 4a. Side 1-2 of the right triangle
        // points to 135 degrees, and 540 is the same as 180, or pi. Sides at 0 and 45 degrees give
        // 0 and 180, which cancel. The equilateral sides at 0, 120 and 240 give 0, 120 and 240
        // again, which sum to zero, while the first two alone average to 60, or pi / 3.
        double target_arg;  // of the 4th-power target
    };
    const Case cases[] = {
        {"one side", right, {{1, 2}}, true, kPi},
        {"two sides at a right angle", right, {{0, 1}, {2, 0}}, true, 0.0},
        {"two sides at 45 degrees", skew, {{0, 1}, {0, 2}}, false, 0.0},
        {"three sides of an equilateral triangle", equilateral, {{0, 1}, {1, 2}, {2, 0}}, false, 0.0},
        {"two sides of an equilateral triangle", equilateral, {{0, 1}, {1, 2}}, true, kPi / 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WorkSurface surface = plain_surface(c.mesh, c.hard);
        const auto frames = prepare_frames(surface);
        ASSERT_TRUE(frames);
        const AlignmentConstraints a = alignment_constraints(surface, *frames, 1.0);
        // The comparison is exact, so sides that cancel only up to rounding must still give a
        // weight of exactly 0. The full alignment of 1.0 adds nothing here because a single flat
        // triangle has no bend.
        EXPECT_EQ(a.weight[0], c.is_hard ? 1e6 : 0.0);
        if (!c.is_hard) continue;
        EXPECT_NEAR(std::abs(a.target[0]), 1.0, 1e-12);
        // Arguments are compared modulo a full turn, since rounding may put the argument of a
        // target at pi on either side of the cut at -pi.
        EXPECT_NEAR(std::remainder(std::arg(a.target[0]) - c.target_arg, 2.0 * kPi), 0.0, 1e-9);
    }
}

TEST(PowerTest, pcg_solves_the_field_operator) {
    const WorkSurface& surface = prepared("sphere966.off", 2000);
    const auto frames = prepare_frames(surface);
    ASSERT_TRUE(frames);
    const std::size_t n = surface.mesh.triangles.size();
    std::vector<Complex> rotation(3 * n);
    // Entry 3 * t + k belongs to side k of triangle t. The transport angle is multiplied by 4
    // because the unknowns are 4th powers of directions.
    for (std::size_t h = 0; h < 3 * n; ++h) rotation[h] = std::polar(1.0, -4.0 * frames->transport[h]);
    std::vector<double> diagonal(n);
    for (std::size_t t = 0; t < n; ++t)
        diagonal[t] = frames->weight[3 * t] + frames->weight[3 * t + 1] + frames->weight[3 * t + 2];
    const FieldOperator op = make_field_operator(*frames, rotation, diagonal);
    // The product against a plain sum over the Frames.
    {
        std::vector<Complex> x(n), y(n);
        for (std::size_t t = 0; t < n; ++t) x[t] = std::polar(1.0, 0.7 * double(t));
        const std::vector<double> extra(n, 0.5);
        apply_field_operator(op, x, extra, y);
        for (std::size_t t = 0; t < n; ++t) {
            // Each row is the diagonal plus the extra term times the triangle's own value, minus
            // the weighted and rotated values across its sides. A side without a neighbour
            // contributes only through the diagonal.
            Complex expected = (diagonal[t] + 0.5) * x[t];
            for (std::size_t h = 3 * t; h < 3 * t + 3; ++h)
                if (frames->neighbour[h] != kNone)
                    expected -= frames->weight[h] * rotation[h] * x[frames->neighbour[h]];
            // The limit is relative for large values and absolute near zero, where a purely
            // relative one would be too strict.
            ASSERT_LT(std::abs(y[t] - expected), 1e-12 * (1.0 + std::abs(expected)));
        }
    }
    std::vector<Complex> b(n);
    std::vector<double> extra(n);
    for (std::size_t t = 0; t < n; ++t) {
        b[t] = {std::sin(0.1 * double(t)), std::cos(0.3 * double(t))};
        // The extra term grows with the triangle's area, scaled so that the first triangle gets
        // 0.01.
        extra[t] = 0.01 * frames->area[t] / frames->area[0];
    }
    const std::vector<Complex> zero(n);
    const ComplexSolve s = solve_complex_pcg(op, b, extra, 1e-10, zero, 20000);
    EXPECT_TRUE(s.converged);
    std::vector<Complex> y(n);
    apply_field_operator(op, s.x, extra, y);
    // std::norm gives the squared magnitude, so the square root is taken once, of the ratio of the
    // two sums.
    double res = 0.0, norm = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        res += std::norm(y[t] - b[t]);
        norm += std::norm(b[t]);
    }
    // The residual is recomputed from the returned solution instead of trusting the solver's flag,
    // with a wider limit than the 1e-10 passed to the solve.
    EXPECT_LT(std::sqrt(res / norm), 1e-7);

    // With no iterations allowed, the start comes back untouched and is reported as not converged.
    // Passing b as the start makes it distinguishable from a zero vector.
    const ComplexSolve none = solve_complex_pcg(op, b, extra, 1e-10, b, 0);
    EXPECT_EQ(none.x, b);
    EXPECT_FALSE(none.converged);
    EXPECT_EQ(none.iterations, 0u);
}

TEST(PowerTest, solves_stopped_short_are_counted_without_changing_the_field) {
    const WorkSurface& surface = prepared("fandisk.off", 6000);
    PowerCrossFieldSolver stopped;
    stopped.max_iterations = 0;  // every solve returns its start
    const auto out = stopped.solve(surface, {.alignment = 0.05});
    ASSERT_TRUE(out);
    // One solve comes first and each hard round adds another; with no iterations allowed, all of
    // them count as unconverged.
    EXPECT_EQ(out->n_solves, 1u + stopped.hard_rounds);
    EXPECT_EQ(out->n_unconverged_solves, out->n_solves);
    // The start of the constrained solve is the target, so the hard
    // triangles already hold their edge directions.
    const auto frames = prepare_frames(surface);
    const AlignmentConstraints c = alignment_constraints(surface, *frames, 0.05);
    for (std::uint32_t t = 0; t < c.weight.size(); ++t) {
        // Dividing the argument by 4 undoes the 4th power: an argument of pi means a cross at 45
        // degrees. Triangles without a constraint start at angle 0.
        const double expected = c.weight[t] > 0.0 ? std::arg(c.target[t]) / 4.0 : 0.0;
        EXPECT_NEAR(std::remainder(out->field.angle[t] - expected, kPi / 2.0), 0.0, 1e-12);
    }
}

TEST(PowerTest, imposed_poles_get_their_index) {
    // This has to be a copy, because the poles set below would otherwise need to go into the
    // surface that other tests share.
    WorkSurface surface = prepared("sphere966.off", 2000);
    const auto nv = static_cast<std::uint32_t>(surface.mesh.positions.size());
    // The imposed turns add up to 1, so the remaining vertices must supply 7 for the sphere's
    // total of 8.
    surface.poles = {{nv / 7, 1}, {nv / 2, -1}, {6 * nv / 7, 1}};
    const auto out = make_cross_field_solver(CrossFieldSolverKind::Power)->solve(surface, {.alignment = 0.0});
    ASSERT_TRUE(out) << display_error(out.error());
    for (const SurfacePole& p : surface.poles) EXPECT_EQ(out->field.index[p.vertex], p.turns) << p.vertex;
    EXPECT_EQ(index_sum(out->field), 8);
}

TEST(PowerTest, errors_of_the_frames_are_passed_on) {
    // One vertex and no triangles, so preparing the frames fails before there is anything to
    // solve.
    const WorkSurface empty = plain_surface(TriMesh{{{0, 0, 0}}, {}});
    const auto out = make_cross_field_solver(CrossFieldSolverKind::Power)->solve(empty, {});
    ASSERT_FALSE(out);
    EXPECT_EQ(display_error(out.error()), "invalid mesh: work mesh has no triangles");
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
