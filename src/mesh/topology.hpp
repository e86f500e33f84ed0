// Half-edge topology of a triangle mesh: the opposite of every half-edge,
// the sorted neighbours of every vertex and the count of half-edges that
// repeat another one (non-manifold or inconsistently oriented edge sides),
// plus the feature-edge lists built on it. Stages that walk across edges
// (frames, curvature, sizing, layout, hard edges) build it on demand.
// Half-edge h belongs to triangle h / 3 and runs from corner h % 3 to corner
// (h + 1) % 3. Input: a mesh that passed validate_mesh or was built by the
// core. Pure and single-threaded; results depend only on the mesh.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "mesh/tri_mesh.hpp"

namespace quorvel {

// One list of u32 per vertex in compressed rows: list v is
// items[offsets[v] .. offsets[v + 1]).
struct VertexLists {
    std::vector<std::uint32_t> offsets;  // vertex count + 1 entries, the first 0
    std::vector<std::uint32_t> items;

    std::size_t size() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    // A vertex out of range is an internal fault.
    std::span<const std::uint32_t> operator[](std::size_t v) const {
        if (v >= size()) index_fault(v, size());
        return {items.data() + offsets[v], items.data() + offsets[v + 1]};
    }
};

struct Topology {
    // Per half-edge: the half-edge from this one's target back to its origin
    // (the one of largest index when several), kNone at a border or where
    // none runs back. Symmetric only on consistently oriented manifold edges.
    std::vector<std::uint32_t> opposite;
    // Per vertex: the vertices joined to it by a triangle side, ascending,
    // without repeats (a side whose ends coincide makes a vertex its own
    // neighbour).
    VertexLists neighbours;
    // Half-edges whose (origin, target) repeats that of another: k half-edges
    // from u to v count k - 1.
    std::uint64_t duplicate_half_edges = 0;
};

inline std::uint32_t half_edge_origin(const TriMesh& mesh, std::uint32_t h) {
    return at(mesh.triangles, h / 3)[h % 3];
}
inline std::uint32_t half_edge_target(const TriMesh& mesh, std::uint32_t h) {
    return at(mesh.triangles, h / 3)[(h % 3 + 1) % 3];
}

// Cost: O(half-edges) plus the sorts of the per-vertex rows.
Topology build_topology(const TriMesh& mesh);

// (opposite per half-edge, duplicate half-edge count).
std::pair<std::vector<std::uint32_t>, std::uint64_t> opposite_half_edges(const TriMesh& mesh);

// Border edges when include_borders is set and, with an angle (radians),
// every interior edge whose two unit triangle normals are both non-zero and
// make a dot product strictly below cos(angle), taken once from its
// half-edge of smaller index. Pairs follow half-edge order and direction.
std::vector<VertexPair> feature_edges(const TriMesh& mesh, const Topology& topology,
                                      std::optional<double> angle, bool include_borders);

// (origin, target) of each listed half-edge, in list order, leaving out those
// whose edge key (smaller, larger) is in `excluded`.
std::vector<VertexPair> edge_pairs_except(const TriMesh& mesh,
                                          std::span<const std::uint64_t> half_edges,
                                          const std::set<EdgeKey>& excluded);

}  // namespace quorvel
