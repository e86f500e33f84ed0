// Repairs of a traced face mesh, so that a method reading faces off a field
// hands back a surface of the input's kind: faces that would make an edge
// non-manifold or run twice the same way are dropped, the holes that tracing
// and dropping leave (border loops that do not follow a border of the input)
// are filled with small faces, and a vertex shared by two fans of faces is
// split into one vertex per fan. Also the topology counts by which a result
// is compared with its input.
// Input: a PolyMesh whose corners index its positions. Output: every edge
// has at most two face sides, running in opposite directions, every vertex
// has one fan, and the only borders left are those along the given border
// lines. Single-threaded and deterministic: nothing is taken from hash order.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// What a surface is, as far as a remesh must keep it.
struct SurfaceTopology {
    std::uint64_t parts = 0;               // connected by faces, over used vertices
    std::int64_t euler = 0;                // used vertices - edges + faces
    std::uint64_t border_edges = 0;        // edges with one face side
    std::uint64_t border_loops = 0;        // connected groups of border edges
    std::uint64_t non_manifold_edges = 0;  // edges with three or more face sides
    std::uint64_t misoriented_edges = 0;   // edges with two sides the same way

    bool operator==(const SurfaceTopology&) const = default;
};

SurfaceTopology surface_topology(const PolyMesh& mesh);
SurfaceTopology surface_topology(const TriMesh& mesh);

// Whether `result` is the same kind of surface as `input`: as many parts,
// the same Euler characteristic and number of border loops, and no edge
// that is non-manifold or misoriented beyond what the input has.
bool same_topology(const SurfaceTopology& input, const SurfaceTopology& result);

// Drops faces with a repeated corner or fewer than three corners, then keeps
// faces greedily (quads first, then the rest, each group in face order)
// while none of their sides is taken the same way or the edge already has
// two sides. Returns the number of faces dropped; positions are untouched.
std::uint64_t drop_conflicting_faces(PolyMesh& mesh);

struct HoleFilling {
    // Border lines of the input (segment items, see relax/line_targets);
    // a loop with at least half its vertices within `border_distance` of
    // them is a border of the input and stays open. Null: every loop is a
    // hole.
    const Bvh* borders = nullptr;
    double border_distance = 0.0;  // same unit as the positions; >= 0
};

// Fills every border loop of the mesh that is not a border of the input
// with faces of three or four corners (cut along short diagonals that are
// not yet edges; a loop without such a diagonal gets a fan round a new
// centre vertex). Assumes drop_conflicting_faces has run. Returns the number
// of loops filled.
std::uint64_t fill_holes(PolyMesh& mesh, const HoleFilling& filling);

// Gives every vertex that stands in more than one fan of faces (two sheets
// or two border loops touching at it) a copy per further fan. Assumes
// drop_conflicting_faces has run. Returns the number of copies made.
std::uint64_t split_pinched_vertices(PolyMesh& mesh);

}  // namespace quorvel
