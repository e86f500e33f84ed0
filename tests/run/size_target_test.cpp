/*
 * Checks how a size target, given as a quad count, an edge length or a range of sizes, becomes
 * concrete numbers for a run, and how bad or excessive targets are refused. The tables cover the
 * pure arithmetic first: validation, the triangle budget of the work mesh and the bound on faces.
 * Later tests pass whole meshes through the analysis, where a log recorder shows whether a stage
 * ran and a memo carries the prepared surface from one call to the next. The last tests cover the
 * relative size lookup and the triangle density it asks for. Extreme doubles (infinity, NaN, the
 * smallest subnormal) recur because the arithmetic divides by squared lengths.
 */
#include "run/size_target.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "preprocess/work_surface.hpp"
#include "support/log_recorder.hpp"
#include "support/mesh_fixtures.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using test::LogRecorder;

// Starts from the default settings and replaces just the target, so a test that needs another cap
// or crease angle sets it on the returned copy.
Settings with_target(SizeTarget target) {
    Settings settings = default_settings();
    settings.size_target = target;
    return settings;
}

// Count and length are tied by quads = area / length^2. On an area of 100, 400 quads give a length
// of sqrt(100 / 400) = 0.5, and a length of 2 gives 100 / 4 = 25 quads. A range, written largest
// first, answers with the geometric mean of its ends: 4 and 1 give sqrt(4 * 1) = 2, hence 25 quads
// again.
TEST(SizeTargetTest, targets_are_checked_and_turned_into_a_count_and_a_length) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double area = 100.0;
    const struct {
        const char* what;
        SizeTarget target;
        // Rows that expect a message hold 0 here and in the length; those zeros are not compared,
        // as the loop moves on after checking the error.
        double quads;
        double edge_length;
        const char* message;  // null when the target is sound
    } cases[] = {
        {"count", SizeTarget::Quads{400}, 400.0, 0.5, nullptr},
        {"length", SizeTarget::EdgeLength{2.0}, 25.0, 2.0, nullptr},
        // Its square is 0: a length that small asks for infinitely many quads.
        {"subnormal length", SizeTarget::EdgeLength{tiny}, inf, tiny, nullptr},
        {"range", SizeTarget::Range{4.0, 1.0}, 25.0, 2.0, nullptr},
        {"range of one size", SizeTarget::Range{2.0, 2.0}, 25.0, 2.0, nullptr},
        {"zero count", SizeTarget::Quads{0}, 0, 0, "target quad count is zero"},
        {"zero length", SizeTarget::EdgeLength{0.0}, 0, 0, "edge length 0 is not positive"},
        {"negative length", SizeTarget::EdgeLength{-1.5}, 0, 0,
         "edge length -1.5 is not positive"},
        {"infinite length", SizeTarget::EdgeLength{inf}, 0, 0, "edge length inf is not positive"},
        {"length NaN", SizeTarget::EdgeLength{nan}, 0, 0, "edge length NaN is not positive"},
        {"zero smallest", SizeTarget::Range{1.0, 0.0}, 0, 0,
         "quads from 0 to 1: not a smallest and a largest size"},
        {"smallest above largest", SizeTarget::Range{1.0, 2.0}, 0, 0,
         "quads from 2 to 1: not a smallest and a largest size"},
        {"infinite largest", SizeTarget::Range{inf, 1.0}, 0, 0,
         "quads from 1 to inf: not a smallest and a largest size"},
        {"largest NaN", SizeTarget::Range{nan, 0.5}, 0, 0,
         "quads from 0.5 to NaN: not a smallest and a largest size"},
    };
    for (const auto& c : cases) {
        // Names the row in a failure. A failed ASSERT leaves the whole test, so the rows after it
        // do not run.
        SCOPED_TRACE(c.what);
        const auto size = target_size(c.target, area);
        if (c.message) {
            ASSERT_FALSE(size);
            EXPECT_EQ(size.error().kind(), ErrorKind::InvalidParameters);
            EXPECT_EQ(size.error().message(), c.message);
            continue;
        }
        ASSERT_TRUE(size) << display_error(size.error());
        // Compared exactly, which also works for the subnormal row, since infinity equals
        // infinity.
        EXPECT_EQ(size->quads, c.quads);
        EXPECT_EQ(size->edge_length, c.edge_length);
    }
}

