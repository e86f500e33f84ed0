/*
 * Tests how a sizing request on a work surface becomes one relative size factor per vertex. The
 * path runs from analyse_sizing, which gathers curvature sizes, thickness sizes and weight
 * factors, through the parameters from fit_size_scale or range_size_params, to smoothing and then
 * grading; size_work_surface answers for the whole of it. Some tests check that final field,
 * others enter midway with an analysis they have edited or built by hand, so one stage can be
 * compared with numbers worked out on paper. Grading needs the logs from smoothing, and both read
 * the same analysis and parameters, so these must belong together.
 */
#include "sizing/sizing.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/angles.hpp"
#include "base/error.hpp"
#include "mesh/poly_mesh.hpp"
#include "preprocess/work_surface.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"
#include "support/shape_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// Infinity in a size array means that this source asks for nothing: a minimum taken against it
// leaves the other size standing, so no separate flag is needed.
constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN makes each ordered comparison false, so a check written as "below 0 or above 1" would let it
// pass. The NaN cases below pin down that it is rejected.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes the mesh by value and moves it on: a temporary is not copied, while a test that passes a
// named mesh keeps its own intact.
WorkSurface surface_of(TriMesh mesh) { return build_work_surface(std::move(mesh), {}, {}); }

// Radius 1 along z from 0 to 10, capped by flat fans: curved sides, flat
// ends, and thin enough for a few quads around.
WorkSurface capped_tube() {
    // 32 vertices around and 40 steps along a length of 10 put the rings 0.25 apart. The vertex
    // count expected in the middle further down depends on these numbers.
    return surface_of(triangulate_faces(fixtures::tube_quads(1.0, 0.0, 10.0, 32, 40, true)));
}

// Stays 3 away from both caps, so neither their flatness nor their rim reaches the sizes compared
// here. The radius bound keeps to vertices on the side.
bool in_tube_middle(const Vec3& p) {
    return p.z() > 3.0 && p.z() < 7.0 && std::hypot(p.x(), p.y()) > 0.99;
}

// The number of quads grows with area over size squared, so a mean of 1 says the field spends as
// many quads as a uniform factor of 1. With areas 1 and 1 and factors 0.5 and 2 the result is (4 +
// 0.25) / 2 = 2.125. The surface needs some area, otherwise this divides 0 by 0.
double area_weighted_inverse_square_mean(const WorkSurface& s, const SizingField& f) {
    double sum = 0.0, area = 0.0;
    for (std::size_t v = 0; v < f.size(); ++v) {
        sum += s.vertex_areas[v] / (f[v] * f[v]);
        area += s.vertex_areas[v];
    }
    return sum / area;
}

