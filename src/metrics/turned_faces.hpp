// The turned-over faces check: which faces of a result polygon mesh point
// away from the input surface under them, or are too small to have a normal
// at all. A remesh result must lie on its input with the same side out; the
// layout attempt and its end checks call this on every result and decide
// what a turned-over face costs.
//
// A face is fine when some input triangle within the face's own radius of
// its centroid has an area vector on the same side as the face's (Newell)
// area vector; when no triangle is that near, the single nearest triangle
// decides. Input: a validated surface, the Bvh built from it, and a result
// whose corners index its positions (a corner out of range is an internal
// fault). Output: face indices in ascending order, each at most once.
// Single-threaded and read-only, so several checks may run at once.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// Faces turned over against the surface, ascending.
std::vector<std::uint32_t> turned_over_faces(const TriMesh& surface, const Bvh& bvh,
                                             const PolyMesh& mesh);

// The number of turned-over faces: the fold count of a layout attempt.
std::uint64_t count_turned_over_faces(const TriMesh& surface, const Bvh& bvh, const PolyMesh& mesh);

// Tests every face of mesh with scale length (the surface's bounding-box
// diagonal: faces with |area vector| below 1e-12 * length^2 are degenerate)
// and appends the turned-over ones to list. Cost: two nearest-point queries
// per face.
void check_faces_against_surface(const TriMesh& surface, const Bvh& bvh, const PolyMesh& mesh,
                                 double length, std::vector<std::uint32_t>& list);

}  // namespace quorvel
