// The polygon mesh of every remesh result, the map of undirected edges to the
// number of face sides on them (on which every border, manifold and degree
// count rests), the counts taken of a result, and the renumbering that drops
// unused vertices. Side k of a face runs from corner k to corner (k + 1) mod n.
// The edge-use map is ordered, so every result that walks it is the same from
// run to run.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

struct PolyMesh {
    std::vector<Vec3> positions;                  // vertex v is entry v
    std::vector<std::vector<std::uint32_t>> faces;  // corners of each face, in order
};

// (smaller vertex, larger vertex) -> number of face sides on that edge, as
// one sorted array: a result of millions of faces is counted with one sort
// rather than a tree node per edge.
class EdgeUseMap {
public:
    using value_type = std::pair<EdgeKey, std::uint32_t>;
    using const_iterator = std::vector<value_type>::const_iterator;

    EdgeUseMap() = default;
    explicit EdgeUseMap(std::vector<value_type> sorted) : entries_(std::move(sorted)) {}

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    const_iterator find(const EdgeKey& key) const;
    bool contains(const EdgeKey& key) const { return find(key) != end(); }
    // A key that is not there is an internal fault.
    std::uint32_t at(const EdgeKey& key) const;

private:
    std::vector<value_type> entries_;  // ascending by key, each key once
};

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

// Clean-ups and conversions of a polygon mesh. The hash tables they use are
// only looked up, never walked, so each result depends on the mesh alone.
// A corner not below the number of positions is an internal fault.

// One fan per face of three or more corners: (q0, qj, qj+1) for j = 1 .. n - 2.
// Positions are copied unchanged; faces of fewer than three corners vanish.
TriMesh triangulate_faces(const PolyMesh& mesh);

// Every face of n >= 1 corners becomes n quads (corner u, midpoint of side u,
// centre, midpoint of side u - 1). Old vertices keep their numbers; new ones
// follow in order of first appearance, per face its new side midpoints and
// then its centre; a shared edge gets one midpoint. Faces without corners
// are dropped (they have no centre).
PolyMesh split_faces_into_quads(const PolyMesh& mesh);

// Pairs each odd face (three or more corners) with the first odd neighbour
// across an oppositely running side, unless the union would repeat a vertex;
// unpaired faces keep their order and the merged polygons follow. Then every
// even face of six or more corners is cut into quads by the fan of shortest
// inner diagonals. Positions are untouched. Returns the faces that are not
// quads afterwards.
std::uint64_t quadrangulate_faces(PolyMesh& mesh);

// Drops pairs of faces that are the same corner cycle in opposite orders
// (copies pair off in face order), then compacts the vertices when any pair
// went. Returns the number of pairs.
std::uint64_t remove_back_to_back_faces(PolyMesh& mesh);

// Round after round takes out every interior vertex of degree 2 that stands
// in exactly two corners, from both faces (a triangle is emptied; at most one
// change per face per round; never when both faces are triangles), until a
// round changes nothing; emptied faces are dropped and the vertices always
// compacted. Returns the number of vertices taken out.
std::uint64_t remove_valence_two_vertices(PolyMesh& mesh);

}  // namespace quorvel
