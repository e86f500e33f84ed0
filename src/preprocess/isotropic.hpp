// Isotropic remeshing (after Botsch and Kobbelt, "A remeshing approach to
// multiresolution modeling", 2004): rounds of edge splits, edge collapses,
// valence-improving flips and tangential relaxation bring an editable mesh
// to well-shaped triangles whose edges approach a target length, uniform or
// varying over the surface; each round ends by repairing needle and obtuse
// triangles. The work-surface pipeline runs it after decimation and curve
// imprinting, so that the later field and parametrization solves see
// triangles of even size and shape; `split_to_length` pre-splits before
// curves are imprinted.
//
// Input: a DynamicMesh whose hard edges include its borders (that is what
// keeps borders where they are), the input surface to stay on and its hard
// edge and curve segments to slide along. Guarantees: every edit passed its
// DynamicMesh test, so hard edges and corners survive every split,
// collapse and flip; corners, chain ends and junctions never move; a chain
// vertex moves only along its chain; free vertices are projected back onto
// the input triangles. Nothing is reported. The read-only work (sizes
// through a lookup, relaxation targets, the search for bad triangles, the
// edge lists, and the collapse and flip passes' decisions, taken again on
// the calling thread for the edges an earlier edit of the pass reached)
// runs on the shared worker pool and stores its results by index; every
// edit is made afterwards on the calling thread in a fixed order, so the
// result is the same for any number of workers and the same as deciding
// every edge in turn. Cost per
// round: a few edge lists and O(valence) work per edge and vertex; splits
// stop at the triangle limit.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// Sizes over a surface the run already prepared once: the refinement run
// interpolates them at the points of its own mesh.
struct SizeLookup {
    TriMesh mesh;               // the surface the sizes belong to
    Bvh bvh;                    // over the triangles of `mesh`, in triangle order
    std::vector<double> sizes;  // one edge-length factor per vertex of `mesh`
};

// What relaxation projects onto. Borrowed for the call.
struct ProjectionTarget {
    const Bvh& bvh;                 // over the input mesh's triangles
    std::span<const Vec3> normals;  // unit normal per input triangle (triangle_normals)
    const Bvh* segments = nullptr;  // hard-edge and curve segments as (a, b, b), or none
};

struct IsotropicParams {
    std::uint64_t iterations = 6;  // rounds; 0 leaves the mesh untouched
    // No split is made once the mesh holds this many live triangles; the
    // pipeline passes 32 * max(triangles, budget). The default bounds nothing
    // but the 16 split passes of a round.
    std::uint64_t triangle_limit = std::numeric_limits<std::uint64_t>::max();
    double length = 1.0;                 // base edge length L, in model units; > 0 and finite
    const SizeLookup* sizing = nullptr;  // factors of L over the surface; none: L everywhere
};

// Runs `iterations` rounds of: sizes, `split_long_edges`,
// `collapse_short_edges`, `flip_for_valence`, `relax_vertices`,
// `repair_angles`. Before the first, triangles whose corners lie on one
// line are repaired as `repair_angles` repairs needles, in sweeps until
// one mends nothing (at most 64).
void remesh_isotropic(DynamicMesh& mesh, const ProjectionTarget& target,
                      const IsotropicParams& params);

// ---- The passes of one round -----------------------------------------------
// `sizes` holds one target edge length per vertex; the size of an edge is
// the smaller of its ends' sizes, a NaN size giving way to the other one.

// One pass over the sorted edges (vanished ones skipped): an edge shorter
// than 0.8 of its size merges its first vertex into its second, else the
// second into the first, at the survivor's own position; a merge is made
// only when `can_collapse` allows it and leaves no ring vertex farther than
// 4/3 of the local size from the survivor.
void collapse_short_edges(DynamicMesh& mesh, std::span<const double> sizes);

