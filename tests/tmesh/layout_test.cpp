/*
 * Checks the helpers that read a finished layout or its walls: numbering the sides of a patch,
 * naming node kinds, averaging surface normals along a stretch of wall and finding sharp turns.
 * Patches are made from bare turn lists, with no mesh behind them. The normal and turn tests share
 * a strip folded at x = 2, whose wall segments are laid out by hand, so the expected angles follow
 * directly from the fold.
 */
#include "tmesh/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

Patch make_patch(std::uint64_t kind, std::vector<std::uint8_t> turns) {
    Patch p;
    p.kind = kind;
    // Gives the boundary one distinct entry per turn. This has to come before the move below,
    // which would leave no turns to count.
    for (std::size_t i = 0; i < turns.size(); ++i) p.boundary.push_back(std::uint32_t(2 * i));
    p.turns = std::move(turns);
    return p;
}

TEST(LayoutTest, patch_sides_number_from_the_element_after_the_first_corner) {
    struct Case {
        const char* what;
        std::uint64_t kind;
        std::vector<std::uint8_t> turns;
        std::optional<std::vector<std::uint8_t>> sides;
    };
    // A turn of 1 is a corner and 2 goes straight on; a turn belongs to the end of its element.
    // For {1, 2, 1, 1, 1}, element 0 closes side 3, its corner opens side 0 for elements 1 and 2,
    // and the next two corners open sides 1 and 2, giving {3, 0, 0, 1, 2}.
    const Case cases[] = {
        {"plain rectangle", 1, {1, 1, 1, 1}, std::vector<std::uint8_t>{3, 0, 1, 2}},
        {"first element ends at a corner", 1, {1, 2, 1, 1, 1},
         std::vector<std::uint8_t>{3, 0, 0, 1, 2}},
        {"straight-on elements share a side", 1, {2, 1, 2, 1, 1, 2, 1},
         std::vector<std::uint8_t>{3, 3, 0, 0, 1, 2, 2}},
        {"not a rectangle even with four corners", 0, {1, 1, 1, 1}, std::nullopt},
        {"no turns", 1, {}, std::nullopt},
        {"no corner", 1, {2, 2, 2, 2}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(patch_sides(make_patch(c.kind, c.turns)), c.sides);
    }
}

TEST(LayoutTest, node_kinds_have_their_names) {
    EXPECT_EQ(node_kind_name(NodeKind::Singularity), "singularity");
    EXPECT_EQ(node_kind_name(NodeKind::Corner), "corner");
    EXPECT_EQ(node_kind_name(NodeKind::Junction), "junction");
}

// A strip of triangles along x folded up about the line x = 2 by `degrees`:
// triangles 2i and 2i + 1 cover [i, i + 1].
struct FoldedStrip {
    TriMesh mesh;
    std::vector<TraceSegment> segments;
};

FoldedStrip folded_strip(double degrees, int units) {
    FoldedStrip s;
    const double a = degrees / 57.29577951308232;
    // Keeps lengths along the strip: at 90 degrees, x = 3 lands at (2, y, 1), still one unit past
    // the fold. A position along the wall therefore equals the flat x.
    auto point = [&](double x, double y) {
        if (x <= 2.0) return Vec3(x, y, 0.0);
        const double d = x - 2.0;
        return Vec3(2.0 + d * std::cos(a), y, d * std::sin(a));
    };
    for (int i = 0; i <= units; ++i) {
        s.mesh.positions.push_back(point(i, 0.0));
        s.mesh.positions.push_back(point(i, 1.0));
    }
    for (std::uint32_t i = 0; i < std::uint32_t(units); ++i) {
        s.mesh.triangles.push_back({2 * i, 2 * i + 2, 2 * i + 3});
        s.mesh.triangles.push_back({2 * i, 2 * i + 3, 2 * i + 1});
        // Eight pieces of 1/8 per unit, alternating between its two triangles.
        for (std::uint32_t j = 0; j < 8; ++j) {
            const double x = i + j / 8.0;
            // Both triangles of a unit lie in one plane, so switching between them leaves the
            // normal unchanged.
            s.segments.push_back({{x, 0.5}, 0.125, x, 2 * i + j % 2, 0});
        }
    }
    return s;
}

TEST(LayoutTest, mean_normal_weights_the_segments_by_their_overlap) {
    const FoldedStrip s = folded_strip(90.0, 4);
    const SpanNormal flat = mean_normal_over_span(s.segments, s.mesh, 0.0, 2.0);
    // Two units of eight pieces each. The piece that starts at 2.0 merely touches the span and is
    // not counted.
    EXPECT_EQ(flat.segments, 16u);
    EXPECT_NEAR(flat.normal.z(), 1.0, 1e-12);

    // Half a unit on each side of the fold: equal weights, so 45 degrees.
    const SpanNormal across = mean_normal_over_span(s.segments, s.mesh, 1.5, 2.5);
    EXPECT_EQ(across.segments, 8u);
    EXPECT_NEAR(across.normal.z(), std::sqrt(0.5), 1e-12);
    // Past the fold the normal is (-1, 0, 0), before it (0, 0, 1); their equal mix, scaled to
    // length one, has -sqrt(0.5) in x and sqrt(0.5) in z.
    EXPECT_NEAR(across.normal.x(), -std::sqrt(0.5), 1e-12);

    const SpanNormal none = mean_normal_over_span(s.segments, s.mesh, 5.0, 6.0);
    EXPECT_EQ(none.segments, 0u);
    // The strip ends at 4, so nothing overlaps; the result is a zero vector, not the NaN that
    // scaling an empty sum would give.
    EXPECT_EQ(none.normal, Vec3::Zero());

    // A NaN bound is no bound: the whole wall before 1.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(mean_normal_over_span(s.segments, s.mesh, nan, 1.0).segments, 8u);
    // Before the wall's start only what exists is seen.
    EXPECT_EQ(mean_normal_over_span(s.segments, s.mesh, -0.5, 0.0).segments, 0u);
}

TEST(LayoutTest, sharp_turns_need_a_large_angle_sum_and_a_large_measured_turn) {
    struct Case {
        const char* what;
        double fold_deg;
        FoldStretch stretch;
        std::size_t turns;
    };
    // The fourth number of each stretch is the third times its position: 90 * 2 = 180, 90 * 0.2 =
    // 18. The third row keeps the right-angle strip and lowers just the sums, so the measured turn
    // alone is not enough.
    const Case cases[] = {
        {"a right-angle fold", 90.0, {2.0, 2.0, 90.0, 180.0}, 1},
        {"a gentle fold", 20.0, {2.0, 2.0, 20.0, 40.0}, 0},
        {"a small angle sum", 90.0, {2.0, 2.0, 29.0, 58.0}, 0},
        // Half a unit before the start sees only two segments.
        {"too near the start", 90.0, {0.2, 0.2, 90.0, 18.0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FoldedStrip s = folded_strip(c.fold_deg, 4);
        const std::vector<SharpTurn> turns = sharp_turns({&c.stretch, 1}, s.segments, s.mesh);
        // Has to stop the test on a mismatch, since turns[0] is read below.
        ASSERT_EQ(turns.size(), c.turns);
        if (c.turns == 1) {
            EXPECT_DOUBLE_EQ(turns[0].at, 2.0);
            EXPECT_NEAR(turns[0].angle, c.fold_deg, 1e-9);
        }
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