TEST(SizingTest, rejects_requests_with_the_first_failing_check) {
    const TriMesh painted = fixtures::tetrahedron();
    const double four[] = {0.0, 0.5, 1.0, 0.25};
    const double three[] = {0.0, 0.5, 1.0};
    const double too_much[] = {0.0, 1.5, 1.0, 0.25};
    const double not_a_number[] = {0.0, kNaN, 1.0, 0.25};
    struct Case {
        const char* what;
        SizingRequest request;
        const char* text;
        bool range_check = false;  // reported by size_work_surface alone
    };
    // Several cases break two rules at once, and the expected text names the one that must win.
    // Together they fix the order: adaptivity, quads a turn, quads around, edge length, number of
    // weights, their values, contrast, and last the range. Moving a check changes which message a
    // caller sees.
    const Case cases[] = {
        {"adaptivity above 1", {.edge_length = 1, .adaptivity = 1.5},
         "adaptivity 1.5 is not between 0 and 1"},
        {"adaptivity NaN", {.edge_length = 1, .adaptivity = kNaN},
         "adaptivity NaN is not between 0 and 1"},
        {"adaptivity before quads a turn",
         {.edge_length = 1, .adaptivity = -0.25, .quads_a_turn = -1},
         "adaptivity -0.25 is not between 0 and 1"},
        {"negative quads a turn", {.edge_length = 1, .quads_a_turn = -1},
         "quads to a turn: -1 is not a number of quads"},
        {"infinite quads a turn", {.edge_length = 1, .quads_a_turn = kInf},
         "quads to a turn: inf is not a number of quads"},
        {"quads a turn NaN", {.edge_length = 1, .quads_a_turn = kNaN},
         "quads to a turn: NaN is not a number of quads"},
        {"negative quads around, before the edge length", {.edge_length = 0, .quads_around = -2},
         "quads around a thin part: -2 is not a number of quads"},
        {"zero edge length", {.edge_length = 0}, "edge length 0 is not positive"},
        {"edge length -inf", {.edge_length = -kInf}, "edge length -inf is not positive"},
        {"edge length NaN, before the weights",
         {.edge_length = kNaN, .weights_mesh = &painted, .weights = three},
         "edge length NaN is not positive"},
        {"three weights for four vertices, before the contrast",
         {.edge_length = 1, .weights_mesh = &painted, .weights = three, .density_contrast = 0.5},
         "3 weights painted for 4 vertices"},
        {"weight above 1, before the contrast",
         {.edge_length = 1, .weights_mesh = &painted, .weights = too_much, .density_contrast = 0.5},
         "painted weights must lie between 0 and 1"},
        {"weight NaN", {.edge_length = 1, .weights_mesh = &painted, .weights = not_a_number},
         "painted weights must lie between 0 and 1"},
        {"contrast below 1, before the range",
         {.range_given = true, .largest = 1, .smallest = 2, .edge_length = 1,
          .weights_mesh = &painted, .weights = four, .density_contrast = 0.5},
         "density contrast 0.5 is not 1 or more"},
        {"infinite contrast",
         {.edge_length = 1, .weights_mesh = &painted, .weights = four, .density_contrast = kInf},
         "density contrast inf is not 1 or more"},
        {"smallest above largest, even without adaptivity",
         {.range_given = true, .largest = 1, .smallest = 2, .edge_length = 1},
         "quads from 2 to 1: not a smallest and a largest size", true},
        {"zero smallest", {.range_given = true, .largest = 1, .smallest = 0, .edge_length = 1},
         "quads from 0 to 1: not a smallest and a largest size", true},
        {"infinite largest",
         {.range_given = true, .largest = kInf, .smallest = 1, .edge_length = 1},
         "quads from 1 to inf: not a smallest and a largest size", true},
    };
    // One valid surface serves all cases, so a failure can come from the request alone.
    const WorkSurface surface = surface_of(fixtures::cube());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto sized = size_work_surface(CurvatureSizer{}, surface, c.request);
        // An assertion rather than an expectation, because the lines after it read the error,
        // which exists only when the call failed.
        ASSERT_FALSE(sized);
        EXPECT_EQ(sized.error().kind(), ErrorKind::InvalidParameters);
        EXPECT_EQ(sized.error().message(), c.text);
        const auto analysed = analyse_sizing(CurvatureSizer{}, surface, c.request);
        // The analysis does not depend on the range, so it succeeds for a bad one; the other
        // mistakes must stop it with the same text as the full run.
        if (c.range_check) {
            EXPECT_TRUE(analysed);
        } else {
            ASSERT_FALSE(analysed);
            EXPECT_EQ(analysed.error().message(), c.text);
        }
    }

    // Zero of either sign is no quads to a turn, and is allowed.
    for (const double zero : {0.0, -0.0}) {
        // Negative zero compares equal to zero and is not below it, so a check for negative counts
        // has to accept both signs.
        const SizingRequest r{.range_given = true, .largest = 1, .smallest = 0.5, .edge_length = 1,
                              .quads_a_turn = zero, .quads_around = zero};
        EXPECT_TRUE(size_work_surface(CurvatureSizer{}, surface, r));
    }
}

