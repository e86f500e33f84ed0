// Refinement of a triangle mesh until no edge is longer than a given length,
// by splitting long edges at their midpoints, round after round (at most 32
// rounds). The instant-meshes run starts its hierarchy from such a mesh so
// that the position field has room to resolve.
//
// Input: a validated TriMesh. Output: a new TriMesh that keeps every input
// vertex with its number and position, appends midpoints in the order they
// are made, and replaces each triangle by two, three or four triangles of the
// same orientation; both triangles of an edge share its midpoint, so no
// T-junction appears. Rounds stop early when nothing is split, and after 32
// rounds the mesh is returned even if long edges remain.
#pragma once

#include <cstdint>
#include <functional>

#include "base/error.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

// Most triangles a subdivision may make: 2^26 (67108864). A mesh that size
// peaks near 3 GiB while its last round is built, and every index stays in u32.
inline constexpr std::uint64_t kSubdivisionTriangleLimit = std::uint64_t(1) << 26;

// The fewest triangles subdivide_to_edge_length(mesh, length) can end with,
// computed without subdividing. Every side of a triangle ends in 2^k pieces
// (k its halvings down to `length`, at most one a round); while all three
// sides are long a round makes four half-size copies, and a copy whose
// sides end in n pieces becomes at least n - 2 triangles; when the rounds
// are sure to finish, the triangle also makes at least its area over that
// of an equilateral triangle of side `length`. Rounded down, so never above
// the real count (for coordinates whose sums do not overflow). 0 for a
// length that is not a positive number.
double fewest_subdivision_triangles(const TriMesh& mesh, double length);

// Splits edges whose squared length is strictly greater than length²; a NaN
// edge length is never long. InvalidParameters when `length` is not a
// positive number, or before a round would take the triangle count past
// `max_triangles` (or the vertex count past u32 indices); nothing is
// allocated for that round, and a mesh whose fewest triangles already pass
// `max_triangles` is refused before the first. Cost: O(result size) per round.
Result<TriMesh> subdivide_to_edge_length(const TriMesh& mesh, double length,
                                         std::uint64_t max_triangles = kSubdivisionTriangleLimit);

// The longest an edge from a to b may stay (a the end of lower index).
using LocalEdgeLength = std::function<double(const Vec3& a, const Vec3& b)>;

// As subdivide_to_edge_length, where an edge is long also when it passes
// local_length of its ends (asked anew for each edge a round makes): finer
// in places, never coarser than `length`. A local length that is NaN or
// not positive asks for nothing finer. An empty local_length is the plain subdivision. The
// triangle limit is checked before the first round at `length` alone.
Result<TriMesh> subdivide_to_local_edge_length(const TriMesh& mesh, double length,
                                               const LocalEdgeLength& local_length,
                                               std::uint64_t max_triangles = kSubdivisionTriangleLimit);

}  // namespace quorvel
