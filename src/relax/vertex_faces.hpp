// The faces around each vertex of a polygon mesh, for the relaxations that
// judge a vertex's move by the faces it touches.
#pragma once

#include "mesh/poly_mesh.hpp"
#include "mesh/topology.hpp"

namespace quorvel {

// Per vertex, the faces that use it, ascending; a face that lists a vertex
// twice is listed twice. A corner that names no vertex is an internal fault.
// Cost: O(sides).
VertexLists vertex_face_lists(const PolyMesh& mesh);

}  // namespace quorvel
