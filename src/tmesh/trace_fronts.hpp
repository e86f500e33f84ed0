// Trace fronts: the grid lines of a map traced over the surface from nodes
// (singular vertices, wall corners, seeds) until they meet an earlier trace,
// a wall, a vertex another trace passed, or a singularity. All traces
// advance together, the one that has travelled the shortest map length
// first, so where two would cross the later one stops on the other; the
// place becomes a junction node on the trace that was hit, or the trace
// ends on an existing node. Keys order the traces round each node.
//
// Wall tracing creates the state, adds walls, vertex stops, wall marks and
// starts, then runs the fronts and takes the result. Nothing here fails:
// lost traces, overlaps and off-grid wall edges are counters. Under the
// `debug_lost` switch lost traces and overlaps are reported on stderr. The
// run's stop, seen between steps, ends the fronts early and marks the state
// stopped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/stop_token.hpp"
#include "base/vec3.hpp"
#include "tmesh/layout.hpp"
#include "tmesh/surface_walker.hpp"

namespace quorvel {

struct TraceNode {
    // 1 on a singular vertex whose spokes define the keys.
    std::uint32_t singular = 0;
    std::uint32_t vertex = kNone;  // singular and wall nodes only
    Vec3 position = Vec3::Zero();
    // Key units once round the node: spokes of a singular node, quarter
    // turns of a wall fan (+ 2 when open), 4 for junctions and seeds.
    double period = 4.0;
    std::array<std::uint8_t, 4> taken{0, 0, 0, 0};  // per key 0..3: a trace stopped there
    std::uint8_t wall_corner = 0;                    // made at a wall corner
};

struct TraceHit {
    double position = 0.0;  // map length along the trace carrying it
    std::uint32_t node = kNone;
    std::uint8_t key = 0;
};

struct TraceEnd {
    std::uint32_t node = kNone;
    double key = 0.0;
};

struct Trace {
    std::optional<TraceEnd> end;  // absent while running and for lost traces
    std::vector<TraceHit> hits;   // where others stopped on it, in making order
    std::vector<Vec3> points;     // from the start node's position, one per advance
    std::vector<TraceSegment> segments;  // owner = triangle
    std::optional<std::uint32_t> reverse_of;  // merged into that trace: void
    std::uint32_t start_node = kNone;
    double start_key = 0.0;
    double length = 0.0;
    std::uint64_t triangle = 0;  // current position
    MapPoint point{0.0, 0.0};
    std::uint64_t steps = 0;
    std::uint8_t wall = 0;
    std::uint8_t all_border = 0;  // walls only
    std::uint8_t all_held = 0;    // walls only
    std::uint8_t active = 0;
    std::uint8_t code = 0;
};

// The first trace, wall or seed that passed a vertex.
struct VertexStop {
    double length = 0.0;  // its map length at the vertex
    std::uint64_t triangle = 0;
    std::uint8_t code = 0;  // its direction in that triangle's chart
    std::uint32_t trace = kNone;
};

// A wall on a half-edge: a point at parameter x along it lies at wall
// coordinate position + x * sign * length.
struct WallEdgeMark {
    double position = 0.0;  // at the half-edge's start corner
    double sign = 1.0;      // +1 when the wall runs the half-edge's way
    double length = 0.0;
    std::uint32_t wall = kNone;
    std::uint8_t code = 0;  // the wall's direction in the half-edge's chart
};

struct TracedWalls {
    std::vector<TraceNode> nodes;
    std::vector<Trace> traces;
    std::uint64_t off_grid_wall_edges = 0;
    std::uint64_t traces_without_end = 0;
    std::uint64_t overlaps = 0;
    bool stopped = false;  // the run's stop ended the tracing: traces are unfinished
};

struct TraceState {
    std::vector<std::uint32_t> vertex_node;  // singular node on each vertex, or kNone
    std::vector<std::vector<TraceSegment>> triangle_segments;  // owner = trace
    std::vector<std::optional<VertexStop>> vertex_stops;
    std::vector<std::optional<WallEdgeMark>> wall_marks;  // per half-edge
    std::vector<TraceNode> nodes;
    std::vector<Trace> traces;
    std::uint64_t off_grid_wall_edges = 0;
    std::uint64_t traces_without_end = 0;
    std::uint64_t overlaps = 0;
    const SurfaceWalker* walker = nullptr;
    double limit = 0.0;       // trace limit, map length
    bool debug_lost = false;  // report lost traces and overlaps on stderr
    StopToken stop;           // read between steps of the fronts
    bool stopped = false;     // set when a check saw the stop
};

// Empty tables sized to the mesh, then a node with traces along all its
// spokes for every singular vertex that is on no wall.
TraceState create_trace_state(const SurfaceWalker& walker, std::span<const std::uint8_t> singular,
                              std::span<const std::uint8_t> walls, double limit, bool debug_lost);

void start_trace(TraceState& state, std::uint32_t node, const CornerDirection& spoke, double key);

// Records one straight piece of trace i inside triangle t.
void advance_trace(TraceState& state, std::uint32_t i, std::uint64_t t, const MapPoint& from,
                   std::uint8_t code, const MapPoint& to, double length);

void lose_trace(TraceState& state, std::uint32_t i, std::string_view reason);

// Counts an overlap and gives the key of the arrival at singular node n:
// the rank of its spoke + 0.25, or -0.5 when the arrival is along no spoke.
double report_trace_into_singularity(TraceState& state, std::uint32_t n, std::uint64_t t,
                                     std::uint64_t k, std::uint8_t code);

// Stops trace i on trace j at map length y along j, making a junction
// there unless a node of j is within 4e-6.
void report_trace_on_trace(TraceState& state, std::uint32_t i, std::uint32_t j,
                           std::uint8_t relation, const Vec3& point, double y);

// Advances every running trace until none runs, or until the state's stop
// token asks to stop (checked every few hundred steps).
void run_trace_fronts(TraceState& state);

// Counts the traces without end and hands over nodes, traces and counters.
TracedWalls finish_traces(TraceState&& state);

}  // namespace quorvel
