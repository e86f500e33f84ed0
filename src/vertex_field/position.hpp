// The position field of the instant-meshes method (Jakob et al., "Instant
// Field-Aligned Meshes", 2015): per vertex of every hierarchy level, the
// origin o of a local square lattice in its tangent plane, spacing `scale`,
// axes the vertex's orientation q and r = n x q. Gauss-Seidel sweeps from the
// coarsest level to the finest make neighbouring lattices agree, pull each
// vertex towards its position target (a line or a corner of the feature
// edges), and finally move each origin by whole lattice steps to the lattice
// point nearest the vertex. The finest level's field is what graph
// extraction turns into quad-mesh vertices; position_compat is the shared
// rule that compares the lattices of two linked vertices.
//
// Assumes levels built by build_hierarchy whose orientation field is solved
// (anything inconsistent is an internal fault). Guarantees: every origin a
// pass writes has finite coordinates and lies within scale / 2 of the vertex
// along both axes; non-finite updates keep the old value. The same levels and
// generator state give the same field bit for bit, whatever the number of
// workers: a pass updates one colour of the level's colouring at a time, its
// vertices in parallel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "vertex_field/hierarchy.hpp"
#include "vertex_field/sweeps.hpp"

namespace quorvel {

// The closest pair of lattice points of two vertices near the middle of
// their tangent planes, as whole lattice coordinates.
struct LatticeCompat {
    std::int32_t i_along = 0;   // along q_i
    std::int32_t i_across = 0;  // along r_i = n_i x q_i
    std::int32_t j_along = 0;   // along q_j
    std::int32_t j_across = 0;  // along r_j = n_j x q_j
    double distance2 = 0.0;     // squared distance between the two points
};

// Of the four lattice points of each vertex around the middle point of the
// two tangent planes, the pair at the smallest squared distance (earlier
// pairs win ties; a non-finite first pair gives zeros at +infinity).
// `inv_scale` is 1 / scale. Always evaluates all 16 pairs.
LatticeCompat position_compat(const Vec3& p_i, const Vec3& n_i, const Vec3& q_i, const Vec3& o_i,
                              const Vec3& p_j, const Vec3& n_j, const Vec3& q_j, const Vec3& o_j,
                              double scale, double inv_scale);

// A random origin within half a lattice step of every vertex of every level
// (two draws per vertex, level 0 first), then `sweeps` passes per level from
// the coarsest, each level in a fresh random order of its colours. Continues
// `rng`.
void solve_position_field(std::vector<HierarchyLevel>& levels, std::uint64_t sweeps,
                          SplitMix64& rng, double scale);

// `sweeps` Gauss-Seidel passes over the colours in `order` (indices into
// the level's colouring), each colour's vertices updated at once.
void smooth_positions(HierarchyLevel& level, std::uint64_t sweeps,
                      std::span<const std::uint32_t> order, double scale);

// Gives the finest level a lattice spacing of `finest`[v] x scale at each
// vertex (factors > 0, one per vertex) and each coarser level the mean of
// its children's factors. Without factors a level is spaced by the scale.
void set_scale_factors(std::vector<HierarchyLevel>& levels, std::vector<double> finest);

// Each child takes its parent's origin moved onto its own tangent plane.
void prolong_positions(const HierarchyLevel& coarse, HierarchyLevel& fine);

}  // namespace quorvel
