// The surface walker: moves along the grid directions of a map across the
// triangles of the work mesh. A position is a triangle plus a map point in
// that triangle's own chart; the charts of two triangles across a cut edge
// differ by whole quarter turns (the edge's transition). A direction is a
// code in the current triangle's chart: 0 = +u, 1 = +v, 2 = -u, 3 = -v; its
// reverse is code ^ 2, and crossing a cut half-edge h turns it into
// (code - transition[h]) & 3.
//
// The walker finds where a grid line leaves a triangle, carries the point
// and the code into the next triangle, passes through vertices, lists the
// corners and the grid directions (spokes) round a vertex and turns map
// points into 3D points. It borrows the mesh, its topology and the map, and
// owns only the last corner naming each vertex. Loops round a vertex rely on
// a consistent opposite table; one that runs past 3 steps per triangle is an
// internal fault.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "parametrization/grid_map.hpp"

namespace quorvel {

// The unit vector of a direction code (only its two low bits count).
MapPoint code_direction(std::uint8_t code);

// A corner k (0..2) of a triangle with a direction code in that triangle's chart.
struct CornerDirection {
    std::uint64_t triangle = 0;
    std::uint64_t corner = 0;
    std::uint8_t code = 0;

    bool operator==(const CornerDirection&) const = default;
};

enum class ExitKind : std::uint8_t { Edge = 0, Vertex = 1, None = 2 };

struct ExitResult {
    ExitKind kind = ExitKind::None;
    std::uint64_t index = 0;  // the edge i (corner i to i + 1) or the corner
    double parameter = 0.0;   // along edge i, 0 at corner i; edge exits only
    MapPoint point{0.0, 0.0};
    double distance = 0.0;  // map length from the start along the code, never negative
};

struct CrossedEdge {
    MapPoint point{0.0, 0.0};  // in the chart of the triangle across
    std::uint64_t triangle = 0;
    std::uint8_t code = 0;
};

struct WalkEnd {
    std::uint64_t triangle = 0;
    MapPoint point{0.0, 0.0};
};

struct SurfaceWalker {
    // Per vertex: the last corner 3t + k naming it; kNone for a vertex no
    // triangle names.
    std::vector<std::uint32_t> vertex_corner;
    const TriMesh& mesh;
    const Topology& topology;  // only `opposite` is read
    std::span<const MapPoint> uv;              // per corner
    std::span<const std::uint8_t> cut;         // per half-edge, nonzero on a seam
    std::span<const std::uint8_t> transition;  // per half-edge, quarter turns 0..3

    // The code carried across half-edge h out of its triangle.
    std::uint8_t carry_code(std::uint64_t h, std::uint8_t code) const;

    // Barycentric coordinates of p against the map corners of t; (1, 0, 0)
    // for a map triangle of (nearly) zero area. Not clamped.
    std::array<double, 3> map_barycentric(std::uint64_t t, const MapPoint& p) const;
    // The 3D point with p's barycentric coordinates; extrapolates outside.
    Vec3 surface_point(std::uint64_t t, const MapPoint& p) const;

    // Whether the ray from corner k of t along the code runs into t. Each
    // direction round an interior vertex belongs to exactly one triangle;
    // one exactly along an interior edge to the triangle in which that edge
    // leaves the vertex.
    bool enters_triangle(std::uint64_t t, std::uint64_t k, std::uint8_t code) const;
    // Where the grid line through p along the code leaves t: the farthest
    // crossing, a vertex exit within 1e-6 (along the edge) of a corner.
    ExitResult exit_triangle(std::uint64_t t, const MapPoint& p, std::uint8_t code) const;
    // The place at parameter x on edge k of t seen from the triangle across;
    // nothing at a border.
    std::optional<CrossedEdge> cross_edge(std::uint64_t t, std::uint64_t k, std::uint8_t code,
                                          double x) const;

    // Every corner at the vertex of corner k of t, starting with it, each
    // with the code carried into its chart; round a border vertex one side
    // up to the border, then the other side from the start.
    std::vector<CornerDirection> corners_around_vertex(std::uint64_t t, std::uint64_t k,
                                                       std::uint8_t code) const;
    // The first of those whose triangle the carried code enters.
    std::optional<CornerDirection> first_entered_corner(std::uint64_t t, std::uint64_t k,
                                                        std::uint8_t code) const;
    // The corner itself or one of its two neighbours round the vertex whose
    // triangle the code enters.
    std::optional<CornerDirection> entered_triangle_at_vertex(std::uint64_t t, std::uint64_t k,
                                                              std::uint8_t code) const;
    // The grid directions leaving v, each in its own triangle's chart:
    // counterclockwise round an interior vertex of positive map area, in
    // fan order round a border vertex.
    std::vector<CornerDirection> spokes_at_vertex(std::uint32_t v) const;

    // Walks `length` map units from p along the code, across edges, seams
    // and vertices; nothing at a border, with no way out, or past
    // max(64, triangles) exits. p holds the entry point of the last
    // triangle visited.
    std::optional<WalkEnd> walk_straight(std::uint64_t t, MapPoint& p, std::uint8_t code,
                                         double length) const;
};

// The walker over a mesh, its topology and a map's corner points, cut
// flags and transitions (all borrowed).
SurfaceWalker new_surface_walker(const TriMesh& mesh, const Topology& topology,
                                 std::span<const MapPoint> uv, std::span<const std::uint8_t> cut,
                                 std::span<const std::uint8_t> transition);

}  // namespace quorvel
