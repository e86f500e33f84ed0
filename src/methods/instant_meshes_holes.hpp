// The holes of an instant-meshes input and the faces that span them. The
// field's lattice runs straight over a hole narrower than a lattice step or
// two, and tracing then gives a face where the input has none; the run
// takes such faces out again, and judges a result by the input's border
// loops it keeps. Input: a validated, cleaned triangle mesh; the result a
// quad graph traced into faces. Pure; the per-face searches run on the
// shared pool and store by face, so results do not depend on the number
// of workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// The border edges of a mesh and the length of each border loop (edges
// joined at shared vertices).
struct InputBorders {
    std::vector<VertexPair> edges;
    std::vector<std::uint32_t> loop_of_edge;  // index into loop_lengths
    std::vector<double> loop_lengths;
};

InputBorders input_borders(const TriMesh& mesh, const Topology& topology);

// A hole of the input, as a point inside it: the centre of its border
// loop's vertices.
struct HoleMark {
    Vec3 centre;
    double radius = 0.0;     // from the centre to the nearest vertex of its loop
    std::uint32_t loop = 0;  // index into InputBorders::loop_lengths
};

// The holes of the input: the border loops whose centre lies off the
// surface, about as far as from the nearest vertex of the loop (a hole's
// centre does; a flat C-shaped border's lies on the surface, and a slit's
// on its own edges). Where the lattice is coarser than a hole, a traced
// face spans it.
std::vector<HoleMark> input_holes(const TriMesh& mesh, const InputBorders& borders,
                                  const Bvh& surface);

// Removes the traced faces that span a hole of the input: a face whose
// outline, seen along its normal, winds round the hole's centre, lying
// within `reach` of it along the normal, the hole not much smaller than the
// face (kLeastHoleOfFace). A face over two holes stays, and so do a face
// touching one taken already and one whose going would cut a part off:
// each would open one hole for two, or lose the band between them, no
// better than spanning them. Returns the number removed; the other faces
// keep their order. Cost: one search per face, and per face taken a search
// of its surroundings bounded by kReachedFaces.
std::size_t remove_faces_over_holes(PolyMesh& mesh, const std::vector<HoleMark>& holes,
                                    double reach);

// Per border loop of the input, whether a border vertex of the result lies
// within `reach` of it. `segments` holds the loops' edges in their order.
std::vector<char> loops_kept(const InputBorders& borders, const Bvh& segments,
                             const PolyMesh& result, double reach);

}  // namespace quorvel
