/*
 * Builds a work surface in two steps: normals and areas from the mesh first, then curvature and
 * bend, which read those normals and areas. The full build runs both steps in that order, while
 * the first alone leaves curvature and bend empty. Moving records between surfaces touches none of
 * these geometric fields.
 */
#include "preprocess/work_surface.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/numeric.hpp"
#include "mesh/vertex_geometry.hpp"

namespace quorvel {

namespace {

constexpr std::uint64_t kMaxRings = 400;

}  // namespace

double bounding_box_diagonal(const TriMesh& mesh) { return box_diagonal(mesh.positions); }

std::uint64_t curvature_rings(double mean_edge, double diagonal, std::optional<double> reach) {
    // A reach that is no positive length would square into rings all the same.
    if (!reach || !(*reach > 0.0)) return 0;
    const double tenth = 0.1 * diagonal;
    // An infinite diagonal, as for a mesh without vertices, leaves the reach in force.
    const double radius = std::isnan(tenth) ? *reach : std::min(*reach, tenth);
    const double ratio = radius / mean_edge;
    // The cap comes after squaring, so a ratio above 20 gains no more rings. With reach 2,
    // diagonal 10 and mean edge 0.25, the radius is 1, the ratio 4 and the result 16.
    return std::min(round_to_u64(ratio * ratio), kMaxRings);
}

WorkSurface build_work_surface_without_curvature(TriMesh mesh,
                                                 std::vector<VertexPair> hard_edges) {
    const std::size_t n = mesh.positions.size();
    for (const auto& [a, b] : hard_edges)
        QUORVEL_CHECK(a < n && b < n, "hard edges join vertices of the work mesh");

    WorkSurface surface;
    // Normals and areas must be taken before the mesh is moved into the surface below.
    surface.vertex_normals = vertex_normals(mesh);
    surface.vertex_areas = vertex_areas(mesh);
    surface.size_scale.assign(n, 1.0);
    surface.mesh = std::move(mesh);
    surface.hard_edges = std::move(hard_edges);
    return surface;
}

void measure_curvature(WorkSurface& surface, std::optional<double> reach) {
    const TriMesh& mesh = surface.mesh;
    QUORVEL_CHECK(surface.vertex_normals.size() == mesh.positions.size() &&
                      surface.vertex_areas.size() == mesh.positions.size(),
                  "curvature is measured on a surface with one normal and area per vertex");
    const Topology topology = build_topology(mesh);
    const double diagonal = bounding_box_diagonal(mesh);
    const std::uint64_t rings = curvature_rings(edge_length_stats(mesh).mean, diagonal, reach);

    const std::vector<CurvatureTensor> tensors = spread_curvature_tensors(
        vertex_curvature_tensors(mesh, surface.vertex_normals, surface.vertex_areas),
        topology.neighbours, surface.vertex_normals, surface.vertex_areas, rings);
    surface.curvature = principal_curvatures(tensors, surface.vertex_normals);
    // The second argument is the curvature of a sphere as wide as the diagonal. The lower bound
    // keeps the quotient finite when all vertices coincide and the diagonal is 0.
    surface.bend = measure_bend(
        surface.curvature, 2.0 / std::max(diagonal, std::numeric_limits<double>::min()));
}

WorkSurface build_work_surface(TriMesh mesh, std::vector<VertexPair> hard_edges,
                               std::optional<double> reach) {
    WorkSurface surface = build_work_surface_without_curvature(std::move(mesh), std::move(hard_edges));
    measure_curvature(surface, reach);
    return surface;
}

// The lists are moved, so those of `from` count as spent afterwards, and whatever `to` held in
// them is lost. The two counts are copied.
void move_curve_records(WorkSurface& from, WorkSurface& to) {
    to.curve_segments = std::move(from.curve_segments);
    to.segment_curves = std::move(from.segment_curves);
    to.line_edges = std::move(from.line_edges);
    to.guide_curve_edges = std::move(from.guide_curve_edges);
    to.curve_edges = std::move(from.curve_edges);
    to.locked_curve_edges = std::move(from.locked_curve_edges);
    to.angle_edges = std::move(from.angle_edges);
    to.poles = std::move(from.poles);
    to.curve_gaps = from.curve_gaps;
    to.tip_edges_let_go = from.tip_edges_let_go;
}

}  // namespace quorvel
