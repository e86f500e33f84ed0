// Mending the triangles that remeshing leaves turned against the input at
// the rims of holes. Where holes lie closer together than an edge, or a
// rim turns sharply within an edge, a triangle can join corners of the rim
// (or of two rims) across the hole and face away from the surface. Moving
// free corners cannot lift it: its corners sit on the border, which the
// other mends hold still. Here such a triangle is mended by flipping one of
// its inner sides, by sliding a border corner along the input's own border
// (so the rim keeps its shape) or a corner inside a hard chain along the
// input's hard edges, by moving a free corner on the input, by
// two of these at once, or by merging a border corner into its neighbour
// along the rim where the rim stays as straight as it was. The same
// changes lift thin triangles standing on rims and hard chains, which the
// sliver mend cannot lift since it holds border corners still and slides
// chain corners only towards their relaxation targets.
//
// Input: the work surface as the triangles method returns it (hard edges
// include its borders), the cleaned input with its hard edges and the tree
// over its triangles.
// Guarantees: no held edge (hard, line or curve edge) is flipped or
// merged, no border loop is lost (a merge leaves every loop three corners
// or more), the surface stays manifold and consistently oriented, and a
// change is taken only when it leaves fewer turned triangles round it and
// no corner under the smaller of 10 degrees and the least corner of the
// triangles it changes that were not turned; only where no change keeps
// that does the bound drop to 5 degrees. Each mend tries at most 100
// changes per triangle of the surface over all its passes, and keeps what
// it mended by then, so that a surface of holes closer together than an
// edge all over ends in seconds. Sequential: the same result for any
// number of workers.
#pragma once

#include <cstddef>
#include <span>

#include "mesh/tri_mesh.hpp"
#include "preprocess/work_surface.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// What a mend did. It counts the triangles it is for: turned ones for the
// turned mend, thin ones at rims and chains for the mend of thin triangles.
struct RimMendCounts {
    std::size_t n_found = 0;  // of the triangles the mend is for, as they came in
    std::size_t n_left = 0;   // of those, the ones left
    std::size_t flips = 0;
    std::size_t moves = 0;  // rim corners slid along the rim, free corners moved
    std::size_t merges = 0;
};

// A triangle is turned when it faces away from the input triangle nearest
// to its centre (or stands on edge to it) or has a corner of no width.
// Cost: one nearest-point query per triangle, parallel, then per turned
// triangle a few dozen tries, each judged on the triangles round it.
RimMendCounts mend_turned_rims(WorkSurface& work, const TriMesh& input,
                               std::span<const VertexPair> input_hard_edges, const Bvh& input_bvh);

// Triangles with a corner under 30 degrees and a corner on a rim or
// inside a hard chain (caps whose wide corner is a border corner between
// holes close together, or a chain corner) mended by the same changes,
// each taken only where it raises the least corner of the triangles it
// changes and leaves no more of them turned or under 30 degrees, nor any
// of their centres farther off the input than 0.05 of its longest side
// (or than they were). Flips move the surface by at most 0.05 of the new
// side, free corners leave their place within 0.05 of their sides off
// their triangles; a rim corner where the rim turns (a corner of the
// hard-edge network) neither slides nor merges, and a rim or chain corner
// slides only where the place it came in at stays within
// 0.125 of a new side's length off that side (a chain corner only along
// the input's hard edges under its chain), and merges only where it lies
// within 0.125 of the side that replaces its two, as the chain thinning
// allows; every loop keeps three corners or more.
// Cost: as the turned mend, per thin triangle; the nearest-point queries
// of the turned test only for changes that raise the least corner.
RimMendCounts mend_thin_rim_triangles(WorkSurface& work, const TriMesh& input,
                                      std::span<const VertexPair> input_hard_edges,
                                      const Bvh& input_bvh);

}  // namespace quorvel
