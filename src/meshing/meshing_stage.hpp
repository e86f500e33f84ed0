// The meshing stage of a quad-layout attempt: turns a quantized Layout into
// quads on the work surface. The whole lengths make the lattice (every node,
// every interior point of an arc, every interior grid point of a rectangle;
// its quads fill the patches); each lattice point then takes its place on
// the surface from its source records, through the map the layout was
// traced on: a node at its position, the k-th of n points along an arc on
// the arc's wall, grid point (i, j) of a patch by walking into the patch
// from side 0. Sources on held lines outrank free ones, so a point shared
// by a line and a patch interior lies on the line; arcs along lines that
// only the crease angle found (weak lines) rank below the others.
//
// A failed map lookup or walk is no error: a blend of side or end points in
// 3D takes its place and is counted. A point that no source places (every
// lookup of a patch point failed) is never left at the origin: it blends
// along its patch's two grid lines from the nearest placed points, or else
// takes the mean of its placed neighbours along the quads, and is counted
// apart.
//
// Assumes the Layout was traced on this work surface and map. Sequential on
// the caller's thread; the result depends on the inputs alone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "mesh/poly_mesh.hpp"
#include "parametrization/grid_map.hpp"
#include "preprocess/work_surface.hpp"
#include "quantization/lattice.hpp"
#include "quantization/quantizer.hpp"
#include "spatial/bvh.hpp"
#include "tmesh/layout.hpp"
#include "tmesh/layout_stage.hpp"
#include "tmesh/surface_walker.hpp"

namespace quorvel {

struct GridQuads {
    // One vertex per lattice point, in lattice order; one quad per lattice
    // quad with its corners in the lattice's order.
    PolyMesh mesh;
    // Vertices placed from an arc along a held line, not line vertices; ascending.
    std::vector<std::uint32_t> laid_vertices;
    // Vertices at corners, and at singularities on held lines; ascending.
    std::vector<std::uint32_t> line_vertices;
    std::uint64_t lattice_points = 0;
    std::uint64_t lattice_quads = 0;
    // Sources placed by a 3D blend because a map lookup or walk failed.
    std::uint64_t fallback_points = 0;
    // Points no source placed, blended from placed points of their grid.
    std::uint64_t blended_points = 0;
};

// Holds nothing; the layout attempt makes one and calls `mesh`.
struct MeshingStage {
    void meshing_stage_kind() const {}
    Result<GridQuads> mesh(const WorkSurface& surface, const Layout& layout, const GridMap& map,
                           const QuantizedLengths& lengths) const;
};

// The lattice of the whole lengths (widened for build_lattice).
Lattice grid_lattice(const QuantizedLengths& lengths, const Layout& layout);

// One degenerate triangle {a, b, b} per edge, in list order: a tree of them
// answers the nearest edge, its item index being the edge's list index.
std::vector<CornerTriple> line_edge_items(std::span<const VertexPair> edges, const TriMesh& mesh);

// Per arc: whether it runs along a held line, not a border, and the hard
// edge nearest its midpoint is among the weak line edges. `segments` is a
// tree of line_edge_items over the surface's `hard_edges`.
std::vector<std::uint8_t> flag_arcs_on_lines(const Layout& layout, const SurfaceWalker& walker,
                                             const Bvh& segments, const ExactEdgeSet& weak_line_edges,
                                             const WorkSurface& surface);

// `map` is the map the layout was traced on. Errors: InvalidMesh "the
// quantization does not stand for a sound quad mesh" when the lengths are
// not sound, their sides are not equal, or there is not one per arc.
Result<GridQuads> mesh_layout_grids(const WorkSurface& surface, const Layout& layout,
                                    const GridMap& map, const QuantizedLengths& lengths);

}  // namespace quorvel
