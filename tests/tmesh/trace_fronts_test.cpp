#include "tmesh/trace_fronts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/grid_map_fixtures.hpp"
#include "support/mesh_fixtures.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

// plane(4) mapped by x and y: vertex (i, j) is j * 5 + i.
struct PlaneFronts {
    TriMesh mesh = fixtures::plane(4);
    GridMap map = fixtures::planar_map(mesh);
    Topology topology = build_topology(mesh);
    SurfaceWalker walker =
        new_surface_walker(mesh, topology, map.uv, map.cut_graph.cut, map.cut_graph.transition);

    TraceState state(std::vector<std::uint32_t> singular_vertices, double limit,
                     bool debug_lost = false) const {
        std::vector<std::uint8_t> singular(mesh.positions.size(), 0);
        for (const std::uint32_t v : singular_vertices) singular[v] = 1;
        const std::vector<std::uint8_t> walls(3 * mesh.triangles.size(), 0);
        return create_trace_state(walker, singular, walls, limit, debug_lost);
    }
};

std::uint32_t vertex(std::uint32_t i, std::uint32_t j) { return j * 5 + i; }

// The trace leaving `node` along the grid direction `code` of the plain map.
std::uint32_t trace_from(const std::vector<Trace>& traces, std::uint32_t node, std::uint8_t code) {
    for (std::uint32_t i = 0; i < traces.size(); ++i) {
        const Trace& t = traces[i];
        if (t.start_node != node || t.segments.empty()) continue;
        if (t.segments[0].code == code) return i;
    }
    return kNone;
}

TEST(TraceFrontsTest, traces_of_one_node_do_not_stop_on_each_others_first_pieces) {
    const PlaneFronts f;
    TraceState s = f.state({vertex(2, 2)}, 100.0);
    ASSERT_EQ(s.nodes.size(), 1u);
    EXPECT_EQ(s.nodes[0].period, 4.0);
    ASSERT_EQ(s.traces.size(), 4u);
    run_trace_fronts(s);
    const TracedWalls out = finish_traces(std::move(s));
    // Each runs the two units to the border, where it is lost.
    for (const Trace& t : out.traces) {
        EXPECT_FALSE(t.end);
        EXPECT_DOUBLE_EQ(t.length, 2.0);
    }
    EXPECT_EQ(out.traces_without_end, 4u);
    EXPECT_EQ(out.overlaps, 0u);
}

TEST(TraceFrontsTest, a_trace_arriving_along_a_running_spoke_merges_with_it) {
    const PlaneFronts f;
    TraceState s = f.state({vertex(1, 2), vertex(2, 2)}, 100.0);
    run_trace_fronts(s);
    const TracedWalls out = finish_traces(std::move(s));
    // Traces are only cut into pieces as they move, so find them by their
    // first piece: +u from node 0 merged with the -u spoke of node 1, which
    // never moved.
    const std::uint32_t a = trace_from(out.traces, 0, 0);
    ASSERT_NE(a, kNone);
    ASSERT_TRUE(out.traces[a].end);
    EXPECT_EQ(out.traces[a].end->node, 1u);
    std::uint32_t b = kNone;
    for (std::uint32_t i = 0; i < out.traces.size(); ++i)
        if (out.traces[i].reverse_of == a) b = i;
    ASSERT_NE(b, kNone);
    EXPECT_EQ(out.traces[b].start_node, 1u);
    EXPECT_EQ(out.traces[a].end->key, out.traces[b].start_key);
    // The merged trace is void, not lost. The +u trace's piece runs along
    // the edge inside the triangle where node 1's +v spoke starts, so that
    // spoke stops on it at once, in the singularity (an overlap); the
    // other five reach the border.
    EXPECT_EQ(out.overlaps, 1u);
    EXPECT_EQ(out.traces_without_end, 5u);
}

