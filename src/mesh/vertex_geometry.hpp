// Per-vertex measures of a triangle mesh that the work-surface preparation,
// curvature, thickness and the instant-meshes method compute once per mesh:
// the area each vertex stands for (a third of each triangle at its corners)
// and a unit normal per vertex (triangle normals weighted by corner angle).
// Input: a mesh that passed validate_mesh or was built by the core.
// Degenerate triangles add nothing; a vertex no triangle uses gets area 0
// and normal (0, 0, 0). Pure; the per-triangle measures run on the pool and
// are summed in triangle order, so any number of workers gives one result.
#pragma once

#include <vector>

#include "mesh/tri_mesh.hpp"

namespace quorvel {

// Sums to the total area of the mesh.
std::vector<double> vertex_areas(const TriMesh& mesh);

// Unit vectors, or (0, 0, 0) where the weighted sum has no usable length.
std::vector<Vec3> vertex_normals(const TriMesh& mesh);

}  // namespace quorvel
