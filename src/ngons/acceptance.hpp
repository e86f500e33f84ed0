// Whether a polygon that coplanar merging proposes may stand as one face,
// and whether every merged face still may once all merging is done. A
// polygon passes when `polygon_shape_ok` holds; failing that, when the
// smoothing test `polygon_subdivision_ok` holds with corners held where other
// edges of the mesh pin them. At a proposal the corners are judged against
// the mesh as given to the merge, minus the edges merged away so far and the
// edges the proposal removes, and the polygon must also pass with every
// corner held; at the final check against the faces as they finally stand,
// where the sides of other merged polygons pin like feature edges.
//
// Assumes corners index the positions and every corner of an alive merged
// face has neighbours in both final adjacencies (anything else is an
// internal fault). Pure; no threads.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/edge_sets.hpp"
#include "ngons/polygon.hpp"

namespace quorvel {

// Vertex v -> the vertices joined to it (repeats allowed: only presence is
// asked). A vertex past the end, or with an empty list, has no neighbour.
using VertexAdjacency = std::vector<std::vector<std::uint32_t>>;

// What stays fixed over one merging call.
struct AcceptanceContext {
    std::span<const Vec3> positions;
    double max_turn = 0.0;                         // radians
    std::span<const std::vector<std::uint32_t>> feature;    // along border, bad and sharp edges
    std::span<const std::vector<std::uint32_t>> all_edges;  // along every edge of the mesh
};

// True when `corners` may stand as one polygon in `plane`: the shape test
// holds, or the smoothing test holds with `merge_corner_flags` and again
// with every corner held. `dissolved` and `interior` are undirected edge
// sets: the edges merged away so far and those the proposal removes.
bool accept_merged_polygon(const AcceptanceContext& context, const PolygonPlane& plane,
                           std::span<const std::uint32_t> corners, const EdgeKeyMap& dissolved,
                           const EdgeKeyMap& interior);

// One hold flag per corner: 1 where a feature edge other than the polygon's
// own two sides meets the corner, or where nothing else meets it at all; 0
// where only ordinary edges of other faces do. Dissolved and interior edges
// never count.
std::vector<std::uint8_t> merge_corner_flags(const AcceptanceContext& context,
                                             std::span<const std::uint32_t> corners,
                                             const EdgeKeyMap& dissolved,
                                             const EdgeKeyMap& interior);

// The components holding an alive merged face that fails the final check,
// faces visited in index order. `planes` holds the plane of every component
// (set for each one with a merged face); `feature_or_merged` and `final_adjacency`
// are the adjacencies of the faces as they stand.
std::set<std::uint32_t> check_merged_faces(
    std::span<const std::vector<std::uint32_t>> faces, std::span<const std::uint8_t> alive,
    std::span<const std::uint8_t> merged, std::span<const std::uint32_t> components,
    std::span<const std::optional<PolygonPlane>> planes, const VertexAdjacency& feature_or_merged,
    const VertexAdjacency& final_adjacency, std::span<const Vec3> positions, double max_turn);

}  // namespace quorvel
