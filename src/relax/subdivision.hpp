// Catmull-Clark refinement and the Catmull-Clark limit surface as linear
// combinations of the vertices of a polygon mesh. Nothing here moves a
// vertex: every new or limit point is a stencil, a short list of (vertex,
// weight) pairs, and positions come from evaluating stencils on whatever
// positions the mesh has at that moment. So fitting builds its limit-surface
// samples once, from connectivity alone, and re-evaluates them cheaply after
// every round of vertex moves.
//
// Input: face lists whose corners are below the given vertex count (a corner
// at or above it is an internal fault); positions are read only by
// evaluate_stencil. Guarantees: every stencil is sorted ascending by vertex
// with each vertex once, and its weights sum to 1 (the empty face point of a
// face without corners aside). Results depend on the connectivity alone, not
// on hashing or the number of workers. Single-threaded, no state between calls.
//
// Rules (Catmull 1978; limit masks after Halstead, Kass and DeRose 1993):
// a vertex of a border edge is smoothed along its border (1/8, 3/4, 1/8; in
// the limit 1/6, 2/3, 1/6), a vertex where the border branches, ends or where
// counts do not match stays where it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/topology.hpp"

namespace quorvel {

using Quad = std::array<std::uint32_t, 4>;

// One stencil of a StencilTable: vertices ascending, each once, with their
// weights at the same positions.
struct StencilView {
    std::span<const std::uint32_t> vertices;
    std::span<const double> weights;
};

// A list of stencils in compressed rows (stencil i is entries
// offsets[i] .. offsets[i + 1]), vertices and weights side by side: samples
// of a large mesh hold tens of millions of entries, so there is no heap
// object per stencil.
struct StencilTable {
    std::vector<std::size_t> offsets{0};  // stencil count + 1 entries, the first 0
    std::vector<std::uint32_t> vertices;
    std::vector<double> weights;

    std::size_t size() const { return offsets.size() - 1; }
    // A stencil out of range is an internal fault.
    StencilView operator[](std::size_t i) const;
};

// Builds one stencil at a time: add_weight sums the contributions of a
// vertex in the order they come, append_to sorts the vertices and appends
// the stencil to a table. A short list with linear lookup stands in for a
// hash map: stencils here have a few dozen entries, and only the sorted
// result counts. Reused between stencils without allocating.
class StencilAccumulator {
public:
    void add_weight(std::uint32_t vertex, double weight);
    // Appends the stencil (possibly empty) to `table` and clears the accumulator.
    void append_to(StencilTable& table);

private:
    std::vector<std::uint32_t> vertices_;
    std::vector<double> weights_;
    std::vector<std::uint32_t> order_;
};

// Connectivity of a face list. Edges are (smaller, larger) pairs numbered in
// order of first appearance, the faces walked in order and each face's sides
// in corner order (side k from corner k to corner k + 1, the last wrapping).
struct SubdivisionTopology {
    std::vector<EdgeKey> edges;
    VertexLists edge_faces;    // per edge: the faces having it as a side, once per side
    VertexLists vertex_edges;  // per vertex: its edges, in order of creation
    VertexLists vertex_faces;  // per vertex: its faces, once per corner occurrence, face order
    VertexLists side_edges;    // per face: the edge of each side, in corner order
};

// The rule class of a vertex. Interior: no edge of it has a face count
// other than 2, and it has as many faces as edges, at least one. Boundary:
// exactly two of its edges are border or non-manifold edges, and it has one
// edge more than faces; b and c are their far ends, in the vertex's edge
// order. Corner: every other vertex.
struct InteriorVertex {};
struct BoundaryVertex {
    std::uint32_t b = 0;
    std::uint32_t c = 0;
};
struct CornerVertex {};
using SubdivisionVertexKind = std::variant<InteriorVertex, BoundaryVertex, CornerVertex>;

// One refinement step: quads, one stencil per new vertex over the vertices
// of the refined mesh, and the old face each new face lies in. New vertices
// are the vertex points 0 .. n-1 (new i is the child of old i), then one face
// point per face, then one edge point per edge in edge order.
struct RefinedMesh {
    std::vector<Quad> faces;
    StencilTable stencils;
    std::vector<std::uint32_t> parents;
};

SubdivisionTopology subdivision_topology(std::span<const std::vector<std::uint32_t>> faces,
                                         std::size_t vertex_count);
SubdivisionTopology subdivision_topology(std::span<const Quad> faces, std::size_t vertex_count);

SubdivisionVertexKind classify_vertex(const SubdivisionTopology& topology, std::uint32_t vertex);

// A face of m corners gives m quads, in corner order: (vertex point of corner
// k, edge point of side k, face point, edge point of side k - 1), with the
// winding of the old face. Cost: O(sides + sum of valences^2).
RefinedMesh catmull_clark_step(std::span<const std::vector<std::uint32_t>> faces,
                               std::size_t vertex_count);
RefinedMesh catmull_clark_step(std::span<const Quad> faces, std::size_t vertex_count);

// The limit-position stencils of the vertices [first, end) of a mesh whose
// faces are all quads (for an interior vertex of valence k: k^2 on itself, 4
// per edge neighbour, 1 per diagonally opposite quad corner, over k(k + 5)).
// `faces` must be the face list the topology was built from.
StencilTable limit_masks(const SubdivisionTopology& topology, std::span<const Quad> faces,
                         std::uint32_t first, std::uint32_t end);
StencilTable limit_masks(const SubdivisionTopology& topology,
                         std::span<const std::vector<std::uint32_t>> faces, std::uint32_t first,
                         std::uint32_t end);

// One limit-position stencil per vertex, over the same vertices, for any
// polygon faces: an all-quad mesh takes the masks directly, any other is
// refined once first and the masks of its vertex points are composed back.
// Without faces every vertex gets [(v, 1)].
StencilTable limit_stencils(std::span<const std::vector<std::uint32_t>> faces,
                            std::size_t vertex_count);
StencilTable limit_stencils(std::span<const Quad> faces, std::size_t vertex_count);

// Re-expresses stencils over a finer level (`outer`, whose vertices index
// `inner`) over the coarser one (the vertices of `inner`, all below `width`).
// Cost: the sum over outer entries of the inner stencil lengths, plus one row
// of `width` zeros allocated once.
StencilTable compose_stencils(const StencilTable& outer, const StencilTable& inner,
                              std::size_t width);

// Sum of weight * positions[vertex]; a vertex outside positions is an
// internal fault.
Vec3 evaluate_stencil(const StencilView& stencil, std::span<const Vec3> positions);

}  // namespace quorvel
