// The triangle mesh that the whole library computes on, its one validation,
// and the small per-triangle measures every stage uses. Half-edge k of
// triangle t is numbered 3t + k and runs from corner k to corner (k + 1) mod 3;
// corners 0, 1, 2 define the front side by the right-hand rule.
// Operations here are pure and single-threaded; everything that indexes a
// TriMesh first runs validate_mesh or works on a mesh built by the core.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/vec3.hpp"

namespace quorvel {

struct TriMesh {
    std::vector<Vec3> positions;  // vertex v is entry v
    std::vector<Tri> triangles;   // corner k of triangle t is triangles[t][k]
};

struct EdgeLengthStats {
    double min = 0.0;
    double mean = 0.0;
    double max = 0.0;
};

// A place on a triangle of a surface.
struct SurfaceLocation {
    double weight1 = 0.0;  // barycentric weight of corner 1 (not clamped)
    double weight2 = 0.0;  // barycentric weight of corner 2; corner 0 has 1 - both
    Vec3 point = Vec3::Zero();
    std::uint32_t triangle = 0;
};

// Nothing, or InvalidMesh: no triangles, a non-finite vertex, a missing vertex.
Status validate_mesh(const TriMesh& mesh);

// 0.5 * ((p1 - p0) x (p2 - p0)): length is the area, direction the front normal.
inline Vec3 triangle_area_vector(const TriMesh& mesh, std::uint32_t t) {
    const Tri& tri = at(mesh.triangles, t);
    const Vec3& p0 = at(mesh.positions, tri[0]);
    const Vec3& p1 = at(mesh.positions, tri[1]);
    const Vec3& p2 = at(mesh.positions, tri[2]);
    return 0.5 * (p1 - p0).cross(p2 - p0);
}

// The sum of the triangle areas, in triangle order.
double total_area(const TriMesh& mesh);

EdgeLengthStats edge_length_stats(const TriMesh& mesh);

// Unit normals of triangles first .. end - 1; zero for degenerate triangles.
std::vector<Vec3> triangle_normals(const TriMesh& mesh, std::uint32_t first, std::uint32_t end);

// Corner positions [p0, p1, p2] of triangles first .. end - 1.
std::vector<std::array<Vec3, 3>> triangle_corners(const TriMesh& mesh, std::uint32_t first,
                                                  std::uint32_t end);

// Unit direction, within the plane through origin with unit normal `normal`,
// towards the centroid of triangle t; absent when it has no length.
std::optional<Vec3> centroid_direction_in_plane(const TriMesh& mesh, const Vec3& origin,
                                                const Vec3& normal, std::uint32_t t);

// (poor, degenerate): degenerate triangles have almost no area for the mean
// edge length; poor ones have a corner below 5 degrees (degenerate included).
std::pair<std::uint64_t, std::uint64_t> count_poor_triangles(const TriMesh& mesh);

// Smallest corner angle in degrees; a corner with a zero-length edge is 90.
double smallest_angle(const Vec3& p0, const Vec3& p1, const Vec3& p2);

// Barycentric weights of the point's projection onto the plane of triangle t.
SurfaceLocation barycentric_on_triangle(const TriMesh& mesh, std::uint32_t t, const Vec3& point);


// ---- Work mesh: the input cleaned for the pipeline -------------------------
// Open borders that meet themselves are welded (border vertices within
// 1e-9 of the bounding-box diagonal), triangles that collapse are dropped,
// edges with more than two triangles keep the sensible pairs (flat
// continuations) and are taken apart elsewhere, and vertices shared by
// separate fans of triangles are split. Then every surface (triangles joined
// across two-triangle edges) is turned to one side, the side of most of its
// area, and a one-sided surface is first cut along the seam where its sides
// meet (orient_consistently). Deterministic: no result depends on the order
// of the internal hash tables.

struct WorkMesh {
    TriMesh mesh;                                // the cleaned mesh, orientation kept
    std::vector<std::uint32_t> vertex_origin;    // input vertex (weld representative) per vertex
    std::vector<std::uint32_t> triangle_origin;  // input triangle per triangle
    std::uint64_t welded_vertices = 0;           // input vertices welded onto another one
    std::uint64_t edges_taken_apart = 0;         // edges (after welding) with over two triangles
    std::uint64_t flipped_triangles = 0;         // triangles turned round to agree with their surface
    std::uint64_t one_sided_cuts = 0;            // edges cut open so that a one-sided surface has a side
};

// Absent when the input needs no change (closed, consistently oriented and
// every vertex used, or nothing welded, dropped, split, taken apart or
// turned): then every vertex and triangle is its own origin and the counters
// are 0. The mesh must have
// passed validate_mesh. Cost: linear in the mesh size, plus the pairing of
// edges with more than two triangles.
std::optional<WorkMesh> build_work_mesh(const TriMesh& mesh);

// A mesh whose surfaces each face one way.
struct OrientedMesh {
    TriMesh mesh;                              // triangles in the given order, some turned round
    std::vector<std::uint32_t> vertex_origin;  // vertex of the given mesh per vertex
    std::uint64_t flipped_triangles = 0;       // triangles whose corners 1 and 2 were swapped
    std::uint64_t cut_edges = 0;               // edges cut open on one-sided surfaces
};

// Turns triangles so that the two triangles on every edge that exactly two
// share run it opposite ways. Each surface joined across such edges keeps
// the side that most of its area faces (on a tie, the side of its first
// triangle). A one-sided surface (a Moebius band) is cut open where a
// breadth-first walk from its first triangle meets itself with the other
// side, and only the vertices at the ends of cut edges are split, into the
// fans still joined. Absent when nothing needs turning. Cost: one sort of
// the sides and a linear walk.
std::optional<OrientedMesh> orient_consistently(const TriMesh& mesh);

// ---- Connected pieces ------------------------------------------------------

// One connected piece of a mesh: triangles in input order, vertices
// renumbered from 0 in order of first use.
struct MeshPiece {
    TriMesh mesh;
    std::vector<std::uint32_t> vertex_origin;  // vertex of the split mesh per piece vertex
};

// The pieces of a valid mesh, largest total area first (stable: equal areas
// keep the order of their first triangles). Triangles that share only a
// vertex are in one piece; vertices no triangle uses are in none.
std::vector<MeshPiece> split_into_pieces(const TriMesh& mesh);

// Whether split_into_pieces would give fewer than two pieces, without
// building them.
bool has_fewer_than_two_pieces(const TriMesh& mesh);

// Per vertex, the vertex that stands for its piece (the pieces of
// split_into_pieces, without building them): equal for two vertices
// exactly when a chain of triangles joins them.
std::vector<std::uint32_t> piece_roots(const TriMesh& mesh);

// The renumbering step of mesh rebuilders. `map` holds one entry per old
// vertex, kNone while unmapped. The first request for an old vertex appends
// its position to `to` and hands out that new index; later requests return
// the same index. An old vertex outside `map` or `from` is an internal fault.
std::uint32_t remap_vertex(std::vector<std::uint32_t>& map, std::uint32_t old_vertex,
                           const TriMesh& from, TriMesh& to);
// The same, also appending the old index to the piece's vertex_origin.
std::uint32_t remap_vertex(std::vector<std::uint32_t>& map, std::uint32_t old_vertex,
                           const TriMesh& from, MeshPiece& to);

}  // namespace quorvel
