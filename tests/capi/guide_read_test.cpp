/*
 * Checks how raw host arrays become curves and poles, or an error text, before any remeshing sees
 * them. Results travel as a ReadResult that holds either the value or a string, which value_of and
 * error_of unpack. The tests cover how counts split a shared point array, what absent arrays mean,
 * which sizes and indices are refused, and how guide edges are chained and joined behind drawn
 * curves.
 */
#include "guide_read.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quorvel::capi {
namespace {
namespace QUORVEL_UNITY_ID {

template <class T>
std::string error_of(const ReadResult<T>& r) {
    // The fallback text makes an unexpected success show up as a readable mismatch in EXPECT_EQ.
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "(no error)";
}

template <class T>
const T& value_of(const ReadResult<T>& r) {
    // ADD_FAILURE records the error text but does not stop; the std::get below then throws and
    // ends the test. The returned reference points into r, so a caller that passes a temporary has
    // to copy the value in the same expression, as the const auto locals do.
    if (!std::holds_alternative<T>(r)) ADD_FAILURE() << std::get<std::string>(r);
    return std::get<T>(r);
}

// x of point i is i, so each curve shows which points it took.
const float kPoints[] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};

TEST(GuideReadTest, curves_take_their_points_in_turn_with_their_flags) {
    // The counts add up to the four points: curve 0 takes points 0 and 1, curve 1 none, curve 2
    // point 2 and curve 3 point 3.
    const std::uint32_t counts[] = {2, 0, 1, 1};
    // 5 sets bits 0 and 2, read back as closed and may_let_go; 2 sets bit 1, read back as sharp.
    const std::uint8_t flags[] = {5, 8, 2, 7};
    const auto curves = value_of(read_curves(kPoints, counts, flags, 4));
    ASSERT_EQ(curves.size(), 4u);
    EXPECT_EQ(curves[0], curve_from_flags({Vec3(0, 0, 0), Vec3(1, 0, 0)}, 5));
    EXPECT_TRUE(curves[0].closed && curves[0].may_let_go && !curves[0].sharp);
    EXPECT_EQ(curves[1], Curve{});  // bit 3 means nothing; no points is passed on
    EXPECT_EQ(curves[2], curve_from_flags({Vec3(2, 0, 0)}, 2));
    EXPECT_TRUE(curves[2].sharp && curves[2].is_locked());
    EXPECT_EQ(curves[3].points, std::vector<Vec3>{Vec3(3, 0, 0)});

    // Without flags every curve is open, held and not a guide edge.
    const auto plain = value_of(read_curves(kPoints, counts, nullptr, 4));
    ASSERT_EQ(plain.size(), 4u);
    for (const Curve& c : plain) EXPECT_TRUE(!c.closed && !c.sharp && c.is_locked());
}

TEST(GuideReadTest, absent_arrays_give_no_curves_or_poles) {
    const std::uint32_t counts[] = {1, 1, 1};
    const std::uint8_t valences[] = {4};
    EXPECT_TRUE(value_of(read_curves(kPoints, nullptr, nullptr, 3)).empty());
    EXPECT_TRUE(value_of(read_curves(nullptr, counts, nullptr, 3)).empty());
    EXPECT_TRUE(value_of(read_curves(kPoints, counts, nullptr, 0)).empty());
    // A bad valence is not looked at when the poles are not read.
    EXPECT_TRUE(value_of(read_poles(nullptr, valences, 1)).empty());
    EXPECT_TRUE(value_of(read_poles(kPoints, valences, 0)).empty());
}

TEST(GuideReadTest, poles_need_valence_three_or_five) {
    const std::uint8_t good[] = {3, 5};
    const auto poles = value_of(read_poles(kPoints, good, 2));
    EXPECT_EQ(poles, (std::vector<Pole>{{Vec3(0, 0, 0), 3}, {Vec3(1, 0, 0), 5}}));
    // Two entries are bad, and the error names the earlier one, 4 rather than 6.
    const std::uint8_t bad[] = {3, 4, 6};
    EXPECT_EQ(error_of(read_poles(kPoints, bad, 3)), "a pole of valence 4: only 3 and 5 can be placed");
}

// Each case gives arrays far shorter than their counts claim: the check must
// come before any of them is read past its end.
TEST(GuideReadTest, counts_are_bounded_before_arrays_are_read) {
    // The sum is 2 * 4294967295 = 8589934590. Added up in 32 bits it would wrap to 4294967294,
    // exactly the allowed maximum, and pass.
    const std::uint32_t huge_counts[] = {0xFFFFFFFF, 0xFFFFFFFF};
    const std::uint32_t one_count[] = {1};
    const std::uint8_t one_valence[] = {3};
    const std::uint32_t one_edge[] = {0, 1};
    // Edge (0, 1) is valid in this mesh, so only the edge count can be refused.
    const TriMesh mesh{.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0)}, .triangles = {}};
    const std::size_t too_many = std::numeric_limits<std::size_t>::max() / 2;
    EXPECT_EQ(error_of(read_curves(kPoints, huge_counts, nullptr, 2)),
              "the curve arrays are too large (8589934590 points; at most 4294967294)");
    EXPECT_EQ(error_of(read_curves(kPoints, one_count, nullptr, too_many)),
              "the curve arrays are too large (9223372036854775807 curves; at most 2147483647)");
    EXPECT_EQ(error_of(read_poles(kPoints, one_valence, too_many)),
              "the pole arrays are too large (9223372036854775807 poles; at most 2147483647)");
    EXPECT_EQ(error_of(read_guide_edge_curves(one_edge, too_many, mesh)),
              "the guide edge array is too large (9223372036854775807 edges; at most 2147483647)");
}