TEST(SizingTest, plain_request_gives_exactly_one_everywhere) {
    const WorkSurface surface = surface_of(test::test_mesh("sphere966.off"));
    // No fitting, smoothing or normalisation runs, so not even rounding
    // moves a factor off 1.
    const SizingField field =
        *size_work_surface(CurvatureSizer{}, surface, {.edge_length = 1.7});
    ASSERT_EQ(field.size(), surface.mesh.positions.size());
    // Exact comparison on purpose: a tolerance would hide a run through fitting or smoothing that
    // lands close to 1. Asserting stops at the first wrong vertex instead of reporting them all.
    for (const double f : field) ASSERT_EQ(f, 1.0);
}

TEST(SizingTest, flat_surface_has_one_curvature_size_and_a_field_of_one) {
    const WorkSurface surface = surface_of(fixtures::plane(8));
    const SizingRequest request{.edge_length = 1.0, .adaptivity = 0.5};
    const SizingAnalysis analysis = *analyse_sizing(CurvatureSizer{}, surface, request);
    EXPECT_EQ(analysis.power, 0.25);
    // Curvature is 0 here, so only the floor of 0.05 / L is left: 2 pi / (0.05 * 12) is about
    // 10.47. Without the floor a flat vertex would divide by zero and get an infinite size.
    for (const double cs : analysis.curvature_sizes) ASSERT_DOUBLE_EQ(cs, kTwoPi / (0.05 * 12));
    // The request asks for no quads around a thin part, so thickness must not limit any vertex.
    for (const double ts : analysis.thickness_sizes) ASSERT_EQ(ts, kInf);
    for (const double w : analysis.weight_factors) ASSERT_EQ(w, 1.0);

    const SizingField field = *size_work_surface(CurvatureSizer{}, surface, request);
    ASSERT_EQ(field.size(), surface.mesh.positions.size());
    // Adaptivity sends even a flat surface through the fit, unlike the plain request, so rounding
    // may move a factor slightly and exact equality would be too strict.
    for (const double f : field) ASSERT_NEAR(f, 1.0, 1e-12);
}

TEST(SizingTest, curvature_sizes_follow_the_radius) {
    // Sphere of radius 10: 2 pi / ((1/r + 0.05/L) * 12).
    const WorkSurface surface = surface_of(test::test_mesh("sphere966.off"));
    const double L = 2.0;
    const SizingAnalysis analysis =
        *analyse_sizing(CurvatureSizer{}, surface, {.edge_length = L, .adaptivity = 1.0});
    // With r = 10 and L = 2 this is 2 pi / ((0.1 + 0.025) * 12) = 2 pi / 1.5, about 4.19. The 5
    // percent allowed below covers curvature estimated on a faceted sphere.
    const double expected = kTwoPi / ((0.1 + 0.05 / L) * 12.0);
    for (const double cs : analysis.curvature_sizes) ASSERT_NEAR(cs / expected, 1.0, 0.05);
    // Passes: (1.5 L / mean edge)^2 to the nearest whole number.
    const double reach = 1.5 * L / edge_length_stats(surface.mesh).mean;
    // Averaging with neighbours spreads like diffusion, whose reach grows with the square root of
    // the passes. Covering k mean edges therefore takes k squared passes: a reach of 3 edges needs
    // 9.
    EXPECT_EQ(analysis.passes, std::uint64_t(std::lround(reach * reach)));
    EXPECT_GT(analysis.passes, 1u);
}

