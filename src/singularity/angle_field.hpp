// The working form of a cross field for the singularity stages: the cross
// angle of every triangle as a free real variable and, per half-edge, a
// whole number of quarter turns (`jump`, whole turns included) from the
// triangle's cross to the cross across. The jumps alone decide every vertex
// index, so turning the jumps along a chain of edges moves index from one
// vertex to another (a singularity moves, or a +1 and a -1 cancel); a
// regional least-squares solve with the jumps held then relaxes the angles
// round the change, and the regional energy says whether to keep it.
//
// Borrows the WorkSurface, Topology and Frames it was built from; it must
// not outlive them. Regional solves and energies cost time in proportion to
// the region: callers mark the region's triangles in `in_region` right
// before a call and clear them right after. Nothing fails; an element number
// out of range is an internal fault. Single-threaded.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crossfield/cross_field.hpp"
#include "crossfield/frames.hpp"
#include "mesh/topology.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvel {

struct AngleField {
    const WorkSurface* surface = nullptr;
    const Topology* topology = nullptr;
    const Frames* frames = nullptr;
    std::vector<std::int32_t> jump;     // per half-edge; jump[opposite] = -jump; 0 at a border
    std::vector<double> difference;     // per half-edge: wanted angle[g] - angle[t]; 0 at a border
    std::vector<double> align_weight;   // per triangle, from alignment_constraints
    std::vector<double> align_target;   // per triangle, in (-pi/4, pi/4]
    std::vector<double> lifted_target;  // per triangle: align_target + whole quarter turns nearest angle
    std::vector<double> angle;          // per triangle, not reduced while worked on
    std::vector<std::uint8_t> in_region;    // per triangle: 1 inside the current region
    std::vector<std::uint32_t> local_index; // per triangle: scratch of the regional solve
    std::vector<double> defect;         // per vertex, from angle_defects
    std::vector<std::uint8_t> border;   // per vertex, 1 on a border
};

struct Singularity {
    std::uint32_t vertex = 0;
    std::int32_t index = 0;  // quarter turns: +1 valence 3, -1 valence 5

    bool operator==(const Singularity&) const = default;
};

struct AngleFieldEnergy {
    double smoothness = 0.0;
    double alignment = 0.0;
};

// Per vertex the half-edges starting at it, ascending (triangles scanned in
// order, k = 0, 1, 2).
VertexLists build_outgoing_half_edges(const TriMesh& mesh);

// `alignment` is the settings' alignment strength, for the targets.
AngleField build_angle_field(const WorkSurface& surface, const Topology& topology,
                             const Frames& frames, const CrossField& field, double alignment);

// Recomputes `difference` of h and its opposite from the jump and the
// connection of the lower of the two; nothing at a border.
void update_edge_difference(AngleField& field, std::uint32_t h);

// jump[h] += delta, jump[opposite] -= delta. With delta = -1 on the
// half-edge u -> w the index of u drops by one and that of w rises by one.
// h must have an opposite.
void turn_half_edge(AngleField& field, std::uint32_t h, std::int32_t delta);

// Re-chooses the lifted targets of the triangles; true when one moved by
// more than 1e-9.
bool relift_targets(AngleField& field, std::span<const std::uint32_t> triangles);

// start + sum over the half-edges of jump pi/2 + transport.
double vertex_index_sum(double start, std::span<const std::uint32_t> half_edges,
                        std::span<const std::int32_t> jumps, const Frames& frames);

// Quarter turns at v from the jumps and the transport alone; 0 on a border.
std::int32_t vertex_index(const VertexLists& outgoing, const AngleField& field, std::uint32_t v);

// Every vertex below `count` whose index is not 0, in vertex order.
std::vector<Singularity> list_singularities(const VertexLists& outgoing, const AngleField& field,
                                            std::uint32_t count);

// Least squares over the listed triangles (all others held):
// sum weight (angle_g - angle_f - difference)^2 + align_weight (angle -
// lifted_target)^2, by Jacobi-preconditioned conjugate gradients (at most
// 20000 iterations; the angles reached stand). Solved again, up to three
// times in all, while re-lifting moves a target. Returns how many of its
// solves stopped short of the threshold or went non-finite.
std::uint32_t solve_angle_field(AngleField& field, std::span<const std::uint32_t> triangles);

// Every edge inside the region once and every edge leaving it once; an
// empty region gives zeros.
AngleFieldEnergy angle_field_energy(const AngleField& field,
                                    std::span<const std::uint32_t> triangles);

// build_cross_field with the field's mesh, frames, angles and jumps.
CrossField cross_field_from_angle_field(AngleField&& field);

}  // namespace quorvel
