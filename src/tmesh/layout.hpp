// The layout of a work surface: the T-mesh of rectangular patches traced on
// its seamless map. Nodes (singularities, wall corners, junctions), arcs
// (stretches of traced lines between two nodes with their map length),
// patches (faces of the arc graph, as a rule rectangles) and walls (the
// traced lines themselves, with the sharp turns of the surface along them),
// followed by the counters the layout stage judges the layout by. The T-mesh
// construction fills it once; quantization and meshing only read it.
//
// Half-arcs: half-arc a << 1 runs arc a from its start node to its end node,
// a << 1 | 1 runs it backwards; every list of half-arcs uses this numbering.
// All lengths are map lengths, one unit per grid step.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/tri_mesh.hpp"
#include "parametrization/problem.hpp"

namespace quorvel {

enum class NodeKind : std::uint8_t { Singularity = 0, Corner = 1, Junction = 2 };

// "singularity", "corner" or "junction".
std::string_view node_kind_name(NodeKind kind);

struct LayoutNode {
    // Half-arcs leaving the node, in increasing angle around it.
    std::vector<std::uint32_t> halves;
    NodeKind kind = NodeKind::Junction;
    std::int8_t index = 0;         // singularity index in quarter turns; Singularity only
    std::uint32_t vertex = kNone;  // work-mesh vertex; Singularity only
    Vec3 at = Vec3::Zero();        // position on the surface
};

struct LayoutArc {
    // Positions along its trace (map length from the trace's start) of its
    // start and its end.
    std::array<double, 2> span{0.0, 0.0};
    std::array<std::uint32_t, 2> nodes{kNone, kNone};  // start node, end node
    double length = 0.0;                                // span[1] - span[0]
    // Patch holding half-arc a << 1, patch holding a << 1 | 1; kNone on the
    // outside of a border.
    std::array<std::uint32_t, 2> patches{kNone, kNone};
    std::uint32_t trace = kNone;  // the trace (and wall) it lies on
    std::uint8_t border = 0;      // every edge of its trace is on the border
    std::uint8_t feature = 0;     // its trace runs along wall edges (borders or held lines)
    std::uint8_t held = 0;        // every edge of its trace is on a held drawn curve
};

struct Patch {
    std::uint64_t kind = 0;  // 1 for a rectangle, 0 for any other face
    // Sums of the arc lengths on sides 0..3 (numbered as by patch_sides);
    // meaningful for rectangles only.
    std::array<double, 4> side_lengths{0.0, 0.0, 0.0, 0.0};
    std::vector<std::uint32_t> boundary;  // half-arcs in face order
    // Per element: the angle inside the face where it ends, in quarter
    // turns: 1 at a corner, 2 straight on, 0 when not whole, at most 255.
    std::vector<std::uint8_t> turns;
};

// One straight piece of a trace inside one triangle.
struct TraceSegment {
    MapPoint start{0.0, 0.0};    // map point in the triangle's chart
    double length = 0.0;         // map length of the piece
    double length_before = 0.0;  // the trace's length where the piece starts
    // In a trace's or wall's list the triangle; in a triangle's list the trace.
    std::uint32_t owner = kNone;
    std::uint8_t code = 0;  // direction of the piece in the triangle's chart
};

struct SharpTurn {
    double at = 0.0;     // map length along the wall from its start
    double angle = 0.0;  // turn of the surface there, degrees
};

struct Wall {
    std::vector<Vec3> points;             // the trace's 3D polyline
    std::vector<TraceSegment> segments;   // one per triangle crossed, owner = triangle
    std::vector<SharpTurn> sharp_turns;   // moving traces only
    std::uint8_t feature = 0;             // the trace runs along wall edges
    std::uint8_t border = 0;              // every edge of it is on the border
};

struct Layout {
    std::vector<LayoutNode> nodes;
    std::vector<LayoutArc> arcs;  // trace by trace, along each trace
    std::vector<Patch> patches;
    std::vector<Wall> walls;  // one per trace, same index
    std::uint64_t turned_over = 0;          // triangles the map turns over
    std::uint64_t off_grid_wall_edges = 0;  // wall half-edges off the grid directions
    std::uint64_t unreached_triangles = 0;  // not reached from a marked vertex
    std::uint64_t singular_nodes = 0;
    std::uint64_t moving_traces = 0;        // traces that are not walls
    std::uint64_t traces_without_end = 0;   // lost and not merged
    std::uint64_t overlaps = 0;             // into a singularity, or onto a taken key
    std::uint64_t node_count = 0;
    std::uint64_t t_junctions = 0;          // junctions with exactly 3 half-arcs
    std::uint64_t arc_count = 0;
    std::uint64_t patch_count = 0;
    std::uint64_t rectangle_count = 0;
    double side_mismatch = 0.0;  // largest opposite-side difference over rectangles
    // Rectangle area over the signed map area of the reached triangles, - 1.
    double area_mismatch = 0.0;
    std::int64_t layout_euler = 0;  // nodes + patches - arcs
    std::int64_t mesh_euler = 0;    // vertices + triangles - edges
    double longest_trace = 0.0;     // of the traces that have an end
    std::uint64_t short_arcs = 0;       // arcs shorter than 0.5
    std::uint64_t thin_rectangles = 0;  // rectangles with min(side 0, side 1) below 0.5
};

// The side 0..3 of every boundary element of a rectangle, in boundary
// order: side 0 begins with the element after the first corner (turn 1),
// each side ends with an element whose end is a corner, sides 0 and 2 (1
// and 3) face each other. Nothing for a patch that is no rectangle, has no
// turns or no turn of 1.
std::optional<std::vector<std::uint8_t>> patch_sides(const Patch& patch);

struct SpanNormal {
    Vec3 normal = Vec3::Zero();     // unit, or zero when nothing overlaps
    std::uint64_t segments = 0;     // segments overlapping the span
};

// The mean surface normal of a wall between map lengths lo and hi: the unit
// normals of the segments' triangles weighted by their overlap with the
// span. A NaN bound is no bound.
SpanNormal mean_normal_over_span(std::span<const TraceSegment> segments, const TriMesh& mesh,
                                 double lo, double hi);

// Consecutive places where a wall crosses between triangles that meet at
// 10 degrees or more, closer than a quarter unit to each other.
struct FoldStretch {
    double start = 0.0;         // position of its first fold place
    double end = 0.0;           // position of its last
    double angle_sum = 0.0;     // fold angles, degrees
    double weighted_sum = 0.0;  // angle times position
};

// The stretches where the surface turns by at least 30 degrees both in sum
// and between the mean normals half a unit before and after it.
std::vector<SharpTurn> sharp_turns(std::span<const FoldStretch> stretches,
                                   std::span<const TraceSegment> segments, const TriMesh& mesh);

}  // namespace quorvel