TEST(SizingTest, fitted_scale_keeps_the_quad_density_of_the_edge_length) {
    const WorkSurface surface = capped_tube();
    const double L = 0.5;
    const SizingRequest request{.edge_length = L, .adaptivity = 1.0};
    const CurvatureSizer sizer;
    const SizingAnalysis analysis = *analyse_sizing(sizer, surface, request);
    // Without a given range the scale is solved for: base is whatever makes the summed quad
    // density match the edge length, with no upper bound and a lower bound of a quarter of L, here
    // 0.125.
    const SizeParams params = fit_size_scale(analysis, sizer, L);
    EXPECT_EQ(params.largest, kInf);
    EXPECT_EQ(params.smallest, L / 4);
    EXPECT_EQ(params.variation, 3.0);
    double area = 0.0;
    for (const double a : analysis.vertex_areas) area += a;
    // A uniform edge length L needs area / L^2 quads, 4 per unit of area for L = 0.5. Adapting
    // moves quads around but must keep this total.
    EXPECT_NEAR(sum_quad_density(analysis, params) / (area / (L * L)), 1.0, 1e-9);

    const SizingField field = *size_work_surface(sizer, surface, request);
    ASSERT_EQ(field.size(), surface.mesh.positions.size());
    // The fit above holds for sizes before smoothing and grading, which shift the total again. The
    // finished field has to be normalised once more, and this mean of 1 shows it.
    EXPECT_NEAR(area_weighted_inverse_square_mean(surface, field), 1.0, 1e-12);
    // Smaller on the curved side than on the flat caps; grading from the
    // side keeps the caps' sizes close.
    const auto [least, most] = std::minmax_element(field.begin(), field.end());
    EXPECT_GT(*most / *least, 1.1);
    for (std::uint32_t v = 0; v < field.size(); ++v) {
        if (in_tube_middle(surface.mesh.positions[v])) {
            EXPECT_LT(field[v], 1.0) << v;
        }
    }

    // A single worker answers the same.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    // Exact equality between fields: the result must not depend on how the work is split among
    // threads, so an order-dependent floating-point sum would fail here.
    EXPECT_EQ(*size_work_surface(sizer, surface, request), field);
}

