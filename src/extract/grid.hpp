// Grid-map graph extraction for the integer-grid method: every point of the
// surface that the map sends to a whole-number point (i, j) becomes a graph
// vertex, and two such vertices one unit apart along u or v become an edge.
// The map is refined 1-to-4 (at most four rounds) until its edges are at most
// 0.4 map units, so that lattice points are sampled densely enough: as a
// whole while that stays within four times the size of refining each
// triangle only as far as its own edges need, the long triangles alone past
// that (their neighbours keep the midpoints as T-junctions, which sample the
// shared edge no worse).
// Input: a work mesh whose triangles name existing vertices, one unit normal
// per vertex and one (u, v) per triangle corner (corner 3t + k; a seam vertex
// has different (u, v) in different triangles); mismatched sizes are an
// internal fault. Output: a QuadGraph with ascending neighbour lists and
// graph vertices numbered in the order of their smallest refined member.
// Deterministic: the midpoint tables are only looked up.
#pragma once

#include <array>
#include <span>

#include "extract/graph.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

using MapPoint = std::array<double, 2>;  // (u, v)

// Refinement rounds for a map whose longest edge is `longest_edge`:
// min(4, max(0, ceil(log2(longest_edge / 0.4)))), 0 when that is not a number.
int grid_refinement_rounds(double longest_edge);

// Cost: O(triangles) times at most four times the mean 4^rounds the
// triangles' own edges call for.
QuadGraph extract_grid_graph(const TriMesh& mesh, std::span<const Vec3> vertex_normals,
                             std::span<const MapPoint> corner_map);

}  // namespace quorvel