TEST(GuideReadTest, guide_edges_become_loose_guide_curves_after_the_drawn_ones) {
    TriMesh mesh;
    // Every vertex gets a position of its own, so comparing points tells which vertices a curve
    // took.
    for (int v = 0; v < 10; ++v) mesh.positions.push_back(Vec3(v, 10 * v, 0));
    const std::uint32_t loop[] = {5, 7, 7, 9, 9, 5};
    const auto chained = value_of(read_guide_edge_curves(loop, 3, mesh));
    ASSERT_EQ(chained.size(), 1u);
    EXPECT_EQ(chained[0].points, (std::vector<Vec3>{mesh.positions[5], mesh.positions[7],
                                                    mesh.positions[9]}));
    EXPECT_TRUE(chained[0].closed && chained[0].sharp && chained[0].may_let_go);

    // Vertex 1 has three edges, so the star splits there into three open curves; the last is 1 to
    // 3.
    const std::uint32_t star[] = {0, 1, 1, 2, 1, 3};
    const auto open = value_of(read_guide_edge_curves(star, 3, mesh));
    ASSERT_EQ(open.size(), 3u);
    EXPECT_FALSE(open[0].closed);
    EXPECT_EQ(open[2].points, (std::vector<Vec3>{mesh.positions[1], mesh.positions[3]}));

    // The curves of the first argument keep the front: index 0 is the drawn one and open[0] to
    // open[2] move to 1 to 3.
    const auto joined = value_of(join_curves({Curve{}}, open));
    ASSERT_EQ(joined.size(), 4u);
    EXPECT_EQ(joined[0], Curve{});
    EXPECT_EQ(joined[3], open[2]);

    EXPECT_TRUE(value_of(read_guide_edge_curves(nullptr, 3, mesh)).empty());
    // The first case hides its fault behind a good edge, so every edge has to be checked, not just
    // the first. The other two put 10, the first index past ten vertices, at either end of an
    // edge.
    const std::uint32_t bad_edges[][4] = {{0, 1, 2, 2}, {0, 10, 0, 1}, {10, 0, 0, 1}};
    const char* messages[] = {"edge (2, 2) is not an edge of a mesh of 10 vertices",
                              "edge (0, 10) is not an edge of a mesh of 10 vertices",
                              "edge (10, 0) is not an edge of a mesh of 10 vertices"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(error_of(read_guide_edge_curves(bad_edges[i], 2, mesh)), messages[i]);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel::capi
