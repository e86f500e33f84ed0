// Frames of a triangle surface: a reference frame per triangle (unit first
// edge, unit normal, their cross product) and the discrete connection across
// every interior edge: the angle a direction gains when it crosses into the
// neighbour after the two triangles are unfolded about their common edge,
// a coupling weight, and an extra rotation (`shift`). Every direction field
// of the quad-layout chain is stored as per-triangle angles in these frames,
// so the cross field, the singularity placer and the corner locks must all
// see one and the same connection.
//
// The shift bends the field: from a per-vertex size scale (a field that
// turns where sizes change, as a conformal map wants) and from poles, whose
// prescribed index is imposed by one sparse solve of a vertex potential.
// Assumes a mesh with valid vertex indices (an index out of range is an
// internal fault). Guarantees for a half-edge h with twin o:
// neighbour[h] = o / 3, transport[o] = -transport[h], weight[o] = weight[h],
// shift[o] = -shift[h]; border half-edges carry kNone and zeros.
// Degenerate triangles get zero frames and zero weights, never NaN.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "base/vec3.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvel {

// Angles in a triangle are measured from `tangent` towards `bitangent`.
struct Frames {
    Topology topology;                // of the mesh the frames were built for
    std::vector<Vec3> tangent;        // per triangle: unit corner 0 -> 1, zero when degenerate
    std::vector<Vec3> bitangent;      // per triangle: normal x tangent
    std::vector<Vec3> normal;         // per triangle: unit, zero when degenerate
    std::vector<double> area;         // per triangle
    std::vector<std::uint32_t> neighbour;  // per half-edge: triangle across, kNone at a border
    std::vector<double> transport;    // per half-edge: radians in [-pi, pi], 0 at a border
    std::vector<double> weight;       // per half-edge: 3 |e|^2 / (A_t + A_g), 0 without area
    std::vector<double> shift;        // per half-edge: extra rotation, radians
};

// Per vertex: 2 pi minus the corner angles, and whether it is on a border
// (1) or not (0). A vertex of no triangle keeps 2 pi and 0.
struct AngleDefects {
    std::vector<double> defect;
    std::vector<std::uint8_t> border;
};

// Plain frames (shift zero). InvalidMesh "work mesh has no triangles" or
// "work mesh has {} non-manifold or inconsistently oriented edges".
// Cost: O(triangles) plus the topology.
Result<Frames> build_work_frames(const TriMesh& mesh);

// Everything but `topology` (left empty), shift zero.
Frames compute_face_frames(const TriMesh& mesh, const Topology& topology);

// Frames of a work surface: plain frames, then the size-scale shift
// 2 ln(s_i / s_j) / weight on every coupled half-edge i -> j (only when some
// scale differs from 1; an edge whose log ratio is not finite gets none),
// then the pole shift when the surface has poles. Errors of
// build_work_frames and of the pole solve are passed on.
Result<Frames> prepare_frames(const WorkSurface& surface);

// Adds to `frames.shift` the rotation that makes every pole vertex turn the
// field by its `turns` quarter turns against the transport alone, spreading
// the balance over the other vertices by area. One sparse SPD solve over the
// vertices; its Numerical errors are passed on, and the frames should then be dropped.
Status impose_pole_indices(Frames& frames, const WorkSurface& surface,
                           std::span<const SurfacePole> poles);

// Corner angles from unit edge vectors (a zero-length side counts as the
// zero vector, so that corner counts pi/2). Border flags from `neighbour`.
AngleDefects angle_defects(const TriMesh& mesh, const Frames& frames);

}  // namespace quorvel
