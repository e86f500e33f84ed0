// Self-intersection count of a triangle mesh: how many triangles pass
// through another triangle of the same mesh. The "triangles" method reports
// it for its result. Triangles that share a vertex index are never compared,
// so the count measures crossings between parts of the surface that are not
// neighbours; touching, sharing an edge's line or lying in one plane is not
// a crossing. Input: a mesh that passed validate_mesh or was built by the
// core. Pure; the candidate pairs are tested on the shared worker pool, and the
// count depends only on the geometry.
#pragma once

#include <array>
#include <cstdint>

#include "mesh/tri_mesh.hpp"

namespace quorvel {

// Triangles flagged as crossing at least one triangle they share no vertex
// with, each counted once. Candidate pairs come from a grid of cells about
// the mean edge length (coarser cells for triangles larger than a cell), so
// the cost stays near linear for meshes of even triangle size.
std::uint64_t count_intersecting_triangles(const TriMesh& mesh);

// Whether the segment p-q passes through the open interior of the triangle,
// strictly between its ends (Moller-Trumbore, relative margins of 1e-9).
bool segment_crosses_triangle(const Vec3& p, const Vec3& q, const std::array<Vec3, 3>& triangle);

}  // namespace quorvel
