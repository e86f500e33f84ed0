// The polygon mesh of every remesh result, the map of undirected edges to the
// number of face sides on them (on which every border, manifold and degree
// count rests), the counts taken of a result, and the renumbering that drops
// unused vertices. Side k of a face runs from corner k to corner (k + 1) mod n.
// The edge-use map is ordered, so every result that walks it is the same from
// run to run.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "vec3.hpp"

namespace quorvel {

struct PolyMesh {
    std::vector<Vec3> positions;                  // vertex v is entry v
    std::vector<std::vector<std::uint32_t>> faces;  // corners of each face, in order
};

// (smaller vertex, larger vertex) -> number of face sides on that edge.
using EdgeUseMap = std::map<EdgeKey, std::uint32_t>;

struct PolyMeshStats {
    std::uint64_t vertices = 0;
    std::uint64_t edges = 0;
    std::uint64_t faces = 0;
    std::uint64_t triangles = 0;
    std::uint64_t quads = 0;
    std::uint64_t other_faces = 0;
    std::uint64_t border_edges = 0;
    std::uint64_t non_manifold_edges = 0;
    std::uint64_t irregular_vertices = 0;             // interior vertices of degree other than 4
    std::map<std::uint64_t, std::uint64_t> valences;  // degree -> interior vertices of it

    bool operator==(const PolyMeshStats&) const = default;
};

inline EdgeKey edge_key(std::uint32_t a, std::uint32_t b) {
    return a < b ? EdgeKey{a, b} : EdgeKey{b, a};
}

// Accepts any corner value; positions are not looked at.
EdgeUseMap edge_use_counts(const PolyMesh& mesh);

PolyMeshStats poly_mesh_stats(const PolyMesh& mesh);

// Drops positions no face uses and numbers vertices in order of first use.
void compact_vertices(PolyMesh& mesh);

}  // namespace quorvel