TEST(SizingTest, range_targets_take_curvature_only_with_quads_a_turn) {
    const WorkSurface surface = capped_tube();
    struct Case {
        const char* what;
        double quads_a_turn, quads_around;
        double power;
        double middle_size;  // size_at_vertex on the middle of the side
    };
    // Both expected sizes, about 0.785 and 0.393, lie well inside the range from 0.05 to 1, so
    // neither bound clips them and the comparison sees the target itself.
    const Case cases[] = {
        // Girth 2 pi over 8 quads; the curvature of the side is not looked at.
        {"no quads a turn, thin part", 0.0, 8.0, 0.0, kTwoPi / 8},
        // Curvature 1 over 16 quads a turn; nothing is thin.
        {"16 quads a turn", 16.0, 0.0, 1.0, kTwoPi / 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SizingRequest request{.range_given = true, .largest = 1.0, .smallest = 0.05,
                                    .edge_length = 1.0, .quads_a_turn = c.quads_a_turn,
                                    .quads_around = c.quads_around};
        const SizingAnalysis analysis = *analyse_sizing(CurvatureSizer{}, surface, request);
        EXPECT_EQ(analysis.power, c.power);
        if (c.power == 0.0) {
            // With power 0 the curvature has no say, and infinite sizes show that it was not even
            // measured into the analysis.
            for (const double cs : analysis.curvature_sizes) ASSERT_EQ(cs, kInf);
        }
        if (c.quads_around == 0.0) {
            for (const double ts : analysis.thickness_sizes) ASSERT_EQ(ts, kInf);
        }
        // The same largest and smallest as in the request, so that size_at_vertex works with the
        // bounds the full run uses.
        const SizeParams params = range_size_params(1.0, 0.05);
        int n_middle = 0;
        for (std::uint32_t v = 0; v < surface.mesh.positions.size(); ++v) {
            if (!in_tube_middle(surface.mesh.positions[v])) continue;
            ++n_middle;
            EXPECT_NEAR(size_at_vertex(analysis, v, params) / c.middle_size, 1.0, 0.1) << v;
        }
        // Guards against a loop that checks nothing. Rings 0.25 apart strictly between z = 3 and z
        // = 7 are 15 rings of 32 vertices, 480 in all.
        EXPECT_GT(n_middle, 400);
        // The range never takes the uniform answer.
        const SizingField field = *size_work_surface(CurvatureSizer{}, surface, request);
        const auto [least, most] = std::minmax_element(field.begin(), field.end());
        EXPECT_GT(*most / *least, 1.2);
        EXPECT_NEAR(area_weighted_inverse_square_mean(surface, field), 1.0, 1e-12);
    }
}

TEST(SizingTest, painted_weights_multiply_density_by_the_contrast) {
    // Work vertices at whole x, y in [0, 4]; the paint grows linearly with x
    // over a coarser mesh of the same square, so it interpolates exactly.
    const WorkSurface surface = surface_of(fixtures::plane(4));
    // Two triangles with corners at 0 and 4 after scaling, so each work vertex lies on the painted
    // square and takes its weight from a linear function.
    TriMesh painted = fixtures::plane(1);
    for (Vec3& p : painted.positions) p *= 4.0;
    // Values follow the vertex order of the plane, x running fastest: the left corner and then the
    // right one, for each of the two rows.
    const double ramp[] = {0.25, 1.0, 0.25, 1.0};  // x / 4, least 0.25 at x = 0
    const SizingAnalysis ramped = *analyse_sizing(
        CurvatureSizer{}, surface,
        {.edge_length = 1.0, .weights_mesh = &painted, .weights = ramp, .density_contrast = 4.0});
    for (std::uint32_t v = 0; v < surface.mesh.positions.size(); ++v) {
        // 4^(-(x/4 * 0.75) / 2): full paint halves the size.
        const double x = surface.mesh.positions[v].x();
        // The least weight counts as no paint, so only the rise above 0.25 matters. At x = 4 that
        // is 0.75, giving 4^(-0.375), about 0.595; at x = 0 the factor is 1. The exponent is
        // halved because density goes with the inverse square of size.
        EXPECT_NEAR(ramped.weight_factors[v], std::pow(4.0, -0.75 * x / 8.0), 1e-12) << v;
    }

    const double even[] = {0.7, 0.7, 0.7, 0.7};
    const SizingAnalysis flat = *analyse_sizing(
        CurvatureSizer{}, surface,
        {.edge_length = 1.0, .weights_mesh = &painted, .weights = even, .density_contrast = 100.0});
    // Even paint has no rise above its least weight, so the factor is exactly 1 whatever the
    // contrast, here 100.
    for (const double w : flat.weight_factors) ASSERT_EQ(w, 1.0);
}

TEST(SizingTest, grading_grows_sizes_half_the_path_from_a_small_spot) {
    // One vertex of a 20 x 20 grid asks for size 1, all others for 10. The
    // shortest edge path from the corner to (i, j) takes min(i, j) diagonals.
    const std::uint32_t n = 20;
    const WorkSurface surface = surface_of(fixtures::plane(n));
    SizingAnalysis analysis = *analyse_sizing(CurvatureSizer{}, surface, {.edge_length = 1.0});
    // Edits the finished analysis to plant the spot, since a flat sheet would not produce a small
    // thickness size by itself.
    analysis.thickness_sizes[0] = 1.0;
    const SizeParams params{.reference = 1, .base = 10, .variation = kInf, .largest = kInf,
                            .smallest = 0};
    const std::vector<double> logs = smooth_sizes(analysis, params);
    // The planted spot leaves the logs at 0, so smoothing does not spread a thickness wish. It
    // enters in grade_sizes, and what is seen below is the work of grading alone.
    for (const double l : logs) ASSERT_EQ(l, 0.0);
    const std::vector<double> sizes = grade_sizes(analysis, logs, params);
    for (std::uint32_t j = 0; j <= n; ++j)
        for (std::uint32_t i = 0; i <= n; ++i) {
            // At (3, 1) the path is 1.414 + 2 = 3.414 and the size 1 + 1.707 = 2.707; the cap of
            // 10 takes over once the path exceeds 18. The indices are unsigned, so they become
            // double before the subtraction, which would otherwise wrap for i < j.
            const double path = std::min(i, j) * std::sqrt(2.0) + std::abs(double(i) - double(j));
            EXPECT_NEAR(sizes[j * (n + 1) + i], std::min(10.0, 1.0 + 0.5 * path), 1e-12)
                << i << ", " << j;
        }
}

TEST(SizingTest, grading_agrees_with_relaxing_every_edge_until_nothing_changes) {
    const WorkSurface surface = surface_of(test::test_mesh("sphere966.off"));
    SizingAnalysis analysis = *analyse_sizing(CurvatureSizer{}, surface, {.edge_length = 1.0});
    // Scattered wishes between 0.5 and 5 from a small congruential sequence.
    std::uint64_t state = 12345;
    for (double& ts : analysis.thickness_sizes) {
        // Unsigned overflow wraps, which gives the modulus for free. Shifting by 11 keeps the 53
        // high bits, as many as a double holds exactly, so the quotient lies in [0, 1) and the
        // wish in [0.5, 5).
        state = state * 6364136223846793005u + 1442695040888963407u;
        ts = 0.5 + 4.5 * double(state >> 11) / double(1ull << 53);
    }
    const SizeParams params{.reference = 1, .base = 5, .variation = kInf, .largest = 5,
                            .smallest = 0.5};
    // Logs of 0 with base 5 offer size 5 everywhere, and no wish lies outside the bounds, so
    // grading starts from the wishes themselves.
    const std::vector<double> graded =
        grade_sizes(analysis, std::vector<double>(analysis.positions.size(), 0.0), params);

    std::vector<double> relaxed = analysis.thickness_sizes;
    const VertexLists& nb = analysis.topology.neighbours;
    // A slow but plain reference: sweep over the edges until a full round lowers nothing. Updating
    // in place is fine, because sizes only go down and the fixed point does not depend on the
    // order.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::uint32_t v = 0; v < relaxed.size(); ++v)
            for (const std::uint32_t k : nb[v]) {
                const double c =
                    relaxed[v] + 0.5 * (analysis.positions[v] - analysis.positions[k]).norm();
                // The small margin keeps a difference made by rounding from counting as a change,
                // which could add needless sweeps.
                if (relaxed[k] > c + 1e-12) {
                    relaxed[k] = c;
                    changed = true;
                }
            }
    }
    ASSERT_EQ(graded.size(), relaxed.size());
    // Without a fair number of lowered vertices the two methods would agree simply because there
    // was nothing to grade.
    int n_lowered = 0;
    for (std::size_t v = 0; v < graded.size(); ++v) {
        EXPECT_NEAR(graded[v], relaxed[v], 1e-9) << v;
        if (graded[v] < analysis.thickness_sizes[v]) ++n_lowered;
    }
    EXPECT_GT(n_lowered, 100);
}

