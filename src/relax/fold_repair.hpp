// Mending the folded faces that smoothing leaves. A face extracted across
// the rim of a wall thinner than an edge joins vertices of both sides; its
// corners sit under the rim, so the face runs through the wall and turns
// against the input beneath it. Moving one vertex to its neighbours' mean
// (the untangling inside smooth_on_surface) cannot lift it: the corners
// must go onto the rim, often two at once.
//
// Input: a polygon mesh on the input, quads or triangles (folded_faces
// judges it; the triangles method mends its turned triangles too), the
// tree over the input triangles and the held lines of the smoothing. Per
// folded face, in ascending order: first one, then two of its corners move
// to points near them (free vertices onto the input, line vertices onto the
// lines, fixed ones stay); where that fails, a free corner inside two quads
// only is dissolved (the two become one quad), a border corner of one face
// lying on the run of the border is merged with its two border neighbours
// (the face goes; where the corner across is free and in three quads only,
// that corner goes instead and its three quads become two), or two
// opposite free corners merge (the face goes). A
// change is taken only when it leaves strictly fewer folded faces round it
// (or the folded ones clearly nearer to unfolding), folds none that was not
// and collapses no side; it is judged more strictly than folded_faces, so
// that a mended face stays mended when positions are rounded to float. So
// the folded count never rises. Only quads change their connectivity, and
// they stay quads; Euler characteristic, border and parts are kept.
// Sequential: the same result for any number of workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "relax/line_targets.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

struct FoldRepairCounts {
    std::size_t folded_before = 0;  // folded faces as it came in
    std::size_t folded_after = 0;   // folded faces left
    std::size_t moves = 0;          // folded faces at which a change was taken
    std::size_t faces_removed = 0;  // by dissolving and merging corners
    // When a face went: the new number of each old vertex (kNone for one
    // that went with it), for callers that keep vertex lists of the mesh.
    // Empty when the numbering is untouched.
    std::vector<std::uint32_t> renumbered;
};

// When a face went, the vertices are compacted (numbered anew in order of
// first use); otherwise faces and numbering are untouched.
// Cost: per folded face, a few hundred tries of one or two vertex moves,
// each judged on the faces round the moved vertices; where no face is
// folded, two passes over the faces.
// A face that is not folded may not come out of a change with a corner
// sine below the smaller of `least_sine` and its own before (the default
// bars nothing; a triangle mesh asks for a floor so that no sliver pays
// for an unfolded face).
FoldRepairCounts mend_folded_faces(PolyMesh& mesh, const Bvh& surface, const LineTargets* targets,
                                   double least_sine = -std::numeric_limits<double>::infinity());

}  // namespace quorvel