TEST(TraceFrontsTest, traces_meeting_head_on_stop_at_one_junction) {
    const PlaneFronts f;
    TraceState s = f.state({vertex(1, 2), vertex(3, 2)}, 100.0);
    run_trace_fronts(s);
    const TracedWalls out = finish_traces(std::move(s));
    const std::uint32_t a = trace_from(out.traces, 0, 0);
    const std::uint32_t b = trace_from(out.traces, 1, 2);
    ASSERT_NE(a, kNone);
    ASSERT_NE(b, kNone);
    ASSERT_TRUE(out.traces[a].end && out.traces[b].end);
    EXPECT_EQ(out.traces[a].end->node, out.traces[b].end->node);
    EXPECT_EQ(out.traces[a].end->key, 2.0);  // hit at its tip
    EXPECT_EQ(out.traces[b].end->key, 0.0);  // arriving
    const TraceNode& j = out.nodes[out.traces[a].end->node];
    EXPECT_EQ(j.singular, 0u);
    EXPECT_NEAR((j.position - Vec3(2, 2, 0)).norm(), 0.0, 1e-12);
    EXPECT_EQ(out.overlaps, 0u);
}

// A finished trace 0 from node 0 (key 0) to node 1 (key 1) of length 3 with
// a junction (node 2) at 1.5, and a running trace 1 to stop on it.
TraceState stopped_line() {
    TraceState s;
    s.nodes.assign(3, TraceNode{});
    s.nodes[2].taken = {1, 0, 1, 0};
    Trace j;
    j.start_node = 0;
    j.start_key = 0.0;
    j.length = 3.0;
    j.end = TraceEnd{1, 1.0};
    j.hits = {{1.5, 2, 0}};
    Trace i;
    i.active = 1;
    s.traces = {j, i};
    return s;
}

TEST(TraceFrontsTest, a_stop_near_a_node_of_the_other_trace_reuses_it) {
    struct Case {
        const char* what;
        double y;
        std::uint32_t node;
        double key;
    };
    const Case cases[] = {
        {"at the junction", 1.5 + 3e-6, 2, 3.0},
        {"at the start", 2e-6, 0, 3.0},
        {"at the end", 3.0 - 3e-6, 1, 2.0},
        {"between", 1.5 + 1e-5, 3, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceState s = stopped_line();
        report_trace_on_trace(s, 1, 0, 1, Vec3::Zero(), c.y);
        ASSERT_TRUE(s.traces[1].end);
        EXPECT_EQ(s.traces[1].end->node, c.node);
        EXPECT_EQ(s.traces[1].end->key, c.key);
        EXPECT_EQ(s.traces[1].active, 0);
        EXPECT_EQ(s.overlaps, 0u);
        EXPECT_EQ(s.traces[0].hits.size(), c.node == 3 ? 2u : 1u);
    }
    // A second stop onto the same side of a junction is an overlap.
    TraceState s = stopped_line();
    s.nodes[2].taken[3] = 1;
    report_trace_on_trace(s, 1, 0, 1, Vec3::Zero(), 1.5);
    EXPECT_EQ(s.overlaps, 1u);
}

TEST(TraceFrontsTest, with_limit_zero_every_trace_is_lost_on_its_second_step) {
    const PlaneFronts f;
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        TraceState s = f.state({vertex(2, 2)}, 0.0, debug);
        testing::internal::CaptureStderr();
        run_trace_fronts(s);
        const TracedWalls out = finish_traces(std::move(s));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.traces_without_end, 4u);
        for (const Trace& t : out.traces) {
            EXPECT_LE(t.steps, 2u);
            EXPECT_EQ(t.active, 0);
        }
        if (!debug) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find("lost trace 0: too long, length 1.0, 2 steps, at ("), std::string::npos) << err;
            EXPECT_NE(err.find("no end: trace 3, running false, wall false, length 1.0, 2 steps, at ("),
                      std::string::npos)
                << err;
        }
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