// The fewest faces a target asks for decide whether a run may start: past
// 2^26 it is refused with one text, at 2^26 it is not; a target that fails
// its own checks is left to the method.
// The floor follows a small count, never below the fewest work triangles,
// and a count that reaches the least at ten times the rate keeps the least.
TEST(SizeTargetTest, the_work_mesh_floor_follows_a_small_count) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case { TriangleBudget budget; double quads; std::uint64_t triangles; };
    // The values are the triangles per quad, the least triangles and the most triangles, in that
    // order.
    const TriangleBudget run{10.0, 20000, 120000};
    const Case cases[] = {
        {run, 0.0, 1500},     {run, 1.0, 1500},        {run, kNaN, 1500},
        {run, 50.0, 5000},    {run, 199.0, 19900},     {run, 200.0, 20000},
        {run, 2000.0, 20000}, {run, 5000.0, 50000},    {run, 1e12, 120000},
        {{10.0, 1500, 120000}, 3.0, 1500},   // a small piece's budget stands
        {{10.0, 6000, 120000}, 20.0, 2000},  // a piece's budget follows its count too
        {{10.0, 1000, 120000}, 1.0, 1000},   // a least below the fewest stands
        {{2.0, 100, 2000000}, 1.0, 100},     // the triangles target's least stands
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quads);
        EXPECT_EQ(work_triangle_budget(c.budget, c.quads), c.triangles);
    }
}

// A length asks for area / length^2 faces and a count for itself, whatever the area. A range is
// judged by its largest size, as that gives the fewest faces: 1e-3 on an area of 100 gives 1e8,
// though its mean size would ask for more. The count 4294967297 is 2^32 + 1, which would pass as 1
// if it were cut to 32 bits.
TEST(SizeTargetTest, targets_past_what_a_run_can_build_are_refused) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    // 2^26 and 2^26 + 1 are both exact in a double, so the rows on either side of the bound stay
    // distinct.
    const double most = static_cast<double>(kMostTargetFaces);
    const struct {
        const char* what;
        SizeTarget target;
        // Caps ranges alone: the count one past the bound keeps its value despite a cap of 200000.
        // A cap of 0 counts as 1, and the subnormal range, endless by itself, stops at its cap of
        // 2^40.
        std::uint64_t most_quads;
        double area;
        double faces;  // NaN: left to the method
        bool refused;
    } cases[] = {
        {"count at the bound", SizeTarget::Quads{kMostTargetFaces}, 200000, 100.0, most, false},
        {"count past it", SizeTarget::Quads{kMostTargetFaces + 1}, 200000, 100.0, most + 1, true},
        {"count past u32", SizeTarget::Quads{4294967297}, 200000, 100.0, 4294967297.0, true},
        {"count on an endless area", SizeTarget::Quads{100}, 200000, inf, 100.0, false},
        // 10 / 2^13: exactly 2^26 quads of it on an area of 100.
        {"length at the bound", SizeTarget::EdgeLength{0.001220703125}, 200000, 100.0, most,
         false},
        {"short length", SizeTarget::EdgeLength{1e-3}, 200000, 100.0, 1e8, true},
        {"subnormal length", SizeTarget::EdgeLength{tiny}, 200000, 100.0, inf, true},
        {"huge length", SizeTarget::EdgeLength{1e300}, 200000, 100.0, 0.0, false},
        {"length on an endless area", SizeTarget::EdgeLength{1.0}, 200000, inf, inf, true},
        {"length on a NaN area", SizeTarget::EdgeLength{1.0}, 200000, nan, nan, false},
        // A range is scaled down to most_quads: only a larger cap lets it run away.
        {"fine range, capped", SizeTarget::Range{1e-3, 1e-4}, 200000, 100.0, 200000.0, false},
        {"fine range, cap of 0", SizeTarget::Range{1e-3, 1e-4}, 0, 100.0, 1.0, false},
        {"fine range, no cap", SizeTarget::Range{1e-3, 1e-4}, std::uint64_t(1) << 40, 100.0,
         1e8, true},
        {"subnormal range", SizeTarget::Range{tiny, tiny}, std::uint64_t(1) << 40, 100.0,
         std::ldexp(1.0, 40), true},
        {"zero count", SizeTarget::Quads{0}, 200000, 100.0, nan, false},
        {"NaN length", SizeTarget::EdgeLength{nan}, 200000, 100.0, nan, false},
        {"reversed range", SizeTarget::Range{1e-4, 1e-3}, std::uint64_t(1) << 40, 100.0, nan,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings = with_target(c.target);
        settings.most_quads = c.most_quads;
        const double faces = fewest_target_faces(settings, c.area);
        // NaN is not equal to itself, so these rows need their own check.
        if (std::isnan(c.faces))
            EXPECT_TRUE(std::isnan(faces)) << faces;
        else
            EXPECT_DOUBLE_EQ(faces, c.faces);
        // A NaN face count must pass here. Zero counts, NaN lengths and reversed ranges are
        // reported elsewhere with a message that names the actual mistake, which this general text
        // would hide.
        const Status buildable = check_buildable_target(settings, c.area);
        ASSERT_EQ(!buildable, c.refused);
        // An accepted target holds no error to read.
        if (!c.refused) continue;
        EXPECT_EQ(buildable.error().kind(), ErrorKind::InvalidParameters);
        EXPECT_EQ(buildable.error().message(),
                  "the size target asks for more than the 67108864 faces a run can build");
    }
}

