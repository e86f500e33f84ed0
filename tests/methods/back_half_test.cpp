/*
 * Exercises run_back_half and two helpers, line_snap_distance and store_result_edges, on a flat
 * plane whose quad grid lies exactly on the input. The relaxation is passed in as a callable, so
 * the tests hand over RelaxCalls, a stub that counts its calls and leaves the mesh alone; position
 * changes could then come only from fitting. A LogRecorder receives the stages and records in
 * order and can also force a stop at a named stage. The work surface decides through its hard
 * edges whether line targets exist at all.
 */
#include "methods/back_half.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/log_recorder.hpp"
#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

using fixtures::grid_vertex;
using test::LogRecorder;

// The plane, the quad grid and the grid_vertex calls share this size, because vertex numbers
// computed from it are used on both meshes.
constexpr std::uint32_t kN = 4;

// The 4 x 4 plane as its own work surface, with the hard edges given.
WorkSurface plane_surface(std::vector<VertexPair> hard_edges) {
    return build_work_surface(fixtures::plane(kN), std::move(hard_edges), std::nullopt);
}

// The grid line x = 2 from bottom to top, as hard edges of the plane.
std::vector<VertexPair> middle_line() {
    // For kN = 4 this gives four edges, (2, 0)-(2, 1) up to (2, 3)-(2, 4). Order and direction
    // matter, since the result's hard edges are compared with this list as a whole.
    std::vector<VertexPair> edges;
    for (std::uint32_t j = 0; j < kN; ++j)
        edges.push_back({grid_vertex(kN, 2, j), grid_vertex(kN, 2, j + 1)});
    return edges;
}

// A relaxation that moves nothing and tells how it was called.
struct RelaxCalls {
    int calls = 0;
    bool had_targets = false;
    // The returned callable holds a pointer to this object, so the RelaxCalls must outlive each
    // use of it.
    RelaxOperation operation() {
        return [this](PolyMesh&, const Bvh& tree, const LineTargets* targets) {
            ++calls;
            // Overwritten on each call, so after several calls it tells only about the last one.
            had_targets = targets != nullptr;
            EXPECT_FALSE(tree.nodes.empty());
        };
    }
};

TEST(BackHalfTest, fitting_runs_with_its_stage_and_record_only_for_a_positive_volume_share) {
    // Zero, negative and NaN shares must all skip fitting. A NaN compares false with everything,
    // so a test written as "not <= 0" would wrongly let it through.
    const struct {
        double volume_fit;
        std::vector<std::string> events;
    } cases[] = {
        {0.0, {"stage relaxation"}},
        {-1.0, {"stage relaxation"}},
        {std::numeric_limits<double>::quiet_NaN(), {"stage relaxation"}},
        {0.5, {"stage relaxation", "record relaxation/quads", "stage fitting"}},
    };
    const TriMesh input = fixtures::plane(kN);
    const WorkSurface surface = plane_surface({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume_fit);
        LogRecorder recorder;
        RelaxCalls relax;
        PolyMesh quads = fixtures::quad_grid(kN);
        auto half = run_back_half(quads, input, surface,
                                  {.edge_length = 1.0, .volume_fit = c.volume_fit},
                                  relax.operation(), recorder);
        ASSERT_TRUE(half) << display_error(half.error());
        EXPECT_EQ(recorder.events, c.events);
        EXPECT_EQ(relax.calls, 1);
        // The grid lies on the input: fitting leaves it where it is.
        EXPECT_EQ(quads.positions, fixtures::quad_grid(kN).positions);
        EXPECT_EQ(half->n_unsettled_faces, 0u);
    }
}

