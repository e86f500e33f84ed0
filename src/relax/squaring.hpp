// Quad squaring: the relaxation of the quad-layout method. After the grid
// points of every patch are placed, each quad pulls its corners towards a
// rectangle of its own size and orientation; the pull is blended with a
// little plain smoothing, taken only in the tangent plane, kept within a
// bounded distance of where each vertex started, and projected back onto
// the input surface (free vertices) or the held lines (line vertices).
// Fixed vertices never move. A move is taken back when it turns a face
// around the vertex over or sharpens its worst corner below a floor.
//
// Input: a polygon mesh (mostly quads) whose faces index its positions, the
// tree over the input triangles and optionally the held lines. Triangles
// and other faces do not pull but take part in the move checks. Proposals
// of a round are computed in parallel from the round's positions and
// accepted one vertex at a time in vertex order, so the result is the same
// for any number of workers.
//
// The move check looks at the first 64 faces of a vertex only (one bit of a
// 64-bit set per face). Vertices of patch grids meet a handful of faces, far
// below that; a vertex of higher valence is checked on its first 64 faces.
#pragma once

#include <array>
#include <optional>

#include "mesh/poly_mesh.hpp"
#include "relax/line_targets.hpp"
#include "relax/squaring_params.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// Faces of a vertex the move check looks at.
inline constexpr std::size_t kSquaringCheckedFaces = 64;

// The rectangle a quad p0 p1 p2 p3 pulls towards, corner for corner: centred
// on the corners' mean, its sides along the two bisectors of the quad's mean
// side directions, its half sizes the means of opposite side lengths over
// two. A rectangle gives its own corners. None when a side sum or a
// diagonal direction has no length (a degenerate quad does not pull).
std::optional<std::array<Vec3, 4>> ideal_rectangle(const std::array<Vec3, 4>& corners);

// Moves mesh positions in place: first the snaps of vertex_neighbourhoods
// (they stay even when no later move is taken), then params.rounds rounds.
// No vertex ends more than max_drift times its initial mean edge length
// from its position after the snaps, before projection.
// Cost: O(rounds * (sides + vertices * query)); proposals parallel over
// vertices, acceptance sequential.
void square_up_quads(PolyMesh& mesh, const Bvh& surface, const LineTargets* targets,
                     const SquaringParams& params);

}  // namespace quorvel