// The second argument becomes the message as it stands, in place of the usual text for a zero
// count; a count of 1 is already enough to pass.
TEST(SizeTargetTest, a_zero_count_can_be_worded_by_the_caller) {
    EXPECT_TRUE(check_quad_count(SizeTarget::Quads{1}, "no triangles"));
    const auto refused = check_quad_count(SizeTarget::Quads{0}, "no triangles");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidParameters);
    EXPECT_EQ(refused.error().message(), "no triangles");
}

// These targets are answered from the surface area alone, with the same numbers as the table for
// an area of 100. The recorder and memo are shared by both calls, so the closing checks show that
// neither call logged a stage or stored a surface.
TEST(SizeTargetTest, count_and_length_targets_need_no_analysis) {
    const TriMesh plane = fixtures::plane(10);  // area 100
    LogRecorder recorder;
    SizeMemo memo;
    auto by_count = analyse_size_target(plane, with_target(SizeTarget::Quads{400}),
                                        TriangleBudget{}, nullptr, recorder, memo);
    ASSERT_TRUE(by_count);
    EXPECT_EQ(by_count->kind, SizeTargetKind::CountOrLength);
    EXPECT_FALSE(by_count->ran);
    EXPECT_DOUBLE_EQ(by_count->quads, 400.0);
    EXPECT_DOUBLE_EQ(by_count->edge_length, 0.5);

    auto by_length = analyse_size_target(plane, with_target(SizeTarget::EdgeLength{2.0}),
                                         TriangleBudget{}, nullptr, recorder, memo);
    ASSERT_TRUE(by_length);
    EXPECT_DOUBLE_EQ(by_length->quads, 25.0);
    EXPECT_DOUBLE_EQ(by_length->edge_length, 2.0);
    EXPECT_TRUE(recorder.stages.empty());
    EXPECT_FALSE(memo.entry);
}

