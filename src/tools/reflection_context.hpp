// The analysis record of the reflection check and repair: the edges, faces
// and neighbours of a polygon mesh in flat sorted lists, which edges are
// marked (border edges and sharp creases), the unit face normals, and the
// positions, shared with the mesh until the repair first moves a vertex.
// Built once per check or repair from a PolyMesh whose corners all name
// existing vertices (the C boundary checks them); faces of any size are
// accepted, also faces of fewer than three corners and faces that repeat a
// vertex. Nothing here fails: degenerate geometry shows as absent normals.
// The context refers to the mesh's faces and positions, so the mesh must
// outlive it; the faces never change.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "tools/crease_value.hpp"

namespace quorvel {

struct ReflectionOptions {
    double plane_tolerance =
        0.002;           // largest corner distance from the face plane, share of the outer radius
    double angle = 1.0;  // degrees: turn limit between face normals, and crease edges to a plane
    double ring_tolerance =
        0.15;  // share of the mean fan-triangle area below which a fan triangle is thin
    double sharp_crease = 0.999;  // crease value from which an edge is sharp; fixed
};

// A vertex and a position: a move, or the position a move replaced.
struct MoveRecord {
    std::uint32_t vertex = 0;
    Vec3 position = Vec3::Zero();
};

// Offsets lists hold n + 1 running sums from 0. They are 64 bits wide: a
// large mesh has more than 2^32 edge uses or vertex-face entries.
struct ReflectionContext {
    std::vector<EdgeKey> edges;                     // every edge once, (smaller, larger), ascending
    std::vector<std::uint64_t> edge_face_offsets;   // edges + 1 entries
    std::vector<std::uint32_t> edge_faces;          // faces along each edge, one per use, ascending
    std::vector<char> marked_edges;                 // border (used once) or sharp crease
    std::vector<std::uint64_t> neighbour_offsets;   // vertices + 1 entries
    std::vector<std::uint32_t> neighbours;          // per vertex, ascending
    std::vector<std::uint64_t> face_offsets;        // vertices + 1 entries
    std::vector<std::uint32_t> vertex_faces;        // per vertex its faces, ascending, each once
    std::vector<char> border;                       // per vertex: some edge is used once
    std::vector<std::uint32_t> sharp_count;         // per vertex: its sharp crease edges
    std::vector<std::optional<Vec3>> face_normals;  // unit Newell normals
    const std::vector<std::vector<std::uint32_t>>* faces = nullptr;  // the mesh's, not owned
    bool oriented = true;  // no edge with three uses, twice-used edges run opposite ways
    // The bounding-box diagonal of the positions as built (1 when it is 0 or
    // not finite): the length the tolerances of the checks and repairs are
    // shares of, so a model of any units is judged alike.
    double length_unit = 1.0;

    const std::vector<Vec3>& positions() const {
        return owns_positions ? own_positions : *mesh_positions;
    }
    std::uint32_t vertex_count() const { return static_cast<std::uint32_t>(positions().size()); }
    std::uint32_t face_count() const { return static_cast<std::uint32_t>(faces->size()); }
    const std::vector<std::uint32_t>& face(std::uint32_t f) const { return (*faces)[f]; }

    // Owned from the first move on; until then the mesh's positions are read.
    std::vector<Vec3>& owned_positions();

    const std::vector<Vec3>* mesh_positions = nullptr;  // read until the first move
    std::vector<Vec3> own_positions;                    // the copy made at the first move
    bool owns_positions = false;
};

ReflectionContext build_reflection_context(const PolyMesh& mesh,
                                           std::span<const CreaseValue> creases,
                                           double sharp_crease);

// 0 followed by the running sums of counts: counts.size() + 1 entries.
std::vector<std::uint64_t> prefix_offsets(std::span<const std::uint32_t> counts);

// The unit Newell normal of a face (absent when the Newell vector is not
// longer than 1e-12 of the squared length unit) and the Newell vector's length.
std::pair<std::optional<Vec3>, double> polygon_normal(std::span<const std::uint32_t> face,
                                                      const std::vector<Vec3>& positions,
                                                      double length_unit);
// The Newell vector length below which a face has no normal: 1e-12 of the
// squared length unit.
inline double least_newell_length(double length_unit) { return 1e-12 * length_unit * length_unit; }
// The Newell vector of points taken as a closed polygon.
Vec3 newell_vector(std::span<const Vec3> points);

std::vector<Vec3> gather_points(std::span<const std::uint32_t> vertices,
                                const std::vector<Vec3>& positions);

// Position of edge (min(a, b), max(a, b)) in context.edges, or absent.
std::optional<std::size_t> find_edge(const ReflectionContext& context, std::uint32_t a,
                                     std::uint32_t b);
// The faces along edge (a, b); empty when the pair is not an edge.
std::span<const std::uint32_t> faces_of_edge(const ReflectionContext& context, std::uint32_t a,
                                             std::uint32_t b);
std::span<const std::uint32_t> faces_of_vertex(const ReflectionContext& context, std::uint32_t v);
std::span<const std::uint32_t> neighbours_of(const ReflectionContext& context, std::uint32_t v);

// Neighbours n of v, ascending, whose edge (v, n) is marked.
std::vector<std::uint32_t> marked_neighbours(const ReflectionContext& context, std::uint32_t v);

struct FaceTurn {
    bool turned = false;
    double angle = 0.0;  // radians: the largest turn beyond the limit, when turned
};

// Whether a face of the list other than skip_face turns from normal by more
// than limit (radians); against |dot| when the context is not oriented.
FaceTurn faces_turn_beyond(const ReflectionContext& context, std::span<const std::uint32_t> faces,
                           std::uint32_t skip_face, const Vec3& normal, double limit);

// The vertex-face lists of the vertices, concatenated in list order, repeats kept.
std::vector<std::uint32_t> faces_of_vertices(const ReflectionContext& context,
                                             std::span<const std::uint32_t> vertices);

// Writes the moves in order and refreshes the normals of the faces around
// the moved vertices; returns the replaced positions in move order, so
// applying the returned list in reverse order restores the context.
std::vector<MoveRecord> apply_moved_positions(ReflectionContext& context,
                                              std::span<const MoveRecord> moves);

// The face's stored normal when it is an n-gon of five or more corners that
// lies flat within tolerance times its largest corner distance from the centroid.
std::optional<Vec3> flat_face_normal(const ReflectionContext& context, std::uint32_t face,
                                     double tolerance);

// Unit directions in which v may move without leaving the planes of its
// flat n-gons other than skip_face, nor the plane of the first normal when
// given: three axes when free, two in a plane, one along a line, none held.
std::vector<Vec3> free_directions(const ReflectionContext& context, std::uint32_t v,
                                  std::uint32_t skip_face, const std::optional<Vec3>& first,
                                  double flat_tolerance);

}  // namespace quorvel
