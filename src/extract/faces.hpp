// Face tracing of a quad graph: turns a cleaned QuadGraph whose neighbour
// lists are in counter-clockwise order into a PolyMesh by walking every
// half-edge once (at each vertex the walk turns onto the neighbour that
// precedes the one it came from, so faces run counter-clockwise about the
// normals), cutting each closed walk into simple loops and keeping loops of
// 3 to `limit` corners as faces.
// Assumes a symmetric graph whose lists hold no repeats (an internal fault
// otherwise). Guarantees faces in the order found and vertices renumbered in
// order of first use. Every closed walk of at most `limit` vertices becomes a
// face, so small holes of an open graph are capped, and a graph component
// that is a single loop gives the same face twice in opposite orders: run
// remove_back_to_back_faces afterwards when such pairs must not survive.
#pragma once

#include <cstdint>

#include "extract/graph.hpp"
#include "mesh/poly_mesh.hpp"

namespace quorvel {

struct TracedFaces {
    PolyMesh mesh;
    std::uint64_t n_long_loops = 0;  // loops dropped for having more than `limit` corners
};

// Cost: linear in the half-edges apart from the slot searches in short lists.
TracedFaces trace_graph_faces(const QuadGraph& graph, std::uint64_t limit);

}  // namespace quorvel