// Straight below the rims of a thin cambered blade the rays run along the
// plate while the cone meets its two faces: the rims read as thin tubes a
// few rim widths round, and the sizes asked for there left slivers all
// along them. A square bar of about the same girth stays thin along its
// sharp edges.
TEST(SizingTest, the_rims_of_a_thin_plate_are_no_thin_part) {
    struct Case {
        const char* name;
        TriMesh mesh;
        bool rims_thin;
    };
    const Case cases[] = {
        {"cambered blade", fixtures::thin_blade(0.012, 0.08, 80, 41), false},
        {"square bar",
         triangulate_faces(fixtures::box_quads({0, 0, 0}, {0.1, 0.1, 3.0}, {4, 4, 60})), true},
    };
    // The blade's rims and the middle of the bar's long edges.
    const auto on_rim = [](const Vec3& p) {
        const auto near = [](double a, double b) { return std::abs(a - b) < 1e-9; };
        // Keeps 0.5 away from the bar's ends, where the end faces would influence the measured
        // girth.
        const bool bar_edge = (near(p.x(), 0.0) || near(p.x(), 0.1)) &&
                              (near(p.y(), 0.0) || near(p.y(), 0.1)) && p.z() > 0.5 &&
                              p.z() < 2.5;
        // One predicate serves both shapes: the bar spans x from 0 to 0.1 and so never meets the
        // first condition.
        return near(std::abs(p.x()), 0.5) || bar_edge;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WorkSurface surface = surface_of(c.mesh);
        const SizingAnalysis analysis = *analyse_sizing(
            CurvatureSizer{}, surface, {.edge_length = 0.05, .quads_around = 6.0});
        std::size_t rims = 0, thin_rims = 0;
        for (std::uint32_t v = 0; v < surface.mesh.positions.size(); ++v) {
            if (!on_rim(surface.mesh.positions[v])) continue;
            ++rims;
            // Six quads around the bar's perimeter of 0.4 ask for roughly 0.067, below the bound
            // of 0.1. A rim that is not thin has a larger or infinite size.
            thin_rims += analysis.thickness_sizes[v] < 0.1 ? 1 : 0;
        }
        ASSERT_GT(rims, 60u);
        // All or none: a few stray thin vertices on the blade, or a few gaps along the bar,
        // already fail.
        EXPECT_EQ(thin_rims, c.rims_thin ? rims : 0u);
    }
}

