// The end of the n-gon mode: the polygon mesh of a finished quad run is
// merged into flat polygons (ngons/merge.hpp) and every side list of the run
// is carried over to the merged numbering. Hard edges, the two further edge
// lists and curve edges are never merged across; creases are passed to the
// merge, and every side of a merged polygon with a face on its other side
// becomes a crease of weight 1, so the polygons' outlines reach the caller.
// Poles whose nearest vertex merged away are dropped.
//
// The run's lists are passed one by one, so this layer needs no run record;
// the remesh entry passes the lists of its output. Renumbered creases are
// normalized (a < b, sorted, one per edge). Nothing fails; a list entry
// naming a vertex outside the mesh is an internal fault. No threads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "meshing/creases.hpp"

namespace quorvel {

// The side lists of a run that finishing rewrites besides its mesh. Pairs
// keep their orientation; an entry with an end that merged away is dropped,
// the rest keep their order.
struct NgonSides {
    std::vector<VertexPair>& hard_edges;
    std::vector<VertexPair>& guide_edges;        // the output's two further edge lists
    std::vector<VertexPair>& sharp_curve_edges;
    std::vector<VertexPair>& curve_edges;        // the ends of every curve edge
    std::vector<std::uint32_t>& curve_numbers;   // the curve of each, kept alongside
    std::span<const Vec3> pole_points;           // the point of each pole on the input
    std::vector<std::uint32_t>& kept_poles;      // out: the poles that stay, in order
    std::vector<Crease>& creases;
    std::vector<std::uint32_t>& face_groups;     // one per face, or empty (then left empty)
    std::uint64_t& merged_faces;                 // grows by the faces made by merging
    PolyMeshStats& stats;                        // replaced by those of the merged mesh
};

// The merged mesh. Cost: that of the merge, plus (poles) x (vertices) to
// find the vertex nearest to each pole.
PolyMesh finish_ngons(PolyMesh mesh, const NgonSides& sides);

}  // namespace quorvel
