#include "methods/instant_meshes.hpp"

#include <cmath>

#include "base/angles.hpp"
#include "base/format.hpp"
#include "base/random.hpp"
#include "extract/faces.hpp"
#include "extract/graph.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/subdivide.hpp"
#include "mesh/topology.hpp"
#include "mesh/vertex_geometry.hpp"
#include "relax/line_targets.hpp"
#include "relax/smoothing.hpp"
#include "run/size_target.hpp"
#include "spatial/bvh.hpp"
#include "vertex_field/constraints.hpp"
#include "vertex_field/hierarchy.hpp"
#include "vertex_field/orientation.hpp"
#include "vertex_field/position.hpp"

namespace quorvel {

namespace {

Result<double> target_edge_length(const TriMesh& clean, const SizeTarget& target) {
    // A range is not checked as a range: only the edge length it gives.
    double k = 0.0;
    if (const auto* quads = target.quads()) {
        if (auto ok = check_quad_count(*quads); !ok) return ok.error();
        k = std::sqrt(total_area(clean) / static_cast<double>(quads->count));
    } else if (const auto* length = target.edge_length()) {
        k = length->length;
    } else {
        const auto* range = target.range();
        k = std::sqrt(range->largest * range->smallest);
    }
    if (auto ok = check_edge_length(k); !ok) return ok.error();
    return k;
}

}  // namespace

Result<RemeshOutput> run_instant_meshes(const TriMesh& input, const InstantMeshesParams& params) {
    if (auto valid = validate_mesh(input); !valid) return valid.error();
    const TriMesh clean = drop_degenerate_triangles(input);
    if (clean.triangles.empty()) return Error::invalid_mesh("mesh has no non-degenerate triangle");
    auto k = target_edge_length(clean, params.size_target);
    if (!k) return k.error();
    const double scale = params.split_to_quads ? 2.0 * *k : *k;
    Stopwatch stopwatch;
    RemeshOutput output;

    // A refinement past the triangle limit is refused rather than run out of memory.
    auto fine = subdivide_to_edge_length(clean, 0.5 * scale);
    if (!fine) return fine.error();
    const TriMesh& mesh = *fine;
    const Topology topology = build_topology(mesh);
    std::vector<Vec3> normals = vertex_normals(mesh);
    std::optional<double> angle;
    if (params.crease_angle) angle = *params.crease_angle * kRadiansPerDegree;
    const std::vector<VertexPair> features =
        feature_edges(mesh, topology, angle, params.border_features);
    FieldConstraints constraints = build_field_constraints(mesh.positions, normals, features);
    const std::optional<LineTargets> targets =
        make_line_targets(features, mesh.positions, constraints.position_weights,
                          constraints.direction_weights, 0.35 * *k, std::nullopt);
    record_timing(stopwatch, output, "preprocess");

    HierarchyLevel level0 =
        new_hierarchy_level(mesh.positions, normals, vertex_areas(mesh),
                            build_adjacency(topology.neighbours), std::move(constraints));
    std::vector<HierarchyLevel> levels = build_hierarchy(std::move(level0));
    record_timing(stopwatch, output, "hierarchy");

    SplitMix64 rng{params.seed};
    solve_orientation_field(levels, params.orientation_sweeps, rng);
    for (const SingularTriangle& s :
         orientation_singularities(mesh.triangles, levels[0].normals, levels[0].orientation)) {
        if (s.index == 1) ++output.report.valence_three_singularities;
        if (s.index == -1) ++output.report.valence_five_singularities;
    }
    record_timing(stopwatch, output, "orientation field");

    solve_position_field(levels, params.position_sweeps, rng, scale);
    record_timing(stopwatch, output, "position field");

    const HierarchyLevel& finest = levels[0];
    std::vector<std::uint32_t> links;
    links.reserve(finest.links.size());
    for (const HierarchyLink& link : finest.links) links.push_back(link.neighbour);
    const PositionFieldLevel field{finest.positions, finest.normals, finest.orientation,
                                   finest.position,  finest.offsets, links};
    const PositionCompat compat = [](const Vec3& p_i, const Vec3& n_i, const Vec3& q_i,
                                     const Vec3& o_i, const Vec3& p_j, double s, double inv_s,
                                     const Vec3& n_j, const Vec3& q_j, const Vec3& o_j) {
        const LatticeCompat c = position_compat(p_i, n_i, q_i, o_i, p_j, n_j, q_j, o_j, s, inv_s);
        return LatticePair{{c.i_along, c.i_across}, {c.j_along, c.j_across}, c.distance2};
    };
    QuadGraph graph = extract_position_graph(field, scale, compat);
    remove_weak_vertices(graph);
    remove_vertices_on_edges(graph, scale);
    prune_dangling_vertices(graph);
    sort_neighbours_by_angle(graph);
    TracedFaces traced = trace_graph_faces(graph, 8);
    output.report.untraced_loops = traced.n_long_loops;
    PolyMesh result = std::move(traced.mesh);
    // A part of the graph that is one loop comes out as a face and its
    // reverse: the pair covers nothing.
    remove_back_to_back_faces(result);
    remove_valence_two_vertices(result);
    if (params.split_to_quads) result = split_faces_into_quads(result);
    record_timing(stopwatch, output, "extraction");

    const Bvh surface =
        build_bvh(triangle_corners(clean, 0, static_cast<std::uint32_t>(clean.triangles.size())));
    smooth_on_surface(result, surface, targets ? &*targets : nullptr, params.relax_rounds);
    record_timing(stopwatch, output, "relaxation");

    output.mesh = std::move(result);
    update_stats(output);
    output.report.target_edge_length = *k;
    output.report.work_vertices = mesh.positions.size();
    output.report.work_hard_edges = features.size();
    return output;
}

Result<RemeshOutput> remesh_instant_meshes(const InstantMeshesConstants& constants,
                                           const TriMesh& mesh, const Settings& settings) {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    return run_instant_meshes(mesh, InstantMeshesParams{.crease_angle = settings.crease_angle,
                                                        .size_target = settings.size_target,
                                                        .orientation_sweeps = constants.orientation_sweeps,
                                                        .position_sweeps = constants.position_sweeps,
                                                        .relax_rounds = constants.relax_rounds,
                                                        .seed = settings.seed,
                                                        .split_to_quads = constants.double_scale,
                                                        .border_features = true});
}

Result<FoundHardEdges> instant_meshes_hard_edges(HardEdgeFinder& finder, const Settings& settings) {
    if (auto valid = validate_settings(settings); !valid) return valid.error();
    return whole_mesh_hard_edges(finder, HardEdgeRule{settings.crease_angle, {}, {}});
}

}  // namespace quorvel