TEST(SizingTest, empty_surface_gives_an_empty_field) {
    const TriMesh painted = fixtures::tetrahedron();
    const double four[] = {0.0, 0.5, 1.0, 0.25};
    // One request for each route: uniform, fitted with thickness, painted, and a given range. Each
    // would divide by a total area of 0 if it did not handle the empty surface first.
    const SizingRequest requests[] = {
        {.edge_length = 1.0},
        {.edge_length = 1.0, .adaptivity = 1.0, .quads_around = 4.0},
        {.edge_length = 1.0, .weights_mesh = &painted, .weights = four, .density_contrast = 2.0},
        {.range_given = true, .largest = 2.0, .smallest = 1.0, .edge_length = 1.0,
         .quads_a_turn = 4.0},
    };
    for (const SizingRequest& r : requests) {
        const auto field = size_work_surface(CurvatureSizer{}, WorkSurface{}, r);
        ASSERT_TRUE(field) << display_error(field.error());
        EXPECT_TRUE(field->empty());
    }
}

// Vertices at the origin without neighbours: with power 0, only areas and
// thickness sizes matter to the unsmoothed sizes.
SizingAnalysis loose_vertices(std::vector<double> areas, std::vector<double> thickness) {
    SizingAnalysis a;
    // The size is read before the areas are moved away; the lines after that take their count from
    // positions.
    a.positions.assign(areas.size(), Vec3::Zero());
    a.vertex_areas = std::move(areas);
    // One offset more than there are vertices, all 0, gives each vertex an empty slice of the
    // neighbour list.
    a.topology.neighbours.offsets.assign(a.positions.size() + 1, 0);
    a.curvature_sizes.assign(a.positions.size(), kInf);
    a.thickness_sizes = std::move(thickness);
    a.weight_factors.assign(a.positions.size(), 1.0);
    return a;
}

