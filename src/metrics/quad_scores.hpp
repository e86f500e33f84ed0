// Connectivity and quality of a quad mesh, for scoring candidate quad meshes:
// a candidate is usable when no edge has more than two face sides and no two
// sides of an edge run the same way, and its score is the share of the total
// edge-loop length that lies on coiled loops (loops that come back beside
// themselves, running the same way, within four quads); smaller is better.
//
// Corner c stands for the side of its face from corner_vertex[c] to
// corner_vertex[corner_next[c]]. Edge loops run through vertices of degree 4
// that are interior, lie on quads only and have one closed fan; elsewhere a
// loop ends. Input: any PolyMesh whose corners name positions (else an
// internal fault). Everything here is pure and single-threaded; results
// depend on the mesh alone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mesh/poly_mesh.hpp"

namespace quorvel {

// One entry of the edge-use map.
struct EdgeUse {
    std::uint32_t smaller = 0;
    std::uint32_t larger = 0;
    std::uint32_t count = 0;  // face sides on the edge

    bool operator==(const EdgeUse&) const = default;
};

struct QuadConnectivity {
    std::vector<std::uint32_t> corner_vertex;    // faces' corners flattened in face order
    std::vector<std::uint32_t> corner_next;      // next corner of the same face, wrapping
    std::vector<std::uint32_t> corner_face;      // face of the corner
    std::vector<std::uint32_t> corner_opposite;  // first corner running back along the side; kNone if none
    std::vector<EdgeUse> edge_list;              // ascending by (smaller, larger)
    std::vector<std::uint32_t> vertex_degree;    // edges at each vertex
    std::vector<std::uint8_t> vertex_border;     // 1 at both ends of every edge with one side
    std::vector<std::uint8_t> vertex_fan_broken;  // 1: not border, corners not one closed fan
    std::uint64_t doubled_sides = 0;             // two-sided edges whose sides run the same way
};

struct EdgeLoops {
    std::vector<std::uint8_t> face_is_quad;  // per face: exactly 4 corners
    std::vector<std::uint32_t> side_loop;    // per corner: loop through the side, or kNone
    std::vector<std::uint8_t> side_forward;  // per corner: side points along its loop
    std::vector<std::uint64_t> loop_length;  // per loop: number of edges
    std::vector<std::uint8_t> loop_coiled;   // per loop: passes beside itself the same way
};

QuadConnectivity quad_mesh_connectivity(const PolyMesh& mesh);

// The side after side g on g's edge loop: the side leaving g's end vertex
// opposite to g, or kNone where the loop ends. `off_quads` flags, per vertex,
// the corners of faces that are not quads.
std::uint32_t continue_edge_loop(const QuadConnectivity& connectivity,
                                 std::span<const std::uint8_t> off_quads, std::uint32_t g);

// Traces every edge loop through sides shared by two quads.
EdgeLoops trace_edge_loops(const QuadConnectivity& connectivity, const PolyMesh& mesh);

// Sum of the coiled loops' lengths over the sum of all loop lengths, in
// [0, 1]; 0 when there is no loop.
double quad_mesh_quality(const QuadConnectivity& connectivity, const PolyMesh& mesh);

}  // namespace quorvel
