#include "methods/instant_meshes.hpp"

#include <algorithm>
#include <cmath>

#include "base/angles.hpp"
#include "base/parallel.hpp"
#include "base/format.hpp"
#include "base/random.hpp"
#include "extract/faces.hpp"
#include "extract/graph.hpp"
#include "extract/surface_repair.hpp"
#include "extract/vertex_classes.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/subdivide.hpp"
#include "mesh/topology.hpp"
#include "mesh/vertex_geometry.hpp"
#include "preprocess/work_surface.hpp"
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

// A result of fewer faces is no mesh a caller can have asked for: the
// target was beyond what the surface can carry.
constexpr std::size_t kFewestFaces = 64;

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

// The border edges of the input and the length of each border loop.
struct InputBorders {
    std::vector<VertexPair> edges;
    std::vector<double> loop_lengths;
};

InputBorders input_borders(const TriMesh& clean) {
    InputBorders borders;
    borders.edges = feature_edges(clean, build_topology(clean), std::nullopt, true);
    VertexClasses loops(clean.positions.size());
    for (const auto& [a, b] : borders.edges) {
        const std::uint32_t ra = loops.root(a), rb = loops.root(b);
        if (ra != rb) loops.join_at_smallest(ra, rb);
    }
    std::vector<double> length(clean.positions.size(), -1.0);
    for (const auto& [a, b] : borders.edges) {
        double& l = length[loops.root(a)];
        l = std::max(l, 0.0) + (clean.positions[a] - clean.positions[b]).norm();
    }
    for (const double l : length)
        if (l >= 0.0) borders.loop_lengths.push_back(l);
    return borders;
}

// Whether a result of edge length k is the input's kind of surface, up to
// the input's border loops too short for four edges of length k: those can
// only close, each raising the Euler characteristic by 1.
bool keeps_topology(const SurfaceTopology& in, const InputBorders& borders,
                    const SurfaceTopology& out, double k) {
    if (out.parts != in.parts || out.non_manifold_edges > in.non_manifold_edges ||
        out.misoriented_edges > in.misoriented_edges)
        return false;
    std::uint64_t short_loops = 0;
    for (const double l : borders.loop_lengths) short_loops += l < 4.0 * k ? 1 : 0;
    if (out.border_loops > in.border_loops || out.border_loops + short_loops < in.border_loops)
        return false;
    return out.euler - in.euler == std::int64_t(in.border_loops - out.border_loops);
}

// The largest distance from the input's vertices and triangle centres to
// the result: where a part of the input was lost or capped over.
double farthest_input_point(const TriMesh& clean, const PolyMesh& result) {
    const Bvh tree = build_bvh_for_mesh(triangulate_faces(result));
    // Each triangle's corners and centre; a vertex no triangle uses is no
    // part of the surface.
    const std::vector<double> distances = parallel_map(clean.triangles.size(), [&](std::size_t t) {
        const Tri& tri = clean.triangles[t];
        const Vec3 centre = (clean.positions[tri[0]] + clean.positions[tri[1]] + clean.positions[tri[2]]) / 3.0;
        double farthest = 0.0;
        for (const Vec3& q : {clean.positions[tri[0]], clean.positions[tri[1]], clean.positions[tri[2]], centre}) {
            const NearestHit hit = nearest_point(tree, q);
            farthest = std::max(farthest, hit.found ? std::sqrt(hit.squared_distance) : INFINITY);
        }
        return farthest;
    });
    double farthest = 0.0;
    for (const double d : distances) farthest = std::max(farthest, d);
    return farthest;
}

struct Attempt {
    RemeshOutput output;
    SurfaceTopology topology;
    double farthest = INFINITY;  // from the input to the result
};

// One meshing of the clean input at target edge length k.
Result<Attempt> mesh_at_edge_length(const TriMesh& clean, const InstantMeshesParams& params,
                                    const Bvh& surface, const Bvh& borders, double k,
                                    Stopwatch& stopwatch) {
    const double scale = params.split_to_quads ? 2.0 * k : k;
    Attempt attempt;
    RemeshOutput& output = attempt.output;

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
                          constraints.direction_weights, 0.35 * k, std::nullopt);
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
    // Tracing leaves the loops it could not take as faces open, and faces
    // that overlap others where the field tears: drop the overlaps, close
    // every hole that is not a border of the input, part sheets that touch.
    drop_conflicting_faces(result);
    fill_holes(result, HoleFilling{.borders = &borders, .border_distance = 0.5 * scale});
    split_pinched_vertices(result);
    compact_vertices(result);
    if (params.split_to_quads) result = split_faces_into_quads(result);
    record_timing(stopwatch, output, "extraction");

    smooth_on_surface(result, surface, targets ? &*targets : nullptr, params.relax_rounds);
    record_timing(stopwatch, output, "relaxation");

    attempt.topology = surface_topology(result);
    if (!result.faces.empty()) attempt.farthest = farthest_input_point(clean, result);
    output.mesh = std::move(result);
    update_stats(output);
    output.report.target_edge_length = k;
    output.report.work_vertices = mesh.positions.size();
    output.report.work_hard_edges = features.size();
    return attempt;
}

}  // namespace

