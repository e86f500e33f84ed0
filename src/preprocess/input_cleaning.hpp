// Input cleaning and hard edges: the two steps every work-surface
// preparation starts with. The caller's triangle mesh is validated, rebuilt
// into a work mesh where it needs it (welds, dropped collapsed triangles,
// split fans, edges taken apart) and renumbered by first use, so that later
// stages see only used vertices; then the hard edges of the cleaned mesh are
// decided from a dihedral angle, the scale-aware sharp-edge test and the
// caller's guide lines. The hard-edge finder, the methods' hard-edge
// operation and the level tool answer the hard-edge question on its own
// through a HardEdgeAnalysis made once per mesh and `select_hard_edges` for
// each rule, in the caller's vertex numbers.
//
// Assumes nothing of the input: cleaning validates it. Guarantees: a cleaned
// mesh uses every vertex and has a positive total area; hard edges come as
// vertex pairs in half-edge direction and order, each interior edge once;
// `select_hard_edges` never returns a border edge of the cleaned surface.
// Serial on the caller's thread except the sharp-edge test, which runs on
// the shared worker pool and gives the same result for any worker count.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "base/vec3.hpp"
#include "mesh/guides.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

// Which edges are hard. With neither angle only borders are.
struct HardEdgeRule {
    // Dihedral angle, degrees: interior edges whose triangles meet at more
    // than it are hard. Absent: no plain angle test of its own.
    std::optional<double> crease_angle;
    // The run's target edge length. Counts only when 0 < reach < inf; it
    // turns on the scale-aware test for `edge_angle`.
    std::optional<double> reach;
    // Degrees: with a valid reach, the angle of the scale-aware test; without
    // one, a plain angle test (the smaller of the two when both are given).
    std::optional<double> edge_angle;
    // The scale-aware test takes a chamfer narrower than its patch for one
    // bend (SharpEdgeParams). A triangle mesh holds such a rim as a line;
    // a quad grid must fit a strip between it and the next line.
    bool chamfers_as_bends = false;
};

// The input cleaned for the pipeline.
struct CleanedMesh {
    TriMesh mesh;                           // every vertex used, triangles in input order
    std::vector<std::uint32_t> vertex_map;  // input vertex per cleaned vertex
};

// Hard edges taken by a rule, and the candidates of the scale-aware test it
// left out, in the numbering of the mesh they were found on.
struct AngleHardEdges {
    std::vector<VertexPair> taken;
    std::vector<VertexPair> left_out;
};

// What a repeatable hard-edge search keeps of one input mesh.
struct HardEdgeAnalysis {
    TriMesh mesh;                           // the cleaned mesh
    std::vector<std::uint32_t> vertex_map;  // input vertex per cleaned vertex
    Topology topology;                      // of `mesh`
    // (smaller, larger) of every half-edge without an opposite; sorted, unique.
    std::vector<EdgeKey> border_edges;
};

// Hard edges in the input's vertex numbers.
struct FoundHardEdges {
    std::vector<VertexPair> kept;      // hard edges taken, borders excluded
    std::vector<VertexPair> left_out;  // scale-aware candidates not taken
};

// Validates, rebuilds where needed, renumbers by first use (triangle order,
// corners 0, 1, 2) and drops unused vertices. InvalidMesh from
// validate_mesh unchanged, or "mesh has no non-degenerate triangle" when no
// triangle is left or the total area is exactly 0.
Result<CleanedMesh> clean_input_mesh(const TriMesh& input);

// Border edges, plus interior edges past the rule's angle, plus (with
// `edge_angle` and a valid reach) the edges the scale-aware test keeps; the
// test's other candidates are `left_out`. `topology` is that of `mesh`.
AngleHardEdges hard_edges_by_angle(const TriMesh& mesh, const Topology& topology,
                                   const HardEdgeRule& rule);

// The hard edges of a cleaned mesh: `hard_edges_by_angle(...).taken`, then
// every interior edge not yet taken whose end positions equal, bit for bit,
// the ends of a guide line in either direction.
std::vector<VertexPair> collect_hard_edges(const TriMesh& mesh, const HardEdgeRule& rule,
                                           std::span<const GuideLine> lines);
// The same on the mesh's topology (build_topology) already at hand.
std::vector<VertexPair> collect_hard_edges(const TriMesh& mesh, const Topology& topology,
                                           const HardEdgeRule& rule,
                                           std::span<const GuideLine> lines);

// Cleaning and topology, done once per mesh; errors of clean_input_mesh.
Result<HardEdgeAnalysis> prepare_hard_edge_analysis(const TriMesh& input);

// The rule's hard edges without the borders, and the left-out candidates,
// mapped to input vertices. Reads the analysis only; safe to call from
// several threads at once.
FoundHardEdges select_hard_edges(const HardEdgeAnalysis& analysis, const HardEdgeRule& rule);

}  // namespace quorvel
