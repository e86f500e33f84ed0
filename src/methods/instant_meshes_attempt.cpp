#include "methods/instant_meshes_attempt.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>
#include <utility>

#include "base/angles.hpp"
#include "base/parallel.hpp"
#include "base/random.hpp"
#include "extract/faces.hpp"
#include "extract/graph.hpp"
#include "mesh/subdivide.hpp"
#include "mesh/vertex_geometry.hpp"
#include "relax/smoothing.hpp"
#include "vertex_field/constraints.hpp"
#include "vertex_field/hierarchy.hpp"
#include "vertex_field/orientation.hpp"
#include "vertex_field/position.hpp"

namespace quorvel {

namespace {

// The held lines of the relaxation: the feature edges less the border
// loops of the fine mesh along which the result has no border (holes it
// closed over). The vertices round a closed hole are inside the result, and
// holding them to the loop would pin them there and fold their faces. The
// corners of such loops (vertices on no other held line) lose their
// position weight. A loop is kept when a border vertex of the result lies
// within `reach` of it.
void let_go_of_closed_loops(const TriMesh& mesh, const Topology& topology, const PolyMesh& result,
                            double reach, std::vector<VertexPair>& held,
                            std::vector<double>& position_weights) {
    const InputBorders borders = input_borders(mesh, topology);
    if (borders.edges.empty()) return;
    const Bvh segments = build_bvh(line_segment_items(borders.edges, mesh.positions));
    const std::vector<char> loop_kept = loops_kept(borders, segments, result, reach);
    const auto key = [](const VertexPair& e) {
        return VertexPair{std::min(e.first, e.second), std::max(e.first, e.second)};
    };
    std::vector<VertexPair> gone;
    for (std::size_t e = 0; e < borders.edges.size(); ++e)
        if (!loop_kept[borders.loop_of_edge[e]]) gone.push_back(key(borders.edges[e]));
    if (gone.empty()) return;
    std::sort(gone.begin(), gone.end());
    std::vector<VertexPair> kept;
    std::vector<char> on_kept(mesh.positions.size(), 0), on_gone(mesh.positions.size(), 0);
    for (const VertexPair& e : held) {
        if (std::binary_search(gone.begin(), gone.end(), key(e))) {
            on_gone[e.first] = on_gone[e.second] = 1;
        } else {
            kept.push_back(e);
            on_kept[e.first] = on_kept[e.second] = 1;
        }
    }
    held = std::move(kept);
    for (std::size_t v = 0; v < position_weights.size(); ++v)
        if (on_gone[v] && !on_kept[v]) position_weights[v] = 0.0;
}

// The line targets of the relaxation, with the result's vertices marked.
// A vertex inside the result is held only to a crease: held to a border
// line it would slide along the border of a hole the result spans and fold
// the faces across it. Border vertices and those near a crease are on the
// lines when within `snap` of them; each line corner goes to the nearest of
// them within `snap` (the lowest on ties), which moves onto it and stays.
std::optional<LineTargets> relaxation_targets(const std::vector<VertexPair>& held,
                                              const std::vector<VertexPair>& creases,
                                              const TriMesh& mesh,
                                              std::span<const double> position_weights,
                                              std::span<const double> direction_weights,
                                              double snap, PolyMesh& result) {
    std::optional<LineTargets> targets = make_line_targets(held, mesh.positions, position_weights,
                                                           direction_weights, snap, std::nullopt);
    if (!targets) return targets;
    const Bvh crease_tree = build_bvh(line_segment_items(creases, mesh.positions));
    std::vector<char> on_result_border(result.positions.size(), 0);
    for (const auto& [edge, uses] : edge_use_counts(result))
        if (uses != 2) on_result_border[edge[0]] = on_result_border[edge[1]] = 1;
    // Per vertex: held at all, and the nearest corner within reach.
    const std::vector<std::pair<char, NearestHit>> probes =
        parallel_map(result.positions.size(), [&](std::size_t v) {
            const Vec3& p = result.positions[v];
            const bool held_here =
                nearest_point_within(targets->segments, p, snap).found &&
                (on_result_border[v] || nearest_point_within(crease_tree, p, snap).found);
            return std::pair{char(held_here), held_here
                                                  ? nearest_point_within(targets->corners, p, snap)
                                                  : NearestHit{}};
        });
    std::vector<std::uint32_t> claimed(targets->corners.corners.size(), kNone);
    MarkedVertices marked;
    for (std::uint32_t v = 0; v < probes.size(); ++v) {
        const auto& [held_here, corner] = probes[v];
        if (!held_here) continue;
        marked.on_line.push_back(v);
        if (!corner.found) continue;
        std::uint32_t& owner = claimed[corner.triangle];
        if (owner == kNone || probes[owner].second.squared_distance > corner.squared_distance)
            owner = v;
    }
    // A vertex that claimed several corners stays on the first.
    std::vector<char> is_fixed(result.positions.size(), 0);
    for (std::size_t c = 0; c < claimed.size(); ++c) {
        const std::uint32_t v = claimed[c];
        if (v == kNone || is_fixed[v]) continue;
        is_fixed[v] = 1;
        marked.fixed.push_back(v);
        result.positions[v] = targets->corners.corners[c][0];
    }
    targets->marked = std::move(marked);
    return targets;
}

// The smallest factor within `slack` of p.
double scale_factor_near(const std::vector<FinerZone>& zones, const Vec3& p, double slack) {
    double factor = 1.0;
    for (const FinerZone& zone : zones) {
        const NearestHit hit =
            nearest_point_within(zone.points, p, zone.reach * zone.radius + slack);
        if (!hit.found) continue;
        const double d = std::max(std::sqrt(hit.squared_distance) - slack, 0.0);
        factor *= d <= zone.radius ? zone.factor
                                   : zone.factor + (1.0 - zone.factor) * (d - zone.radius) /
                                                       ((zone.reach - 1.0) * zone.radius);
    }
    return factor;
}

// The end of one step of an attempt: its time is recorded and the caller's
// checkpoint, if any, may end the run.
Status step_done(const InstantMeshesParams& params, Stopwatch& stopwatch, RemeshOutput& output,
                 std::string_view step) {
    record_timing(stopwatch, output, step);
    return params.checkpoint ? params.checkpoint() : Status{};
}

// The quad graph of the finest hierarchy level, traced into faces: tears
// filled (their faces' centres into `torn`), faces over holes taken out,
// pinches split and every face split into quads.
PolyMesh traced_quads(const HierarchyLevel& finest_level, double scale, const AttemptInputs& inputs,
                      Attempt& attempt) {
    RemeshOutput& output = attempt.output;
    std::vector<std::uint32_t> links;
    links.reserve(finest_level.links.size());
    for (const HierarchyLink& link : finest_level.links) links.push_back(link.neighbour);
    std::vector<double> spacings;
    for (const double f : finest_level.scale_factors) spacings.push_back(f * scale);
    const PositionFieldLevel field{finest_level.positions,
                                   finest_level.normals,
                                   finest_level.orientation,
                                   finest_level.position,
                                   finest_level.offsets,
                                   links,
                                   spacings};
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
    const std::size_t traced_faces = result.faces.size();
    fill_holes(result, HoleFilling{.borders = &inputs.borders, .border_distance = 0.5 * scale});
    // The faces that close holes mark where the field tore the surface: a
    // cut handle or a torn-off part lies within the input's reach there.
    for (std::size_t f = traced_faces; f < result.faces.size(); ++f) {
        const Vec3 centre = face_centre(result, f);
        attempt.torn.push_back({centre, centre, centre});
    }
    // A face over a hole of the input is the hole, spanned where the
    // lattice is coarser than it. Taken out after the filling, which would
    // close it again: its corners may lie farther from the hole's rim than
    // those of a loop along a border of the input.
    remove_faces_over_holes(result, inputs.holes, scale);
    split_pinched_vertices(result);
    compact_vertices(result);
    return split_faces_into_quads(result);
}

// What the ladder judges the relaxed result by: its topology, folded
// faces and distances from the input.
void judge_result(const TriMesh& clean, const Bvh& surface, const PolyMesh& result,
                  Attempt& attempt) {
    attempt.topology = surface_topology(result);
    for (const std::uint32_t f : folded_faces(result, surface)) {
        const Vec3 centre = face_centre(result, f);
        attempt.folded.push_back({centre, centre, centre});
    }
    if (!result.faces.empty()) {
        attempt.distances = input_distances(clean, result);
        attempt.farthest = 0.0;
        for (const double d : attempt.distances) attempt.farthest = std::max(attempt.farthest, d);
    }
}

}  // namespace

namespace {

// The spacing of an attempt at a point, over its lattice, in (0, 1]; the
// second argument widens the search as in GirthSpacing::factor_near. Empty:
// 1 everywhere.
using FactorNear = std::function<double(const Vec3&, double)>;

// The edge length the subdivision of an attempt spaced by `factor` on a
// lattice of `scale` asks along an edge: half the spacing at its middle,
// the search widened by half its length; it borrows `factor`. Empty for
// an empty factor.
LocalEdgeLength half_spacing(const FactorNear& factor, double scale) {
    if (!factor) return {};
    return [&factor, scale](const Vec3& a, const Vec3& b) {
        return 0.5 * scale * factor(0.5 * (a + b), 0.5 * (a - b).norm());
    };
}

// One meshing of the clean input on a lattice of `scale`, spaced by
// `factor`; judged and reported as of edge length k.
Result<Attempt> mesh_spaced(const AttemptInputs& inputs, double k, double scale,
                            const FactorNear& factor, Stopwatch& stopwatch) {
    const TriMesh& clean = inputs.clean;
    const InstantMeshesParams& params = inputs.params;
    Attempt attempt;
    const bool graded = bool(factor);
    attempt.refined_locally = graded;
    RemeshOutput& output = attempt.output;

    // A refinement past the triangle limit is refused rather than run out of
    // memory. The fine mesh has edges of half the field's spacing, finer in
    // the zones: an edge is as short as the smallest factor along it asks.
    auto fine = subdivide_to_local_edge_length(clean, 0.5 * scale, half_spacing(factor, scale));
    if (!fine) return fine.error();
    const TriMesh& mesh = *fine;
    // Where nothing was split the fine mesh is the clean input, whose
    // topology is known already.
    const bool unsplit = mesh.triangles == clean.triangles && mesh.positions == clean.positions;
    std::optional<Topology> own_topology;
    if (!unsplit) own_topology = build_topology(mesh);
    const Topology& topology = unsplit ? inputs.topology : *own_topology;
    std::vector<Vec3> normals = vertex_normals(mesh);
    std::optional<double> angle;
    if (params.crease_angle) angle = *params.crease_angle * kRadiansPerDegree;
    // Border edges count as feature edges.
    const std::vector<VertexPair> features = feature_edges(mesh, topology, angle, true);
    FieldConstraints constraints = build_field_constraints(mesh.positions, normals, features);
    const std::vector<double> direction_weights = constraints.direction_weights;
    std::vector<double> held_weights = constraints.position_weights;
    if (auto go_on = step_done(params, stopwatch, output, "preprocess"); !go_on)
        return go_on.error();

    HierarchyLevel level0 =
        new_hierarchy_level(mesh.positions, normals, vertex_areas(mesh),
                            build_adjacency(topology.neighbours), std::move(constraints));
    std::vector<HierarchyLevel> levels = build_hierarchy(std::move(level0));
    if (graded) {
        std::vector<double> factors = parallel_map(
            mesh.positions.size(), [&](std::size_t v) { return factor(mesh.positions[v], 0.0); });
        set_scale_factors(levels, std::move(factors));
    }
    if (auto go_on = step_done(params, stopwatch, output, "hierarchy"); !go_on)
        return go_on.error();

    SplitMix64 rng{params.seed};
    solve_orientation_field(levels, params.orientation_sweeps, rng);
    for (const SingularTriangle& s :
         orientation_singularities(mesh.triangles, levels[0].normals, levels[0].orientation)) {
        if (s.index == 1) ++output.report.valence_three_singularities;
        if (s.index == -1) ++output.report.valence_five_singularities;
    }
    if (auto go_on = step_done(params, stopwatch, output, "orientation field"); !go_on)
        return go_on.error();

    solve_position_field(levels, params.position_sweeps, rng, scale);
    if (auto go_on = step_done(params, stopwatch, output, "position field"); !go_on)
        return go_on.error();

    PolyMesh result = traced_quads(levels[0], scale, inputs, attempt);
    if (auto go_on = step_done(params, stopwatch, output, "extraction"); !go_on)
        return go_on.error();

    std::vector<VertexPair> held = features;
    let_go_of_closed_loops(mesh, topology, result, 0.5 * scale, held, held_weights);
    const std::vector<VertexPair> creases =
        angle ? feature_edges(mesh, topology, angle, false) : std::vector<VertexPair>{};
    // 0.35 k on the lattice of k.
    std::optional<LineTargets> targets = relaxation_targets(
        held, creases, mesh, held_weights, direction_weights, 0.175 * scale, result);
    smooth_on_surface(result, inputs.surface, targets ? &*targets : nullptr, params.relax_rounds);
    if (auto go_on = step_done(params, stopwatch, output, "relaxation"); !go_on)
        return go_on.error();
    attempt.targets = std::move(targets);

    judge_result(clean, inputs.surface, result, attempt);
    output.mesh = std::move(result);
    update_stats(output);
    output.report.target_edge_length = k;
    output.report.work_vertices = mesh.positions.size();
    output.report.work_hard_edges = features.size();
    return attempt;
}

// The factor of girths and zones at edge length k; empty where neither
// asks for a finer spacing.
FactorNear girths_and_zones(const GirthSpacing& girth_spacing,
                            const std::vector<FinerZone>& zones) {
    if (zones.empty() && !girth_spacing.refines()) return {};
    return [&girth_spacing, &zones](const Vec3& p, double slack) {
        return girth_spacing.factor_near(p, slack) * scale_factor_near(zones, p, slack);
    };
}

}  // namespace

Result<Attempt> mesh_at_edge_length(const AttemptInputs& inputs, const std::vector<double>& girths,
                                    double k, const std::vector<FinerZone>& zones,
                                    Stopwatch& stopwatch, double coarser) {
    Result<Attempt> attempt = [&]() -> Result<Attempt> {
        if (!(coarser > 1.0)) {
            const double scale = field_scale(k);
            const GirthSpacing girth_spacing = GirthSpacing::build(inputs.clean, girths, scale);
            return mesh_spaced(inputs, k, scale, girths_and_zones(girth_spacing, zones),
                               stopwatch);
        }
        auto rest = CoarserRest::sample(inputs, girths, k, zones);
        if (!rest) return rest.error();
        const double scale = coarser * rest->scale();
        const FactorNear factor = [&](const Vec3& p, double slack) {
            return std::min(rest->spacing_near(p, slack, coarser) / scale, 1.0);
        };
        return mesh_spaced(inputs, k, scale, factor, stopwatch);
    }();
    if (attempt) {
        attempt->girths = girths;
        attempt->zones = zones;
        attempt->coarser = coarser;
    }
    return attempt;
}

Result<CoarserRest> CoarserRest::sample(const AttemptInputs& inputs,
                                        const std::vector<double>& girths, double k,
                                        const std::vector<FinerZone>& zones) {
    CoarserRest out;
    out.scale_ = field_scale(k);
    out.girths_ = GirthSpacing::build(inputs.clean, girths, out.scale_);
    out.zones_ = zones;
    const FactorNear factor = girths_and_zones(out.girths_, out.zones_);
    auto fine = subdivide_to_local_edge_length(inputs.clean, 0.5 * out.scale_,
                                               half_spacing(factor, out.scale_));
    if (!fine) return fine.error();
    out.areas_ = vertex_areas(*fine);
    out.spacings_ = parallel_map(fine->positions.size(), [&](std::size_t v) {
        return out.scale_ * (factor ? factor(fine->positions[v], 0.0) : 1.0);
    });
    // Only the samples finer than the lattice start a rise.
    std::vector<double> finer = out.spacings_;
    for (double& s : finer)
        if (!(s < out.scale_)) s = INFINITY;
    const double most = kMostCoarser * out.scale_;
    out.rise_ = GirthSpacing::of_spacings(fine->positions, finer, most, GirthSpacingParams{}.slope);
    out.rises_ = parallel_map(fine->positions.size(), [&](std::size_t v) {
        return most * out.rise_.factor_near(fine->positions[v]);
    });
    return out;
}

double CoarserRest::share_at(double coarser) const {
    double at_lattice = 0.0, at_coarser = 0.0;
    for (std::size_t v = 0; v < areas_.size(); ++v) {
        const double s = spacings_[v];
        const double c = std::max(s, std::min(coarser * scale_, rises_[v]));
        at_lattice += areas_[v] / (s * s);
        at_coarser += areas_[v] / (c * c);
    }
    return at_lattice > 0.0 ? at_coarser / at_lattice : 1.0;
}

double CoarserRest::spacing_near(const Vec3& p, double slack, double coarser) const {
    const double s =
        scale_ * girths_.factor_near(p, slack) * scale_factor_near(zones_, p, slack);
    const double rise = kMostCoarser * scale_ * rise_.factor_near(p, slack);
    return std::max(s, std::min(coarser * scale_, rise));
}

std::vector<double> input_distances(const TriMesh& clean, const PolyMesh& result) {
    const Bvh tree = build_bvh_for_mesh(triangulate_faces(result));
    std::vector<char> used(clean.positions.size(), 0);
    for (const Tri& tri : clean.triangles)
        for (const std::uint32_t v : tri) used[v] = 1;
    const std::vector<NearestHit> at_corner =
        parallel_map(clean.positions.size(), [&](std::size_t v) {
            return used[v] ? nearest_point(tree, clean.positions[v]) : NearestHit{};
        });
    const auto distance = [](const NearestHit& hit) {
        return hit.found ? std::sqrt(hit.squared_distance) : INFINITY;
    };
    return parallel_map(clean.triangles.size(), [&](std::size_t t) {
        const Tri& tri = clean.triangles[t];
        const Vec3 centre =
            (clean.positions[tri[0]] + clean.positions[tri[1]] + clean.positions[tri[2]]) / 3.0;
        double farthest = 0.0;
        double bound = INFINITY;
        for (const std::uint32_t v : tri) {
            const NearestHit& hit = at_corner[v];
            farthest = std::max(farthest, distance(hit));
            if (hit.found) bound = std::min(bound, (centre - hit.point).norm());
        }
        // Widened so that the search, which keeps only points strictly
        // nearer, still finds one lying exactly at the bound.
        NearestHit hit = std::isfinite(bound)
                             ? nearest_point_within(tree, centre, 2.0 * bound + 1e-300)
                             : NearestHit{};
        if (!hit.found) hit = nearest_point(tree, centre);
        return std::max(farthest, distance(hit));
    });
}

Vec3 face_centre(const PolyMesh& mesh, std::size_t f) {
    Vec3 centre = Vec3::Zero();
    for (const std::uint32_t v : mesh.faces[f]) centre += mesh.positions[v];
    return centre / double(mesh.faces[f].size());
}

std::pair<PolyMesh, FoldRepairCounts> mended_result(const Attempt& attempt, const Bvh& surface) {
    PolyMesh mesh = attempt.output.mesh;
    const std::optional<LineTargets>& targets = attempt.targets;
    const FoldRepairCounts counts = mend_folded_faces(mesh, surface, targets ? &*targets : nullptr);
    return {std::move(mesh), counts};
}

bool mends_every_fold(const Attempt& attempt, const Bvh& surface) {
    return mended_result(attempt, surface).second.folded_after == 0;
}

std::vector<CornerTriple> folds_left_by_mending(const Attempt& attempt, const Bvh& surface) {
    const PolyMesh mesh = mended_result(attempt, surface).first;
    std::vector<CornerTriple> centres;
    for (const std::uint32_t f : folded_faces(mesh, surface)) {
        const Vec3 centre = face_centre(mesh, f);
        centres.push_back({centre, centre, centre});
    }
    return centres;
}

}  // namespace quorvel