// The same refusals must come through the full entry point with their messages unchanged, and
// before an analysis stage is logged.
TEST(SizeTargetTest, targets_that_name_no_size_are_refused) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        SizeTarget target;
        const char* message;
    } cases[] = {
        {SizeTarget::Quads{0}, "target quad count is zero"},
        {SizeTarget::EdgeLength{0.0}, "edge length 0 is not positive"},
        {SizeTarget::EdgeLength{-1.5}, "edge length -1.5 is not positive"},
        {SizeTarget::EdgeLength{inf}, "edge length inf is not positive"},
        {SizeTarget::EdgeLength{nan}, "edge length NaN is not positive"},
        {SizeTarget::Range{1.0, 0.0}, "quads from 0 to 1: not a smallest and a largest size"},
        {SizeTarget::Range{1.0, 2.0}, "quads from 2 to 1: not a smallest and a largest size"},
        {SizeTarget::Range{nan, 0.5}, "quads from 0.5 to NaN: not a smallest and a largest size"},
    };
    for (const auto& c : cases) {
        // A fresh recorder and memo for each row keep one refusal from affecting the next.
        LogRecorder recorder;
        SizeMemo memo;
        auto answer = analyse_size_target(fixtures::plane(2), with_target(c.target),
                                          TriangleBudget{}, nullptr, recorder, memo);
        ASSERT_FALSE(answer) << c.message;
        EXPECT_EQ(answer.error().kind(), ErrorKind::InvalidParameters);
        EXPECT_EQ(answer.error().message(), c.message);
        EXPECT_TRUE(recorder.stages.empty());
    }
}

// The three calls share one memo, and their order matters: the first fills it, the second must
// reuse it under a new cap, and the third must replace it.
TEST(SizeTargetTest, a_range_is_analysed_once_per_key_and_capped_by_most_quads) {
    const TriMesh sphere = test::test_mesh("sphere966.off");
    Settings settings = with_target(SizeTarget::Range{0.2, 0.05});
    const TriangleBudget budget{2.0, 100, 20000};
    LogRecorder recorder;
    SizeMemo memo;
    auto first = analyse_size_target(sphere, settings, budget, nullptr, recorder, memo);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, SizeTargetKind::Range);
    EXPECT_TRUE(first->ran);
    // These are bounds, not exact values, because the wanted count depends on the mesh; the share
    // below the smallest size must be a fraction from 0 to 1.
    EXPECT_GE(first->quads_wanted, 1.0);
    EXPECT_GE(first->below_smallest, 0.0);
    EXPECT_LE(first->below_smallest, 1.0);
    EXPECT_EQ(recorder.stages, std::vector<std::string>{"analysis"});
    ASSERT_TRUE(memo.entry);
    // A copy, not a reference, so it keeps the prepared position when the memo's own mesh is
    // changed below.
    const Vec3 kept = memo.entry->work_surface.mesh.positions.at(0);

    // Same key: the memo's surface is used as it is (it is not prepared
    // again, which would make a new one).
    memo.entry->work_surface.mesh.positions[0] += Vec3(1e-9, 0, 0);
    // The cap is not part of the key: it is applied to the finished analysis, so changing it must
    // not prepare the surface again.
    settings.most_quads = 10;
    auto capped = analyse_size_target(sphere, settings, budget, nullptr, recorder, memo);
    ASSERT_TRUE(capped);
    EXPECT_EQ(memo.entry->work_surface.mesh.positions[0], kept + Vec3(1e-9, 0, 0));
    // Makes sure that the cap really bites; otherwise the scaling checked below would not be
    // exercised.
    ASSERT_GT(capped->quads_wanted, 10.0);
    EXPECT_DOUBLE_EQ(capped->quads, 10.0);
    // Quads fall with the square of the size, so both ends of the range grow by the root of the
    // excess. If 40 quads were wanted, f would be 2 and the range 0.2 to 0.05 would become 0.4 to
    // 0.1.
    const double f = std::sqrt(capped->quads_wanted / 10.0);
    EXPECT_DOUBLE_EQ(capped->largest, 0.2 * f);
    EXPECT_DOUBLE_EQ(capped->smallest, 0.05 * f);
    EXPECT_DOUBLE_EQ(capped->report_largest, capped->largest);

    // Another crease angle is another key.
    settings.crease_angle = 40.0;
    ASSERT_TRUE(analyse_size_target(sphere, settings, budget, nullptr, recorder, memo));
    // The tiny shift made by hand is gone, which shows that the surface was prepared anew.
    EXPECT_NE(memo.entry->work_surface.mesh.positions[0], kept + Vec3(1e-9, 0, 0));
}

