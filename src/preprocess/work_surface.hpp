// The work surface: the prepared triangle mesh on which a layout attempt
// works, with what every later stage reads of it (vertex normals and areas,
// hard edges and the feature edge lists sorted out of them, poles to impose,
// curvature, bend and the per-vertex size scale). The cross field, the
// singularities, the parametrization, the layout, meshing and the result's
// edge lists all read it; each stage that changes it works on a copy.
//
// `build_work_surface` fills the geometric fields; the lists after
// `hard_edges` start empty and are filled by the isotropic pipeline, and
// `poles` and `size_scale` are replaced by the front half of an attempt.
// Assumes a mesh built by the core (cleaned or remeshed) and hard edges
// between its vertices; an index out of range is an internal fault.
// Guarantees, as the pipeline leaves it: every list of vertex pairs holds
// pairs copied from `hard_edges` with their orientation, so lists compare
// by exact pair; per-vertex lists have one entry per vertex. Curvature is
// averaged over a number of rings set by the reach (Rusinkiewicz 2004, see
// curvature.hpp); that part runs on the shared worker pool, with the same
// result for any worker count.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/vec3.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/curvature.hpp"
#include "preprocess/curve_edge.hpp"

namespace quorvel {

// A pole placed on a work vertex.
struct SurfacePole {
    std::uint32_t vertex = 0;
    std::int8_t turns = 0;  // 4 - valence: +1 for valence 3, -1 for valence 5

    bool operator==(const SurfacePole&) const = default;
};

struct WorkSurface {
    TriMesh mesh;                      // every index below is one of its vertices
    std::vector<Vec3> vertex_normals;  // corner-angle weighted, unit or (0, 0, 0)
    std::vector<double> vertex_areas;  // a third of each incident triangle's area
    // Every hard edge, borders included, in the orientation it was produced.
    std::vector<VertexPair> hard_edges;
    // Drawn curves as imprinting laid them onto the mesh: (start, end), in
    // imprint order, and the curve of each.
    std::vector<std::array<Vec3, 2>> curve_segments;
    std::vector<std::uint32_t> segment_curves;
    // Hard edges of two triangles across which the surface does not crease.
    std::vector<VertexPair> line_edges;
    // Pairs of `curve_edges` whose curve is sharp (its edges stay hard).
    std::vector<VertexPair> guide_curve_edges;
    // Line edges along an imprinted curve.
    std::vector<CurveEdge> curve_edges;
    // Pairs of `curve_edges` whose curve is locked (may not be let go).
    std::vector<VertexPair> locked_curve_edges;
    // Line edges sharper than the edge angle that lie on a hard edge of the input.
    std::vector<VertexPair> angle_edges;
    std::vector<SurfacePole> poles;
    CurvatureField curvature;
    std::vector<double> bend;            // 0 flat or umbilic, towards 1 cylinder-like
    std::vector<double> size_scale;      // relative target size; 1 as built
    std::uint64_t curve_gaps = 0;        // curve steps imprinting could not join by edges
    std::uint64_t tip_edges_let_go = 0;  // line edges let go near acute corners
    // Curves that imprinting could not lay in at all, by index in the run's
    // curve list; the run reports them.
    std::vector<std::uint32_t> skipped_curves;
};

// Square root of the summed squared extents along x, y and z; infinite for
// a mesh without vertices.
double bounding_box_diagonal(const TriMesh& mesh);

// The rings curvature is averaged over: round((min(reach, 0.1 d) / mean
// edge)^2), at most 400, with d the bounding-box diagonal (reach alone when
// 0.1 d is not a number). 0 without a reach, and 0 for a reach that is not
// a number above 0, which is no length.
std::uint64_t curvature_rings(double mean_edge, double diagonal, std::optional<double> reach);

// Takes the mesh and the hard edges (kept exactly: order and orientation)
// and computes normals, areas, curvature over curvature_rings(...) rings,
// bend and a size scale of 1. Every other list is empty and both counters
// are 0. Cannot fail. Cost: O(rings * (vertices + neighbour entries)).
WorkSurface build_work_surface(TriMesh mesh, std::vector<VertexPair> hard_edges,
                               std::optional<double> reach);

// build_work_surface without the curvature, for a caller that reads no
// curvature or bend: both stay empty until measure_curvature fills them.
// Cost: O(vertices + triangles).
WorkSurface build_work_surface_without_curvature(TriMesh mesh, std::vector<VertexPair> hard_edges);

// Fills the curvature and bend of a surface from its mesh, normals and
// areas, exactly as build_work_surface with the same reach does.
void measure_curvature(WorkSurface& surface, std::optional<double> reach);

// Moves the curve and line records of `from` (segments, line, guide, curve,
// locked and angle edges, poles and their counts) onto `to`, a surface
// rebuilt over the same vertex numbering. The skipped curves stay.
void move_curve_records(WorkSurface& from, WorkSurface& to);

}  // namespace quorvel