TEST(BackHalfTest, line_targets_come_from_the_hard_edges_and_carry_the_held_vertices) {
    const TriMesh input = fixtures::plane(kN);
    // Both held vertices lie on the line x = 2, so they fit the second case; in the first there is
    // no line to hold them to.
    const MarkedVertices held{.on_line = {grid_vertex(kN, 2, 1)}, .fixed = {grid_vertex(kN, 2, 0)}};
    const struct {
        const char* what;
        std::vector<VertexPair> hard_edges;
        bool has_targets;
    } cases[] = {
        {"no hard edges: the held vertices are dropped", {}, false},
        {"a line down the middle", middle_line(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogRecorder recorder;
        RelaxCalls relax;
        PolyMesh quads = fixtures::quad_grid(kN);
        auto half = run_back_half(quads, input, plane_surface(c.hard_edges),
                                  {.held_vertices = held, .edge_length = 2.0, .volume_fit = 1.0},
                                  relax.operation(), recorder);
        ASSERT_TRUE(half) << display_error(half.error());
        EXPECT_EQ(relax.had_targets, c.has_targets);
        ASSERT_EQ(half->line_targets.has_value(), c.has_targets);
        // The result's edges along the line are its hard edges.
        std::vector<VertexPair> expected;
        if (c.has_targets) {
            expected = middle_line();
            ASSERT_TRUE(half->line_targets->marked);
            EXPECT_EQ(half->line_targets->marked->on_line, held.on_line);
            EXPECT_EQ(half->line_targets->marked->fixed, held.fixed);
            // 0.35 times the edge length of 2.0, as no size scale below one shortens it.
            EXPECT_DOUBLE_EQ(half->line_targets->snap_distance, 0.7);
        }
        EXPECT_EQ(half->edges.hard_edges, expected);
        EXPECT_TRUE(half->edges.guide_edges.empty());
    }
}

TEST(BackHalfTest, snap_distance_shrinks_with_the_smallest_size_scale_below_one) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The base is 0.35 * 4 = 1.4. Scales of 2 and 3 do not lengthen it, a smallest scale of 0.5
    // halves it to 0.7, and NaN entries are passed over, so {nan, 0.25} gives 0.35 and {nan} alone
    // stays at 1.4.
    const struct {
        std::vector<double> size_scale;
        double distance;
    } cases[] = {
        {{}, 0.35 * 4.0},
        {{2.0, 3.0}, 0.35 * 4.0},
        {{1.5, 0.5, 0.8}, 0.35 * 4.0 * 0.5},
        {{nan, 0.25}, 0.35 * 4.0 * 0.25},
        {{nan}, 0.35 * 4.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(line_snap_distance(4.0, c.size_scale), c.distance);
}

TEST(BackHalfTest, a_stop_at_either_stage_ends_the_back_half_with_it) {
    const TriMesh input = fixtures::plane(kN);
    const WorkSurface surface = plane_surface({});
    // The stop takes effect when the stage is announced, before its work: stopping at relaxation
    // leaves the stub uncalled, while stopping at fitting comes after its one call.
    const struct {
        const char* stage;
        int relax_calls;
    } cases[] = {{"relaxation", 0}, {"fitting", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        LogRecorder recorder;
        recorder.stop_at = c.stage;
        RelaxCalls relax;
        PolyMesh quads = fixtures::quad_grid(kN);
        // The positive volume share is needed here, as otherwise the fitting stage would not be
        // entered and the second case could not stop.
        auto half = run_back_half(quads, input, surface, {.edge_length = 1.0, .volume_fit = 1.0},
                                  relax.operation(), recorder);
        ASSERT_FALSE(half);
        EXPECT_EQ(half.error().kind(), ErrorKind::Stopped);
        EXPECT_EQ(relax.calls, c.relax_calls);
    }
}

TEST(BackHalfTest, stored_result_edges_replace_the_output_lists) {
    // The lists start with old entries so that replacing can be told from appending; guide_edges
    // must end up empty because the new edges have none.
    RemeshOutput output;
    output.hard_edges = {{7, 8}};
    output.guide_edges = {{7, 8}};
    output.curve_edges = {{7, 8, 0}};
    ResultEdges edges;
    edges.hard_edges = {{0, 1}, {1, 2}};
    edges.sharp_curve_edges = {{1, 2}};
    // The ends are given in descending order and must be stored ascending, with the curve number 3
    // kept in last place.
    edges.curve_edges = {{2, 1, 3}};
    store_result_edges(edges, output);
    EXPECT_EQ(output.hard_edges, edges.hard_edges);
    EXPECT_EQ(output.sharp_curve_edges, edges.sharp_curve_edges);
    EXPECT_TRUE(output.guide_edges.empty());
    EXPECT_TRUE(output.creases.empty());
    EXPECT_EQ(output.curve_edges, (std::vector<CurveEdge>{{1, 2, 3}}));
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
