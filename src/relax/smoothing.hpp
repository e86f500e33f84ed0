// Smoothing on the surface: the relaxation of the integer-grid and
// instant-meshes methods. A few rounds of damped neighbour averaging in
// which every free vertex is pulled back onto the input surface and every
// line vertex back onto its held line, then one last projection of the free
// vertices onto the input. Fixed vertices (corners, borders) never move.
//
// Input: a quad mesh whose faces index its positions, the tree over the
// input triangles, and optionally the held lines. Each round reads only the
// previous round's positions and collects the new ones by vertex, so the
// result is the same for any number of workers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/stop_token.hpp"
#include "mesh/poly_mesh.hpp"
#include "relax/line_targets.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// Moves mesh positions in place: first the snaps of vertex_neighbourhoods,
// then `count` rounds of smooth_vertex over all vertices, then the free
// vertices onto their nearest input point (also when count is 0). An empty
// input tree leaves the free vertices averaged but unprojected. A move that
// would turn a face over (see folded_faces) is taken back, with the moves
// of the face's other vertices; faces folded already are then untangled by
// moving their free vertices towards their neighbours' mean, and their line
// vertices the same along the lines, where that helps.
// The run's stop, read at each round, ends the rounds there and skips the
// rest, leaving the mesh part smoothed for a run that is ending anyway.
// Cost: O(count * (sides + vertices * query)), parallel over vertices.
void smooth_on_surface(PolyMesh& mesh, const Bvh& surface, const LineTargets* targets,
                       std::uint64_t count, StopToken stop = {});

// Folded faces, ascending: a corner turns against the face's own normal
// (a bow-tie or a dented face), or that normal turns against the normal of
// the input triangle nearest to the face's centroid. An empty tree folds nothing.
std::vector<std::uint32_t> folded_faces(const PolyMesh& mesh, const Bvh& surface);

// Whether one face is folded as folded_faces judges it, at `positions`.
bool face_is_folded(const std::vector<std::uint32_t>& face, std::span<const Vec3> positions,
                    const Bvh& surface);

// One round's new position of v from the previous positions. Free: halfway
// to the mean of all its neighbours, then onto the input surface. On a
// line: halfway to the mean of its line and fixed neighbours when it has
// at least two, then onto the lines; else it stays. Fixed: stays.
Vec3 smooth_vertex(std::uint32_t v, std::span<const Vec3> positions,
                   const VertexNeighbourhoods& hoods, const Bvh& surface,
                   const LineTargets* targets);

}  // namespace quorvel
