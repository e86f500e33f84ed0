// The end checks of a layout attempt, run on its relaxed and fitted quad
// mesh: which result edges are hard edges, guide edges and creases, the
// repair of quads that turned over, and what the attempt failed to keep
// (hard edges broken, drawn curves with no edge along them, turned-over
// quads near the held lines). Their answers fill the result's edge lists
// and counters, and tell the retry ladder which rerun to try.
//
// Every lookup is a nearest-point query on a tree of segments entered as
// degenerate triangles (a, b, b); distances are squared and compared with
// squared tolerances. Membership tests use hash sets of (smaller, larger)
// vertex pairs. Indices come from the mesh and the work surface they were
// built with; an index outside its list is an internal fault. Nothing here
// reports an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "meshing/creases.hpp"
#include "preprocess/work_surface.hpp"
#include "relax/line_targets.hpp"
#include "run/remesh_output.hpp"
#include "spatial/bvh.hpp"

namespace quorvel {

// Result vertex pairs as the result's edges list them.
struct ResultEdges {
    std::vector<VertexPair> hard_edges;         // edges that stay hard
    std::vector<Crease> creases;                // hard edges and sharp bends of the input
    std::vector<VertexPair> guide_edges;        // along line edges that are not hard; not hard
    std::vector<VertexPair> sharp_curve_edges;  // along sharp drawn curves; also hard
    std::vector<CurveEdge> curve_edges;         // along an imprinted curve, with its index
};

// What find_result_edges hands to find_creases.
inline constexpr CreaseParams kEndCheckCreases{
    .probe = 0.2, .low_angle = 30.0, .high_angle = 70.0, .ratio = 0.6, .samples = 3};

// The edges used by exactly two face sides that follow the segments of the
// tree (edge_on_lines), ascending.
std::vector<VertexPair> collect_edges_near(const Bvh& segments, const PolyMesh& mesh);

// The result's edges along the held lines, sorted by the work-surface edge
// under each midpoint: along a sharp curve (hard and sharp), along an edge
// that lies on a hard edge of the input (hard), along another line edge
// (guide only), else hard; plus the creases. Without targets no edge is
// near the lines; without line edges on the surface every near edge is hard.
ResultEdges find_result_edges(const PolyMesh& mesh, const TriMesh& input,
                              const WorkSurface& surface, const Bvh& input_tree,
                              const LineTargets* targets);

// Relaxes the quads around the turned-over faces on a copy, and takes the
// copy only when it has fewer of them, no more folded faces (folded_faces)
// and, with targets, keeps every edge of the mesh that followed the lines.
// True when the mesh was replaced.
bool repair_folds(PolyMesh& mesh, const TriMesh& input, const Bvh& input_tree,
                  const LineTargets* targets);

// True when a hard edge the result must keep is broken: no result edge
// within 0.25 edge_length of its midpoint (strictly farther is broken), or
// two result edges along the hard edges leave a vertex less than 10 degrees
// apart. Result edges count as along a hard edge when both ends lie within
// 1e-4 edge_length of it (inclusive). Hard edges that are line edges not on
// an input hard edge may go.
bool check_hard_edges_kept(const PolyMesh& mesh, const WorkSurface& surface, double edge_length);

// The drawn curves, ascending, that no face side follows: a side follows a
// curve when both its ends lie within 0.1 edge_length of it (inclusive).
std::vector<std::uint32_t> check_curves_kept(const PolyMesh& mesh, const WorkSurface& surface,
                                             double edge_length);

// The turned-over faces of the result with a vertex within 2 edge_length
// (inclusive) of the segments; 0 without segments.
std::uint64_t count_folds_near_lines(const PolyMesh& mesh, const TriMesh& input,
                                     std::span<const std::array<Vec3, 2>> segments,
                                     double edge_length);

// Why a result has lost part of the input's surface, or nothing when it has
// not: a closed input that came back with border edges, an input with
// borders whose result has another number of border loops (holes torn open,
// or the input's own borders closed over), or more non-manifold or
// misoriented edges than the input has. Zero-area triangles of the input
// are not counted: a remesh owes them nothing.
std::optional<std::string> torn_surface(const TriMesh& input, const PolyMesh& result);

// Why the result of a layout attempt may not stand for its input, in the
// order they are tested.
inline constexpr std::string_view kResultTorn = "the result has lost part of the input's surface";
inline constexpr std::string_view kResultTopology =
    "the result's parts or handles differ from the input's";
inline constexpr std::string_view kResultFolded = kResultFoldedNote;

// Why a result may not stand for its input, or nothing when it may: it is
// torn (torn_surface), it has another number of parts or another Euler
// characteristic than the input (a handle closed over or a limb cut off),
// or a face of it is folded over the input (folded_faces: a corner turned
// against the face, or the face turned against the input triangle nearest
// to its centre). Cost: linear in the sizes, one nearest-point query per
// face.
std::optional<std::string_view> refused_result(const TriMesh& input, const Bvh& input_tree,
                                               const PolyMesh& result);

}  // namespace quorvel