// One pass over the sorted edges: flips an edge that `can_flip` allows when
// that strictly lowers the four vertices' summed distance from the ideal
// valence (6 inside, 4 on a border).
void flip_for_valence(DynamicMesh& mesh);

// The targets of `relax_vertex` for every vertex, computed in parallel from
// the same positions, then applied in vertex order where
// `move_keeps_triangles` allows (earlier moves count). `sizes` empty: plain
// ring centroids.
void relax_vertices(DynamicMesh& mesh, std::span<const double> sizes,
                    const ProjectionTarget& target, double length);

// Up to 8 sub-passes over the triangles with a corner below 5 degrees, in
// slot order: an obtuse one (above 150 degrees) tries `fix_bad_angle`, then
// the collapse of its shortest side; a needle the other way round. Stops
// when a sub-pass fixes nothing, and gives up at once when the first finds
// 17 or more such triangles making over a tenth of the mesh.
void repair_angles(DynamicMesh& mesh);

// Up to 16 passes over the sorted edges, splitting every edge longer than
// 4/3 of its size (the smaller end size, a NaN size ignored) by
// `split_at_midpoint` (its marks start empty at every call); stops at once
// when the mesh reaches `triangle_limit`. `sizes` holds one entry per
// vertex and grows by one, the split edge's size, per new vertex.
void split_long_edges(DynamicMesh& mesh, std::vector<double>& sizes, std::uint64_t triangle_limit);

// Splits the live edge (a, b) of size `size` at its midpoint and returns
// the new vertex n. The split cuts a sliver across when the edge is longer
// than 128 times its size and a triangle on it has a corner below half a
// degree (a sliver of a needle that a vertex thrown far off makes; sound
// models have none), or when an end is marked in `on_needle` and a
// triangle on the edge has a corner below 5 degrees. Then n is marked
// (`on_needle` grows to hold it; empty at first) and the sides across n
// are flipped, and those the flips bring across n, where a triangle there
// has a corner below 5 degrees, the two lie in one plane, `can_flip`
// allows it and the smallest angle grows (at most 32 flips): each split
// takes a cross edge to the sliver's other long side, instead of cutting
// it lengthwise into ever more slivers. Every edge made ends at n.
std::uint32_t split_at_midpoint(DynamicMesh& mesh, std::uint32_t a, std::uint32_t b, double size,
                                std::vector<char>& on_needle);

// split_long_edges with `length` as every vertex's size.
void split_to_length(DynamicMesh& mesh, std::uint64_t triangle_limit, double length);

// Repairs the triangle whose largest angle is at g, (l, h) being its
// opposite side: flips (l, h) when that makes the smallest angle grow, else
// (when g has no hard edge) splits (l, h) at the foot of g and merges g
// into the new vertex. A merge the tests refuse undoes the split: the old
// triangles and hard edges come back in new slots, the new vertex stays
// behind dead. True when the mesh changed for good.
bool fix_bad_angle(DynamicMesh& mesh, std::uint32_t l, std::uint32_t h, std::uint32_t g);

// The lookup's size factor at the point nearest to `point` on its surface:
// the corner sizes weighted barycentrically, weights kept in [0, 1];
// 1 when the lookup's tree is empty.
double size_at_point(const SizeLookup& lookup, const Vec3& point);

// Where relaxation would move v, read from the mesh without writing it:
// nothing for a vertex without triangles, a corner, a chain end or a
// junction; a chain vertex goes halfway to the midpoint of its two chain
// neighbours and then onto the nearest segment; a free vertex goes
// tangentially to the centroid of its ring (weighted by 1 / size when
// `sizes` is not empty) and is projected onto the nearest input triangle
// facing its normal within 2 * length, else the nearest at all. A target
// that is not finite is dropped.
std::optional<Vec3> relax_vertex(const DynamicMesh& mesh, std::span<const double> sizes,
                                 const ProjectionTarget& target, double length, std::uint32_t v);

}  // namespace quorvel
