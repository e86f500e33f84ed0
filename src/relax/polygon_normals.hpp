// Normals, vector areas and corner convexity of polygon faces, measured
// about each face's mean corner so that a warped quad gets a fair normal.
// Fitting moves vertices along these normals and takes a move back when a
// face turns or loses a convex corner; the level projection of a cage uses
// the same measures.
//
// Input: faces whose corners index the positions (an index out of range is
// an internal fault). Degenerate faces give zero vectors, never NaN.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/poly_mesh.hpp"

namespace quorvel {

// Sum over the sides of (p_i - c) x (p_i+1 - c), c the mean of the corners:
// twice the vector area, not normalised; zero for a face without corners.
Vec3 polygon_area_vector(std::span<const Vec3> positions, std::span<const std::uint32_t> face);

// Whether corner i of the face turns the way `normal` says: its sides to the
// next and the previous corner, a and b, give (a x b) . normal > 0.
bool is_convex_corner(std::span<const Vec3> positions, std::span<const std::uint32_t> face,
                      std::size_t i, const Vec3& normal);

// is_convex_corner for every corner, in corner order (1 convex, 0 not).
std::vector<std::uint8_t> convex_corner_flags(std::span<const Vec3> positions,
                                              std::span<const std::uint32_t> face,
                                              const Vec3& normal);

// Per vertex the unit sum of the area vectors of its faces, one term per
// corner occurrence; zero where that sum has no usable length (no faces,
// faces cancelling, non-finite coordinates). Cost: O(sides), sequential in
// face order.
std::vector<Vec3> poly_vertex_normals(const PolyMesh& mesh);

}  // namespace quorvel
