// The finishing pass of the triangles method: after isotropic remeshing
// and the chain thinning, the slivers left (triangles with a corner under
// 30 degrees) are mended by flips, collapses, cap removals and moves, each
// only where the least corner round it grows. Hard edges, borders among
// them, are never split, flipped or merged. Sequential over the mesh in a
// fixed order, so the result is the same for any number of workers.
#pragma once

#include <cstdint>
#include <span>

#include "preprocess/dynamic_mesh.hpp"
#include "preprocess/isotropic.hpp"

namespace quorvel {

// The finishing pass for a triangle result: in up to six sweeps over the
// triangles with a corner under 30 degrees, flips that raise the least
// corner of the pair without moving the surface by more than a twentieth
// of the new diagonal, collapses of needles' short sides, removal of caps
// (split of the long side at the foot of the wide corner, the corner
// merged into it), and moves towards the relaxation target (`relax_vertex`,
// unweighted), each only where the least corner round it grows and no
// moved triangle turns by more than about 45 degrees. Hard edges (borders
// among them, as the pipeline builds the mesh) are never split, flipped or
// merged: the removed and split vertices are all off them, and chain
// vertices only slide along their chains, corners not at all. `sizes`, one
// per vertex, bound the edges a collapse makes (1.6 times the smaller end
// size). Returns the number of edits; 0 leaves the mesh as it was.
std::uint64_t improve_angles(DynamicMesh& mesh, const ProjectionTarget& target,
                             std::span<const double> sizes, double length);
}  // namespace quorvel
