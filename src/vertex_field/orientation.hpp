// The orientation field of the instant-meshes method (Jakob et al.,
// "Instant Field-Aligned Meshes", 2015): one unit tangent vector q per vertex
// of every hierarchy level, standing for the four directions q, n x q, -q,
// -(n x q). It starts at random, is smoothed by Gauss-Seidel sweeps from the
// coarsest level to the finest, each vertex taking the weighted mean of its
// neighbours' closest representatives and leaning towards its direction
// target, and is handed down level by level. The finest level's field
// orients the lattices of the position field; its singular triangles are
// counted for the run's outcome.
//
// Assumes levels built by build_hierarchy (unit normals, consistent lists;
// anything else is an internal fault). Guarantees: written values are unit
// tangent vectors or keep their previous value where no direction can be
// formed; the same levels and generator state give the same field bit for
// bit, whatever the number of workers. A pass updates one colour of the
// level's colouring at a time, its vertices in parallel; later colours of the
// pass see the values written by earlier ones.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/vec3.hpp"
#include "vertex_field/hierarchy.hpp"
#include "vertex_field/sweeps.hpp"

namespace quorvel {

// A triangle around which the field turns by a quarter (+1) or three
// quarters (-1).
struct SingularTriangle {
    std::uint32_t triangle = 0;
    std::int8_t index = 0;
};

// Two tangent axes for a unit normal (branchless construction of Duff et
// al. 2017); the sign of z picks the branch, a NaN z gives NaN axes.
inline std::pair<Vec3, Vec3> tangent_basis(const Vec3& n) {
    const double s = std::isnan(n.z()) ? n.z() : (std::signbit(n.z()) ? -1.0 : 1.0);
    const double a = -1.0 / (s + n.z());
    const Vec3 u(n.x() * n.y() * a, s + n.y() * n.y() * a, -n.y());
    return {u, n.cross(u)};
}

// A random unit tangent on every vertex of every level (one draw per vertex,
// level 0 first), then `sweeps` passes per level from the coarsest, each
// level in a fresh random order of its colours. Leaves `rng` past every draw.
void solve_orientation_field(std::vector<HierarchyLevel>& levels, std::uint64_t sweeps,
                             SplitMix64& rng);

// `sweeps` Gauss-Seidel passes over the colours in `order` (indices into
// the level's colouring), each colour's vertices updated at once.
void smooth_orientation(HierarchyLevel& level, std::uint64_t sweeps,
                        std::span<const std::uint32_t> order);

// Each child takes its parent's vector projected into its own tangent plane
// (it keeps its value where that has no length).
void prolong_orientation(const HierarchyLevel& coarse, HierarchyLevel& fine);

// The triangles, in order, whose corner fields turn by +1 or -1 quarter
// turns around them.
std::vector<SingularTriangle> orientation_singularities(std::span<const Tri> triangles,
                                                        std::span<const Vec3> normals,
                                                        std::span<const Vec3> orientation);

}  // namespace quorvel