Result<RemeshOutput> run_instant_meshes(const TriMesh& input, const InstantMeshesParams& params) {
    if (auto valid = validate_mesh(input); !valid) return valid.error();
    const TriMesh clean = drop_degenerate_triangles(input);
    if (clean.triangles.empty()) return Error::invalid_mesh("mesh has no non-degenerate triangle");
    auto asked = target_edge_length(clean, params.size_target);
    if (!asked) return asked.error();
    Stopwatch stopwatch;

    const SurfaceTopology in = surface_topology(clean);
    const InputBorders borders = input_borders(clean);
    const Bvh border_tree = build_bvh(line_segment_items(borders.edges, clean.positions));
    const Bvh surface =
        build_bvh(triangle_corners(clean, 0, static_cast<std::uint32_t>(clean.triangles.size())));

    // A target too coarse for the surface, or one that tears it, is meshed
    // again finer, the edge length by steps of 1 / sqrt(2) (twice the
    // quads), while the result is next to empty, another kind of surface
    // or far from parts of the input, up to four times the quads asked for
    // (at least 4096). An edge beyond a quarter of the bounding box gives
    // nothing anyway.
    const double area = total_area(clean);
    const double diagonal = bounding_box_diagonal(clean);
    const double asked_quads = area / (*asked * *asked);
    const double most_quads = std::max(4.0 * asked_quads, 4096.0);
    const auto is_coarse = [](const Attempt& a) { return a.output.mesh.faces.size() < kFewestFaces; };
    const auto keeps = [&](const Attempt& a) {
        return !is_coarse(a) &&
               keeps_topology(in, borders, a.topology, a.output.report.target_edge_length);
    };
    const auto is_sound = [&](const Attempt& a) {
        return keeps(a) && a.farthest <= std::min(2.0 * a.output.report.target_edge_length,
                                                  0.08 * diagonal);
    };
    double k = std::min(*asked, 0.25 * diagonal);
    std::vector<Attempt> attempts;
    std::vector<Timing> timings;
    while (true) {
        auto attempt = mesh_at_edge_length(clean, params, surface, border_tree, k, stopwatch);
        // A finer try past what a run can build leaves the results so far.
        if (!attempt && attempts.empty()) return attempt.error();
        if (!attempt) break;
        merge_timings(timings, attempt->output.timings);
        attempts.push_back(std::move(*attempt));
        if (is_sound(attempts.back())) break;
        const double next = k / std::sqrt(2.0);
        if (area / (next * next) > 1.01 * most_quads || attempts.size() >= 24) break;
        k = next;
    }

    // The first sound result; else the nearest to the input of those that
    // keep the topology; else the one at the density asked for when it is
    // not coarse; else the finest that has faces.
    std::size_t chosen = attempts.size();
    for (std::size_t a = 0; a < attempts.size() && chosen == attempts.size(); ++a)
        if (is_sound(attempts[a])) chosen = a;
    for (std::size_t a = 0; a < attempts.size(); ++a)
        if (keeps(attempts[a]) && !(chosen < attempts.size() && is_sound(attempts[chosen])) &&
            (chosen == attempts.size() || attempts[a].farthest < attempts[chosen].farthest))
            chosen = a;
    if (chosen == attempts.size() && !is_coarse(attempts.front())) chosen = 0;
    for (std::size_t a = attempts.size(); a-- > 0 && chosen == attempts.size();)
        if (!attempts[a].output.mesh.faces.empty()) chosen = a;
    if (chosen == attempts.size())
        return Error::invalid_parameters("the target is too coarse for the surface: no face came out");
    RemeshOutput output = std::move(attempts[chosen].output);
    output.timings = std::move(timings);
    if (output.report.target_edge_length != *asked)
        count_note(output.notes, "the target was too coarse for the surface and was made finer");
    if (!same_topology(in, attempts[chosen].topology))
        count_note(output.notes, "the result's topology differs from the input's");
    else if (!is_sound(attempts[chosen]))
        count_note(output.notes, "the result lies far from parts of the input");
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
