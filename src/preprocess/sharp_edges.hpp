// Scale-aware sharp-edge detection: which edges of a triangle mesh are sharp
// features at the scale of a length L. The hard-edge rule needs more than a
// dihedral threshold, which fires on every noisy or finely tessellated bend:
// an edge is kept only when
//   1. its two triangles meet at more than `angle` (the candidates),
//   2. the angle survives averaging the surface over a patch of radius
//      `patch_radius` * L on each side, and a near patch of a quarter of
//      that radius holds at least `near_ratio` of it (a bend, not a ramp;
//      see `chamfers_as_bends` for chamfers narrower than the patch),
//   3. it belongs to a group of passing edges, joined where their ends come
//      within `join_distance` * L, whose bounding box spans at least
//      `group_extent` * L.
// Input: a mesh that passed validate_mesh or was built by the core, and its
// Topology. Output: every candidate in exactly one of two lists, in
// ascending half-edge order; degenerate geometry counts as not sharp.
// Nothing fails; the per-edge measure runs on the shared worker pool and the
// result is the same for any number of workers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

// Nine values, in the order the hard-edge rule passes them, and a switch.
struct SharpEdgeParams {
    double angle = 30.0;          // degrees: the dihedral and the averaged angle must exceed it
    double patch_radius = 0.5;    // averaging patch radius in L; the near patch has a quarter
    double near_ratio = 0.6;      // least share of the whole-patch angle over the near patch
    double group_extent = 2.0;    // least box diagonal of a kept group, in L
    double join_distance = 0.25;  // in L: ends this close join groups; also the grid cell size
    double reserved_1 = 0.5;      // carried for the callers' full parameter set; not read here
    double reserved_2 = 0.25;     // not read here
    double reserved_3 = 30.0;     // not read here
    double reserved_4 = 0.6;      // not read here
    // Test 2 also passes an edge whose near patch bends past `angle` on its
    // own while a patch of half the radius holds `near_ratio` of the whole:
    // a chamfer narrower than half the patch, whose two edges each hold half
    // the turn, is one bend at this scale instead of none.
    bool chamfers_as_bends = false;
};

// A candidate that passed the averaged-angle test.
struct PassingEdge {
    std::uint32_t start = 0;  // origin of the candidate half-edge
    std::uint32_t end = 0;    // target of the candidate half-edge
    double angle = 0.0;       // averaged (whole-patch) angle, degrees
};

// Both lists hold (start, end) of each edge's candidate half-edge, unsorted,
// in candidate order.
struct SharpEdges {
    std::vector<VertexPair> kept;
    std::vector<VertexPair> left_out;
};

// Half-edges h, ascending, with an opposite o > h, both triangles with a
// usable normal and cos(angle) > n(h / 3) . n(o / 3). Border edges and
// edges of zero-area triangles are never candidates. Cost: O(triangles).
std::vector<std::uint64_t> edges_by_dihedral_angle(const TriMesh& mesh, const Topology& topology,
                                                   double angle_deg);

// The whole-patch angle of half-edge h in degrees when it passes the
// averaged-angle test, absent otherwise (no opposite, an edge without
// length, no side direction, a patch sum without length, or a failed test).
// The patch grows across edges from both triangles, over triangles that
// face at least one side and come within patch_radius * L of the edge's
// midpoint; its cost depends on the mesh density there, not its size.
std::optional<double> sharp_edge_angle(const SharpEdgeParams& params, const TriMesh& mesh,
                                       const Topology& topology, std::uint64_t h, double length);

// The passing edges whose group is large enough, in candidate order. A
// length that is not a finite number above 0 sets no scale: no edge is kept.
std::vector<PassingEdge> group_sharp_edges(const SharpEdgeParams& params, const TriMesh& mesh,
                                           const Topology& topology, double length);

// Every candidate of edges_by_dihedral_angle(params.angle) ends in exactly
// one list: kept when group_sharp_edges keeps it, else left out.
SharpEdges detect_sharp_edges(const SharpEdgeParams& params, const TriMesh& mesh,
                              const Topology& topology, double length);

}  // namespace quorvel