TEST(SizingTest, smoothing_averages_bounded_ratios_with_neighbours_by_area) {
    // A path 0 - 1 - 2 with areas 1, 2, 1 and curvature sizes 10, 1, 0.25.
    SizingAnalysis a = loose_vertices({1, 2, 1}, {kInf, kInf, kInf});
    // Offsets first, then items: vertex 0 owns item 0, vertex 1 items 1 and 2, vertex 2 item 3.
    // Each link is listed from both ends, as averaging reads it from either side.
    a.topology.neighbours = {{0, 1, 3, 4}, {1, 0, 2, 1}};
    a.curvature_sizes = {10.0, 1.0, 0.25};
    a.power = 1.0;
    a.passes = 2;
    // Ratios 10, 1, 0.25 are bounded to [0.5, 2]; the first is then capped
    // by largest / base = 1.5.
    const SizeParams params{.reference = 1, .base = 1, .variation = 2, .largest = 1.5,
                            .smallest = 0};
    EXPECT_EQ(size_at_vertex(a, 0, params), 1.5);
    EXPECT_EQ(size_at_vertex(a, 1, params), 1.0);
    EXPECT_EQ(size_at_vertex(a, 2, params), 0.5);

    // Two Jacobi passes: each vertex takes the area-weighted mean of itself
    // and its neighbours as they were before the pass.
    std::vector<double> v{std::log(1.5), 0.0, std::log(0.5)};
    // The braced list is evaluated in full before it is assigned, so each entry reads the old
    // values. The first pass turns 0.405, 0, -0.693 into about 0.135, -0.072, -0.231.
    for (int pass = 0; pass < 2; ++pass)
        v = {(1 * v[0] + 2 * v[1]) / 3, (2 * v[1] + 1 * v[0] + 1 * v[2]) / 4,
             (1 * v[2] + 2 * v[1]) / 3};
    const std::vector<double> logs = smooth_sizes(a, params);
    ASSERT_EQ(logs.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(logs[i], v[i], 1e-15) << i;

    // Equal values are returned as they are, however many passes.
    a.curvature_sizes = {0.7, 0.7, 0.7};
    a.passes = 400;
    // Exact again: a weighted mean of equal numbers can drift by rounding, and 400 passes would
    // add that up.
    EXPECT_EQ(smooth_sizes(a, params), std::vector<double>(3, std::log(0.7)));
}

TEST(SizingTest, area_share_below_size_weighs_vertices_by_area) {
    const SizeParams params = range_size_params(1.0, 0.2);
    const SizingAnalysis some = loose_vertices({1, 2, 3, 4}, {0.5, kInf, 0.1, 0.19});
    EXPECT_EQ(size_at_vertex(some, 0, params), 0.5);
    EXPECT_EQ(size_at_vertex(some, 1, params), 1.0);
    // The third and fourth sizes, 0.1 and 0.19, are below the smallest of 0.2, and their areas
    // make (3 + 4) / 10. Counting vertices instead would give 0.5.
    EXPECT_DOUBLE_EQ(area_share_below_size(some, params), 0.7);
    const SizingAnalysis no_area = loose_vertices({0, 0, 0, 0}, {0.1, 0.1, 0.1, 0.1});
    // All four are below the bound, but with a total area of 0 the share is defined as 0 instead
    // of NaN.
    EXPECT_EQ(area_share_below_size(no_area, params), 0.0);
}

TEST(SizingTest, thin_vertices_come_in_record_then_vertex_order) {
    const SizingAnalysis first = loose_vertices({1, 2, 3, 4}, {0.5, kInf, 2.0, 0.1});
    // An empty record in the middle must be stepped over and not end the walk.
    const SizingAnalysis empty = loose_vertices({}, {});
    const SizingAnalysis second = loose_vertices({5, 6, 7}, {1.0, -kInf, 0.9});
    const SizingAnalysis* records[] = {&first, &empty, &second};
    // The areas are all different, so the pairs collected below also tell which record and vertex
    // each came from.
    ThinVertexIterator it(records, 1.0);
    std::vector<std::pair<double, double>> seen;
    while (const auto thin = it.next_thin_vertex()) seen.emplace_back(thin->size, thin->area);
    // 2.0 and 1.0 are not below the bound; infinities are never thin.
    const std::vector<std::pair<double, double>> expected{{0.5, 1}, {0.1, 4}, {0.9, 7}};
    EXPECT_EQ(seen, expected);
    // Asking again after the end stays at the end and does not start over.
    EXPECT_FALSE(it.next_thin_vertex());
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
