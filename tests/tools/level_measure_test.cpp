/*
 * Pins how a level is judged against its source, from single numbers up to a whole result. Tables
 * check the verdict on one cage face and the advice for the level, where NaN and exact limits pick
 * the branch. The counting test shows how vertex statuses become the stuck share that the verdict
 * reads. The report tests compare full text, so line order and number format are part of the
 * contract. The last test reuses one LevelResult, so each call must clear what the previous one
 * left.
 */
#include "tools/level_measure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using namespace fixtures;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using V = CageVerdict;

TEST(LevelVerdict, FollowsTheRuleTable) {
    const LevelSettings s;  // target 0.05, stall 0.25, stuck 0.25
    struct Case {
        const char* what;
        double missing;
        std::optional<double> below;
        std::uint64_t stuck, corners;
        double overall;
        V expected;
    };
    // Denser needs missing strictly above overall, plus either a stall or too many stuck corners.
    // A stall means missing above (1 - 0.25) x below: 0.2 against 0.25 stalls, as the limit is
    // 0.1875, while 0.375 against 0.5 sits exactly on its limit and does not. Those two values are
    // exact in binary, so rounding cannot tip that row. NaN fails these comparisons, which leaves
    // AboveTarget.
    const Case cases[] = {
        {"exactly on target", 0.05, 1.0, 16, 16, 0.0, V::OnTarget},
        {"above, improving, not stuck", 0.2, 1.0, 0, 16, 0.1, V::AboveTarget},
        {"stalled and above overall", 0.2, 0.25, 0, 16, 0.1, V::Denser},
        {"stalled but not above overall", 0.2, 0.25, 0, 16, 0.2, V::AboveTarget},
        {"improved by exactly stall is not stalled", 0.375, 0.5, 0, 16, 0.1, V::AboveTarget},
        {"no level below never stalls", 0.2, std::nullopt, 0, 16, 0.1, V::AboveTarget},
        {"5 of 16 corners stuck", 0.2, std::nullopt, 5, 16, 0.1, V::Denser},
        {"4 of 16 corners stuck", 0.2, std::nullopt, 4, 16, 0.1, V::AboveTarget},
        {"NaN is never on target nor denser", kNaN, 0.0, 16, 16, 0.0, V::AboveTarget},
        {"NaN overall never lets it be denser", 0.2, 0.25, 16, 16, kNaN, V::AboveTarget},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cage_face_verdict(c.missing, c.below, c.stuck, c.corners, c.overall, s),
                  c.expected);
    }
}

TEST(LevelVerdict, CountsStuckCornersPerFaceOfEachCageFace) {
    // Four level faces of a 2 x 2 grid: faces 0, 1 in cage face 0, faces
    // 2, 3 in cage face 1. The middle vertex (4) is put back: it counts once
    // per face, so 2 of 8 corners each, which is not above 0.25 x 8; one
    // more not-found corner in cage face 1 makes it stuck.
    const PolyMesh grid = quad_grid(2);
    std::vector<LevelStatus> status(grid.positions.size(), LevelStatus::Moved);
    status[4] = LevelStatus::PutBack;
    // A corner of the grid belongs to one face, so this adds a single stuck corner: 3 of 8, above
    // the limit of 2.
    status[grid_vertex(2, 0, 2)] = LevelStatus::NotFound;
    // The last member, the figures of the level below, is empty: no face can stall, so the stuck
    // share alone decides.
    const CageAssignment cage{{0, 0, 1, 1}, 3, {}};
    const std::vector<double> missing = {0.2, 0.2, 0.2};
    const std::vector<V> verdicts =
        judge_cage_faces(grid.faces, status, cage, missing, 0.1, LevelSettings{});
    // Cage face 2 has no level face: no corners, nothing stuck.
    EXPECT_EQ(verdicts, (std::vector<V>{V::AboveTarget, V::Denser, V::AboveTarget}));

    // Level faces past the assignment's length are not counted.
    const CageAssignment short_cage{{1}, 2, {}};
    // Only level face 0 is assigned, and it gives cage face 1 four stuck corners of 4. The other
    // faces are just as stuck, yet cage face 0 must stay without corners.
    status.assign(status.size(), LevelStatus::NotFound);
    EXPECT_EQ(judge_cage_faces(grid.faces, status, short_cage, std::vector<double>{0.2, 0.2}, 0.1,
                               LevelSettings{}),
              (std::vector<V>{V::AboveTarget, V::Denser}));
}

