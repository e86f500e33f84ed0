// Graph searches on the work mesh for the singularity placer: the partner
// search proposes, for a positive singular vertex, the nearest negative
// singular vertices it could cancel with and the vertex path to move the
// index along; the curvature test tells whether the angle defect gathered
// round a vertex has the sign of a singularity and at least half its size;
// the region grower gives the triangles re-solved after a move.
//
// Distances are in the sizing of the surface: an edge counts its length over
// the mean size scale of its ends, so a reach in target edge lengths counts
// local edge lengths. Dijkstra queues pop the smallest distance first and,
// at equal distance, the smallest vertex number, so results never depend on
// hash-table order. Assumes a WorkSurface with manifold, consistently
// oriented frames (as prepare_frames guarantees). Single-threaded; the
// context borrows the WorkSurface and Frames and must not outlive them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/flat_hash_map.hpp"
#include "crossfield/frames.hpp"
#include "mesh/topology.hpp"
#include "preprocess/work_surface.hpp"
#include "singularity/angle_field.hpp"

namespace quorvel {

// Key of a directed vertex pair (start, end).
inline std::uint64_t directed_pair_key(std::uint32_t start, std::uint32_t end) {
    return (static_cast<std::uint64_t>(start) << 32) | end;
}

using HalfEdgeOfMap = FlatHashMap<std::uint64_t, std::uint32_t, U64Hash>;
// Vertex -> singularity index (quarter turns).
using SingularMap = FlatHashMap<std::uint64_t, std::int32_t, U64Hash>;

// (positive vertex, negative vertex) pairs whose cancellation was reverted.
class RejectedPairs {
public:
    void insert(std::uint32_t positive, std::uint32_t negative) {
        set_.try_emplace(directed_pair_key(positive, negative), 1);
    }
    bool contains(std::uint32_t positive, std::uint32_t negative) const {
        return set_.find(directed_pair_key(positive, negative)) != nullptr;
    }

private:
    FlatHashMap<std::uint64_t, std::uint8_t, U64Hash> set_;
};

struct PartnerPath {
    double cost = 0.0;                // scaled graph distance, source to partner
    std::vector<std::uint32_t> path;  // the source first, the partner last

    bool operator==(const PartnerPath&) const = default;
};

struct PlacementContext {
    const WorkSurface* surface = nullptr;
    const Topology* topology = nullptr;  // of the Frames
    VertexLists outgoing_half_edges;     // per vertex, ascending
    std::vector<double> defect;          // per vertex angle defect
    std::vector<std::uint8_t> fixed;     // per vertex: 1 at an end of a hard edge
    HalfEdgeOfMap half_edge_of;          // directed pair -> half-edge 3t + k
};

// |P_a - P_b| / ((s_a + s_b) / 2) with the surface's size scale.
double scaled_edge_length(const WorkSurface& surface, std::uint32_t a, std::uint32_t b);

// A repeated directed pair keeps the later half-edge. O(mesh).
PlacementContext build_placement_context(const WorkSurface& surface, const Frames& frames);

// The half-edge from `start` to `end` that has an opposite, or kNone.
std::uint32_t interior_half_edge(const PlacementContext& context, std::uint32_t start,
                                 std::uint32_t end);

// At most three partners of `source`, nearest first: negative singular
// vertices (by `singular`) that are no pole and not rejected for the source,
// strictly within `reach`. Paths walk interior edges only and pass through
// no other singular vertex, no border vertex and, with `avoid_fixed`, no end
// of a hard edge.
std::vector<PartnerPath> find_partner_paths(const PlacementContext& context,
                                            const AngleField& field, std::uint32_t source,
                                            const SingularMap& singular, bool avoid_fixed,
                                            double reach, const RejectedPairs& rejected);

// Whether sign * (sum of the defects of the vertices within `reach`, the
// reach included, over every edge) is at least pi/4; false for NaN.
bool curvature_calls_for(const PlacementContext& context, std::uint32_t vertex, std::int32_t sign,
                         double reach);

// The triangles touching `vertices`, grown by k + 6 steps across edges
// (`neighbour` per half-edge), without repeats, in discovery order.
std::vector<std::uint32_t> faces_near_vertices(const VertexLists& outgoing_half_edges,
                                               std::span<const std::uint32_t> neighbour,
                                               std::span<const std::uint32_t> vertices,
                                               std::uint64_t k);

}  // namespace quorvel
