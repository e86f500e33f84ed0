// Mending the folded faces that smoothing leaves. A face extracted across
// the rim of a wall thinner than an edge joins vertices of both sides; its
// corners sit under the rim, so the face runs through the wall and turns
// against the input beneath it. Moving one vertex to its neighbours' mean
// (the untangling inside smooth_on_surface) cannot lift it: the corners
// must go onto the rim, often two at once.
//
// Input: a quad mesh smoothed onto the input (folded_faces judges it), the
// tree over the input triangles and the held lines of the smoothing. Only
// positions change; free vertices go to points of the input, line vertices
// to points of the lines, fixed vertices stay. A move is taken only when it
// leaves strictly fewer folded faces round the moved vertices and folds
// none that was not folded, so the folded count never rises. Sequential
// over the folded faces in ascending order: the same result for any number
// of workers.
#pragma once

#include <cstddef>

#include "mesh/poly_mesh.hpp"
#include "relax/line_targets.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

struct FoldRepairCounts {
    std::size_t folded_before = 0;  // folded faces as it came in
    std::size_t folded_after = 0;   // folded faces left
    std::size_t moves = 0;          // changes taken (moves, merges)
    std::size_t faces_removed = 0;  // by merges
};

// Cost: per folded face, a few hundred tries of one or two vertex moves,
// each judged on the faces round the moved vertices; nothing where no face
// is folded beyond one pass of folded_faces.
FoldRepairCounts repair_folds(PolyMesh& mesh, const Bvh& surface, const LineTargets* targets);

}  // namespace quorvel
