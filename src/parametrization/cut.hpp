// The cut of a work surface: the mesh edges across which a map may jump by a
// quarter-turn rotation and a shift, and the map vertices, the points that
// carry one (u, v) unknown pair each. The cut follows a breadth-first
// spanning forest of the triangles; the edges the forest does not cross are
// cut, then dangling branches that end at an ordinary interior vertex are
// pruned, so every cut path ends at a singular vertex, at a border or on a
// cycle of the cut (the handles of a closed surface).
//
// Corners and half-edges are numbered 3t + k; half-edge 3t + k runs from
// corner k to corner (k + 1) mod 3 and names the vertex at its start.
// Guarantees: border half-edges are never cut and have transition 0; corners
// joined round a vertex across uncut edges share one map vertex; map vertices
// are numbered from 0 without gaps, in ascending order of the smallest corner
// of each class; a piece's tree is rooted at its lowest triangle.
#pragma once

#include <cstdint>
#include <vector>

#include "crossfield/cross_field.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

struct CutGraph {
    std::vector<std::uint8_t> cut;          // per half-edge: 1 on a cut edge (both halves)
    std::vector<std::uint32_t> map_vertex;  // per corner
    // Per triangle: quarter turns from its tree's root; not reduced mod 4.
    std::vector<std::int32_t> rotation;
    // Per half-edge: 0..3, quarter turns that carry this triangle's map into
    // the map of the triangle across; 0 off the cut.
    std::vector<std::uint8_t> transition;
    std::uint64_t map_vertex_count = 0;  // u of map vertex i is unknown 2i, v is 2i + 1
};

// The corner after c in its triangle.
inline std::uint32_t next_corner(std::uint32_t c) { return c - c % 3 + (c % 3 + 1) % 3; }

// Reads the field's `matching` and `index`; the topology is the mesh's.
// Cannot fail; a mesh without triangles gives empty lists. Linear time.
CutGraph cut_surface(const TriMesh& mesh, const Topology& topology, const CrossField& field);

}  // namespace quorvel
