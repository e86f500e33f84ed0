// Held lines and per-vertex neighbourhoods for every routine that moves the
// vertices of a finished quad mesh over the input surface (relaxation,
// squaring, smoothing, fitting). The held lines are kept as two trees of
// degenerate triangles: segments (a, b, b) answer "nearest point on a line",
// corner points (p, p, p) answer "nearest line corner". Each mesh vertex is
// marked free (moves over the surface), on a line (slides along the lines)
// or fixed (never moves); border and non-manifold vertices are fixed unless
// they lie on a line.
//
// Assumes the held-line edges, marked lists and faces index the meshes they
// come with: an index out of range is an internal fault, never an error.
// Guarantees: neighbour lists are ascending without repeats, marks and
// neighbours have one entry per vertex, and nothing depends on the number of
// workers. All line lookups go through the two trees, so nothing here is
// quadratic in vertices or lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/topology.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// Values of VertexNeighbourhoods::marks.
inline constexpr std::uint8_t kMarkFree = 0;    // moves over the surface
inline constexpr std::uint8_t kMarkOnLine = 1;  // moves only along the held lines
inline constexpr std::uint8_t kMarkFixed = 2;   // never moves

// Which vertices of the quad mesh lie on the lines and which are fixed, when
// the meshing stage already knows it (so no distance test is needed).
struct MarkedVertices {
    std::vector<std::uint32_t> on_line;  // snapped onto the segments, then slide along them
    std::vector<std::uint32_t> fixed;    // stay where they are; wins over on_line
};

// Built once per run that holds lines, then shared read-only. A run without
// held-line edges has no LineTargets at all (callers pass a null pointer).
struct LineTargets {
    Bvh segments;  // one item (a, b, b) per held-line edge
    Bvh corners;   // one item (p, p, p) per line corner; hit.triangle = corner index
    std::optional<MarkedVertices> marked;  // absent: on-line and fixed found by distance
    double snap_distance = 0.0;  // not squared; a vertex strictly nearer counts as on a
                                 // line or at a corner; read only when marked is absent
};

struct VertexNeighbourhoods {
    std::vector<std::uint8_t> marks;  // kMarkFree, kMarkOnLine or kMarkFixed, per vertex
    VertexLists neighbours;           // per vertex: vertices sharing a face side, ascending
};

// One segment item {p[a], p[b], p[b]} per edge, in edge order.
std::vector<CornerTriple> line_segment_items(std::span<const VertexPair> edges,
                                             std::span<const Vec3> positions);

// One corner item {p[v], p[v], p[v]} for each v in [first, end), ascending,
// whose position weight is > 0 and whose direction weight is exactly 0: the
// line ends, junctions and sharp turns of the held lines.
std::vector<CornerTriple> corner_point_items(std::span<const double> position_weight,
                                             std::span<const double> direction_weight,
                                             std::uint32_t first, std::uint32_t end,
                                             std::span<const Vec3> positions);

// The LineTargets of a list of held-line edges over `positions`, with the
// corners taken from the per-vertex weights as corner_point_items does over
// all vertices; none when there are no edges.
std::optional<LineTargets> make_line_targets(std::span<const VertexPair> edges,
                                             std::span<const Vec3> positions,
                                             std::span<const double> position_weight,
                                             std::span<const double> direction_weight,
                                             double snap_distance,
                                             std::optional<MarkedVertices> marked);

// Marks and neighbours of the mesh's vertices. With targets, snaps vertices
// in place: on-line vertices onto the nearest segment point, fixed corner
// vertices onto their corner (the nearest vertex within snap_distance of a
// corner takes it, the lowest index on ties). Faces are never touched;
// callers that must keep the positions pass a copy.
// Cost: O(sides log sides) plus two tree queries per vertex, parallel over
// vertices.
VertexNeighbourhoods vertex_neighbourhoods(PolyMesh& mesh, const LineTargets* targets);

// Whether the edge i-j follows the held lines: both ends within 2 % of its
// length of the segments, its midpoint within 20 %. Always false on an
// empty tree; an edge of length 0 passes only with both ends exactly on it.
bool edge_on_lines(const Bvh& segments, std::span<const Vec3> positions, VertexPair edge);

// The undirected edges (a, b), a < b, of the mesh that pass edge_on_lines,
// ascending. Parallel over edges.
std::vector<EdgeKey> line_edges(const Bvh& segments, const PolyMesh& mesh);

// The vector area of a face by a fan from its first corner; zero for a
// face of fewer than three corners.
Vec3 fan_area_vector(const PolyMesh& mesh, std::uint32_t face);

// The smallest n . (a x b) / (|a| |b|) over the face's corners, a and b
// the sides to the next and the previous corner: 1 at a right angle of a
// face wound counter-clockwise about its unit normal n, negative at reflex
// or folded corners, -1 at a corner with a side of length 0, +inf for a face
// without corners; NaN corners are skipped.
double min_corner_sine(const PolyMesh& mesh, std::uint32_t face, const Vec3& normal);

// positions[i] for each i of indices, in list order.
std::vector<Vec3> gather_positions(std::span<const std::uint32_t> indices,
                                   std::span<const Vec3> positions);

// The mean length of the edges from v to its neighbours; 0 without any.
double local_edge_length(std::span<const Vec3> positions, const VertexLists& neighbours,
                         std::uint32_t v);

}  // namespace quorvel
