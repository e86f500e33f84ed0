// The last step of a mirror-symmetric remesh: the kept half welded to its
// image at the seam, and the result's side lists mapped onto the weld.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/flat_hash_map.hpp"
#include "driver/symmetry_seam.hpp"
#include "meshing/creases.hpp"
#include "mesh/poly_mesh.hpp"
#include "run/remesh_output.hpp"
#include "run/settings.hpp"

namespace quorvel {

using EdgeSet = FlatHashMap<EdgeKey, char, ArrayHash<std::uint32_t, 2>>;

struct MirrorWeld {
    PolyMesh mesh;                           // the welded symmetric mesh
    std::vector<std::uint32_t> vertex_map;   // per inner vertex: its kept index, or kNone
    std::vector<std::uint32_t> mirror_map;   // per kept vertex: its image (itself on the seam)
    std::vector<std::uint32_t> face_map;     // per welded face: the inner face it comes from
    std::vector<double> moves;               // per kept vertex: distance moved onto the plane
    EdgeSet edges;                           // undirected edges of `mesh`, (smaller, larger)
    FlatHashMap<EdgeKey, std::uint32_t, ArrayHash<std::uint32_t, 2>> split_mids;  // kept edge -> mid
};

// The half and its image, joined at the seam vertices (on an edge of one
// face and within `snap` of the plane). Image faces follow the half's faces
// in their order, corners reversed so both halves face the same way.
MirrorWeld weld_mirror_halves(MirrorHalf half, SymmetryAxis axis, double snap);

MirrorWeld mirror_and_weld(const PolyMesh& inner, SymmetryAxis axis, double snap,
                           const PlaneEdgeLift& lift = {});

// Inner vertex pairs mapped onto the welded mesh: each pair that is a kept
// edge, then its image, every undirected edge once over the whole list (an
// edge in the plane is its own image). A split edge gives its two halves,
// then their images. Pairs through a dropped vertex go.
std::vector<VertexPair> mirror_edge_pairs(const MirrorWeld& weld,
                                          std::span<const VertexPair> pairs);
// The same rule, the curve index carried along.
std::vector<CurveEdge> mirror_curve_edges(const MirrorWeld& weld,
                                          std::span<const CurveEdge> edges);
// The same rule, the weight carried along; the pairs come out in the order
// of the rule, not yet in the (a < b, sorted) form of a result's creases.
std::vector<Crease> mirror_creases(const MirrorWeld& weld, std::span<const Crease> creases);

}  // namespace quorvel
