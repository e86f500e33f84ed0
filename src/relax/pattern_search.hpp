// Pattern-search relaxation: local repair of a quad mesh where some faces
// came out turned over. Around the given faces (two face rings out) each
// movable vertex in turn tries eight short steps in its tangent plane, each
// projected back onto the input surface or its held line, and keeps the one
// that most lowers a penalty on the worst corner of each face around it. A
// step never takes a line edge off its line. 160 rounds, the step shrinking
// by 3 % a round. A derivative-free search: the penalty has corners where the
// worst corner of a face changes, so gradients would mislead.
//
// Input: a polygon mesh whose faces index its positions, the tree over the
// input triangles, optionally the held lines, and the faces to repair.
// Only the region around those faces moves; fixed vertices never do. The
// caller decides whether to keep the result (it runs on a copy).
// Single-threaded: each vertex sees the moves made before it.
#pragma once

#include <cstdint>
#include <span>

#include "mesh/poly_mesh.hpp"
#include "relax/line_targets.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// The penalty of a face whose worst corner sine is s: max(0, 0.35 - s)^2,
// eight times that when s < 0 (a folded corner weighs more than a merely
// sharp one); 0 for NaN.
double corner_sine_penalty(double sine);

// Moves the positions of the mesh in place; faces are untouched. An empty
// face list moves nothing, and so does a free vertex when the surface tree
// is empty. A face index that names no face is an internal fault.
// Cost: O(160 * region vertices * 8 * (faces around a vertex + query)).
void relax_quads(PolyMesh& mesh, const Bvh& surface, const LineTargets* targets,
                 std::span<const std::uint32_t> faces);

}  // namespace quorvel
