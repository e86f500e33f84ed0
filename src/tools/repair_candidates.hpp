// Move candidates of the reflection repair: fan widening for faces whose
// fan triangles fold or thin out, and plane candidates for n-gons whose
// corners leave their plane. Every move keeps to the vertex's free
// directions, so a corner never leaves the plane of a flat n-gon it also
// belongs to. A candidate is a list of moves, or absent when it could not
// be built (no normal, a non-positive fan area or Gram trace, a failed
// solve, no success within 50 updates, a plane out of reach); the repair
// skips absent candidates. Candidates read the context's current positions
// and change nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/vec3.hpp"
#include "tools/reflection_context.hpp"
#include "tools/reflection_repair_options.hpp"

namespace quorvel {

using RepairCandidate = std::optional<std::vector<MoveRecord>>;

// The widening of a face with more corners than this is absent: its Gram
// matrix grows with the square of the corners and its solve with the cube.
inline constexpr std::size_t kMostWidenedCorners = 1024;

// New positions of every corner of face, in corner order, such that no fan
// triangle from the centroid has less than limit times the mean fan area;
// found by regularised least-norm Gauss-Newton steps towards 1.05 times the
// limit, within the face's plane and the corners' free directions.
RepairCandidate widen_fan_triangles(const ReflectionContext& context, std::uint32_t face,
                                    const RepairOptions& options, double limit);

// A face with more corners than this gets its flattening plane candidate
// only: each one-corner candidate costs a pass over the other corners, so
// all of them together grow with the square of the corners.
inline constexpr std::size_t kMostPlaneCandidateCorners = 1024;

// The face flattened onto its mean plane, then (for a face of at most
// kMostPlaneCandidateCorners corners) for each corner in turn that corner
// put onto the plane of the others when they are flat to half the plane
// tolerance. Empty without a usable Newell vector.
std::vector<RepairCandidate> plane_candidates(const ReflectionContext& context, std::uint32_t face,
                                              const RepairOptions& options);

// The vertex moved onto the plane through point with the unit normal,
// along its free directions (skip_face not holding it); absent when those
// follow less than a tenth of the normal.
std::optional<Vec3> move_vertex_to_plane(const ReflectionContext& context, std::uint32_t vertex,
                                         std::uint32_t skip_face, const Vec3& point,
                                         const Vec3& normal, const RepairOptions& options);

}  // namespace quorvel
