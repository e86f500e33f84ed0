// The quad graph that the integer-grid and instant-meshes methods read off
// their fields before faces are traced, its extraction from a position field,
// and the clean-ups both methods apply to it (weak vertices, dangling chains,
// vertices lying on an edge, rotational order of the neighbour lists).
// Position-field extraction follows Jakob et al., "Instant Field-Aligned
// Meshes" (2015): neighbours whose lattice points coincide are merged, those
// one lattice step apart are joined by an edge.
// Assumes a symmetric graph (v lists u exactly when u lists v, nobody lists
// itself) and keeps it so; a removed vertex keeps its index with an empty
// list. Every operation is single-threaded and deterministic: candidates are
// collected and sorted, never taken from hash-table order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/vec3.hpp"

namespace quorvel {

struct QuadGraph {
    std::vector<Vec3> positions;  // vertex positions on the surface
    std::vector<Vec3> normals;    // unit normals, zero where none could be formed
    // Mesh vertices merged into each graph vertex: the weight of evidence the
    // clean-ups use; 0 for a removed vertex.
    std::vector<std::uint32_t> samples;
    // Graph vertices joined to each vertex: ascending after extraction, in
    // rotational order after sort_neighbours_by_angle.
    std::vector<std::vector<std::uint32_t>> neighbours;
    // Lattice spacing at each vertex (the mean of its members'); empty when
    // the field has one spacing throughout.
    std::vector<double> scales;
};

// The finest level of a multiresolution hierarchy with its two fields, as
// views into the caller's arrays (all per vertex, same length).
struct PositionFieldLevel {
    std::span<const Vec3> positions;
    std::span<const Vec3> normals;      // unit
    std::span<const Vec3> orientation;  // unit tangent: one of four directions at right angles
    std::span<const Vec3> position;     // the lattice origin of the position field
    // Neighbours of vertex v: adjacency_links[adjacency_offsets[v] .. adjacency_offsets[v + 1]).
    std::span<const std::uint32_t> adjacency_offsets;  // vertex count + 1 entries
    std::span<const std::uint32_t> adjacency_links;
    // Lattice spacing per vertex where the field's spacing varies; empty:
    // the scale given to the extraction throughout.
    std::span<const double> scales = {};
};

// The pair of lattice points, one near each of two neighbouring vertices,
// that lie closest together: whole offsets (in scale units along the matched
// direction d and along n x d from each vertex's origin) and their squared
// distance.
struct LatticePair {
    std::array<std::int32_t, 2> k_i{};
    std::array<std::int32_t, 2> k_j{};
    double squared_distance = 0.0;
};

// The position field's compatibility rule:
// (V_i, N_i, d_i, O_i, V_j, scale, 1 / scale, N_j, d_j, O_j) -> LatticePair.
using PositionCompat =
    std::function<LatticePair(const Vec3&, const Vec3&, const Vec3&, const Vec3&, const Vec3&,
                              double, double, const Vec3&, const Vec3&, const Vec3&)>;

// The graph of a position field with lattice spacing `scale` (> 0 and finite;
// otherwise, or with mismatched arrays or a link out of range, an internal
// fault). Graph vertices are numbered in the order of their smallest member.
// Where the level has per-vertex spacings, two neighbours are compared at
// the mean of theirs.
// Cost: O(edges log edges).
QuadGraph extract_position_graph(const PositionFieldLevel& level, double scale,
                                 const PositionCompat& compat);

// Whether v is in the neighbour list of u.
bool graph_has_edge(const QuadGraph& graph, std::uint32_t u, std::uint32_t v);

// Empties v's list, takes v out of its neighbours' lists and sets its samples
// to 0; v keeps its index.
void remove_graph_vertex(QuadGraph& graph, std::uint32_t v);

// Removes, in index order, every vertex whose samples are above 0 and below
// 0.1 x the mean of the non-zero samples (threshold fixed before the first
// removal). Returns the number removed.
std::uint64_t remove_weak_vertices(QuadGraph& graph);

// Cuts off chains that end in a vertex with one neighbour, until none is
// left; samples stay as they are.
void prune_dangling_vertices(QuadGraph& graph);

// Up to 64 rounds: a vertex d lying within 0.3 x scale of the edge (i, j)
// of its neighbour i is merged into i or j when within 0.3 x scale of it,
// else it splits the edge (i, j) into (i, d), (d, j). Lowest heights first.
// With per-vertex spacings in the graph, 0.3 x the smallest of d, i and j.
void remove_vertices_on_edges(QuadGraph& graph, double scale);

// Puts each neighbour list into counter-clockwise order about the vertex
// normal (ascending angle in a fixed tangent frame, ties by index).
void sort_neighbours_by_angle(QuadGraph& graph);

}  // namespace quorvel