// Sizes go in as lengths, one per vertex, and come out divided by the mean edge. No lookup is
// built unless they fall clearly below 1: 0.8 of the mean is not enough, 0.5 is.
TEST(SizeTargetTest, size_lookup_only_where_sizes_fall_well_below_the_mean_edge) {
    const WorkSurface surface = build_work_surface(fixtures::plane(8), {}, std::nullopt);
    const double mean = edge_length_stats(surface.mesh).mean;
    // Read from the prepared mesh and not from the input plane, as the sizes must match its
    // vertices one for one.
    const std::size_t n = surface.mesh.positions.size();
    const std::uint64_t triangles = surface.mesh.triangles.size();

    EXPECT_FALSE(build_size_lookup(surface, std::vector<double>(n, mean), triangles, 1000));
    EXPECT_FALSE(build_size_lookup(surface, std::vector<double>(n, 0.8 * mean), triangles, 1000));
    // One size short of the vertex count gives no lookup, even though the sizes differ from the
    // mean.
    EXPECT_FALSE(build_size_lookup(surface, std::vector<double>(n - 1, 0.1), triangles, 1000));

    const auto lookup =
        build_size_lookup(surface, std::vector<double>(n, 0.5 * mean), triangles, 100000);
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->mesh.positions, surface.mesh.positions);
    for (double s : lookup->sizes) EXPECT_DOUBLE_EQ(s, 0.5);

    // A limit of twice the triangles lets sizes fall to about 1/sqrt(2).
    const auto limited =
        build_size_lookup(surface, std::vector<double>(n, 0.1 * mean), triangles, 2 * triangles);
    ASSERT_TRUE(limited);
    EXPECT_NEAR(limited->sizes[0], 1.0 / std::sqrt(2.0), 1e-9);
    // With the limit at the triangles the sizes cannot fall below 0.75.
    EXPECT_FALSE(
        build_size_lookup(surface, std::vector<double>(n, 0.1 * mean), triangles, triangles));

    // At the ends of the doubles: a subnormal size asks for endless triangles
    // and is raised to the limit like any other; huge and NaN sizes refine
    // nothing.
    const double tiny = std::numeric_limits<double>::denorm_min();
    const auto raised =
        build_size_lookup(surface, std::vector<double>(n, tiny), triangles, 2 * triangles);
    ASSERT_TRUE(raised);
    EXPECT_NEAR(raised->sizes[0], 1.0 / std::sqrt(2.0), 1e-9);
    EXPECT_FALSE(build_size_lookup(surface, std::vector<double>(n, 1e300), triangles, 1000));
    EXPECT_FALSE(build_size_lookup(
        surface, std::vector<double>(n, std::numeric_limits<double>::quiet_NaN()), triangles,
        1000));
}

// The density is a factor on the triangle count: each side contributes 1 / s^2 and a triangle
// takes the mean of its three sides. Using the smaller end lets a single fine corner refine both
// sides that meet there.
TEST(SizeTargetTest, refined_density_takes_each_side_at_its_smaller_end) {
    // One triangle with one corner at half the length: two of its three
    // sides take 0.5, so it asks for (4 + 4 + 1) / 3 times the triangles.
    TriMesh one;
    one.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    one.triangles = {{0, 1, 2}};
    const std::vector<double> corner = {0.5, 1.0, 1.0};
    EXPECT_DOUBLE_EQ(refined_density(one, corner), 3.0);

    // Even sizes over a plane: 1 / size^2 everywhere.
    const TriMesh plane = fixtures::plane(8);
    EXPECT_DOUBLE_EQ(refined_density(plane, std::vector<double>(plane.positions.size(), 0.5)),
                     4.0);
    // A surface without area asks for what a plain preparation gives.
    TriMesh flat = one;
    // Moves the third corner onto the line through the other two. Triangle and sizes stay the
    // same, so the change from 3 to 1 comes from the lost area alone.
    flat.positions[2] = {2, 0, 0};
    EXPECT_DOUBLE_EQ(refined_density(flat, corner), 1.0);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