TEST(LevelAdviceRule, FollowsTheTable) {
    const auto cage_of = [](std::vector<V> v) { return LevelCageResult{{}, std::move(v)}; };
    const LevelCageResult denser = cage_of({V::Denser, V::OnTarget, V::Denser});
    const LevelCageResult mixed = cage_of({V::Denser, V::AboveTarget});
    const LevelCageResult on = cage_of({V::OnTarget, V::OnTarget});
    const LevelCageResult none = cage_of({});
    struct Case {
        const char* what;
        double p99;
        const LevelCageResult* cage;
        LevelAdvice expected;
    };
    // Done needs p99 strictly below the target, while the verdict accepts equality, and it wins
    // over whatever the cage says. Denser needs at least one Denser face and no AboveTarget face.
    const Case cases[] = {
        {"below target", 0.04, &mixed, LevelAdvice::Done},
        {"at target is not done", 0.05, nullptr, LevelAdvice::More},
        {"NaN is not done", kNaN, nullptr, LevelAdvice::More},
        {"only denser and on-target", 0.05, &denser, LevelAdvice::Denser},
        {"one above-target face", 0.2, &mixed, LevelAdvice::More},
        {"no denser face", 0.2, &on, LevelAdvice::More},
        {"no cage faces", 0.2, &none, LevelAdvice::More},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(advise_level(0.05, c.p99, c.cage), c.expected);
    }
}

TEST(LevelReport, WithoutMeasureHasOnlyCountsAndSeconds) {
    LevelResult r;
    r.positions.assign(5, Vec3(0, 0, 0));
    r.status = {LevelStatus::Held, LevelStatus::Moved, LevelStatus::Held, LevelStatus::PutBack,
                LevelStatus::Reached};
    r.seconds = 0.0126;
    EXPECT_EQ(level_report(r),
              "vertices = 5\nmoved = 1\non_line = 0\nreached = 1\nnot_found = 0\nput_back = 1\n"
              "held = 2\nseconds = 0.013\n");
}

TEST(LevelReport, WritesEveryFigureInOrder) {
    LevelResult r;
    r.positions.assign(2, Vec3(0, 0, 0));
    r.status = {LevelStatus::OnLine, LevelStatus::NotFound};
    LevelStats m;
    m.missing_p99 = 0.25;
    m.missing_p50 = kNaN;
    m.missing_p999 = 3e-5;
    m.stretched = 7;
    m.longest_over_median = std::numeric_limits<double>::infinity();
    r.measure = m;
    // A Denser face is above target too, so it counts in both lines: one denser face, two
    // above-target faces.
    r.cage = LevelCageResult{{0.3, 0.0, 0.2}, {V::Denser, V::OnTarget, V::AboveTarget}};
    r.advice = LevelAdvice::More;
    r.seconds = 2;
    EXPECT_EQ(level_report(r),
              "vertices = 2\nmoved = 0\non_line = 1\nreached = 0\nnot_found = 1\nput_back = 0\n"
              "held = 0\nmissing_p99 = 0.25\nmissing_p50 = NaN\nmissing_p999 = 0.00003\n"
              "stretched = 7\nlongest_over_median = inf\nadvice = more\ndenser_faces = 1\n"
              "above_target_faces = 2\nseconds = 2.000\n");
}

TEST(LevelMeasure, LevelOnItsSourceIsDoneAndSamplesZeroMeasuresNothing) {
    // A 2 x 2 quad level lying exactly on its flat source.
    const TriMesh source = plane(2);
    const PolyMesh level = quad_grid(2);
    LevelResult r;
    r.positions = level.positions;
    r.status.assign(level.positions.size(), LevelStatus::Moved);
    const CageAssignment cage{{0, 0, 1, 1}, 2, {}};

    measure_and_advise(source, level, LevelSettings{.samples = 500}, &cage, r);
    ASSERT_TRUE(r.measure && r.cage);
    EXPECT_LT(r.measure->missing_p999, 1e-9);
    EXPECT_EQ(r.cage->missing.size(), 2u);
    EXPECT_EQ(r.cage->verdicts, (std::vector<V>{V::OnTarget, V::OnTarget}));
    EXPECT_EQ(r.advice, LevelAdvice::Done);

    // The same level lifted by 10% of the diagonal misses all of it.
    PolyMesh lifted = level;
    for (Vec3& p : lifted.positions) p.z() += 0.1 * std::sqrt(8.0);
    // The figures are percent of the diagonal, so this lift reads as 10. r.positions still holds
    // the flat level, which shows that the mesh passed in is what gets measured. The null cage
    // must also clear the first call's cage result.
    measure_and_advise(source, lifted, LevelSettings{.samples = 500}, nullptr, r);
    ASSERT_TRUE(r.measure);
    EXPECT_NEAR(r.measure->missing_p50, 10.0, 1e-9);
    EXPECT_FALSE(r.cage);
    EXPECT_EQ(r.advice, LevelAdvice::More);

    // Zero samples must reset all three results even though a cage is given.
    measure_and_advise(source, level, LevelSettings{.samples = 0}, &cage, r);
    EXPECT_FALSE(r.measure);
    EXPECT_FALSE(r.cage);
    EXPECT_EQ(r.advice, LevelAdvice::None);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
