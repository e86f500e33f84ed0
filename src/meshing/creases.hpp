// Creases of a result: edges of the result polygon mesh at which the input
// surface bends sharply, each with a weight in (0, 1] that a subdivision or a
// display can use as crease sharpness (1 for every hard edge). They travel
// with the result to the caller.
//
// The bend across an edge is read off the input, not the result: unit
// normals of the input triangles nearest to sample points a little way into
// each of the two faces (near) and at their centres (far). A fold of the
// input looks the same near and far; a smooth bend looks about `probe` times
// weaker near than far, so however strongly the result's faces meet across a
// rounded part, it is not a crease.
//
// Assumes: the result's corners index its positions (anything else is an
// internal fault), and the Bvh was built over the input's triangles in
// triangle order. Nothing fails.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

struct Crease {
    std::uint32_t a = 0;  // result vertex, a < b
    std::uint32_t b = 0;  // result vertex
    double weight = 0.0;  // in (0, 1]; 1 for a hard edge

    bool operator==(const Crease&) const = default;
};

struct CreaseParams {
    double probe = 0.2;        // near samples lie this fraction of the way from the edge
                               // towards each face's centre, in (0, 1)
    double low_angle = 30.0;   // degrees: a near angle at or below this gives weight 0
    double high_angle = 70.0;  // degrees: a near angle at or above this gives weight 1;
                               // above low_angle
    double ratio = 0.6;        // the near angle must be at least this fraction of the far
                               // angle; 0 accepts any bend
    std::uint64_t samples = 3;  // sample points along the edge, at k / (samples + 1);
                                // 0 measures nothing, so only hard edges remain
};

// One Crease per result edge that is hard (weight exactly 1, whatever its
// number of faces) or that lies between exactly two faces across which the
// input folds by more than `low_angle` (see above). An edge gets no bend
// crease when any sample finds no input triangle facing its face's way
// within max(distance from the edge to the face centre, edge length).
// `hard_edges` are result vertex pairs in either orientation; those that are
// not edges of the result are left out. Sides whose two corners are the same
// vertex are no edges. Sorted by (a, b), a < b, one entry per edge.
// Cost: O(sides log sides) plus 2 * samples nearest-point queries per edge,
// twice that for an edge whose near bend passes `low_angle`, the edges
// measured in parallel; the same answer for any worker count.
std::vector<Crease> find_creases(const CreaseParams& params, const PolyMesh& result,
                                 const TriMesh& input, const Bvh& input_bvh,
                                 std::span<const VertexPair> hard_edges);

// Puts creases back in the form the result promises after a step renumbered
// or mirrored their vertices: a < b, sorted by (a, b), one per edge (the
// first in list order is kept). Creases of a side whose two corners are the
// same vertex are no edges and are dropped.
void normalize_creases(std::vector<Crease>& creases);

}  // namespace quorvel
