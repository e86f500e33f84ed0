// The multiresolution vertex hierarchy of the instant-meshes fields (Jakob,
// Tarini, Panozzo, Sorkine-Hornung: "Instant Field-Aligned Meshes", SIGGRAPH
// Asia 2015). Level 0 holds the vertices of the fine triangle mesh with their
// mesh adjacency; each coarser level merges disjoint pairs of linked vertices
// of the level below (greedily, most similar normals and most unequal areas
// first) until nothing more can be merged, so the field solves can settle
// large-scale structure cheaply before refining it. Also drops the degenerate
// triangles that would spoil normals and adjacency before level 0 is built.
//
// Assumes a level 0 whose per-vertex lists have one entry per vertex and
// whose links name existing vertices; anything else is an internal fault.
// Guarantees: at most 64 levels; every coarse vertex has one or two children
// on the level below; coarse links never name their own vertex, are sorted by
// neighbour without repeats and carry the summed level-0 weights. Pure,
// sequential and deterministic.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "vertex_field/constraints.hpp"

namespace quorvel {

// Most levels a hierarchy holds, level 0 included.
inline constexpr std::size_t kMaxHierarchyLevels = 64;

struct HierarchyLink {
    double weight = 1.0;          // 1 on level 0; summed level-0 weights above
    std::uint32_t neighbour = 0;  // vertex of the same level
};

// Links in compressed rows: the links of v are links[offsets[v] .. offsets[v + 1]).
struct HierarchyAdjacency {
    std::vector<std::uint32_t> offsets{0};  // vertex count + 1 entries, the first 0
    std::vector<HierarchyLink> links;
};

// The vertices of a level grouped by colour, no two linked vertices sharing
// one: the vertices of colour c are vertices[offsets[c] .. offsets[c + 1]),
// ascending. A smoothing pass updates one colour at a time, all its vertices
// at once, since none of them reads another.
struct VertexColouring {
    std::vector<std::uint32_t> offsets{0};  // colour count + 1 entries, the first 0
    std::vector<std::uint32_t> vertices;    // every vertex once

    std::size_t size() const { return offsets.size() - 1; }
    std::span<const std::uint32_t> colour(std::size_t c) const {
        return {vertices.data() + offsets[c], vertices.data() + offsets[c + 1]};
    }
};

struct HierarchyLevel {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;   // unit vertex normals
    std::vector<double> areas;   // level 0: vertex areas; coarser: sums of the children's
    std::vector<std::uint32_t> offsets;  // compressed rows, see HierarchyAdjacency
    std::vector<HierarchyLink> links;
    FieldConstraints constraints;
    std::vector<Vec3> orientation;  // unit tangent per vertex; zero until solved
    std::vector<Vec3> position;     // lattice origin per vertex; starts as `positions`
    // One or two vertices of the level below per vertex (second kNone when
    // one); empty on level 0.
    std::vector<std::array<std::uint32_t, 2>> children;
    VertexColouring colouring;  // of the links above, made with the level
    // Per vertex, the position field's lattice spacing over its scale;
    // empty: 1 everywhere (see set_scale_factors).
    std::vector<double> scale_factors;

    std::size_t size() const { return positions.size(); }
    std::span<const HierarchyLink> links_of(std::uint32_t v) const {
        return {links.data() + offsets[v], links.data() + offsets[v + 1]};
    }
};

// Takes the five inputs over; orientation zero, position = positions,
// no children, the colouring of the adjacency.
HierarchyLevel new_hierarchy_level(std::vector<Vec3> positions, std::vector<Vec3> normals,
                                   std::vector<double> areas, HierarchyAdjacency adjacency,
                                   FieldConstraints constraints);

// One link of weight 1 per listed neighbour, in list order.
HierarchyAdjacency build_adjacency(const VertexLists& neighbours);

// Greedy colouring in ascending vertex order: each vertex takes the smallest
// colour that no vertex linked to it (by its own links or by theirs) has
// taken before it. Links to the vertex itself are ignored. Cost: O(vertices
// + links).
VertexColouring colour_vertices(std::size_t n_vertices, std::span<const std::uint32_t> offsets,
                                std::span<const HierarchyLink> links);

// The compressed-row form of per-vertex link lists.
HierarchyAdjacency pack_adjacency(std::span<const std::vector<HierarchyLink>> lists);

// Level 0 first, then one level per coarsening round while a round merges
// at least one pair and fewer than 64 levels exist. Cost per round: one sort
// of the candidate pairs (one per link) plus linear work.
std::vector<HierarchyLevel> build_hierarchy(HierarchyLevel level0);

// Internal consistency of a level: equal list lengths, well-formed rows,
// links inside the level. A broken level is an internal fault.
void check_hierarchy_level(const HierarchyLevel& level);

// The triangles whose corners are pairwise different and whose area vector
// has a non-zero squared length (NaN counts as non-zero), in order, with
// vertices renumbered by first use; unused vertices are left out. A border
// edge of those that runs through a vertex of a dropped triangle is split
// there, the triangle fanned in its place, so that sheets the dropped
// triangles joined stay joined; unless that adds edges of more than two
// triangles or half-edges used twice. May return a mesh without triangles.
TriMesh drop_degenerate_triangles(const TriMesh& mesh);

}  // namespace quorvel
