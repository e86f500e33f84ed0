/*
 * Checks how a merged polygon comes to be accepted: which of its corners other edges hold, whether
 * a candidate outline passes, and which components fail once the faces are final. The tests lay
 * out small outlines by hand in one plane and describe the edges around them by two adjacency
 * maps, one of feature edges and one of all edges. The first two tests hand both maps over in an
 * AcceptanceContext, while the last passes them straight to the final check.
 */
#include "ngons/acceptance.hpp"

#include <numbers>
#include <string>

#include <gtest/gtest.h>

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// A tenth of a degree in radians, about 0.00175.
const double kMaxTurn = 0.1 * std::numbers::pi / 180.0;

// The plane z = 0 seen from +z, so outlines given counter-clockwise in x and y have positive area
// about its normal.
const PolygonPlane kPlane = make_polygon_plane(Vec3::UnitZ(), Vec3::Zero());

std::vector<Vec3> in_plane(std::initializer_list<std::pair<double, double>> points) {
    std::vector<Vec3> out;
    for (const auto& [x, y] : points) out.push_back(Vec3(x, y, 0));
    return out;
}

// Enters each edge at both ends without removing repeats. Indices are not checked, so n must
// exceed every vertex named in the list.
VertexAdjacency adjacency(std::size_t n, std::initializer_list<VertexPair> edges) {
    VertexAdjacency map(n);
    for (const auto& [a, b] : edges) {
        map[a].push_back(b);
        map[b].push_back(a);
    }
    return map;
}

// The order within a pair must not matter: one case below dissolves (4, 0) where the adjacency was
// given (0, 4).
EdgeKeyMap edges(std::initializer_list<VertexPair> pairs) {
    return edge_set(std::vector<VertexPair>(pairs));
}

// The unit square 0-1-2-3 with an ordinary edge (0, 4), a feature edge
// (1, 5), and nothing else at corners 2 and 3 besides the square's sides.
TEST(AcceptanceTest, corner_flags_tell_where_other_edges_hold_a_corner) {
    const std::vector<Vec3> positions =
        in_plane({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, -1}, {2, -1}});
    const VertexAdjacency all =
        adjacency(6, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 5}});
    const VertexAdjacency feature = adjacency(6, {{1, 5}, {2, 3}});
    const AcceptanceContext context{positions, kMaxTurn, feature, all};
    const std::vector<std::uint32_t> square = {0, 1, 2, 3};

    // The two edge sets take edges out of consideration at a corner. A flag of 0 is expected only
    // where an ordinary edge other than the square's sides remains and no feature edge does.
    struct Case {
        std::string what;
        EdgeKeyMap dissolved;
        EdgeKeyMap interior;
        std::vector<std::uint8_t> flags;
    };
    const Case cases[] = {
        // Corner 0: only an ordinary edge meets it; corner 1: a feature edge;
        // corners 2 and 3: their own sides only, the feature side (2, 3)
        // being one of them.
        {"as given", edges({}), edges({}), {0, 1, 1, 1}},
        {"the ordinary edge dissolved", edges({{4, 0}}), edges({}), {1, 1, 1, 1}},
        {"the ordinary edge inside the proposal", edges({}), edges({{0, 4}}), {1, 1, 1, 1}},
        {"the feature edge dissolved", edges({{1, 5}}), edges({}), {0, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(merge_corner_flags(context, square, c.dissolved, c.interior), c.flags);
    }
}

TEST(AcceptanceTest, a_proposal_passes_by_shape_or_by_both_smoothing_runs) {
    // Every corner has one more ordinary edge, to a vertex far off, so no
    // corner is held unless the case says otherwise.
    struct Case {
        std::string what;
        std::vector<Vec3> points;
        bool accepted;
    };
    // Both reflex corners turn right far beyond kMaxTurn, by about 5.7 degrees for a rise of 0.05
    // and 22.6 for 0.2, yet only the first is accepted. The L turns right by 90 degrees at (1, 1).
    const Case cases[] = {
        {"a square", in_plane({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), true},
        {"a slight reflex corner", in_plane({{0, 0}, {1, 0.05}, {2, 0}, {2, 1}, {0, 1}}), true},
        {"a reflex corner that folds when held",
         in_plane({{0, 0}, {1, 0.2}, {2, 0}, {2, 1}, {0, 1}}), false},
        {"an L", in_plane({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}), false},
        {"clockwise", in_plane({{0, 0}, {0, 1}, {1, 1}, {1, 0}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t n = static_cast<std::uint32_t>(c.points.size());
        std::vector<Vec3> positions = c.points;
        std::vector<std::uint32_t> corners;
        // Corners take the numbers 0 to n - 1 and the far vertex of corner i is n + i, hence twice
        // n entries.
        VertexAdjacency all(2 * n);
        for (std::uint32_t i = 0; i < n; ++i) {
            corners.push_back(i);
            // The lift by 1 keeps the far vertex of a corner at the origin from landing on the
            // corner itself.
            positions.push_back(c.points[i] * 10.0 + Vec3(0, 0, 1));
            // Next corner, previous corner, far vertex: corner 0 of a square gets 1, 3 and 4.
            // Adding n before subtracting 1 keeps the unsigned index from wrapping at i = 0.
            for (const std::uint32_t w : {(i + 1) % n, (i + n - 1) % n, n + i})
                all[i].push_back(w);
        }
        const VertexAdjacency feature(2 * n);
        const AcceptanceContext context{positions, kMaxTurn, feature, all};
        EXPECT_EQ(accept_merged_polygon(context, kPlane, corners, edges({}), edges({})),
                  c.accepted);
    }
}

// The final check looks only at alive merged faces, and names the component
// of each one that fails.
TEST(AcceptanceTest, the_final_check_names_the_components_of_failing_merged_faces) {
    // Points 0 to 5 outline an L with its reflex corner at 3, points 6 to 9 a square that passes
    // in every case.
    const std::vector<Vec3> positions =
        in_plane({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}, {5, 0}, {6, 0}, {6, 1}, {5, 1}});
    const std::vector<std::vector<std::uint32_t>> faces = {
        {0, 1, 2, 3, 4, 5}, {6, 7, 8, 9}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}};
    // The L is face 0, 2 and 3, whose components are 3, 0 and 2; the square belongs to component
    // 1, which must never be named.
    const std::vector<std::uint32_t> components = {3, 1, 0, 2};
    const std::vector<std::optional<PolygonPlane>> planes(4, kPlane);
    // This one map serves as both the feature and the full adjacency below. The three copies of
    // the L enter their sides again, so its corners list each neighbour three times.
    VertexAdjacency final_adjacency(positions.size());
    for (const auto& face : faces)
        for (std::size_t k = 0; k < face.size(); ++k) {
            final_adjacency[face[k]].push_back(face[(k + 1) % face.size()]);
            final_adjacency[face[(k + 1) % face.size()]].push_back(face[k]);
        }
    struct Case {
        std::string what;
        std::vector<std::uint8_t> alive;
        std::vector<std::uint8_t> merged;
        std::set<std::uint32_t> failing;
    };
    const Case cases[] = {
        {"all merged", {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 2, 3}},
        {"the Ls not merged", {1, 1, 1, 1}, {0, 1, 0, 0}, {}},
        {"the Ls not alive", {0, 1, 0, 0}, {1, 1, 1, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check_merged_faces(faces, c.alive, c.merged, components, planes,
                                     final_adjacency, final_adjacency, positions, kMaxTurn),
                  c.failing);
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
