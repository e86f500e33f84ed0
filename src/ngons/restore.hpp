// Puts the flat regions of the n-gon prepass back into the quad result of the
// reduced mesh, one polygon per region. Where a region meets the quads its
// outline is snapped onto the quads' border (its corners onto the nearest
// border vertices, the stretch between them along the border); where it
// meets other regions it runs straight between the shared corners; a region
// bordered by quads all round takes the one hole loop of the quads that lies
// in its plane and round its centre. Each polygon must pass the polygon
// tests. Its sides become hard edges and creases of weight 1, so coplanar
// merging does not merge across them.
//
// Assumes the prepass came from `find_flat_regions` on the input of the quad
// run. Nothing is reported; every refusal is an answer of none, and then the
// side lists are left as they were. The border walks try the predecessors of
// a pinched border vertex in face and side order, so the answer depends on
// the meshes alone. No threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "meshing/creases.hpp"
#include "ngons/flat_regions.hpp"

namespace quorvel {

// The side lists of a quad result that restoring rewrites besides its mesh.
struct RestoreSides {
    std::vector<VertexPair>& hard_edges;      // each restored side appended once, as in the polygon
    std::vector<Crease>& creases;             // restored sides at weight 1; normalized afterwards
    std::vector<std::uint32_t>& face_groups;  // one per face, or empty (then left empty)
    std::uint64_t& merged_faces;              // grows by the number of regions
    PolyMeshStats& stats;                     // replaced by those of the restored mesh
};

// Border vertex b -> every a with side a -> b in the mesh and no side b -> a,
// in the order the faces and their sides come.
using BorderMap = std::map<std::uint32_t, std::vector<std::uint32_t>>;

// The quad mesh with one face appended per region, in region order, or none;
// `rest` is updated only when the answer is a mesh. Cost: (junction
// vertices) x (border vertices) for the snapping, linear otherwise.
std::optional<PolyMesh> restore_flat_regions(const NgonPrepass& prepass, PolyMesh quads,
                                             const RestoreSides& rest);

// The key of `border` nearest to `point`, `start` being the first candidate;
// ties keep the earlier one and a NaN distance never wins.
std::uint32_t nearest_border_vertex(const BorderMap& border, std::uint32_t start,
                                    std::span<const Vec3> positions, const Vec3& point);

// The first hole loop at index `from` or later that lies within `tolerance`
// of the region's plane and whose mean point, in that plane, is on the left
// of (or on) every outline edge of the region; none when no hole does.
std::optional<std::size_t> find_region_hole(std::span<const std::vector<std::uint32_t>> holes,
                                            std::size_t from, const FlatRegion& region,
                                            std::span<const Vec3> positions, double tolerance);

}  // namespace quorvel
